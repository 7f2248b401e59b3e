// kt-sim as a user runs it: a child process against the control socket of
// this process's simulator. Its output, its exit status, and what it did to
// the simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "ktsim.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/LineClient.h"
#include "testing/Png.h"
#include "testing/SimImages.h"
#include "testing/TempDir.h"
#include "ufs_api.h"

namespace {

using kt::test::TempDir;

struct Result {
  int exit = -1;
  std::string out;
  std::string err;
};

struct Invocation {
  Invocation(std::vector<std::string> a, std::string env = "")
      : args(std::move(a)), socketEnv(std::move(env)) {}
  std::vector<std::string> args;
  std::string socketEnv;     // KTSIM_SOCKET for the child; empty: unset
  kt::test::EnvChanges env;  // further changes to the child's environment
  std::string cwd;           // empty: this process's
  std::string stdinFile = "/dev/null";
  int deadlineSeconds = 30;  // then the child is killed as hung
};

// Runs kt-sim and waits for it, with a deadline: a hung child is killed and
// reported, never waited on for ever.
Result runKtSim(const Invocation& run) {
  kt::test::ChildOptions options;
  options.program = KT_SIM_EXE;
  options.args = run.args;
  options.env["KTSIM_SOCKET"] = std::nullopt;
  if (!run.socketEnv.empty()) options.env["KTSIM_SOCKET"] = run.socketEnv;
  for (const auto& change : run.env) options.env[change.first] = change.second;
  options.workDir = run.cwd;
  options.stdinPath = run.stdinFile;
  const kt::test::ChildRun child =
      kt::test::runChild(options, std::chrono::seconds(run.deadlineSeconds));
  Result result;
  if (child.timedOut) {
    result.err = "<hung: killed>";
    return result;
  }
  result.exit = child.killSignal != 0 ? 128 + child.killSignal : child.exitCode;
  result.out = child.out;
  result.err = child.err;
  return result;
}

class KtSim : public testing::Test {
 protected:
  TempDir dir{"kt-sim-test"};
  std::string socketPath;

