// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "ScriptedImage.h"
#include "batch/NativePath.h"
#include "ui/FolderGrid.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <fstream>
#include <iterator>

TFormFixture::TFormFixture()
{
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Path("config"));
  UseScriptedBuilder(1);
}

TFormFixture::~TFormFixture()
{
  FForm.reset();
}

TOstrailForm &TFormFixture::Form()
{
  if (!FForm) {
    FForm = std::make_unique<TOstrailForm>(
        [this]() -> std::shared_ptr<IIsoBuilder> {
          ++FBuildersMade;
          return FBuilder;
        },
        FClock);
    FForm->Initialize(nullptr, AppCaption());
    FForm->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
    SpinEventLoop();
  }
  return *FForm;
}

void TFormFixture::UseScriptedBuilder(int AChunks)
{
  constexpr std::int64_t Chunk = TIsoBuilder::ChunkSize;
  std::vector<TScriptedBuilder::TChunk> chunks;
  for (int i = 1; i <= AChunks; ++i)
    chunks.push_back({i * Chunk, i * 500});
  FBuilder = std::make_shared<TChunkWatchBuilder>(
      std::make_shared<TScriptedBuilder>(*FClock, AChunks * Chunk, std::move(chunks), AChunks * 500 + 1));
}

void TFormFixture::UseScriptedImage(std::int64_t AStreamSize)
{
  auto script = std::make_shared<TImageScript>();
  script->StreamSize = AStreamSize;
  FBuilder = std::make_shared<TChunkWatchBuilder>(
      std::make_shared<TIsoBuilder>([script] { return MakeScriptedImage(script); }));
}

QString TFormFixture::MakeMovie(const std::string &AFolder) const
{
  FDir.WriteFile(AFolder + "/BDMV/STREAM/00000.m2ts", "stream of " + AFolder);
  return Path(AFolder);
}

void TFormFixture::ListMovies(std::initializer_list<std::string> ANames)
{
  for (const std::string &name : ANames)
    MakeMovie("movies/" + name);
  ASSERT_TRUE(DropUrls(Form().ggBDMVFolders->viewport(), {QUrl::fromLocalFile(Path("movies"))}));
  WaitForSearch();
}

void TFormFixture::PrepareRun(std::initializer_list<std::string> ANames)
{
  ListMovies(ANames);
  Form().edtISOPath->setText(Path("out"));
  SpinEventLoop();
  ASSERT_TRUE(Form().btnStart->isEnabled());
}

void TFormFixture::WaitForSearch()
{
  QElapsedTimer waited;
  waited.start();
  while (Form().Batch().IsSearching() && waited.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_FALSE(Form().Batch().IsSearching()) << "the search did not end";
}

QString TFormFixture::Path(const std::string &ARelative) const
{
  return FromNativePath((FDir / ARelative).string());
}

QString TFormFixture::SettingsText() const
{
  std::ifstream stream(FDir / "config/Ostrail/Ostrail.ini");
  return QString::fromStdString(std::string(std::istreambuf_iterator<char>(stream), {}));
}

void TFormFixture::WriteSettings(const std::string &AText) const
{
  FDir.WriteFile("config/Ostrail/Ostrail.ini", AText);
}

void TFormFixture::Click(QWidget *AButton)
{
  SpinEventLoop();
  QTest::mouseClick(AButton, Qt::LeftButton);
}

QStringList TFormFixture::Column(int ACol) const
{
  QStringList cells;
  for (int row = 1; row < FForm->ggBDMVFolders->RowCount(); ++row)
    cells.append(FForm->ggBDMVFolders->Cells(ACol, row));
  return cells;
}
