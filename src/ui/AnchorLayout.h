// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Places controls at their design rectangles (scaled, see UiMetrics.h) and
// keeps, when the window is resized, the distance of each control to the
// edges it is anchored to; a control anchored to two opposite edges
// stretches with the window.
//
// A label, check box or button whose text needs more room than its design
// rectangle gives (a translation, a wider desktop font) is widened to show
// all of it, away from the edge it is anchored to; the controls beside it
// in its row make way (those anchored to the same edge move, one anchored to
// both edges gives up the room), controls of one column (the same design
// left, width and anchors) widen together, and the window's least width
// grows until nothing in a row overlaps.

#include <QFlags>
#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

#include <optional>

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
  void invalidate() override;

private:
  struct TPlacement {
    QLayoutItem *Item;
    QRect Design;
    TAnchors Anchors;
  };

  // How much wider than its scaled design rectangle each control must be.
  QList<int> Widening() const;
  // Every control's rectangle in a client area of ASize.
  QList<QRect> Place(QSize ASize, const QList<int> &AWidening) const;
  // The least client width at which no two controls of a row overlap that
  // do not overlap in the design.
  int LeastWidth() const;

  QSize FDesignSize;
  QSize FMinimumSize;
  QList<TPlacement> FPlacements;
  mutable std::optional<int> FLeastWidth;
};
