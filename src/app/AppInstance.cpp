// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppInstance.h"

#include "app/InstanceHandshake.h"
#include "app/MD5.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<TAppInstance> GAppInstance;

namespace {

// A folder of the user's own that nobody else may enter (made so when it is
// new); empty when AFolder is not that and cannot be made so. A link is not
// followed: another user could have put it there.
QString PrivateFolder(const QString &AFolder)
{
  const QByteArray path = QFile::encodeName(AFolder);
  if (!QDir().mkpath(AFolder))
    return QString();
  const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return QString();
  struct stat info {};
  const bool own = fstat(fd, &info) == 0 && info.st_uid == geteuid() &&
                   ((info.st_mode & 077) == 0 || fchmod(fd, 0700) == 0);
  close(fd);
  return own ? AFolder : QString();
}

// The user's runtime folder ($XDG_RUNTIME_DIR, else a private folder Qt makes
// in /tmp); Qt only hands out a folder that the user owns and nobody else may
// enter. Without $XDG_RUNTIME_DIR another user can take Qt's folder in /tmp
// first; the guard then lives in the user's cache folder (mode 0700) rather
// than going away. Empty when there is none. Looked up once: Qt remarks on a
// missing $XDG_RUNTIME_DIR at every lookup.
QString RuntimeFolder()
{
  static const QString folder = [] {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
      return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QString() : PrivateFolder(cache + QStringLiteral("/Ostrail"));
  }();
  return folder;
}

QString InstanceFile(const QString &AInstanceName, const QString &ASuffix)
{
  const QString folder = RuntimeFolder();
  if (folder.isEmpty())
    return QString();
  return folder + QStringLiteral("/ostrail-") + AInstanceName + ASuffix;
}

int RemainingMs(const QDeadlineTimer &ADeadline)
{
  return static_cast<int>(std::max<qint64>(0, ADeadline.remainingTime()));
}

bool ConnectBefore(QLocalSocket &ASocket, const QString &AServerName, const QDeadlineTimer &ADeadline)
{
  for (;;) {
    ASocket.connectToServer(AServerName);
    if (ASocket.waitForConnected(RemainingMs(ADeadline)))
      return true;
    // The lock's holder may be a start that is a moment away from listening.
    const bool notListeningYet = ASocket.error() == QLocalSocket::ServerNotFoundError ||
                                 ASocket.error() == QLocalSocket::ConnectionRefusedError;
    ASocket.abort();
    if (!notListeningYet || ADeadline.hasExpired())
      return false;
    QThread::msleep(static_cast<unsigned long>(std::min(50, RemainingMs(ADeadline))));
  }
}

// Sends one request and waits for its one-word reply; nothing when the peer
// hangs up or the deadline passes first.
std::optional<quint32> Exchange(QLocalSocket &ASocket, const QByteArray &ARequest, const QDeadlineTimer &ADeadline)
{
  ASocket.write(ARequest);
  while (ASocket.bytesToWrite() > 0) {
    if (ADeadline.hasExpired() || !ASocket.waitForBytesWritten(RemainingMs(ADeadline)))
      return std::nullopt;
  }
  while (ASocket.bytesAvailable() < GuardReplySize) {
    if (ADeadline.hasExpired() || !ASocket.waitForReadyRead(RemainingMs(ADeadline)))
      return std::nullopt;
  }
  return DecodeGuardReply(ASocket.read(GuardReplySize));
}

std::optional<quint32> Exchange(QLocalSocket &ASocket, quint32 ACode, const QDeadlineTimer &ADeadline)
{
  return Exchange(ASocket, EncodeGuardRequest(ACode), ADeadline);
}

// Hands AFolders over; true when the guard took every request.
bool HandOverFolders(QLocalSocket &ASocket, const std::vector<QByteArray> &AFolders)
{
  for (const QByteArray &request : EncodeGuardFolderRequests(AFolders)) {
    if (!Exchange(ASocket, request, QDeadlineTimer(GuardActivationTimeoutMs)))
      return false;
  }
  return true;
}

} // namespace