  void SetUp() override {
    ktsim_reset();
    ASSERT_TRUE(dir.ok());
    socketPath = dir / "ctl.sock";
    ASSERT_EQ(ktsim_listen(socketPath.c_str()), 0);
  }
  void TearDown() override {
    ktsim_stop_listening();
    ktsim_reset();
  }
  Result sim(std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", socketPath});
    return runKtSim(Invocation(args));
  }
  std::vector<unsigned char> capture(const char* id, int* width = nullptr) {
    std::vector<unsigned char> pixels = kt::test::captureWithFinger(id, width);
    EXPECT_FALSE(pixels.empty()) << "no capture on " << id;
    return pixels;
  }
};

struct Step {
  std::vector<std::string> args;  // after --socket PATH
  int exit;
  std::string out;
  std::string err;
  std::function<void()> check;
};

TEST_F(KtSim, EveryCommandPrintsItsReplyAndActs) {
  const std::vector<Step> steps = {
      {{"list"}, 0, "0\n", "", nullptr},
      {{"attach", "SIM-T-000001", "32x24", "1000"},
       0,
       "SIM-T-000001 32x24@1000\n",
       "",
       [] { EXPECT_NE(ktsim_find("SIM-T-000001"), nullptr); }},
      {{"attach", "SIM-T-000002"}, 0, "SIM-T-000002 300x400@500\n", "", nullptr},
      {{"attach", "SIM-T-000001"},
       1,
       "",
       "kt-sim: scanner \"SIM-T-000001\" is attached\n",
       nullptr},
      {{"list"},
       0,
       "2 SIM-T-000001:32x24@1000:finger=off:image=synthetic "
       "SIM-T-000002:300x400@500:finger=off:image=synthetic\n",
       "",
       nullptr},
      {{"finger", "SIM-T-000001", "on"},
       0,
       "SIM-T-000001 finger=on\n",
       "",
       [] {
         int on = -1;
         EXPECT_EQ(UFS_IsFingerOn(ktsim_find("SIM-T-000001"), &on), 0);
         EXPECT_EQ(on, 1);
       }},
      {{"finger", "SIM-T-000001", "off"}, 0, "SIM-T-000001 finger=off\n", "", nullptr},
      {{"captures", "SIM-T-000001"}, 0, "SIM-T-000001 calls=0 waiting=0\n", "", nullptr},
      {{"finger", "SIM-T-000001", "maybe"}, 1, "", "kt-sim: usage: finger ID on|off\n", nullptr},
      {{"prints", "SIM-T-000002", "blank/good"},
       0,
       "SIM-T-000002 prints=blank/good\n",
       "",
       [] {
         const std::vector<unsigned char> blank = kt::test::captureWithFinger("SIM-T-000002");
         ASSERT_FALSE(blank.empty());
         EXPECT_GE(*std::min_element(blank.begin(), blank.end()), 250) << "the empty platen";
         EXPECT_EQ(ktsim_set_prints(ktsim_find("SIM-T-000002"), "good"), 0);
       }},
      {{"prints", "SIM-T-000002", "wet"},
       1,
       "",
       "kt-sim: prints \"wet\" is not a list of good, blank, faint, partial, off-centre, smudged\n",
       nullptr},
      {{"fail", "UFS_Init", "+1", "all", "5"},
       0,
       "UFS_Init from=1 count=all code=5\n",
       "",
       [] { EXPECT_EQ(UFS_Init(), 5); }},
      {{"throw", "GetScannerNumber", "1", "1"},
       0,
       "UFS_GetScannerNumber from=1 count=1 throw\n",
       "",
       [] {
         int n = 0;
         EXPECT_THROW(UFS_GetScannerNumber(&n), std::runtime_error);
       }},
      {{"clear-failures"}, 0, "", "", [] { EXPECT_EQ(UFS_Init(), 0); }},
      {{"delay", "UFS_IsFingerOn", "0"}, 0, "UFS_IsFingerOn delay=0\n", "", nullptr},
      {{"auto"}, 0, "auto=off\n", "", nullptr},
      {{"auto", "40/20"}, 0, "auto=40/20\n", "", nullptr},
      {{"auto", "off"}, 0, "auto=off\n", "", nullptr},
      {{"detach", "SIM-T-000002"},
       0,
       "SIM-T-000002\n",
       "",
       [] { EXPECT_EQ(ktsim_find("SIM-T-000002"), nullptr); }},
      {{"detach", "SIM-T-000002"}, 1, "", "kt-sim: no scanner \"SIM-T-000002\"\n", nullptr},
      {{"reset"}, 0, "", "", [] { EXPECT_EQ(ktsim_scanner_count(), 0); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0] + (step.args.size() > 1 ? " " + step.args[1] : ""));
    const Result r = sim(step.args);
    EXPECT_EQ(r.exit, step.exit) << r.err;
    EXPECT_EQ(r.out, step.out);
    EXPECT_EQ(r.err, step.err);
    if (step.check) step.check();
  }
}

TEST_F(KtSim, FilesAreSentAsThisProcessSeesThem) {
  ASSERT_NE(ktsim_attach("SIM-T-000001", 8, 8, 500), nullptr);
  std::vector<unsigned char> png(16 * 8);
  for (size_t i = 0; i < png.size(); ++i) png[i] = static_cast<unsigned char>(i * 3);
  ASSERT_EQ(mkdir((dir / "images").c_str(), 0700), 0);
  ASSERT_TRUE(kt::test::writePng(dir / "images/a finger.png", 16, 8, PNG_FORMAT_GRAY, png.data()));
  // A relative name is resolved in kt-sim's working folder, not the host's.
  Invocation relative{{"--socket", socketPath, "feed", "SIM-T-000001", "images/a finger.png"}};
  relative.cwd = dir.path();
  Result r = runKtSim(relative);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "SIM-T-000001 16x8\n");
  int width = 0;
  EXPECT_EQ(capture("SIM-T-000001", &width), png);
  EXPECT_EQ(width, 16);

