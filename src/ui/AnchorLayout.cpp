// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AnchorLayout.h"

#include "ui/UiMetrics.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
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

// The width a control's text needs; 0 for controls without a text of their own.
int TextWidth(const QWidget *AControl)
{
  if (AControl == nullptr || AControl->isHidden())
    return 0;
  if (const auto *button = qobject_cast<const QPushButton *>(AControl)) {
    // A push button's size hint is never below the style's least button
    // width, which the design's narrow buttons ("...") are below on purpose:
    // what counts is that the text fits inside the button's frame, where it
    // is drawn.
    const int textWidth = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
    return textWidth + 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
  }
  if (qobject_cast<const QCheckBox *>(AControl) != nullptr || qobject_cast<const QLabel *>(AControl) != nullptr)
    return AControl->sizeHint().width();
  return 0;
}

bool SameRow(const QRect &A, const QRect &B)
{
  return A.top() <= B.bottom() && B.top() <= A.bottom();
}

bool Overlap(const QRect &A, const QRect &B)
{
  return SameRow(A, B) && A.left() <= B.right() && B.left() <= A.right() && !A.isEmpty() && !B.isEmpty();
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
  invalidate();
  return FPlacements.takeAt(AIndex).Item;
}

int TAnchorLayout::count() const
{
  return static_cast<int>(FPlacements.size());
}

QSize TAnchorLayout::sizeHint() const
{
  return {std::max(Scaled(FDesignSize.width()), LeastWidth()), Scaled(FDesignSize.height())};
}

QSize TAnchorLayout::minimumSize() const
{
  return {LeastWidth(), Scaled(FMinimumSize.height())};
}

void TAnchorLayout::invalidate()
{
  FLeastWidth.reset();
  QLayout::invalidate();
}

QList<int> TAnchorLayout::Widening() const
{
  QList<int> widening;
  for (const TPlacement &placement : FPlacements)
    widening.append(std::max(0, TextWidth(placement.Item->widget()) - Scaled(placement.Design.width())));
  // A column widens as one.
  for (qsizetype i = 0; i < FPlacements.size(); ++i)
    for (qsizetype j = 0; j < FPlacements.size(); ++j) {
      const TPlacement &a = FPlacements[i];
      const TPlacement &b = FPlacements[j];
      if (a.Anchors == b.Anchors && a.Design.left() == b.Design.left() && a.Design.width() == b.Design.width())
        widening[i] = std::max(widening[i], widening[j]);
    }
  return widening;
}

QList<QRect> TAnchorLayout::Place(QSize ASize, const QList<int> &AWidening) const
{
  const int growX = ASize.width() - Scaled(FDesignSize.width());
  const int growY = ASize.height() - Scaled(FDesignSize.height());
  QList<QRect> rects;
  for (const TPlacement &placement : FPlacements) {
    const QRect design = Scaled(placement.Design);
    int left = design.left();
    int width = design.width();
    int top = design.top();
    int height = design.height();
    ::Place(left, width, growX, placement.Anchors.testFlag(TAnchor::Left), placement.Anchors.testFlag(TAnchor::Right));
    ::Place(top, height, growY, placement.Anchors.testFlag(TAnchor::Top), placement.Anchors.testFlag(TAnchor::Bottom));
    rects.append(QRect(left, top, width, height));
  }
  // Each widened control takes its room away from its anchor; the controls
  // of its row on that side make way.
  for (qsizetype i = 0; i < FPlacements.size(); ++i) {
    const int extra = AWidening[i];
    if (extra == 0)
      continue;
    const TPlacement &grown = FPlacements[i];
    const bool growsLeft = grown.Anchors.testFlag(TAnchor::Right) && !grown.Anchors.testFlag(TAnchor::Left);
    for (qsizetype j = 0; j < FPlacements.size(); ++j) {
      const TPlacement &other = FPlacements[j];
      if (j == i || !SameRow(grown.Design, other.Design))
        continue;
      const bool left = other.Anchors.testFlag(TAnchor::Left);
      const bool right = other.Anchors.testFlag(TAnchor::Right);
      if (growsLeft && other.Design.right() < grown.Design.left()) {
        if (right && !left)
          rects[j].translate(-extra, 0);
        else if (right && left)
          rects[j].setRight(rects[j].right() - extra);
      } else if (!growsLeft && other.Design.left() > grown.Design.right()) {
        if (left && !right)
          rects[j].translate(extra, 0);
        else if (left && right)
          rects[j].setLeft(rects[j].left() + extra);
      }
    }
    if (growsLeft)
      rects[i].setLeft(rects[i].left() - extra);
    else
      rects[i].setRight(rects[i].right() + extra);
  }
  return rects;
}

int TAnchorLayout::LeastWidth() const
{
  if (FLeastWidth)
    return *FLeastWidth;
  const QList<int> widening = Widening();
  const int designMinimum = Scaled(FMinimumSize.width());
  const QSize design(Scaled(FDesignSize.width()), Scaled(FDesignSize.height()));
  const QList<QRect> designRects = Place(design, QList<int>(widening.size(), 0));
  int total = 0;
  for (int extra : widening)
    total += extra;
  const auto fits = [&](int AWidth) {
    const QList<QRect> rects = Place(QSize(AWidth, design.height()), widening);
    for (qsizetype i = 0; i < rects.size(); ++i) {
      if (rects[i].width() < 0 || rects[i].left() < 0 || rects[i].right() >= AWidth)
        return false;
      for (qsizetype j = i + 1; j < rects.size(); ++j)
        if (Overlap(rects[i], rects[j]) && !Overlap(designRects[i], designRects[j]))
          return false;
    }
    return true;
  };
  int width = designMinimum;
  while (width < designMinimum + total && !fits(width))
    ++width;
  FLeastWidth = width;
  return width;
}

void TAnchorLayout::setGeometry(const QRect &ARect)
{
  QLayout::setGeometry(ARect);
  const QList<QRect> rects = Place(ARect.size(), Widening());
  for (qsizetype i = 0; i < FPlacements.size(); ++i) {
    const QRect target = rects[i].translated(ARect.topLeft());
    // The design rectangle is the widget's own, not a layout item's rectangle.
    if (QWidget *widget = FPlacements[i].Item->widget())
      widget->setGeometry(target);
    else
      FPlacements[i].Item->setGeometry(target);
  }
}
