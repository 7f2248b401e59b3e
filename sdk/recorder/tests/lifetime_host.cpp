// lifetime_host.cpp - a small host of the recording SDK for the tests of
// its lifetime in a process: exit while threads call, a kill, a fork. It
// opens the recorder (KTREC_TARGET and KTREC_DIR come from the test, the
// target is the simulator with KTSIM_SCENARIO) and then, by its one
// argument:
//   exit       two threads call UFS_GetScannerNumber in a loop, with a
//              short pause between calls (as a monitor does), while main
//              calls exit(0)
//   kill       50 rounds of a capture with its image, then "made N calls"
//              on stdout, then waits to be killed
//   fork-exit  3 calls, a fork; the child makes 3 calls and exits, the
//              parent waits for it, makes 2 more and exits; "child status N"
//   daemon     3 calls, a fork; the parent exits at once, the child makes
//              20000 calls and then creates the file named by the second
//              argument
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using NumberFn = int (*)(int*);
using HandleFn = int (*)(int, void**);
using CaptureFn = int (*)(void*);
using InfoFn = int (*)(void*, int*, int*, int*);
using BufferFn = int (*)(void*, unsigned char*);

template <typename Fn>
Fn entry(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "lifetime_host: no %s\n", name);
    std::exit(20);
  }
  return reinterpret_cast<Fn>(symbol);
}

int count(NumberFn number) {
  int n = -1;
  number(&n);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* recorder = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (recorder == nullptr) {
    std::fprintf(stderr, "lifetime_host: %s\n", dlerror());
    return 21;
  }
  const std::string mode = argv[2];
  const auto number = entry<NumberFn>(recorder, "UFS_GetScannerNumber");
  if (mode == "exit") {
    std::atomic<int> calls{0};
    for (int i = 0; i < 2; ++i) {
      std::thread([&] {
        for (;;) {
          count(number);
          calls.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
      }).detach();
    }
    while (calls.load() < 8) std::this_thread::yield();
    std::exit(0);
  }
  if (mode == "kill") {
    const auto handle = entry<HandleFn>(recorder, "UFS_GetScannerHandle");
    const auto capture = entry<CaptureFn>(recorder, "UFS_CaptureSingleImage");
    const auto info = entry<InfoFn>(recorder, "UFS_GetCaptureImageBufferInfo");
    const auto buffer = entry<BufferFn>(recorder, "UFS_GetCaptureImageBuffer");
    int made = 0;
    for (int round = 0; round < 50; ++round) {
      void* scanner = nullptr;
      count(number);
      handle(0, &scanner);
      capture(scanner);
      int w = 0, h = 0, r = 0;
      info(scanner, &w, &h, &r);
      std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h);
      buffer(scanner, pixels.data());
      made += 5;
    }
    std::printf("made %d calls\n", made);
    std::fflush(stdout);
    for (;;) pause();
  }
  if (mode == "fork-exit" || mode == "daemon") {
    for (int i = 0; i < 3; ++i) count(number);
    const pid_t child = fork();
    if (child < 0) return 22;
    if (child == 0) {
      if (mode == "fork-exit") {
        for (int i = 0; i < 3; ++i) count(number);
        std::exit(0);
      }
      for (int i = 0; i < 20000; ++i) count(number);
      if (argc > 3) close(open(argv[3], O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      std::exit(0);
    }
    if (mode == "daemon") std::exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    for (int i = 0; i < 2; ++i) count(number);
    std::printf("child status %d\n", status);
    std::exit(0);
  }
  return 2;
}
