// The control socket's file and lifetime: the listener outlives resets and
// scenarios, stops cleanly, leaves a parent's socket alone in a forked child,
// and makes its socket only where it is safe, owner-only.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "listener_fixture.h"

namespace ktsim_test {
namespace {

// The listener belongs to the process, not to the simulated state.
TEST_F(ListenerTest, ListenerOutlivesResetsAndScenarios) {
  auto c = connect();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->command("attach SIM-A-000001 8x8"), "ok SIM-A-000001 8x8@500");
  ktsim_reset();
  EXPECT_EQ(c->command("list"), "ok 0");
  EXPECT_EQ(ktsim_load_scenario("scanners=1;ids=SIM-Q-000009;auto=off"), 0);
  EXPECT_EQ(c->command("list"), "ok 1 SIM-Q-000009:300x400@500:finger=off:image=synthetic");

  // A scenario's socket while one runs: a warning, and no second socket.
  const std::string other = dir / "other.sock";
  StderrCapture err;
  EXPECT_EQ(ktsim_load_scenario(("scanners=0;socket=" + other).c_str()), 0);
  EXPECT_EQ(err.finish(),
            "ktsim: already listening on " + socketPath + "; socket=" + other + " ignored\n");
  struct stat st;
  EXPECT_NE(lstat(other.c_str(), &st), 0);
  // The same path again is simply the running one.
  StderrCapture quiet;
  EXPECT_EQ(ktsim_load_scenario(("socket=" + socketPath + ";scanners=0").c_str()), 0);
  EXPECT_EQ(quiet.finish(), "");
  EXPECT_EQ(c->command("list"), "ok 0");

  // One listener at a time.
  StderrCapture twice;
  EXPECT_EQ(ktsim_listen(other.c_str()), -1);
  EXPECT_EQ(twice.finish(),
            "ktsim: already listening on " + socketPath + "; not listening on " + other + "\n");
  EXPECT_EQ(threadsNamed(kListenerThread), 1);
}

TEST_F(ListenerTest, StopClosesClientsAndRemovesOnlyItsOwnSocket) {
  auto c = connect();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->command("list"), "ok 0");
  ktsim_stop_listening();
  EXPECT_EQ(c->readLine(), "<closed>");
  EXPECT_EQ(threadsNamed(kListenerThread), 0);
  struct stat st;
  EXPECT_NE(lstat(socketPath.c_str(), &st), 0) << "the socket file is removed";
  EXPECT_EQ(Client::connect(socketPath), nullptr);
  ktsim_stop_listening();  // nothing to stop: no effect

  // Someone put a file where the socket was: stopping leaves it.
  ASSERT_EQ(ktsim_listen(socketPath.c_str()), 0);
  ASSERT_EQ(unlink(socketPath.c_str()), 0);
  ASSERT_TRUE(writeFile(socketPath, "mine"));
  ktsim_stop_listening();
  EXPECT_EQ(readFile(socketPath), "mine");
}

// A child forked from a host that exits through exit() runs the unload
// code too: it must leave the parent's listener and socket alone.
TEST_F(ListenerTest, AForkedChildLeavesTheParentsListenerAlone) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ktsim_stop_listening();
    _exit(0);
  }
  int status = -1;
  ASSERT_TRUE(waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat st;
  EXPECT_EQ(lstat(socketPath.c_str(), &st), 0);
  auto c = connect();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->command("list"), "ok 0");
}

// ---------------------------------------------------------------------------
// Where the socket may be made: without a listener of the fixture's.

using SocketPathTest = SimTest;

TEST_F(SocketPathTest, SocketIsOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "ctl.sock";
  const mode_t previous = umask(0);
  const int result = ktsim_listen(path.c_str());
  umask(previous);
  ASSERT_EQ(result, 0);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(umask(previous), previous) << "the process's umask is back as it was";
  ktsim_stop_listening();
}

