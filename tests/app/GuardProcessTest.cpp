// SPDX-License-Identifier: GPL-3.0-or-later
// Two or more processes going through the window program's start-up at once,
// as the same user and as another one. The processes are ostrail-guard-probe
// (a plain window behind the real start-up); each test has its own runtime
// folder, so tests running side by side do not see each other.

#include "ProbeProcess.h"
#include "app/AppInstance.h"
#include "app/InstanceHandshake.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Bounds each wait for a probe's line or exit, so a probe that hangs fails its test instead of
// stalling the run.
constexpr int WaitMs = 15000;
// The exact line the probe prints for the warning box of a refused start; caption, text, icon and
// buttons must all match as CloseMessageBoxes formats them.
const std::string WarningLine = "box caption=提示 text=批量Ostrail已经运行 icon=warning buttons=ok";

std::string ProbeProgram()
{
  // The canonical path is used so that the instance name computed from it can match the one the
  // probe derives from its own executable path.
  return fs::canonical(OSTRAIL_GUARD_PROBE).string();
}

std::string InstanceName()
{
  // Lock and socket file names are built from this; if it differs from the probe's own name,
  // LockFile and SocketFile name files that never appear.
  return TAppInstance::MakeInstanceName(QString::fromStdString(ProbeProgram())).toStdString();
}

sockaddr_un SocketAddress(const fs::path &APath)
{
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = APath.string();
  // sun_path must also hold the terminating NUL, which the zero-initialised address supplies, so a
  // path that fills the whole array is refused rather than cut short.
  if (path.size() >= sizeof address.sun_path)
    throw std::runtime_error("socket path too long: " + path);
  path.copy(address.sun_path, path.size());
  return address;
}

