// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ErrorDisplay.h"

#include "ui/UiMetrics.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// When no exception of the chain says anything at all.
constexpr const char *UnknownError = QT_TRANSLATE_NOOP("ErrorDisplay", "发生了未知错误，操作没有完成。");

} // namespace

QString ExceptionMessage(std::exception_ptr AError)
{
  try {
    std::rethrow_exception(AError);
  } catch (const std::exception &AException) {
    try {
      std::rethrow_if_nested(AException);
    } catch (...) {
      const QString inner = ExceptionMessage(std::current_exception());
      if (!inner.isEmpty())
        return inner;
    }
    return QString::fromUtf8(AException.what());
  } catch (const std::nested_exception &ANested) {
    // A wrapper that is no std::exception has no message of its own.
    return ANested.nested_ptr() ? ExceptionMessage(ANested.nested_ptr()) : QString();
  } catch (...) {
    return QString();
  }
}

QString ErrorBoxText(const QString &AMessage)
{
  if (!AMessage.isEmpty() && AMessage.back() > u'.')
    return AMessage + u'.';
  return AMessage;
}

QString ApplicationTitle(const QString &AProgramFile)
{
  const QString name = QFileInfo(AProgramFile).fileName();
  const QString title = name.left(name.indexOf(u'.')).toLower();
  // The Windows program was Ostrail.exe; Linux programs are named in lower
  // case, so the first letter is raised to keep the title the user knows.
  return title.isEmpty() ? title : title.front().toUpper() + title.mid(1);
}

QString ApplicationTitle()
{
  return ApplicationTitle(QCoreApplication::applicationFilePath());
}

void ShowException(QWidget *AParent, std::exception_ptr AError)
{
  try {
    std::rethrow_exception(AError);
  } catch (const EAbort &) {
    return;
  } catch (...) {
  }
  QString text = ErrorBoxText(ExceptionMessage(AError));
  if (text.isEmpty())
    text = QCoreApplication::translate("ErrorDisplay", UnknownError);
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok, AParent);
  KeepCaptionReadable(box);
  box.exec();
}

int CaptionRoom(const QString &ACaption)
{
  // Window managers draw titles in a bold font, often larger than the
  // application's, between an icon and up to four buttons.
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  return QFontMetrics(titleFont).horizontalAdvance(ACaption) + Scaled(5 * 28);
}

void KeepCaptionReadable(QMessageBox &ABox)
{
  // The box sizes itself to its layout when shown; a spacer as wide as the
  // caption needs keeps a short text from making it narrower than that.
  auto *layout = qobject_cast<QGridLayout *>(ABox.layout());
  if (layout == nullptr)
    return;
  layout->addItem(new QSpacerItem(CaptionRoom(ABox.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  layout->rowCount(), 0, 1, layout->columnCount());
}

void RunGuarded(QWidget *AParent, const std::function<void()> &AHandler)
{
  try {
    AHandler();
  } catch (...) {
    ShowException(AParent, std::current_exception());
  }
}