TEST_F(SocketPathTest, PathsThatAreNotAFreeSocketAreRefusedAndLeftAlone) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // A live socket of someone else's.
  const std::string live = dir / "live.sock";
  const int liveFd = kt::test::bindUnixSocket(live, 1);
  ASSERT_GE(liveFd, 0);
  // A stale one: bound, never listened on, closed.
  const std::string stale = dir / "stale.sock";
  const int staleFd = kt::test::bindUnixSocket(stale, 0);
  ASSERT_GE(staleFd, 0);
  close(staleFd);

  ASSERT_TRUE(writeFile(dir / "file", "keep me"));
  ASSERT_EQ(chmod((dir / "file").c_str(), 0640), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link-to-file").c_str()), 0);
  ASSERT_EQ(symlink(stale.c_str(), (dir / "link-to-socket").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nothing").c_str(), (dir / "dangling").c_str()), 0);

  struct Case {
    std::string path;
    std::string message;  // the one stderr line
  };
  const std::string notSocket = " exists and is not a socket; not listening\n";
  const std::vector<Case> cases = {
      {dir / "file", "ktsim: control socket " + (dir / "file") + notSocket},
      {dir / "folder", "ktsim: control socket " + (dir / "folder") + notSocket},
      {dir / "link-to-file", "ktsim: control socket " + (dir / "link-to-file") + notSocket},
      {dir / "link-to-socket", "ktsim: control socket " + (dir / "link-to-socket") + notSocket},
      {dir / "dangling", "ktsim: control socket " + (dir / "dangling") + notSocket},
      {live, "ktsim: control socket " + live + " is in use by another listener; not listening\n"},
      {dir / "no-folder/ctl.sock", "ktsim: cannot create control socket " +
                                       (dir / "no-folder/ctl.sock") +
                                       ": No such file or directory\n"},
      {"/" + std::string(120, 'p'), "ktsim: control socket path must be 1 to 107 bytes\n"},
      {"", "ktsim: control socket path must be 1 to 107 bytes\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    StderrCapture err;
    EXPECT_EQ(ktsim_listen(k.path.c_str()), -1);
    EXPECT_EQ(err.finish(), k.message);
    EXPECT_EQ(threadsNamed(kListenerThread), 0);
  }
  StderrCapture err;
  EXPECT_EQ(ktsim_listen(nullptr), -1);
  EXPECT_EQ(err.finish(), "ktsim: ktsim_listen needs a path\n");

  // Everything is as it was.
  struct stat st;
  EXPECT_EQ(readFile(dir / "file"), "keep me");
  ASSERT_EQ(lstat((dir / "file").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  for (const char* link : {"link-to-file", "link-to-socket", "dangling"}) {
    ASSERT_EQ(lstat((dir / link).c_str(), &st), 0) << link;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  ASSERT_EQ(lstat((dir / "folder").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(lstat(live.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  close(liveFd);

  // The stale socket is replaced by a working one.
  ASSERT_EQ(ktsim_listen(stale.c_str()), 0);
  auto c = Client::connect(stale);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->command("list"), "ok 0");
  ktsim_stop_listening();
}

// A scenario whose socket is refused still sets up the rest.
TEST_F(SocketPathTest, ScenarioWithARefusedSocketAppliesTheRest) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir / "file";
  ASSERT_TRUE(writeFile(file, "keep me"));
  StderrCapture err;
  EXPECT_EQ(ktsim_load_scenario(("scanners=1;auto=off;socket=" + file).c_str()), 0);
  EXPECT_EQ(err.finish(),
            "ktsim: control socket " + file + " exists and is not a socket; not listening\n");
  EXPECT_EQ(ktsim_scanner_count(), 1);
  EXPECT_EQ(threadsNamed(kListenerThread), 0);
  EXPECT_EQ(readFile(file), "keep me");
}

// A copy of the simulator loaded by path listens on its scenario's socket,
// and unloading it stops and joins the listener: no thread, no socket left.
TEST_F(SocketPathTest, ACopyListensOnItsScenarioSocketUntilItIsUnloaded) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "copy.sock";
  ASSERT_EQ(threadsNamed(kListenerThread), 0);
  setenv("KTSIM_SCENARIO", ("scanners=1;ids=COPY-000001;auto=off;socket=" + path).c_str(), 1);
  void* lib = dlopen(KTSIM_PARTIAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  unsetenv("KTSIM_SCENARIO");
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_EQ(threadsNamed(kListenerThread), 1);

  auto idle = Client::connect(path);  // stays connected through the unload
  auto c = Client::connect(path);
  ASSERT_NE(idle, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->command("list"), "ok 1 COPY-000001:300x400@500:finger=off:image=synthetic");
  EXPECT_EQ(c->command("attach COPY-000002 8x8"), "ok COPY-000002 8x8@500");
  EXPECT_EQ(ktsim_scanner_count(), 0) << "the linked copy is untouched";
  auto count = reinterpret_cast<int (*)(void)>(dlsym(lib, "ktsim_scanner_count"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count(), 2);
  ASSERT_TRUE(idle->send("list"));  // half a line pending at unload

  ASSERT_EQ(dlclose(lib), 0);
  EXPECT_EQ(threadsNamed(kListenerThread), 0);
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket file is removed";
  EXPECT_EQ(Client::connect(path), nullptr);
  EXPECT_EQ(c->readLine(), "<closed>");
  EXPECT_EQ(idle->readLine(), "<closed>");
}

}  // namespace
}  // namespace ktsim_test