// Connects to APath; -1 with errno set when that fails.
int ConnectTo(const fs::path &APath)
{
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = SocketAddress(APath);
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    // close may change errno, so the connect error is saved and put back for callers that print
    // strerror(errno).
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Up to ACount bytes, fewer when the peer hangs up or ATimeoutMs passes.
std::string ReadUpTo(int AFd, std::size_t ACount, int ATimeoutMs)
{
  std::string bytes;
  while (bytes.size() < ACount) {
    pollfd watch{AFd, POLLIN, 0};
    // A timeout or error from poll ends the read with what has arrived so far; ATimeoutMs bounds
    // each wait, not the whole call.
    if (::poll(&watch, 1, ATimeoutMs) <= 0)
      break;
    char buffer[64];
    // Asks for no more than is still wanted, so bytes past ACount stay unread in the socket.
    const ssize_t got = ::read(AFd, buffer, std::min(sizeof buffer, ACount - bytes.size()));
    if (got <= 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// True when the peer closes the connection within ATimeoutMs without sending
// anything; false when it sends bytes or stays silent.
bool HungUp(int AFd, int ATimeoutMs)
{
  pollfd watch{AFd, POLLIN, 0};
  // Silence for the whole timeout is no hang-up; readable means data or end of stream, and only a
  // read of zero bytes or an error counts as the peer hanging up.
  if (::poll(&watch, 1, ATimeoutMs) <= 0)
    return false;
  char byte;
  return ::read(AFd, &byte, 1) <= 0;
}

std::string Bytes(const QByteArray &ABytes)
{
  return ABytes.toStdString();
}

// The probe's report of folders handed to its window.
std::string FoldersLine(const std::vector<std::string> &APaths)
{
  // Each path's bytes in lowercase hex, joined by commas, the way the probe prints them: "/a"
  // gives "folders 2f61".
  std::string line = "folders ";
  for (std::size_t index = 0; index < APaths.size(); ++index) {
    if (index > 0)
      line += ',';
    line += QByteArray::fromStdString(APaths[index]).toHex().toStdString();
  }
  return line;
}

QByteArray Word(quint32 AValue)
{
  // One value in the reply encoding, used as a bare word to build requests by hand, well-formed or
  // not.
  return EncodeGuardReply(AValue);
}

// What a server at the guard's socket path does that is not the guard.
enum class TForeignServer { Echo, WrongAnswer, HangUp, Silent, Stale };

// Listens on a socket path in a thread and records every byte it receives.
class TForeignListener {
public:
  TForeignListener(const fs::path &APath, TForeignServer AKind) : FKind(AKind)
  {
    FSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = SocketAddress(APath);
    if (::bind(FSocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind " + APath.string());
    if (AKind == TForeignServer::Stale) {
      ::close(FSocket);
      FSocket = -1;
      return;
    }
    ::listen(FSocket, 4);
    FThread = std::thread([this] { Serve(); });
  }
  ~TForeignListener()
  {
    // Serve and ServeClient check the flag after every 50 ms poll, so join returns even while a
    // client stays connected.
    FStop = true;
    if (FThread.joinable())
      FThread.join();
    if (FSocket >= 0)
      ::close(FSocket);
  }
  std::string Received()
  {
    // The serving thread appends to FReceived, hence the lock.
    std::lock_guard lock(FMutex);
    return FReceived;
  }

private:
  void Serve()
  {
    // One client at a time: a second connection waits in the backlog until the current client
    // hangs up or the listener stops.
    while (!FStop) {
      pollfd watch{FSocket, POLLIN, 0};
      if (::poll(&watch, 1, 50) <= 0)
        continue;
      const int client = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0)
        ServeClient(client);
    }
  }
  void ServeClient(int AClient)
  {
    // Echo sends each chunk back, WrongAnswer sends one reply word with a value other than the
    // ping answer, HangUp closes after the first bytes, and Silent only records.
    bool answered = false;
    while (!FStop) {
      pollfd watch{AClient, POLLIN, 0};
      if (::poll(&watch, 1, 50) <= 0)
        continue;
      char buffer[64];
      const ssize_t got = ::read(AClient, buffer, sizeof buffer);
      if (got <= 0)
        break;
      {
        std::lock_guard lock(FMutex);
        FReceived.append(buffer, static_cast<std::size_t>(got));
      }
      if (FKind == TForeignServer::HangUp)
        break;
      if (FKind == TForeignServer::Echo)
        [[maybe_unused]] const ssize_t sent = ::write(AClient, buffer, static_cast<std::size_t>(got));
      // The wrong answer goes out once per connection, whatever else the client sends.
      if (FKind == TForeignServer::WrongAnswer && !answered) {
        const QByteArray reply = EncodeGuardReply(0xDEADBEEF);
        [[maybe_unused]] const ssize_t sent = ::write(AClient, reply.constData(), reply.size());
        answered = true;
      }
    }
    ::close(AClient);
  }

  TForeignServer FKind;
  int FSocket = -1;
  // Atomic because the test thread sets it while the serving thread reads it.
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FMutex;
  std::string FReceived;
};

class GuardProcessTest : public ::testing::Test {
protected:
  std::unique_ptr<TProbeProcess> Start(const std::vector<std::string> &AArguments = {},
                                       const fs::path &ARuntimeFolder = {}, const fs::path &AProgram = {}) const
  {
    // Each probe runs offscreen with XDG_RUNTIME_DIR set to this test's own folder unless another
    // is given; LockFile and SocketFile look in that same folder.
    const fs::path runtime = ARuntimeFolder.empty() ? FRuntime.Path() : ARuntimeFolder;
    return std::make_unique<TProbeProcess>(
        AProgram.empty() ? ProbeProgram() : AProgram.string(), AArguments,
        std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.string()});
  }
  // A first instance whose window is up (and minimised with AMinimize).
  std::unique_ptr<TProbeProcess> StartFirst(bool AMinimize = false) const
  {
    auto first = Start(AMinimize ? std::vector<std::string>{"--minimize"} : std::vector<std::string>{});
    EXPECT_TRUE(first->WaitForLine("window shown", WaitMs)) << first->Output();
    // Waiting for the minimised state as well means a later "state normal" can only come from a
    // restore.
    if (AMinimize) {
      EXPECT_TRUE(first->WaitForLine("state minimized", WaitMs)) << first->Output();
    }
    return first;
  }
  // A start that must be refused: it shows the warning and ends with 0.
  static void ExpectRefused(TProbeProcess &AProbe)
  {
    // HasLine accepts a warning already seen, for a probe whose output was waited on before this
    // call.
    EXPECT_TRUE(AProbe.HasLine(WarningLine) || AProbe.WaitForLine(WarningLine, WaitMs)) << AProbe.Output();
    EXPECT_EQ(AProbe.Wait(WaitMs), 0) << AProbe.Output();
    // A refused start must never have made a window at all.
    EXPECT_FALSE(AProbe.HasLine("window shown")) << AProbe.Output();
  }
  static void Close(TProbeProcess &AProbe)
  {
    AProbe.CloseInput();
    EXPECT_EQ(AProbe.Wait(WaitMs), 0) << AProbe.Output();
  }
  fs::path LockFile() const { return FRuntime / ("ostrail-" + InstanceName() + ".lock"); }
  fs::path SocketFile() const { return FRuntime / ("ostrail-" + InstanceName() + ".socket"); }

  // A fresh folder per test, so probes of tests running side by side meet neither each other's
  // lock nor socket.
  TTempDir FRuntime{"ostrail-runtime"};
};

TEST_F(GuardProcessTest, SecondStartIsRefusedAndRestoresTheFirst)
{
  auto first = StartFirst(true);
  struct stat socketStatus {};
  ASSERT_EQ(::lstat(SocketFile().c_str(), &socketStatus), 0) << SocketFile();
  EXPECT_TRUE(S_ISSOCK(socketStatus.st_mode));
  // The mask keeps only the group and other bits; any of them set would let another user connect
  // to the guard.
  EXPECT_EQ(socketStatus.st_mode & 077, 0u) << "the socket is open to other users";
  EXPECT_TRUE(fs::exists(LockFile()));

  auto second = Start();
  ExpectRefused(*second);
  // The refused start restored the minimised first window, which the probe reports as "state
  // normal".
  EXPECT_TRUE(first->WaitForLine("state normal", WaitMs)) << first->Output();

  // The guard is gone before the window, and with it the lock and the socket.
  first->CloseInput();
  EXPECT_TRUE(first->WaitForLine("window destroyed guard=freed", WaitMs)) << first->Output();
  EXPECT_EQ(first->Wait(WaitMs), 0) << first->Output();
  // Lock and socket must both be gone, or the third start below could not get a window of its own.
  EXPECT_FALSE(fs::exists(LockFile()));
  EXPECT_FALSE(fs::exists(SocketFile()));
  auto third = StartFirst();
  Close(*third);
}

TEST_F(GuardProcessTest, GuardAnswersOnlyTaggedRequests)
{
  auto first = StartFirst();
  struct TCase {
    const char *Name;
    QByteArray Request;
    std::string Reply;
  };
  // A ping gets the ping answer and an unknown code a zero word; bytes that do not begin with the
  // request tag get no reply at all.
  const TCase cases[] = {
      {"ping", EncodeGuardRequest(GuardPingCode), Bytes(EncodeGuardReply(GuardPingAnswer))},
      {"unknown code", EncodeGuardRequest(0x12345678), Bytes(EncodeGuardReply(0))},
      {"untagged ping", EncodeGuardReply(0x01020304) + EncodeGuardReply(GuardPingCode), ""},
  };
  for (const TCase &testCase : cases) {
    SCOPED_TRACE(testCase.Name);
    const int client = ConnectTo(SocketFile());
    ASSERT_GE(client, 0) << std::strerror(errno);
    ASSERT_EQ(::write(client, testCase.Request.constData(), testCase.Request.size()), testCase.Request.size());
    // Asking for one byte more shows an untagged request is hung up on (the
    // read ends early) while a tagged one is answered and the line kept open.
    EXPECT_EQ(ReadUpTo(client, testCase.Reply.size() + 1, 500), testCase.Reply);
    ::close(client);
  }
  Close(*first);
}

TEST_F(GuardProcessTest, KilledInstanceDoesNotBlockTheNextStart)
{
  auto first = StartFirst();
  first->Kill(SIGKILL);
  // The killed process must be gone before the next start, so that start meets only its left-over
  // files and no live holder.
  first->Wait(WaitMs);
  ASSERT_TRUE(fs::exists(LockFile())) << "the killed process should have left its lock";
  ASSERT_TRUE(fs::exists(SocketFile())) << "the killed process should have left its socket";

  auto next = StartFirst();
  // The new instance serves the socket path itself now.
  const int client = ConnectTo(SocketFile());
  ASSERT_GE(client, 0) << std::strerror(errno);
  const QByteArray ping = EncodeGuardRequest(GuardPingCode);
  ASSERT_EQ(::write(client, ping.constData(), ping.size()), ping.size());
  EXPECT_EQ(ReadUpTo(client, GuardReplySize, 5000), Bytes(EncodeGuardReply(GuardPingAnswer)));
  ::close(client);
  // The instance that took over after the kill refuses later starts just as the first would have.
  auto second = Start();
  ExpectRefused(*second);
  Close(*next);
}

TEST_F(GuardProcessTest, LockOfALongRunningInstanceStaysHeld)
{
  auto first = StartFirst();
  // As if the first instance had been running for a day.
  const timespec dayAgo{::time(nullptr) - 86400, 0};
  const timespec times[2] = {dayAgo, dayAgo};
  // Backdating the lock file's times checks that a lock is not judged stale by its age while its
  // instance still runs.
  ASSERT_EQ(::utimensat(AT_FDCWD, LockFile().c_str(), times, 0), 0);

  auto second = Start();
  ExpectRefused(*second);
  Close(*first);
}

TEST_F(GuardProcessTest, RacingStartsEndWithOneWindow)
{
  // Several rounds, since a race lost only now and then would slip through a single one.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto one = Start({"--wait-for-go"});
    auto other = Start({"--wait-for-go"});
    // Give both time to load, then release them at the same moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    one->WriteInput("g");
    other->WriteInput("g");
    // Each ends up either with a window or with the warning.
    TProbeProcess *withWindow = nullptr;
    TProbeProcess *refused = nullptr;
    int windows = 0;
    for (TProbeProcess *probe : {one.get(), other.get()}) {
      // Whichever line comes first decides; a probe with neither within WaitMs is taken as refused
      // and then fails in ExpectRefused.
      const auto outcome = probe->WaitForLine(std::vector<std::string>{"window shown", "box caption="}, WaitMs);
      if (outcome && *outcome == "window shown") {
        withWindow = probe;
        ++windows;
      } else {
        refused = probe;
      }
    }
    // Exactly one window: none means both were refused, two means the guard let both through.
    ASSERT_EQ(windows, 1) << "first:\n" << one->Output() << "second:\n" << other->Output();
    ExpectRefused(*refused);
    Close(*withWindow);
  }
}

TEST_F(GuardProcessTest, OtherExecutablePathRunsSideBySide)
{
  auto first = StartFirst();
  // --as changes only the path the instance name is made from, so the copy gets its own lock and
  // socket in the same runtime folder and runs beside the first.
  auto copy = Start({"--as", "/opt/elsewhere/ostrail"});
  EXPECT_TRUE(copy->WaitForLine("window shown", WaitMs)) << copy->Output();
  Close(*copy);
  Close(*first);
}

TEST_F(GuardProcessTest, WindowThatCannotBeMadeFreesTheNameBeforeTheErrorLeaves)
{
  auto failing = Start({"--fail"});
  // guard=freed in the error line shows the guard was released before the exception reached main;
  // the probe then exits with 1.
  EXPECT_TRUE(failing->WaitForLine("error probe window refused guard=freed", WaitMs)) << failing->Output();
  EXPECT_EQ(failing->Wait(WaitMs), 1) << failing->Output();
  // A failed start leaves no lock behind, so the next start below gets its window.
  EXPECT_FALSE(fs::exists(LockFile()));
  auto next = StartFirst();
  Close(*next);
}

TEST_F(GuardProcessTest, StartWithFoldersHandsThemToItsWindow)
{
  // A relative folder is taken against the starting process's current folder.
  const std::string cwd = fs::current_path().string();
  auto first = Start({"/media/movies/Film A", "rel \xff\xfe"});
  EXPECT_TRUE(first->WaitForLine("window shown", WaitMs)) << first->Output();
  // The absolute folder arrives as given and the relative one joined to the test's current folder,
  // compared as hex of the exact bytes.
  EXPECT_TRUE(first->WaitForLine(FoldersLine({"/media/movies/Film A", cwd + "/rel \xff\xfe"}), WaitMs))
      << first->Output();
  Close(*first);
}

TEST_F(GuardProcessTest, SecondStartWithFoldersHandsThemOverQuietly)
{
  auto first = StartFirst(true);
  // Byte-exact: a name that is not UTF-8 arrives as the same bytes.
  const std::vector<std::string> folders{"/media/Film \xff (1)", "/media/电影/二"};
  auto second = Start({folders[0], folders[1]});
  EXPECT_EQ(second->Wait(WaitMs), 0) << second->Output();
  // Handing over folders takes the warning's place: the second start ends with 0 and shows neither
  // a box nor a window.
  EXPECT_FALSE(second->HasLine("box caption=")) << second->Output();
  EXPECT_FALSE(second->HasLine("window shown")) << second->Output();
  EXPECT_TRUE(first->WaitForLine(FoldersLine(folders), WaitMs)) << first->Output();
  EXPECT_TRUE(first->WaitForLine("state normal", WaitMs)) << first->Output();

  // Another start later hands its folders over as well.
  auto third = Start({"/media/more"});
  EXPECT_EQ(third->Wait(WaitMs), 0) << third->Output();
  EXPECT_TRUE(first->WaitForLine(FoldersLine({"/media/more"}), WaitMs)) << first->Output();
  Close(*first);
}

TEST_F(GuardProcessTest, BadFolderRequestsAreHungUpOnAndChangeNothing)
{
  auto first = StartFirst();
  // A folder list is its byte length as a word followed by the entries, each a length word and the
  // path bytes; goodList holds the single entry "/a", and the lengths below take a word as four
  // bytes.
  const QByteArray goodList = Word(2) + "/a";
  struct TCase {
    const char *Name;
    QByteArray Request;
  };
  // In turn: a wrong tag word, a list length one past GuardFolderListMaxBytes, a length with no
  // list behind it, an entry claiming 9 bytes in a 6-byte list, and a 3-byte path holding a NUL.
  const TCase cases[] = {
      {"untagged", Word(0x01020304) + Word(GuardFoldersCode) + Word(goodList.size()) + goodList},
      {"list over the bound", EncodeGuardRequest(GuardFoldersCode) + Word(GuardFolderListMaxBytes + 1) + goodList},
      {"huge list", EncodeGuardRequest(GuardFoldersCode) + Word(0xFFFFFFFF)},
      {"entry past the end", EncodeGuardRequest(GuardFoldersCode) + Word(6) + Word(9) + "/a"},
      {"NUL in a path", EncodeGuardRequest(GuardFoldersCode) + Word(7) + Word(3) + QByteArray("/\0a", 3)},
  };
  for (const TCase &testCase : cases) {
    SCOPED_TRACE(testCase.Name);
    const int client = ConnectTo(SocketFile());
    ASSERT_GE(client, 0) << std::strerror(errno);
    ASSERT_EQ(::write(client, testCase.Request.constData(), testCase.Request.size()), testCase.Request.size());
    // Each bad request must be hung up on within 5 s, neither answered nor left open.
    EXPECT_TRUE(HungUp(client, 5000));
    ::close(client);
  }
  // No harm done: the guard still answers, and took no folder.
  const int client = ConnectTo(SocketFile());
  ASSERT_GE(client, 0) << std::strerror(errno);
  const QByteArray ping = EncodeGuardRequest(GuardPingCode);
  ASSERT_EQ(::write(client, ping.constData(), ping.size()), ping.size());
  EXPECT_EQ(ReadUpTo(client, GuardReplySize, 5000), Bytes(EncodeGuardReply(GuardPingAnswer)));
  ::close(client);
  // No "folders" line: none of the bad lists reached the window.
  EXPECT_FALSE(first->HasLine("folders")) << first->Output();
  Close(*first);
}

class ForeignSocketTest : public GuardProcessTest, public ::testing::WithParamInterface<TForeignServer> {};

TEST_P(ForeignSocketTest, IsNeverAskedToActivate)
{
  auto first = StartFirst(true);
  // Something else takes the socket's path while the first instance holds the lock.
  fs::remove(SocketFile());
  TForeignListener foreign(SocketFile(), GetParam());

  auto second = Start();
  ExpectRefused(*second);
  const std::string received = foreign.Received();
  // The second start may send one ping at most; whatever answer it gets, the foreign server must
  // not get the activation request.
  EXPECT_TRUE(received.empty() || received == Bytes(EncodeGuardRequest(GuardPingCode)))
      << "the foreign server got more than a ping (" << received.size() << " bytes)";
  // The first instance was never contacted, so its minimised window stays as it was.
  EXPECT_FALSE(first->HasLine("state normal")) << first->Output();
  Close(*first);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignSocketTest,
                         ::testing::Values(TForeignServer::Echo, TForeignServer::WrongAnswer,
                                           TForeignServer::HangUp, TForeignServer::Silent,
                                           TForeignServer::Stale),
                         [](const auto &AInfo) {
                           // These strings become the suffixes of the instantiated test names.
                           switch (AInfo.param) {
                           case TForeignServer::Echo:
                             return std::string("Echo");
                           case TForeignServer::WrongAnswer:
                             return std::string("WrongAnswer");
                           case TForeignServer::HangUp:
                             return std::string("HangUp");
                           case TForeignServer::Silent:
                             return std::string("Silent");
                           case TForeignServer::Stale:
                             return std::string("Stale");
                           }
                           // Reached only for a value outside the listed enumerators.
                           return std::string("Unknown");
                         });

TEST_F(GuardProcessTest, AnotherUserRunsItsOwnInstanceAndCannotReachThisOne)
{
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run a process as another user";
  auto first = StartFirst(true);
  TTempDir otherRuntime{"ostrail-runtime-nobody"};
  constexpr uid_t Nobody = 65534;
  // The other user must be able to create its own lock and socket in this folder.
  ASSERT_EQ(::chown(otherRuntime.Path().c_str(), Nobody, Nobody), 0);
  const fs::path ourSocket = SocketFile();
  // The build may sit where nobody cannot enter (a clone under /root, mode
  // 0700): nobody runs a copy of the probe from a folder open to everyone.
  TTempDir probeFolder{"ostrail-probe-nobody"};
  fs::permissions(probeFolder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  const fs::path probeCopy = probeFolder.Path() / "ostrail-guard-probe";
  fs::copy_file(ProbeProgram(), probeCopy);
  fs::permissions(probeCopy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);

  // The lambda's result is the verdict: "ok", a reason for failure, or a text beginning with
  // "skip:" that skips the test.
  const std::string outcome = RunUnprivileged([&]() -> std::string {
    // Being able to connect to this user's socket at all is the failure.
    const int client = ConnectTo(ourSocket);
    if (client >= 0) {
      ::close(client);
      return "another user could connect to " + ourSocket.string();
    }
    // The other user's first start, in its own runtime folder, must get a window, since its
    // instance name leads to a separate guard.
    auto own = Start({}, otherRuntime.Path(), probeCopy);
    if (!own->WaitForLine("window shown", WaitMs))
      return "another user's first start got no window:\n" + own->Output();
    auto second = Start({}, otherRuntime.Path(), probeCopy);
    if (!second->WaitForLine(WarningLine, WaitMs) || second->Wait(WaitMs) != 0)
      return "another user's second start was not refused:\n" + second->Output();
    own->CloseInput();
    if (own->Wait(WaitMs) != 0)
      return "another user's instance did not end cleanly:\n" + own->Output();
    return "ok";
  });
  if (outcome.rfind("skip:", 0) == 0)
    GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, "ok");
  // Nothing the other user did may have restored this user's minimised window.
  EXPECT_FALSE(first->HasLine("state normal")) << first->Output();
  Close(*first);
}

// Without $XDG_RUNTIME_DIR the runtime folder is <temp>/runtime-<user>; once
// another user has made that, the guard lives in the user's cache folder
// instead of going away: a second start is still refused.
TEST_F(GuardProcessTest, AnotherUsersFolderAtTheFallbackRuntimePathDoesNotSwitchTheGuardOff)
{
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to give a folder to another user";
  TTempDir temp{"ostrail-shared-tmp"};
  // Sticky and writable by all, like the shared temporary folder the fallback runtime path sits
  // in.
  fs::permissions(temp.Path(), fs::perms(01777));
  const fs::path taken = temp.MakeDir("runtime-root");
  constexpr uid_t Nobody = 65534;
  ASSERT_EQ(::chown(taken.c_str(), Nobody, Nobody), 0);
  fs::permissions(taken, fs::perms(0700));
  TTempDir home{"ostrail-home"};
  // XDG_RUNTIME_DIR and XDG_CACHE_HOME are listed without a value, so the folders the guard uses
  // come from TMPDIR and HOME.
  const std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME",
                                             "TMPDIR=" + temp.Path().string(), "HOME=" + home.Path().string()};
  TProbeProcess first(ProbeProgram(), {}, environment);
  ASSERT_TRUE(first.WaitForLine("window shown", WaitMs)) << first.Output();
  TProbeProcess second(ProbeProgram(), {}, environment);
  ExpectRefused(second);
  struct stat folder {};
  ASSERT_EQ(::lstat((home / ".cache/Ostrail").c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  // The cache folder the guard moved to is open to its owner alone.
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::exists(home / (".cache/Ostrail/ostrail-" + InstanceName() + ".socket")));
  // Nothing was made in the folder that belongs to the other user.
  EXPECT_TRUE(fs::is_empty(taken));
  Close(first);
}

} // namespace