  // Raw bytes from a file and from standard input.
  ASSERT_TRUE(kt::test::writeFile(dir / "raw.bin", std::string("\x00\x10\x20\xff\n\r", 6)));
  r = sim({"feed-raw", "SIM-T-000001", "3", "2", dir / "raw.bin"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "SIM-T-000001 3x2\n");
  EXPECT_EQ(capture("SIM-T-000001"), (std::vector<unsigned char>{0, 16, 32, 255, 10, 13}));
  Invocation fromStdin{{"--socket", socketPath, "feed-raw", "SIM-T-000001", "2", "3", "-"}};
  fromStdin.stdinFile = dir / "raw.bin";
  r = runKtSim(fromStdin);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "SIM-T-000001 2x3\n");
  EXPECT_EQ(capture("SIM-T-000001"), (std::vector<unsigned char>{0, 16, 32, 255, 10, 13}));

  // Refused: nothing is fed.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"feed-raw", "SIM-T-000001", "2", "2", dir / "raw.bin"},
       "kt-sim: " + (dir / "raw.bin") + " has more bytes than 2x2 needs 4\n"},
      {{"feed-raw", "SIM-T-000001", "2", "2", dir / "missing.bin"},
       "kt-sim: cannot open " + (dir / "missing.bin") + ": No such file or directory\n"},
      {{"feed", "SIM-T-000001", dir / "raw.bin"},
       "kt-sim: cannot feed \"" + (dir / "raw.bin") + "\": not a readable PNG: "},
      {{"feed", "NOPE", dir / "images/a finger.png"}, "kt-sim: no scanner \"NOPE\"\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args.back());
    r = sim(k.args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(k.err, 0), 0u) << r.err;
  }
  capture("SIM-T-000001", &width);
  EXPECT_EQ(width, 8) << "a synthetic image";
}

// feed-raw takes exactly W*H bytes and then wants the input to end: a byte
// more, a byte less, or an input that stays open past --timeout is refused
// and nothing is sent. An endless input is refused at once, unread. The
// cases run at once, each kt-sim with a FIFO of its own, so the two that
// wait out the timeout wait together.
TEST_F(KtSim, FeedRawTakesExactlyTheImagesBytes) {
  ASSERT_NE(ktsim_attach("SIM-T-000001", 8, 8, 500), nullptr);
  ASSERT_TRUE(kt::test::writeFile(dir / "short.bin", "abc"));
  struct Case {
    const char* input;
    std::string stdinFile;  // empty: a FIFO of its own, held open here
    std::string fifoBytes;  // written to that FIFO first
    std::vector<std::string> size;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"endless",
       "/dev/zero",
       "",
       {"64", "64"},
       "kt-sim: standard input has more bytes than 64x64 needs 4096\n"},
      {"short",
       dir / "short.bin",
       "",
       {"2", "2"},
       "kt-sim: standard input has 3 bytes; 2x2 needs 4\n"},
      {"open, complete",
       "",
       "abcd",
       {"2", "2"},
       "kt-sim: standard input did not end within the timeout; 2x2 needs 4\n"},
      {"open, short",
       "",
       "ab",
       {"2", "2"},
       "kt-sim: standard input did not end within the timeout; 2x2 needs 4\n"},
  };
  std::vector<int> writers;
  std::vector<std::future<Result>> runs;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& k = cases[n];
    Invocation run{{"--socket", socketPath, "--timeout", "1", "feed-raw", "SIM-T-000001", k.size[0],
                    k.size[1], "-"}};
    run.stdinFile = k.stdinFile;
    if (run.stdinFile.empty()) {
      run.stdinFile = dir / ("open-" + std::to_string(n) + ".fifo");
      ASSERT_EQ(mkfifo(run.stdinFile.c_str(), 0600), 0);
      // Held open for writing by this process, so the child never sees its end.
      const int writer = open(run.stdinFile.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      writers.push_back(writer);
      ASSERT_EQ(write(writer, k.fifoBytes.data(), k.fifoBytes.size()),
                static_cast<ssize_t>(k.fifoBytes.size()));
    }
    run.deadlineSeconds = 5;
    runs.push_back(std::async(std::launch::async, runKtSim, run));
  }
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].input);
    const Result r = runs[n].get();
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, cases[n].err);
  }
  for (const int writer : writers) close(writer);
  int width = 0;
  capture("SIM-T-000001", &width);
  EXPECT_EQ(width, 8) << "a synthetic image: nothing was fed";
}

