// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main window: output folder, the two options, the folder grid with one
// job row per listed movie, and the command buttons. Every command is an
// action of alMain, shared by its button, its popup-menu item and its
// shortcut; the handlers are thin calls into the batch core (TBatch), which
// holds the list, the run and the progress figures.
//
// The window is the batch's front-end: during a run the images are written
// on a worker thread and the window's event loop keeps running, so Stop,
// About, the grid, drops and the title bar stay usable (and the window
// answers at once) while everything else is disabled.

#include "batch/Batch.h"
#include "batch/BatchFrontEnd.h"
#include "batch/IsoBuilderFactory.h"
#include "batch/MonotonicClock.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class TAnchorLayout;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class TFolderGrid;
class TSettingsStore;

class TOstrailForm : public QWidget, public IBatchFrontEnd {
  Q_OBJECT

public:
  // ABuilderFactory and AClock are the batch core's; tests hand in scripted ones.
  explicit TOstrailForm(TIsoBuilderFactory ABuilderFactory = CreateIsoBuilder,
                        std::shared_ptr<const IMonotonicClock> AClock = nullptr);
  // Stores the settings (FormDestroy).
  ~TOstrailForm() override;

  // Chooses the settings store and the title and fills the output folder and
  // the options from the store. Without AIniFile the window opens the user's
  // own store (and frees it at the end) and shows ACaption with the version;
  // with one it writes to the caller's store, shows ACaption as it is and
  // hides About.
  void Initialize(TSettingsStore *AIniFile, const QString &ACaption);
  // Shows a new window modally with the caller's store and caption; returns
  // when it is closed, the settings written to AIniFile.
  static void Execute(TSettingsStore *AIniFile, const QString &ACaption);

  // The Start rule: Start is enabled exactly when the output folder text is
  // not empty, the list holds a movie and no run is active. Runs whenever
  // the event loop is about to wait and right before any action executes.
  void alMainUpdate();
  // The process is asked to end (SIGTERM, SIGHUP): closes every box, stops
  // a run at its next chunk (its unfinished image file goes with it) and then
  // closes the window as its close button does, the settings stored. No error
  // box or end message waits for a person who is not there.
  void Terminate();
  // Switches the busy state of a run on or off.
  void SetBusy(bool ABusy) override;
  bool Started() const { return FStarted; }

  // Folders handed in from outside (the command line, a second start, a file
  // manager's "Open with"): taken exactly as folders dropped on the list.
  void AddFolders(const QStringList &APaths);

  TBatch &Batch() { return *FBatch; }
  QString AppTitle() const { return FAppTitle; }

  // IBatchFrontEnd
  void ProcessEvents() override;
  void ShowEndMessage(const QString &AText, const QString &ACaption) override;
  void SetWaitCursor(bool AWait) override;
  bool ForceBDMVFolder() const override;
  bool SpaceToDot() const override;
  bool VerifyAfterWrite() const override;
  QString ISOPathText() const override;
  bool VolumeNameFromMovie() const override;
  // Searches run on a thread of their own; the window shows the folder being
  // searched and the movies found so far over the foot of the list, and
  // Stop, closing the window or SIGTERM end the search.
  bool SearchInBackground() const override { return true; }
  void SetSearching(bool ASearching) override;
  // A warning icon on the row, the warnings in its tooltip.
  void ShowJobWarnings(int ARow, const QStringList &AWarnings) override;
  void ShowJobStart(int ARow, const QString &AImagePath) override;
  // A failed row's done cell reads so, in red, the reason in its tooltip.
  void ShowJobEnd(int ARow, TJobEnd AEnd, const QString &AMessage) override;
  // The whole list's progress under the grid.
  void ShowRunProgress(const TRunProgress &AProgress) override;
  // On the disc cell: red, the reason in its tooltip.
  void ShowSizeWarning(int ARow, const QString &AWarning) override;
  // Every listed movie's size appears as soon as it is known.
  bool PlanSizesInBackground() const override { return true; }
  bool SkipExisting() const override;
  // The limit chosen: none, a disc or a size the user typed. Only a text
  // MaxImageSizeValid accepts counts.
  std::optional<std::uint64_t> MaxImageSize() const override;
  bool MaxImageSizeValid() const;

  // The controls and actions, named as in the layout.
  QLabel *Label1;
  QLabel *lblISOPath;
  QLineEdit *edtISOPath;
  QPushButton *btnSelISOPath;
  QCheckBox *ckForceBDMVFolder;
  QCheckBox *ckSpaceToDot;
  QCheckBox *ckVolumeNameFromMovie;
  QCheckBox *ckVerifyAfterWrite;
  QCheckBox *ckKeepGoing;
  QCheckBox *ckSkipExisting;
  QLabel *lblMaxImageSize;
  QComboBox *cbMaxImageSize; // "不限", a disc, or a size typed in
  TFolderGrid *ggBDMVFolders;
  QLabel *lblSearch; // over the foot of the list while a search runs
  QProgressBar *pbTotal; // the whole list's bytes done
  QLabel *lblTotal;      // movies and bytes done, speed and time left
  QPushButton *btnAddBDMVFolders;
  QPushButton *btnRemoveBDMVFolders;
  QPushButton *btnClearBDMVFolders;
  QPushButton *btnStart;
  QPushButton *btnStop;
  QPushButton *Button1;
  QPushButton *btnExit;
  QMenu *pmFolders;

  QAction *acStart;
  QAction *acStop;
  QAction *acExit;
  QAction *acSelISOPath;
  QAction *acAddBDMVFolders;
  QAction *acRemoveBDMVFolders;
  QAction *acClearBDMVFolders;
  QAction *acSelectAll;
  QAction *acAbout;

signals:
  // The window has closed (not merely been asked to).
  void Closed();

protected:
  void closeEvent(QCloseEvent *AEvent) override;
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
  void changeEvent(QEvent *AEvent) override;

private:
  void CreateControls();
  void CreateActions();
  void CreatePopupMenu();
  void SetUpGrid();
  void SetUpKeyboard();
  void FormCreate();
  void FormDestroy();
  void ShowModal();
  void PlaceRestoredWindow();
  void CentreFrame(const QSize &AFrameSize);

  using THandler = void (TOstrailForm::*)();
  QAction *NewAction(const char *AName, const QString &ACaption, THandler AHandler);
  void ExecuteAction(QAction *AAction, THandler AHandler);
  void CloseIfRequested();
  void PressCancelButton();
  bool HandleGridDrop(QEvent *AEvent);
  void ShowSearchProgress();
  void CreateOptionControls(TAnchorLayout *ALayout);
  void ReadMaxImageSize(const QString &AStored);
  QString StoredMaxImageSize() const;
  void AttendRunEnd();

  void acStartExecute();
  void acStopExecute();
  void acExitExecute();
  void acSelISOPathExecute();
  void acAddBDMVFoldersExecute();
  void acRemoveBDMVFoldersExecute();
  void acClearBDMVFoldersExecute();
  void acSelectAllExecute();
  void acAboutExecute();

  std::unique_ptr<TBatch> FBatch;
  TSettingsStore *FIniFile = nullptr;
  std::unique_ptr<TSettingsStore> FOwnedIniFile;
  bool FOwnIniFile = false;
  QString FAppTitle;
  bool FStarted = false;
  // The title bar's close button was used during a run: close when it ends.
  bool FCloseRequested = false;
  bool FTerminating = false;
  bool FRestoredPlaced = false;
  QTimer *FSearchTimer = nullptr;
};
