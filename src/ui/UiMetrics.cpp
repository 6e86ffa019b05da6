// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/UiMetrics.h"

#include <QApplication>
#include <QScreen>

#include <cmath>

qreal DesignScale()
{
  const QScreen *screen = QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return 1.0;
  // Below 96 dpi the design would shrink under its fonts; keep it whole.
  return std::max<qreal>(1.0, screen->logicalDotsPerInchY() / 96.0);
}

int Scaled(int ADesignPixels)
{
  return static_cast<int>(std::lround(ADesignPixels * DesignScale()));
}

QRect Scaled(const QRect &ADesignRect)
{
  return {Scaled(ADesignRect.left()), Scaled(ADesignRect.top()), Scaled(ADesignRect.width()),
          Scaled(ADesignRect.height())};
}

QFont DesktopFont(int APointSize)
{
  QFont font = QApplication::font();
  font.setPointSize(APointSize);
  return font;
}

QFont ChineseFont(int APixelSize)
{
  QFont font = QApplication::font();
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                    QApplication::font().family()});
  font.setPixelSize(Scaled(APixelSize));
  return font;
}