TEST_F(KtSim, SocketFromTheEnvironmentAndOptions) {
  struct Case {
    Invocation run;
    int exit;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{{"list"}, socketPath}, 0, "0\n"},
      {{{"--socket=" + socketPath, "list"}}, 0, "0\n"},
      {{{"--socket", socketPath, "--timeout", "5", "list"}, dir / "not-this.sock"}, 0, "0\n"},
      {{{"--timeout=5", "--", "list"}, socketPath}, 0, "0\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.run.args[0]);
    const Result r = runKtSim(k.run);
    EXPECT_EQ(r.exit, k.exit) << r.err;
    EXPECT_EQ(r.out, k.out);
  }
}

TEST_F(KtSim, WrongCommandLinesAndMissingListenersAreToldApart) {
  const std::string usage = "\nTry 'kt-sim --help'.\n";
  struct Case {
    Invocation run;
    int exit;
    std::string err;  // the start of it
  };
  const std::string absent = dir / "absent.sock";
  const std::vector<Case> cases = {
      {{{}}, 2, "kt-sim: no command" + usage},
      {{{"--socket"}}, 2, "kt-sim: --socket needs a value" + usage},
      {{{"--socket", socketPath, "--bogus", "list"}}, 2, "kt-sim: unknown option --bogus" + usage},
      {{{"--timeout", "0", "list"}, socketPath}, 2, "kt-sim: --timeout needs whole seconds"},
      {{{"--timeout", "x", "list"}, socketPath}, 2, "kt-sim: --timeout needs whole seconds"},
      {{{"bogus"}, socketPath}, 2, "kt-sim: unknown command \"bogus\"" + usage},
      {{{"attach"}, socketPath}, 2, "kt-sim: wrong number of arguments for attach" + usage},
      {{{"attach", "A", "1x1", "500", "x"}, socketPath}, 2, "kt-sim: wrong number of arguments"},
      {{{"finger", "A"}, socketPath}, 2, "kt-sim: wrong number of arguments for finger"},
      {{{"list", "all"}, socketPath}, 2, "kt-sim: wrong number of arguments for list"},
      {{{"attach", "A B"}, socketPath}, 2, "kt-sim: \"A B\" is not one word" + usage},
      {{{"detach", "A\nlist"}, socketPath}, 2, "kt-sim: \"A\\x0alist\" is not one word"},
      {{{"feed", "A", "x\ny.png"}, socketPath}, 2, "kt-sim: the file name must not be empty"},
      {{{"feed-raw", "A", "0", "1", "-"}, socketPath}, 2, "kt-sim: feed-raw needs W and H"},
      {{{"feed-raw", "A", "1", "8193", "-"}, socketPath}, 2, "kt-sim: feed-raw needs W and H"},
      {{{"--socket", "/" + std::string(120, 's'), "list"}},
       2,
       "kt-sim: the socket path must be 1 to 107 bytes"},
      {{{"--socket", absent, "list"}},
       1,
       "kt-sim: cannot connect to " + absent + ": No such file or directory\n"},
      {{{"list"}, absent}, 1, "kt-sim: cannot connect to " + absent},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.run.args.empty() ? std::string("(none)") : k.run.args.back());
    const Result r = runKtSim(k.run);
    EXPECT_EQ(r.exit, k.exit) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(k.err, 0), 0u) << r.err;
  }
  const Result help = runKtSim({{"--help"}});
  EXPECT_EQ(help.exit, 0);
  EXPECT_EQ(help.out.rfind("Usage: kt-sim [--socket PATH]", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  const Result version = runKtSim({{"--version"}});
  EXPECT_EQ(version.exit, 0);
  EXPECT_EQ(version.out, "kt-sim " KT_PROJECT_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

// Without --socket and KTSIM_SOCKET: the runtime folder's ktsim.sock, or,
// without one (as under `su -`), one in a folder of this user's under
// $TMPDIR, made owner-only; a folder there that others may enter is refused.
TEST_F(KtSim, TheDefaultSocketIsInAFolderOfThisUsersOwn) {
  const std::string runtime = dir / "runtime";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  Invocation withRuntime({"--default-socket"});
  withRuntime.env = {{"XDG_RUNTIME_DIR", runtime}};
  Result r = runKtSim(withRuntime);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, runtime + "/ktsim.sock\n");

  const std::string tmp = dir / "tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  const std::string folder = tmp + "/ktsim-" + std::to_string(getuid());
  Invocation withoutRuntime({"--default-socket"});
  withoutRuntime.env = {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp}};
  r = runKtSim(withoutRuntime);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, folder + "/ktsim.sock\n");
  struct stat st;
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());

  // The command goes there when nothing else names a socket.
  ktsim_stop_listening();
  ASSERT_EQ(ktsim_listen((folder + "/ktsim.sock").c_str()), 0);
  Invocation list({"list"});
  list.env = withoutRuntime.env;
  r = runKtSim(list);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  ktsim_stop_listening();

  // A folder there that others may enter, or another user's (as root, the
  // folder is given to nobody), is refused, saying what to do instead.
  const std::string wayOut =
      "; name a socket with --socket PATH (or KTSIM_SOCKET), or set XDG_RUNTIME_DIR to a folder "
      "of your own\n";
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  r = runKtSim(withoutRuntime);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kt-sim: " + folder + " may be entered by other users" + wayOut);
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  if (getuid() == 0) {
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    r = runKtSim(list);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "kt-sim: no control socket: " + folder +
                         " belongs to uid 65534, not to this user" + wayOut);
  }
}

