// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Places controls at their design rectangles (scaled, see UiMetrics.h) and
// keeps, when the window is resized, the distance of each control to the
// edges it is anchored to; a control anchored to two opposite edges
// stretches with the window.

#include <QFlags>
#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

enum class TAnchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };
Q_DECLARE_FLAGS(TAnchors, TAnchor)
Q_DECLARE_OPERATORS_FOR_FLAGS(TAnchors)

class TAnchorLayout : public QLayout {
public:
  // ADesignSize: the client area the design rectangles refer to.
  // AMinimumSize: the smallest client area in design pixels.
  TAnchorLayout(QWidget *AParent, QSize ADesignSize, QSize AMinimumSize);
  ~TAnchorLayout() override;

  void AddControl(QWidget *AControl, const QRect &ADesignRect, TAnchors AAnchors);

  // A widget added without a rectangle keeps its size at the top left.
  void addItem(QLayoutItem *AItem) override;
  QLayoutItem *itemAt(int AIndex) const override;
  QLayoutItem *takeAt(int AIndex) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect &ARect) override;

private:
  struct TPlacement {
    QLayoutItem *Item;
    QRect Design;
    TAnchors Anchors;
  };

  QSize FDesignSize;
  QSize FMinimumSize;
  QList<TPlacement> FPlacements;
};
