// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The single-instance guard: one running Ostrail per executable path and user.
//
// The instance name (MD5 of the executable's path) names two things in the
// user's runtime folder, which only that user can enter: a lock file, held
// for the life of the running process, and a local socket on which the
// running process answers a starting one. The lock is what decides who runs;
// the socket is only used to bring the running window forward and to hand it
// the folders a second start was given. A process that
// crashed or was killed leaves both behind, and neither blocks the next start:
// the lock records its holder's process id and counts as free once that
// process is gone, and the new holder replaces the socket.
//
// Another user has another runtime folder, hence another lock and socket of
// the same name: users never block or reach each other.
//
// Needs a QCoreApplication (the socket is served by its event loop); no
// widgets here: what "bring the window forward" means is handed in.

#include <QObject>
#include <QString>

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QLockFile;

class TAppInstance : public QObject {
  Q_OBJECT

public:
  // True when another process of this user holds the instance name derived
  // from AName (the executable's path); that process is then asked to come to
  // the front. False when this process has claimed the name (GAppInstance is
  // set). Testing and claiming cannot interleave with a racing start: of two
  // starts at the same moment exactly one gets false.
  static bool CheckRunning(const QString &AName);
  // The same, handing AFolders (absolute paths as bytes) to the running
  // process first when there is one; AFoldersTaken says whether it took
  // them (false when there were none to hand over).
  static bool CheckRunning(const QString &AName, const std::vector<QByteArray> &AFolders, bool &AFoldersTaken);
  // 32 upper-case hex digits: MD5 of AName after lower-casing its ASCII
  // letters only, in the locale's 8-bit encoding.
  static QString MakeInstanceName(const QString &AName);
  // True when a live process holds the lock of AInstanceName. A lock left by a
  // dead process is removed on the way; a lock that cannot be examined
  // (no runtime folder, no permission) counts as absent.
  static bool MutexExists(const QString &AInstanceName);
  // Pings the socket of AInstanceName and, when the guard answers, hands it
  // AFolders (setting *AFoldersTaken when it took them all), then asks it to
  // bring its application forward and waits for that. True when a guard
  // answered. Never talks to this process's own guard.
  static bool ActivatePeer(const QString &AInstanceName, const std::vector<QByteArray> &AFolders = {},
                           bool *AFoldersTaken = nullptr);
  // Creates GAppInstance for AInstanceName unless there is one. False when
  // there was one already, or when another process took the lock first (then
  // no guard is made).
  static bool RegisterInstance(const QString &AInstanceName);

  // Where the lock and the socket of AInstanceName live; empty when the user
  // has no usable runtime folder.
  static QString LockFileName(const QString &AInstanceName);
  static QString ServerName(const QString &AInstanceName);

  // Takes the lock of AName and listens on its socket. Without a usable
  // runtime folder the guard holds nothing (this process runs unguarded, and
  // says so on stderr) rather than keeping the program from starting.
  explicit TAppInstance(const QString &AName);
  ~TAppInstance() override;

  const QString &Name() const { return FName; }
  // True when another process held the lock, so this guard holds nothing.
  bool HeldElsewhere() const { return FHeldElsewhere; }
  bool HoldsName() const;
  bool IsListening() const;
  // What an activation request runs; nothing happens without one.
  void SetRestoreHandler(std::function<void()> AHandler);
  // What a folder request runs with its folders; without one such requests
  // are hung up on, so the starting process knows they were not taken.
  void SetFoldersHandler(std::function<void(const std::vector<QByteArray> &)> AHandler);

private:
  void CreateMutexes();
  void CloseMutexes();
  void Listen();
  void StopListening();
  void AcceptConnections();
  void ServeRequests(QLocalSocket *ASocket);
  // Takes one folder request once it is all there; false when it is not yet
  // (or the socket was hung up on because the request was bad).
  bool ServeFolders(QLocalSocket *ASocket);
  void RestoreApp();

  QString FName;
  bool FHeldElsewhere = false;
  std::unique_ptr<QLockFile> FMutex;
  std::unique_ptr<QLocalServer> FServer;
  std::function<void()> FRestoreApp;
  std::function<void(const std::vector<QByteArray> &)> FAddFolders;
};

// The guard of this process, or none. Start-up frees it once the event loop
// has returned, before the main window goes.
extern std::unique_ptr<TAppInstance> GAppInstance;