bool TAppInstance::CheckRunning(const QString &AName)
{
  bool foldersTaken = false;
  return CheckRunning(AName, {}, foldersTaken);
}

bool TAppInstance::CheckRunning(const QString &AName, const std::vector<QByteArray> &AFolders, bool &AFoldersTaken)
{
  AFoldersTaken = false;
  const QString name = MakeInstanceName(AName);
  bool running = MutexExists(name);
  // Another start can take the lock between the test and the claim; the claim
  // is the lock itself, so then that start runs and this one does not.
  if (!running && !RegisterInstance(name))
    running = !GAppInstance;
  if (running)
    ActivatePeer(name, AFolders, &AFoldersTaken);
  return running;
}

QString TAppInstance::MakeInstanceName(const QString &AName)
{
  QString lowered = AName;
  for (QChar &character : lowered) {
    if (character >= u'A' && character <= u'Z')
      character = QChar(character.unicode() + (u'a' - u'A'));
  }
  return MD5Hex(lowered.toLocal8Bit());
}

bool TAppInstance::MutexExists(const QString &AInstanceName)
{
  const QString fileName = LockFileName(AInstanceName);
  if (fileName.isEmpty())
    return false;
  QLockFile probe(fileName);
  probe.setStaleLockTime(0);
  if (probe.tryLock(0)) {
    probe.unlock();
    return false;
  }
  return probe.error() == QLockFile::LockFailedError;
}

bool TAppInstance::ActivatePeer(const QString &AInstanceName, const std::vector<QByteArray> &AFolders,
                                bool *AFoldersTaken)
{
  // This process's own guard is served by the event loop this call blocks.
  if (GAppInstance && GAppInstance->Name() == AInstanceName && GAppInstance->IsListening())
    return false;
  const QString serverName = ServerName(AInstanceName);
  if (serverName.isEmpty())
    return false;
  QLocalSocket socket;
  const QDeadlineTimer pingDeadline(GuardPingTimeoutMs);
  if (!ConnectBefore(socket, serverName, pingDeadline))
    return false;
  if (Exchange(socket, GuardPingCode, pingDeadline) != GuardPingAnswer)
    return false;
  if (!AFolders.empty()) {
    const bool taken = HandOverFolders(socket, AFolders);
    if (AFoldersTaken)
      *AFoldersTaken = taken;
  }
  Exchange(socket, GuardActivationCode, QDeadlineTimer(GuardActivationTimeoutMs));
  return true;
}

bool TAppInstance::RegisterInstance(const QString &AInstanceName)
{
  if (GAppInstance)
    return false;
  auto guard = std::make_unique<TAppInstance>(AInstanceName);
  if (guard->HeldElsewhere())
    return false;
  GAppInstance = std::move(guard);
  return true;
}

QString TAppInstance::LockFileName(const QString &AInstanceName)
{
  return InstanceFile(AInstanceName, QStringLiteral(".lock"));
}

QString TAppInstance::ServerName(const QString &AInstanceName)
{
  return InstanceFile(AInstanceName, QStringLiteral(".socket"));
}

TAppInstance::TAppInstance(const QString &AName) : FName(AName)
{
  // The lock comes first: only its holder may replace a socket left behind.
  CreateMutexes();
  if (HoldsName())
    Listen();
}

TAppInstance::~TAppInstance()
{
  // The socket goes before the lock: once the lock is free a new start may
  // put its own socket at the same path, which closing ours would delete.
  StopListening();
  CloseMutexes();
}

bool TAppInstance::HoldsName() const
{
  return FMutex && FMutex->isLocked();
}

bool TAppInstance::IsListening() const
{
  return FServer && FServer->isListening();
}

void TAppInstance::SetRestoreHandler(std::function<void()> AHandler)
{
  FRestoreApp = std::move(AHandler);
}

