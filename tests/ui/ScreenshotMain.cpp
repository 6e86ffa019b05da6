// SPDX-License-Identifier: GPL-3.0-or-later
// ostrail-screenshot OUT.png CONFIG_FOLDER MOVIES_FOLDER
//
// Shows the real window in the locale's language (settings read from CONFIG_FOLDER, which names the
// output folder), drops MOVIES_FOLDER on the grid as a file manager would,
// presses Start and saves a picture of the window while the first movie is being written
// (OUT-running.png), after the finished batch (OUT.png), of the end message over it (OUT-end.png)
// and of the About box (OUT-about.png).
// tools/screenshot.sh runs it under Xvfb.

#include "app/AppCaption.h"
#include "app/Translators.h"
#include "ui/OstrailForm.h"

#include <QApplication>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "batch/JobRow.h"
#include "ui/FolderGrid.h"

#include <cstdio>

namespace {

void DropFolder(QWidget *ATarget, const QString &AFolder)
{
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(AFolder)});
  const QPointF at(20, 20);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(ATarget, &enter);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(ATarget, &drop);
}

bool Save(const QPixmap &APicture, const QString &AFile)
{
  if (APicture.save(AFile, "PNG"))
    return true;
  std::fprintf(stderr, "ostrail-screenshot: cannot write %s\n", qPrintable(AFile));
  return false;
}

} // namespace

int main(int argc, char **argv)
{
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fputs("usage: ostrail-screenshot OUT.png CONFIG_FOLDER MOVIES_FOLDER\n", stderr);
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromLocal8Bit(argv[2]));
  const QString movies = QString::fromLocal8Bit(argv[3]);
  // In the language of the locale (LANG), as start-up loads it.
  InstallWindowLanguage(app);

  int status = 0;
  {
    TOstrailForm form;
    form.Initialize(nullptr, AppCaption());
    // At its restored (design) size, to compare with the layout; it opens maximised.
    form.showNormal();

    QTimer::singleShot(300, &form, [&] {
      DropFolder(form.ggBDMVFolders->viewport(), movies);
      // Start is enabled once the search has ended and the window has been
      // idle with the movies listed.
      auto *searchEnded = new QTimer(&form);
      searchEnded->start(200);
      QObject::connect(searchEnded, &QTimer::timeout, &form, [&, searchEnded] {
        if (form.Batch().IsSearching())
          return;
        searchEnded->stop();
        // Once the first movie is well under way: the window during a run.
        auto *running = new QTimer(&form);
        running->start(20);
        QObject::connect(running, &QTimer::timeout, &form, [&, running] {
          const QString done = form.ggBDMVFolders->Cells(JobRow::ColDone, 1);
          if (!form.Started() || !done.endsWith(u'%') || done.chopped(1).toDouble() < 40.0)
            return;
          running->stop();
          QString file = output;
          if (!Save(form.screen()->grabWindow(form.winId()), file.replace(QStringLiteral(".png"), QStringLiteral("-running.png"))))
            status = 1;
        });
        form.btnStart->click();
        // The run has ended: the end message was captured and closed below.
        QTimer::singleShot(500, &form, [&] {
          if (!Save(form.screen()->grabWindow(form.winId()), output))
            status = 1;
          form.Button1->click(); // the About box, captured below
          form.close();
        });
      });
    });
    // Captures the end message over the window and then the About box, and closes each.
    QTimer modals;
    QPointer<QWidget> capturing;
    QObject::connect(&modals, &QTimer::timeout, [&] {
      auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget());
      if (modal == nullptr || !modal->isVisible() || modal == capturing)
        return;
      capturing = modal;
      const bool isEndMessage = qobject_cast<QMessageBox *>(modal) != nullptr;
      QTimer::singleShot(300, modal, [&, modal, isEndMessage] {
        QString file = output;
        file.replace(QStringLiteral(".png"), isEndMessage ? QStringLiteral("-end.png") : QStringLiteral("-about.png"));
        const QPixmap picture =
            isEndMessage ? form.screen()->grabWindow(0) : modal->screen()->grabWindow(modal->winId());
        if (!Save(picture, file))
          status = 1;
        modal->reject();
      });
    });
    modals.start(50);
    app.exec();
  }
  return status;
}