// A TMPDIR so long that no socket could be bound in it is passed over for
// /tmp: the default is always a path a socket fits in, and a long
// KTSIM_SOCKET is refused naming the variable.
TEST_F(KtSim, TheDefaultSocketAlwaysFitsASocketsPath) {
  const std::string tmp = dir / std::string(150, 't');
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  Invocation longTmp({"--default-socket"});
  longTmp.env = {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp}};
  Result r = runKtSim(longTmp);
  const std::string folder = "/tmp/ktsim-" + std::to_string(getuid());
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, folder + "/ktsim.sock\n");

  // A runtime folder too long for a socket is passed over the same way.
  Invocation longRuntime({"--default-socket"});
  longRuntime.env = {{"XDG_RUNTIME_DIR", tmp}, {"TMPDIR", std::nullopt}};
  EXPECT_EQ(runKtSim(longRuntime).out, r.out);

  Invocation longEnv({"list"});
  longEnv.socketEnv = tmp + "/ktsim.sock";
  r = runKtSim(longEnv);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "kt-sim: KTSIM_SOCKET names a path of " + std::to_string(tmp.size() + 11) +
                       " bytes; a socket path is 1 to 107 bytes\n");
}

// kt-sim sends its commands (and feed-raw's pixels) only to a socket of
// this user's that no one else may write to: not to one another user put in
// a shared folder, whatever it would answer.
TEST_F(KtSim, ConnectsOnlyToASocketOfThisUsersOwn) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string err;
  };
  const std::string notAFile = dir / "plain";
  const std::vector<Case> cases = {
      {"owned by another user", [&] { ASSERT_EQ(chown(socketPath.c_str(), 65534, 65534), 0); },
       socketPath + " belongs to uid 65534, not to this user; not connecting\n"},
      {"writable by others", [&] { ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0); },
       socketPath + " may be written by other users; not connecting\n"},
      {"writable by its group", [&] { ASSERT_EQ(chmod(socketPath.c_str(), 0620), 0); },
       socketPath + " may be written by other users; not connecting\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (getuid() != 0 && std::string(k.name) == "owned by another user") continue;  // needs root
    k.change();
    const Result r = runKtSim({{"--socket", socketPath, "attach", "SIM-Q-000001"}});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kt-sim: " + k.err);
    ASSERT_EQ(chown(socketPath.c_str(), getuid(), getgid()), 0);
    ASSERT_EQ(chmod(socketPath.c_str(), 0600), 0);
  }
  ASSERT_TRUE(kt::test::writeFile(notAFile, "ok 1\n"));
  Result r = runKtSim({{"--socket", notAFile, "list"}});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "kt-sim: " + notAFile + " is not a socket; not connecting\n");
  // Nothing was attached; the socket as made still works.
  r = runKtSim({{"--socket", socketPath, "list"}});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
}