void TAppInstance::SetFoldersHandler(std::function<void(const std::vector<QByteArray> &)> AHandler)
{
  FAddFolders = std::move(AHandler);
}

void TAppInstance::CreateMutexes()
{
  const QString fileName = LockFileName(FName);
  if (fileName.isEmpty()) {
    qWarning("Ostrail: the user has no runtime folder; a second start will not be refused");
    return;
  }
  auto lock = std::make_unique<QLockFile>(fileName);
  // A live holder keeps its lock however long it runs; only a dead one loses it.
  lock->setStaleLockTime(0);
  if (lock->tryLock(0)) {
    FMutex = std::move(lock);
    return;
  }
  if (lock->error() == QLockFile::LockFailedError) {
    FHeldElsewhere = true;
    return;
  }
  qWarning("Ostrail: cannot create the lock file %s; a second start will not be refused",
           qUtf8Printable(fileName));
}

void TAppInstance::CloseMutexes()
{
  FMutex.reset();
}

void TAppInstance::Listen()
{
  const QString serverName = ServerName(FName);
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // Whoever holds the lock is the only one serving this name, so a socket
  // already there was left by a process that crashed or was killed.
  QLocalServer::removeServer(serverName);
  if (!server->listen(serverName)) {
    qWarning("Ostrail: cannot listen on %s (%s); a second start cannot bring this window forward",
             qUtf8Printable(serverName), qUtf8Printable(server->errorString()));
    return;
  }
  connect(server.get(), &QLocalServer::newConnection, this, &TAppInstance::AcceptConnections);
  FServer = std::move(server);
}

void TAppInstance::StopListening()
{
  if (FServer)
    FServer->close();
  FServer.reset();
}

void TAppInstance::AcceptConnections()
{
  while (QLocalSocket *socket = FServer->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ServeRequests(socket); });
    ServeRequests(socket);
  }
}

void TAppInstance::ServeRequests(QLocalSocket *ASocket)
{
  // Adding folders may open a message box whose event loop deletes the
  // socket once the peer has gone.
  const QPointer<QLocalSocket> socket(ASocket);
  while (socket && socket->bytesAvailable() >= GuardRequestSize) {
    const std::optional<quint32> code = DecodeGuardRequest(socket->peek(GuardRequestSize));
    if (!code) {
      socket->abort();
      return;
    }
    if (*code == GuardFoldersCode) {
      if (!ServeFolders(socket))
        return;
      continue;
    }
    socket->read(GuardRequestSize);
    quint32 reply = 0;
    if (*code == GuardPingCode)
      reply = GuardPingAnswer;
    else if (*code == GuardActivationCode)
      RestoreApp();
    if (socket)
      socket->write(EncodeGuardReply(reply));
  }
}

bool TAppInstance::ServeFolders(QLocalSocket *ASocket)
{
  if (ASocket->bytesAvailable() < GuardFoldersHeaderSize)
    return false;
  const quint32 listSize = DecodeGuardFolderListSize(ASocket->peek(GuardFoldersHeaderSize));
  if (listSize > GuardFolderListMaxBytes || !FAddFolders) {
    ASocket->abort();
    return false;
  }
  if (ASocket->bytesAvailable() < GuardFoldersHeaderSize + qint64{listSize})
    return false;
  ASocket->read(GuardFoldersHeaderSize);
  const std::optional<std::vector<QByteArray>> folders = DecodeGuardFolderList(ASocket->read(listSize));
  if (!folders) {
    ASocket->abort();
    return false;
  }
  // The answer goes first: adding may wait for the user (an error box).
  ASocket->write(EncodeGuardReply(static_cast<quint32>(folders->size())));
  ASocket->flush();
  FAddFolders(*folders);
  return true;
}

void TAppInstance::RestoreApp()
{
  if (FRestoreApp)
    FRestoreApp();
}
