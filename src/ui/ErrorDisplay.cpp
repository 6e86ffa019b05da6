#include "ui/ErrorDisplay.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace {

const QString UnknownError = QStringLiteral("An unknown error occurred.");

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
    text = UnknownError;
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok, AParent);
  box.exec();
}

void RunGuarded(QWidget *AParent, const std::function<void()> &AHandler)
{
  try {
    AHandler();
  } catch (...) {
    ShowException(AParent, std::current_exception());
  }
}
