#pragma once

// The single-instance guard: one running Ostrail per executable path and user.
//
// The instance name (MD5 of the executable's path) names two things in the
// user's runtime folder, which only that user can enter: a lock file, held
// for the life of the running process, and a local socket on which the
// running process answers a starting one. The lock is what decides who runs;
// the socket is only used to bring the running window forward. A process that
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

#include <functional>
#include <memory>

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
  // 32 upper-case hex digits: MD5 of AName after lower-casing its ASCII
  // letters only, in the locale's 8-bit encoding.
  static QString MakeInstanceName(const QString &AName);
  // True when a live process holds the lock of AInstanceName. A lock left by a
  // dead process is removed on the way; a lock that cannot be examined
  // (no runtime folder, no permission) counts as absent.
  static bool MutexExists(const QString &AInstanceName);
  // Pings the socket of AInstanceName and, when the guard answers, asks it to
  // bring its application forward and waits for that. True when a guard
  // answered. Never talks to this process's own guard.
  static bool ActivatePeer(const QString &AInstanceName);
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

private:
  void CreateMutexes();
  void CloseMutexes();
  void Listen();
  void StopListening();
  void AcceptConnections();
  void ServeRequests(QLocalSocket *ASocket);
  void RestoreApp();

  QString FName;
  bool FHeldElsewhere = false;
  std::unique_ptr<QLockFile> FMutex;
  std::unique_ptr<QLocalServer> FServer;
  std::function<void()> FRestoreApp;
};

// The guard of this process, or none. Start-up frees it once the event loop
// has returned, before the main window goes.
extern std::unique_ptr<TAppInstance> GAppInstance;
