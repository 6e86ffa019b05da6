// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The windows are laid out in pixels at 96 dots per inch. On a screen of
// another density every design figure is multiplied by the same factor, so
// the layout keeps its proportions and fits the fonts, whose sizes are in
// points and grow with the density by themselves.

#include <QFont>
#include <QRect>

// Screen pixels per design pixel (1.0 at 96 dpi and wherever Qt already
// scales device-independent pixels for the screen).
qreal DesignScale();
int Scaled(int ADesignPixels);
QRect Scaled(const QRect &ADesignRect);

// The desktop's own font family at APointSize points: the windows were
// designed for an 8 point sans-serif font.
QFont DesktopFont(int APointSize);
// A Chinese font the system has, APixelSize design pixels high; Song (serif)
// faces first, as the About box was designed for one.
QFont ChineseFont(int APixelSize);
