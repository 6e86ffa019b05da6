// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main window over a builder the test chooses, with its settings in a
// scratch folder and movie folders made there.

#include "BatchTestDoubles.h"
#include "UiTestSupport.h"
#include "app/AppCaption.h"
#include "support/TempDir.h"
#include "ui/OstrailForm.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <initializer_list>
#include <memory>
#include <string>


class TFormFixture : public ::testing::Test {
protected:
  TFormFixture();
  ~TFormFixture() override;

  // The window as start-up makes it (own settings store, caption with
  // version), shown; made on first use.
  TOstrailForm &Form();
  // Destroys the window, which stores the settings.
  void DestroyForm() { FForm.reset(); }

  // Each image is reported in AChunks chunks of 64 MiB, one every 500 ms,
  // by the scripted builder (which writes only a few bytes).
  void UseScriptedBuilder(int AChunks);
  // The real builder over a scripted image service whose stream has AStreamSize bytes.
  void UseScriptedImage(std::int64_t AStreamSize);

  // AFolder/BDMV/STREAM with one stream file; returns AFolder's full path.
  QString MakeMovie(const std::string &AFolder) const;
  // Makes movies/<name> for each name, drops movies/ on the grid and waits
  // for the search to end.
  void ListMovies(std::initializer_list<std::string> ANames);
  // Lists the movies, sets out/ as the output folder and waits until Start
  // is enabled.
  void PrepareRun(std::initializer_list<std::string> ANames);
  // Runs the event loop until the window's folder search has ended.
  void WaitForSearch();
  QString Path(const std::string &ARelative) const;
  QString SettingsText() const;
  void WriteSettings(const std::string &AText) const;
  // Clicks the button once the window has been idle, as a user would.
  void Click(QWidget *AButton);
  // The grid cell texts of column ACol, rows 1 to the last.
  QStringList Column(int ACol) const;

  TTempDir FDir{"ostrail-ui"};
  std::shared_ptr<TFakeClock> FClock = std::make_shared<TFakeClock>();
  std::shared_ptr<TChunkWatchBuilder> FBuilder;
  int FBuildersMade = 0;
  TModalWatcher FModals;
  std::unique_ptr<TOstrailForm> FForm;
};