// A socket of this user's, owner-only, on which another user listens (it
// was made by this user, then listened on by a process that became
// another): refused once connected, before anything is sent.
TEST_F(KtSim, RefusesAListenerOfAnotherUserOnASocketOfItsOwn) {
  if (getuid() != 0) GTEST_SKIP() << "only root can listen as another user";
  const std::string path = dir / "taken.sock";
  const int fd = kt::test::bindUnixSocket(path, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  int ready[2];
  int hold[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  const pid_t listener = fork();
  ASSERT_GE(listener, 0);
  if (listener == 0) {
    // Only calls that are safe after fork. The peer's credentials are
    // those of whoever called listen().
    ::close(hold[1]);
    if (setuid(65534) != 0 || listen(fd, 4) != 0) _exit(1);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    while (read(hold[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  ::close(fd);
  pollfd p{ready[0], POLLIN, 0};
  char byte = 0;
  const bool listening = poll(&p, 1, 30000) == 1 && read(ready[0], &byte, 1) == 1;
  Result r;
  if (listening) r = runKtSim({{"--socket", path, "--timeout", "2", "list"}});
  ::close(hold[1]);  // the listener ends
  ::close(ready[0]);
  int status = 0;
  waitpid(listener, &status, 0);
  ASSERT_TRUE(listening) << "the listener did not start";
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kt-sim: the listener on " + path +
                       " runs as uid 65534, not as this user; nothing sent\n");
}

// A reply with control characters (from a listener that is not the
// simulator, which never sends them) is printed with them escaped.
TEST_F(KtSim, ControlCharactersInAReplyAreEscaped) {
  const std::string fake = dir / "fake.sock";
  const int listenFd = kt::test::bindUnixSocket(fake, 4);
  ASSERT_GE(listenFd, 0);
  std::thread server([&] {
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return;
    const int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) return;
    static const char kReply[] = "ok 1 \x1b]0;owned\x07\x1b[2J\x9b\xc3\xa9\n";
    const ssize_t sent = send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
    (void)sent;
    // Until kt-sim has gone, so that it reads the reply before the close.
    pollfd client{fd, POLLIN, 0};
    char drain[256];
    while (poll(&client, 1, 20000) == 1 && recv(fd, drain, sizeof drain, 0) > 0) {
    }
    close(fd);
  });
  const Result r = runKtSim({{"--socket", fake, "--timeout", "10", "list"}});
  server.join();
  close(listenFd);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "1 \\x1b]0;owned\\x07\\x1b[2J\\x9b\xc3\xa9\n");
}

// A socket that takes the connection but never answers: kt-sim gives up at
// its deadline.
TEST_F(KtSim, NoReplyIsARefusalAfterTheTimeout) {
  const std::string silent = dir / "silent.sock";
  const int fd = kt::test::bindUnixSocket(silent, 4);
  ASSERT_GE(fd, 0);
  const Result r = runKtSim({{"--socket", silent, "--timeout", "1", "list"}});
  close(fd);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "kt-sim: no reply from " + silent + " within 1 s\n");
}

}  // namespace
