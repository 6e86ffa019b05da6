// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AboutForm.h"

#include "ui/UiMetrics.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

#ifndef OSTRAIL_VERSION
#define OSTRAIL_VERSION ""
#endif

namespace {

// TAboutForm::tr
constexpr const char *AppNamePrefix = QT_TRANSLATE_NOOP("TAboutForm", "软件名称：");
constexpr const char *VersionPrefix = QT_TRANSLATE_NOOP("TAboutForm", "软件版本：");

QLabel *AddLabel(QWidget *AParent, const char *AName, int ALeft, int ATop, const QString &AText)
{
  auto *label = new QLabel(AText, AParent);
  label->setObjectName(QLatin1String(AName));
  label->setFont(ChineseFont(13));
  label->move(Scaled(ALeft), Scaled(ATop));
  label->adjustSize();
  return label;
}

// setGeometry places the client area (move() would place the frame): with
// the same decorations on both windows, centring one client area on the
// other centres the frames too.
void CentreOver(QWidget &ABox, const QWidget *AOverWindow)
{
  QRect over;
  if (AOverWindow != nullptr && AOverWindow->isVisible())
    over = AOverWindow->window()->geometry();
  else if (const QScreen *screen = QGuiApplication::primaryScreen())
    over = screen->availableGeometry();
  else
    return;
  QRect box(QPoint(), ABox.size());
  box.moveCenter(over.center());
  ABox.setGeometry(box);
}

} // namespace

QString VersionText(const QString &AVersion)
{
  static const QRegularExpression pattern(QStringLiteral(R"(^\s*(\d+)\.(\d+)\.(\d+)(\.\d+)?\s*$)"));
  const QRegularExpressionMatch match = pattern.match(AVersion);
  if (!match.hasMatch())
    return QStringLiteral("0.0.0");
  // Numbers are shown in decimal without leading zeros.
  QStringList numbers;
  for (int i = 1; i <= 3; ++i)
    numbers.append(QString::number(match.captured(i).toULongLong()));
  return numbers.join(u'.');
}

QString GetVersionText()
{
  return VersionText(QStringLiteral(OSTRAIL_VERSION));
}

TAboutForm::TAboutForm(QWidget *AParent) : QDialog(AParent)
{
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(tr("关于"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFont(DesktopFont(8));
  setFixedSize(Scaled(456), Scaled(186));

  lblAppName = AddLabel(this, "lblAppName", 32, 32, tr(AppNamePrefix));
  lblVersion = AddLabel(this, "lblVersion", 32, 64, tr(VersionPrefix));
  Label3 = AddLabel(this, "Label3", 32, 96, tr("版权所有 (C) 2026 Ostrail 的作者们"));
  Label4 = AddLabel(this, "Label4", 32, 128, tr("联系方式：见随程序提供的 README 文件"));

  Button1 = new QPushButton(tr("关闭"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(Scaled(QRect(354, 27, 75, 25)));
  Button1->setDefault(true);
  Button1->setFocus();
  // The Close button is the cancel button: it and Esc end the box with "cancel".
  connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
}

void TAboutForm::FitTexts()
{
  // The name's line runs beside the button, which moves aside for a long
  // name; the box widens to the longest line, with the design's margins.
  const int gap = Scaled(16);
  if (Button1->x() < lblAppName->geometry().right() + gap)
    Button1->move(lblAppName->geometry().right() + gap, Button1->y());
  int right = Button1->geometry().right() + Scaled(456 - 429);
  for (const QLabel *label : {lblAppName, lblVersion, Label3, Label4})
    right = std::max(right, label->geometry().right() + Scaled(32));
  if (right + 1 > width())
    setFixedSize(right + 1, height());
}

void TAboutForm::Execute(const QString &AAppName, QWidget *AOverWindow)
{
  const auto box = std::make_unique<TAboutForm>(AOverWindow);
  box->lblAppName->setText(tr(AppNamePrefix) + AAppName);
  box->lblAppName->adjustSize();
  box->lblVersion->setText(tr(VersionPrefix) + GetVersionText());
  box->lblVersion->adjustSize();
  box->FitTexts();
  CentreOver(*box, AOverWindow);
  box->exec();
}
