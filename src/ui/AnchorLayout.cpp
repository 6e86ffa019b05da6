// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AnchorLayout.h"

#include "ui/UiMetrics.h"

#include <QWidget>

#include <algorithm>

namespace {

// Start and length of a control along one axis, given the growth of the
// client area along it and the control's anchors to the two edges.
void Place(int &AStart, int &ALength, int AGrowth, bool ANearAnchor, bool AFarAnchor)
{
  if (ANearAnchor && AFarAnchor)
    ALength = std::max(0, ALength + AGrowth);
  else if (AFarAnchor)
    AStart += AGrowth;
  else if (!ANearAnchor)
    AStart += AGrowth / 2; // anchored to neither edge: stays centred
}

} // namespace

TAnchorLayout::TAnchorLayout(QWidget *AParent, QSize ADesignSize, QSize AMinimumSize)
    : QLayout(AParent), FDesignSize(ADesignSize), FMinimumSize(AMinimumSize)
{
  setContentsMargins(0, 0, 0, 0);
}

TAnchorLayout::~TAnchorLayout()
{
  for (const TPlacement &placement : FPlacements)
    delete placement.Item;
}

void TAnchorLayout::AddControl(QWidget *AControl, const QRect &ADesignRect, TAnchors AAnchors)
{
  addChildWidget(AControl);
  FPlacements.append({new QWidgetItem(AControl), ADesignRect, AAnchors});
  invalidate();
}

void TAnchorLayout::addItem(QLayoutItem *AItem)
{
  FPlacements.append({AItem, QRect(QPoint(0, 0), AItem->sizeHint()), TAnchor::Left | TAnchor::Top});
  invalidate();
}

QLayoutItem *TAnchorLayout::itemAt(int AIndex) const
{
  return AIndex >= 0 && AIndex < FPlacements.size() ? FPlacements[AIndex].Item : nullptr;
}

QLayoutItem *TAnchorLayout::takeAt(int AIndex)
{
  if (AIndex < 0 || AIndex >= FPlacements.size())
    return nullptr;
  return FPlacements.takeAt(AIndex).Item;
}

int TAnchorLayout::count() const
{
  return static_cast<int>(FPlacements.size());
}

QSize TAnchorLayout::sizeHint() const
{
  return {Scaled(FDesignSize.width()), Scaled(FDesignSize.height())};
}

QSize TAnchorLayout::minimumSize() const
{
  return {Scaled(FMinimumSize.width()), Scaled(FMinimumSize.height())};
}

void TAnchorLayout::setGeometry(const QRect &ARect)
{
  QLayout::setGeometry(ARect);
  const int growX = ARect.width() - Scaled(FDesignSize.width());
  const int growY = ARect.height() - Scaled(FDesignSize.height());
  for (const TPlacement &placement : FPlacements) {
    const QRect design = Scaled(placement.Design);
    int left = design.left();
    int width = design.width();
    int top = design.top();
    int height = design.height();
    Place(left, width, growX, placement.Anchors.testFlag(TAnchor::Left), placement.Anchors.testFlag(TAnchor::Right));
    Place(top, height, growY, placement.Anchors.testFlag(TAnchor::Top), placement.Anchors.testFlag(TAnchor::Bottom));
    const QRect target(ARect.x() + left, ARect.y() + top, width, height);
    // The design rectangle is the widget's own, not a layout item's rectangle.
    if (QWidget *widget = placement.Item->widget())
      widget->setGeometry(target);
    else
      placement.Item->setGeometry(target);
  }
}
