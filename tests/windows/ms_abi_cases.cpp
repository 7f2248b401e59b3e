// ms_abi_cases.cpp - Windows hosts as they really behave, built in the
// Microsoft C++ ABI (clang for x86_64-pc-windows-msvc, or for
// i686-pc-windows-msvc in the 32-bit build; kernel32 and msvcrt.dll only,
// C++ exceptions of Microsoft's runtime), one case per command:
//
//   beside        the plug-in and the SDK in a plugins folder below the
//                 host's: the SDK, and the DLL it imports, are found beside
//                 the plug-in
//   sdk-throws    an SDK that throws from UFS_Init (initialize answers
//                 CAP_ERR_INIT_FAILED, the SDK's destructors ran) and from
//                 every capture call (retried; stop and finalize work)
//   sdk-faults    an SDK whose UFS_Init makes an access violation: it is not
//                 stopped by the plug-in but reaches the process's
//                 unhandled-exception filter
//   host-throws   host callbacks that throw on the monitor and on the
//                 capture thread: the plug-in goes on as if they returned
//   delete-frees  delete through slot 0 frees the service: the C runtime's
//                 heap does not grow over many create and delete rounds
//   unload-early  FreeLibrary while initialized and capturing: the plug-in's
//                 threads go on (images, a plug from the next pass)
//   handles       load, initialize, capture an image, stop, finalize, delete,
//                 FreeLibrary, over and over: the process's handles do not
//                 grow
//   dllmain-exit-finalize, dllmain-exit-delete
//                 a host SDK DLL (ms_host_sdk.cpp) that finalizes and
//                 deletes, or only deletes, the capturing plug-in in its
//                 DllMain as the process exits while the capture delivers
//                 images: the exit is not held up
//   dllmain-unload
//                 the same under FreeLibrary of that DLL (the loader lock
//                 held), a finger on the scanner: FreeLibrary returns at
//                 once, the teardown follows and its threads end, and no
//                 callback reaches the unloaded DLL (not the FINGER_UP of
//                 the capture that the teardown stops)
//   dllmain-unload-delete
//                 the same with a host SDK that only deletes
//   delete-in-plug, delete-in-image
//                 delete from the plug callback (monitor thread) or the
//                 image callback (capture thread): delete returns, the
//                 destruction follows, and a new service plugs both scanners
//
// Prints one line per failed check and exits with the number of failures.
#include "ktcapture/KtCaptureBase.h"
#include "tests/windows/MsHostRuntime.h"

// See ms_sdk/ms_sdk.cpp: stands in for ??_7type_info@@6B@.
extern "C" const void* ktTypeInfoTable[2] = {nullptr, nullptr};

namespace {

int gFailures = 0;

void check(bool ok, const char* what, int64_t got = 0) {
  if (ok) return;
  ++gFailures;
  host::write("FAILED: ");
  host::write(what);
  host::write(" (got ");
  host::writeNumber(got);
  host::write(")\n");
}

// The program's folder, with a backslash at its end, followed by `file`.
void besideProgram(const wchar_t* file, wchar_t* out, size_t size) {
  const unsigned long n = GetModuleFileNameW(nullptr, out, static_cast<unsigned long>(size));
  size_t end = n;
  while (end > 0 && out[end - 1] != L'\\' && out[end - 1] != L'/') --end;
  size_t i = 0;
  for (; file[i] != 0 && end + i + 1 < size; ++i) out[end + i] = file[i];
  out[end + i] = 0;
}

HostHandle loadBesideProgram(const wchar_t* file) {
  wchar_t path[1024];
  besideProgram(file, path, 1024);
  return LoadLibraryExW(path, nullptr, kLoadDllFolderFirst);
}

template <typename T>
bool bind(HostHandle module, const char* name, T& out) {
  out = reinterpret_cast<T>(GetProcAddress(module, name));
  check(out != nullptr, name);
  return out != nullptr;
}

KtCaptureBase* pluginIn(HostHandle library) {
  KtGetCapPluginsFn getCapPlugins;
  if (library == nullptr || !bind(library, "getCapPlugins", getCapPlugins)) return nullptr;
  return getCapPlugins()[0];
}

// Events seen by the callbacks; written by the plug-in's threads.
int gPlugs = 0;
int gDowns = 0;
int gUps = 0;
int gImages = 0;
int load(int& counter) { return __atomic_load_n(&counter, __ATOMIC_ACQUIRE); }
void bump(int& counter) { __atomic_add_fetch(&counter, 1, __ATOMIC_RELEASE); }

void countStatus(const char*, int32_t event) {
  if (event == CAP_EVENT_SENSOR_PLUG) bump(gPlugs);
  if (event == CAP_EVENT_FINGER_DOWN) bump(gDowns);
  if (event == CAP_EVENT_FINGER_UP) bump(gUps);
}

int beside() {
  HostHandle plugin = loadBesideProgram(L"plugins\\KtCaptureSuprema.dll");
  check(plugin != nullptr, "the plug-in loads from plugins\\");
  KtCaptureBase* cap = pluginIn(plugin);
  if (cap == nullptr) return ++gFailures;
  check(GetModuleHandleW(L"UFScannerC.dll") == nullptr, "no SDK loaded before initialize");
  const int32_t code = cap->initialize(countStatus);
  check(code == CAP_OK, "initialize finds the SDK beside the plug-in", code);
  check(GetModuleHandleW(L"UFHelper.dll") != nullptr, "the SDK's own import, beside it, loaded");
  check(host::waitUntil([] { return load(gPlugs) > 0; }), "its scanner is plugged");
  check(cap->finalize() == CAP_OK, "finalize");
  delete cap;
  return gFailures;
}

extern "C" __declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableW(
    const wchar_t* name, wchar_t* value, unsigned long size);

int sdkThrows() {
  HostHandle plugin = loadBesideProgram(L"plugins\\KtCaptureSuprema.dll");
  KtCaptureBase* cap = pluginIn(plugin);
  if (cap == nullptr) return ++gFailures;
  SetEnvironmentVariableW(L"KT_MS_SDK", L"init-throws");
  SetEnvironmentVariableW(L"KT_MS_SDK_UNWOUND", nullptr);
  int32_t code = cap->initialize(countStatus);
  check(code == CAP_ERR_INIT_FAILED, "UFS_Init throws: initialize answers -8", code);
  wchar_t unwound[4] = {0};
  check(GetEnvironmentVariableW(L"KT_MS_SDK_UNWOUND", unwound, 4) == 1 && unwound[0] == L'1',
        "the SDK's destructors ran as its exception left it");
  check(cap->finalize() == CAP_ERR_NOT_INITIALIZED, "not initialized after it");

  SetEnvironmentVariableW(L"KT_MS_SDK", L"capture-throws");
  code = cap->initialize(countStatus);
  check(code == CAP_OK, "initialize", code);
  check(host::waitUntil([] { return load(gPlugs) > 0; }), "plugged");
  int (*captureCalls)() = nullptr;
  if (!bind(GetModuleHandleW(L"UFScannerC.dll"), "msSdkCaptureCalls", captureCalls)) {
    return gFailures;
  }
  check(cap->startCapture("Supr000001", countStatus, nullptr, 0) == CAP_OK, "startCapture");
  // Each throwing call is a failed capture, tried again after 100 ms.
  check(host::waitUntil([&] { return captureCalls() >= 3; }), "capture calls go on after throws",
        captureCalls());
  check(cap->stopCapture("Supr000001") == CAP_OK, "stopCapture");
  check(cap->finalize() == CAP_OK, "finalize");
  delete cap;
  return gFailures;
}

// EXCEPTION_POINTERS, as far as the filter reads it: the record's first
// field is the exception's code.
struct ExceptionPointers {
  const unsigned long* record;
  void* context;
};
using UnhandledFilter = long(__stdcall*)(ExceptionPointers*);
extern "C" __declspec(dllimport) UnhandledFilter
    __stdcall SetUnhandledExceptionFilter(UnhandledFilter filter);
extern "C" __declspec(dllimport) int __stdcall TerminateProcess(HostHandle process, unsigned code);
extern "C" __declspec(dllimport) HostHandle __stdcall GetCurrentProcess();

constexpr unsigned long kAccessViolation = 0xC0000005;

long __stdcall faultReachedTheHost(ExceptionPointers* pointers) {
  const unsigned long code = *pointers->record;
  check(code == kAccessViolation, "the exception that reached the host", code);
  host::write(gFailures == 0 ? "passed\n" : "failed\n");
  // The plug-in's call was abandoned half way: end here, running no
  // DLL's teardown.
  TerminateProcess(GetCurrentProcess(), static_cast<unsigned>(gFailures));
  return 0;
}

// Ends the process from the filter when the fault gets through; returns
// only when the plug-in swallowed it.
int sdkFaults() {
  HostHandle plugin = loadBesideProgram(L"plugins\\KtCaptureSuprema.dll");
  KtCaptureBase* cap = pluginIn(plugin);
  if (cap == nullptr) return ++gFailures;
  SetEnvironmentVariableW(L"KT_MS_SDK", L"init-faults");
  SetUnhandledExceptionFilter(faultReachedTheHost);
  const int32_t code = cap->initialize(countStatus);
  check(false, "an access violation in UFS_Init passes through the plug-in", code);
  return gFailures;
}

// The simulator's control API (ktsim.h, C linkage).
struct Sim {
  void (*reset)();
  void* (*attach)(const char*, int, int, int);
  int (*setFinger)(void*, int);
  int (*initBalance)();
};

// The simulator beside the program, bound; false (a failure counted) when
// it cannot be.
bool bindSim(Sim& s) {
  HostHandle sim = loadBesideProgram(L"UFScannerC.dll");
  if (sim == nullptr || !bind(sim, "ktsim_reset", s.reset) ||
      !bind(sim, "ktsim_attach", s.attach) || !bind(sim, "ktsim_set_finger", s.setFinger) ||
      !bind(sim, "ktsim_init_balance", s.initBalance)) {
    ++gFailures;
    return false;
  }
  s.reset();
  return true;
}

void countImage(const char*, int32_t, int32_t, const unsigned char*, int32_t, int32_t) {
  bump(gImages);
}

void throwingStatus(const char* id, int32_t event) {
  countStatus(id, event);
  throw event;
}

void throwingImage(const char*, int32_t, int32_t, const unsigned char*, int32_t, int32_t) {
  bump(gImages);
  throw 3;
}

int hostThrows() {
  HostHandle sim = loadBesideProgram(L"UFScannerC.dll");
  KtCaptureBase* cap = pluginIn(loadBesideProgram(L"KtCaptureSuprema.dll"));
  Sim s;
  if (sim == nullptr || cap == nullptr || !bind(sim, "ktsim_reset", s.reset) ||
      !bind(sim, "ktsim_attach", s.attach) || !bind(sim, "ktsim_set_finger", s.setFinger)) {
    return ++gFailures;
  }
  s.reset();
  void* scanner = s.attach("THROW-000001", 32, 32, 500);
  check(cap->initialize(throwingStatus) == CAP_OK, "initialize");
  check(host::waitUntil([] { return load(gPlugs) > 0; }), "plug, whose callback throws");
  check(cap->startCapture("Supr000001", throwingStatus, throwingImage, 0) == CAP_OK,
        "startCapture");
  for (int round = 1; round <= 2; ++round) {
    s.setFinger(scanner, 1);
    check(host::waitUntil([&] { return load(gImages) >= round; }),
          "an image, whose callback throws", round);
    s.setFinger(scanner, 0);
    check(host::waitUntil([&] { return load(gUps) >= round; }), "FINGER_UP after it", round);
  }
  check(cap->stopCapture("Supr000001") == CAP_OK, "stopCapture");
  check(cap->finalize() == CAP_OK, "finalize");
  delete cap;
  return gFailures;
}

// _heapwalk's entry (msvcrt's _HEAPINFO).
struct HeapEntry {
  int* entry;
  size_t size;
  int used;
};
extern "C" __declspec(dllimport) int _heapwalk(HeapEntry* entry);

// Blocks in use on the C runtime's heap, which the plug-in's memory comes
// from too.
int64_t usedBlocks() {
  HeapEntry entry;
  entry.entry = nullptr;
  int64_t used = 0;
  while (_heapwalk(&entry) == -2 /* _HEAPOK */) {
    if (entry.used == 1 /* _USEDENTRY */) ++used;
  }
  return used;
}

int deleteFrees() {
  HostHandle plugin = loadBesideProgram(L"KtCaptureSuprema.dll");
  KtGetCapPluginsFn getCapPlugins;
  if (plugin == nullptr || !bind(plugin, "getCapPlugins", getCapPlugins)) return ++gFailures;
  delete getCapPlugins()[0];  // the first round's allocations of the runtime itself
  const int64_t before = usedBlocks();
  constexpr int kRounds = 200;
  for (int i = 0; i < kRounds; ++i) {
    KtCaptureBase* cap = getCapPlugins()[0];
    check(cap != nullptr, "a new service after delete");
    if (cap == nullptr) return gFailures;
    delete cap;
  }
  const int64_t grown = usedBlocks() - before;
  check(grown < kRounds / 4, "heap blocks left after create and delete rounds", grown);
  return gFailures;
}

// The host lets go of the DLL while the plug-in's threads run; the plug-in
// holds its own module for them, so they go on running code that is there.
int unloadEarly() {
  HostHandle sim = loadBesideProgram(L"UFScannerC.dll");
  HostHandle plugin = loadBesideProgram(L"KtCaptureSuprema.dll");
  KtCaptureBase* cap = pluginIn(plugin);
  Sim s;
  if (sim == nullptr || cap == nullptr || !bind(sim, "ktsim_reset", s.reset) ||
      !bind(sim, "ktsim_attach", s.attach) || !bind(sim, "ktsim_set_finger", s.setFinger)) {
    return ++gFailures;
  }
  s.reset();
  void* scanner = s.attach("UNLOAD-000001", 32, 32, 500);
  check(cap->initialize(countStatus) == CAP_OK, "initialize");
  check(host::waitUntil([] { return load(gPlugs) == 1; }), "plug");
  check(cap->startCapture("Supr000001", countStatus, countImage, 0) == CAP_OK, "startCapture");
  check(FreeLibrary(plugin) != 0, "FreeLibrary");
  check(GetModuleHandleW(L"KtCaptureSuprema.dll") != nullptr, "the plug-in stays loaded");
  for (int round = 1; round <= 2; ++round) {
    s.setFinger(scanner, 1);
    check(host::waitUntil([&] { return load(gImages) >= round; }), "an image after the unload",
          round);
    s.setFinger(scanner, 0);
    check(host::waitUntil([&] { return load(gUps) >= round; }), "FINGER_UP after the unload",
          round);
  }
  s.attach("UNLOAD-000002", 32, 32, 500);
  check(host::waitUntil([] { return load(gPlugs) == 2; }),
        "a plug from the monitor's next pass after the unload");
  return gFailures;
}

// The process's open handles, counted by asking Windows about every handle
// value up to a bound (Wine's GetProcessHandleCount answers 0).
int64_t handleCount() {
  int64_t open = 0;
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    unsigned long flags = 0;
    if (GetHandleInformation(reinterpret_cast<HostHandle>(value), &flags) != 0) ++open;
  }
  return open;
}

// Load, initialize (the monitor plugs a scanner), capture one image, stop,
// finalize, delete, unload, over and over: what the DLL's threads library
// keeps for the host's thread goes with the DLL, and so does what it makes
// when a stop joins a capture thread that is just ending.
int handlesAcrossReloads() {
  Sim s;
  if (!bindSim(s)) return gFailures;
  void* scanner = s.attach("RELOAD-000001", 32, 32, 500);
  auto cycle = [&] {
    HostHandle plugin = loadBesideProgram(L"KtCaptureSuprema.dll");
    KtCaptureBase* cap = pluginIn(plugin);
    if (cap == nullptr) return false;
    const int plugs = load(gPlugs);
    const int images = load(gImages);
    const int ups = load(gUps);
    bool ok = cap->initialize(countStatus) == CAP_OK &&
              host::waitUntil([&] { return load(gPlugs) > plugs; }) &&
              cap->unsupportedOp07("Supr000001") == CAP_ERR_NOT_SUPPORTED &&
              cap->startCapture("Supr000001", countStatus, countImage, 0) == CAP_OK;
    s.setFinger(scanner, 1);
    ok = ok && host::waitUntil([&] { return load(gImages) > images; });
    s.setFinger(scanner, 0);
    ok = ok && host::waitUntil([&] { return load(gUps) > ups; }) &&
         cap->stopCapture("Supr000001") == CAP_OK;
    ok = cap->finalize() == CAP_OK && ok;
    delete cap;
    return FreeLibrary(plugin) != 0 && ok;
  };
  // The first rounds may make what Windows keeps for the process itself.
  for (int i = 0; i < 5; ++i) check(cycle(), "a warm-up cycle");
  const int64_t before = handleCount();
  constexpr int kCycles = 50;
  for (int i = 0; i < kCycles; ++i) {
    if (!cycle()) {
      check(false, "a cycle", i);
      return gFailures;
    }
  }
  const int64_t grown = handleCount() - before;
  check(grown < 10, "handles left after load, initialize, capture, finalize and unload cycles",
        grown);
  return gFailures;
}

// Toolhelp's list of threads (THREADENTRY32, TH32CS_SNAPTHREAD).
struct ThreadEntry {
  unsigned long size;
  unsigned long usage;
  unsigned long thread;
  unsigned long process;
  long basePriority;
  long deltaPriority;
  unsigned long flags;
};
constexpr unsigned long kSnapThreads = 0x00000004;
extern "C" __declspec(dllimport) HostHandle
    __stdcall CreateToolhelp32Snapshot(unsigned long what, unsigned long process);
extern "C" __declspec(dllimport) int __stdcall Thread32First(HostHandle snapshot,
                                                             ThreadEntry* entry);
extern "C" __declspec(dllimport) int __stdcall Thread32Next(HostHandle snapshot,
                                                            ThreadEntry* entry);
extern "C" __declspec(dllimport) int __stdcall CloseHandle(HostHandle handle);
extern "C" __declspec(dllimport) unsigned long __stdcall GetCurrentProcessId();

// The threads of this process, as Windows lists them (a thread that has
// ended is no longer listed); -1 when they cannot be listed.
int64_t threadCount() {
  HostHandle snapshot = CreateToolhelp32Snapshot(kSnapThreads, 0);
  if (snapshot == reinterpret_cast<HostHandle>(static_cast<intptr_t>(-1))) return -1;
  const unsigned long self = GetCurrentProcessId();
  ThreadEntry entry{};
  entry.size = sizeof entry;
  int64_t threads = 0;
  for (int more = Thread32First(snapshot, &entry); more != 0;
       more = Thread32Next(snapshot, &entry)) {
    if (entry.process == self) ++threads;
  }
  CloseHandle(snapshot);
  return threads;
}

// Starts a capture through the host SDK DLL, which ends the plug-in in its
// DllMain (mode 1: finalize and delete, 2: delete). With `images`, returns
// once that capture delivers images, a finger held on the scanner.
HostHandle startHostSdk(Sim& s, int mode, bool images) {
  if (!bindSim(s)) return nullptr;
  void* scanner = s.attach("DLLMAIN-000001", 32, 32, 500);
  HostHandle sdk = loadBesideProgram(L"ms_host_sdk.dll");
  int (*start)(int) = nullptr;
  int (*delivered)() = nullptr;
  if (sdk == nullptr || !bind(sdk, "hostSdkStart", start) ||
      !bind(sdk, "hostSdkImages", delivered)) {
    ++gFailures;
    return nullptr;
  }
  const int failed = start(mode);
  check(failed == 0, "the host SDK starts a capture", failed);
  if (images) {
    s.setFinger(scanner, 1);
    check(host::waitUntil([&] { return delivered() > 0; }),
          "the host SDK's capture delivers images");
  }
  return sdk;
}

// The process then exits (hostMain's ExitProcess) with the DLL loaded and
// the capture thread in its loop, delivering images.
int dllMainAtExit(int mode) {
  Sim s;
  startHostSdk(s, mode, true);
  return gFailures;
}

// A fault that reaches the host during the unload case: the plug-in called
// into the host SDK after its DLL had gone (its FINGER_UP, say).
long __stdcall faultAfterUnload(ExceptionPointers* pointers) {
  check(false, "no call into the unloaded host SDK (exception code)", *pointers->record);
  host::write("failed\n");
  TerminateProcess(GetCurrentProcess(), static_cast<unsigned>(gFailures));
  return 0;
}

int dllMainAtUnload(int mode) {
  Sim s;
  if (!bindSim(s)) return gFailures;
  const int64_t threadsBefore = threadCount();
  HostHandle sdk = startHostSdk(s, mode, true);
  if (sdk == nullptr) return gFailures;
  SetUnhandledExceptionFilter(faultAfterUnload);
  const uint64_t start = GetTickCount64();
  check(FreeLibrary(sdk) != 0, "FreeLibrary of the host SDK");
  const int64_t took = static_cast<int64_t>(GetTickCount64() - start);
  check(took < 1000, "FreeLibrary returns at once (ms)", took);
  check(host::waitUntil([&] { return s.initBalance() == 0; }),
        "the teardown follows: UFS_Uninit called", s.initBalance());
  // And ends: every thread of the plug-in's, its own among them, is gone
  // before this process exits.
  check(host::waitUntil([&] { return threadCount() <= threadsBefore; }),
        "the teardown's threads end (threads left)", threadCount() - threadsBefore);
  return gFailures;
}

KtGetCapPluginsFn gGetCapPlugins = nullptr;
KtCaptureBase* gDoomed = nullptr;
int gDeleted = 0;

void deleteThenCount(int32_t event) {
  if (gDoomed != nullptr && __atomic_load_n(&gDeleted, __ATOMIC_ACQUIRE) == 0) {
    KtCaptureBase* cap = gDoomed;
    gDoomed = nullptr;
    delete cap;
    __atomic_store_n(&gDeleted, event, __ATOMIC_RELEASE);
  }
}
void deletingStatus(const char* id, int32_t event) {
  countStatus(id, event);
  if (event == CAP_EVENT_SENSOR_PLUG) deleteThenCount(event);
}
void deletingImage(const char*, int32_t, int32_t, const unsigned char*, int32_t, int32_t) {
  bump(gImages);
  deleteThenCount(1);
}

// After a delete in a callback: that delete returned, the old service is
// destroyed (the SDK uninitialized), and a new one plugs both scanners.
void aNewServiceFollows(Sim& s) {
  check(host::waitUntil([] { return __atomic_load_n(&gDeleted, __ATOMIC_ACQUIRE) != 0; }),
        "delete in the callback returns");
  KtCaptureBase* fresh = nullptr;
  check(host::waitUntil([&] { return (fresh = gGetCapPlugins()[0]) != nullptr; }),
        "a new service once the old one is destroyed");
  check(s.initBalance() == 0, "the old service was finalized", s.initBalance());
  if (fresh == nullptr) return;
  const int plugs = load(gPlugs);
  check(fresh->initialize(countStatus) == CAP_OK, "the new service initializes");
  check(host::waitUntil([&] { return load(gPlugs) >= plugs + 2; }), "both scanners plugged",
        load(gPlugs) - plugs);
  check(fresh->finalize() == CAP_OK, "the new service finalizes");
  delete fresh;
}

int deleteInCallback(bool fromImage) {
  Sim s;
  if (!bindSim(s)) return gFailures;
  void* scanner = s.attach("DELETE-000001", 32, 32, 500);
  s.attach("DELETE-000002", 32, 32, 500);
  HostHandle plugin = loadBesideProgram(L"KtCaptureSuprema.dll");
  if (plugin == nullptr || !bind(plugin, "getCapPlugins", gGetCapPlugins)) return ++gFailures;
  gDoomed = gGetCapPlugins()[0];
  KtCaptureBase* cap = gDoomed;
  if (!fromImage) {
    check(cap->initialize(deletingStatus) == CAP_OK, "initialize");
  } else {
    check(cap->initialize(countStatus) == CAP_OK, "initialize");
    check(host::waitUntil([] { return load(gPlugs) >= 2; }), "plugged");
    check(cap->startCapture("Supr000001", countStatus, deletingImage, 0) == CAP_OK, "startCapture");
    s.setFinger(scanner, 1);
  }
  aNewServiceFollows(s);
  return gFailures;
}

}  // namespace

extern "C" void hostMain() {
  int failures = 0;
  if (commandLineHas(L" beside")) {
    failures = beside();
  } else if (commandLineHas(L" sdk-throws")) {
    failures = sdkThrows();
  } else if (commandLineHas(L" sdk-faults")) {
    failures = sdkFaults();
  } else if (commandLineHas(L" host-throws")) {
    failures = hostThrows();
  } else if (commandLineHas(L" delete-frees")) {
    failures = deleteFrees();
  } else if (commandLineHas(L" unload-early")) {
    failures = unloadEarly();
  } else if (commandLineHas(L" handles")) {
    failures = handlesAcrossReloads();
  } else if (commandLineHas(L" dllmain-exit-finalize")) {
    failures = dllMainAtExit(1);
  } else if (commandLineHas(L" dllmain-exit-delete")) {
    failures = dllMainAtExit(2);
  } else if (commandLineHas(L" dllmain-unload-delete")) {
    failures = dllMainAtUnload(2);
  } else if (commandLineHas(L" dllmain-unload")) {
    failures = dllMainAtUnload(1);
  } else if (commandLineHas(L" delete-in-plug")) {
    failures = deleteInCallback(false);
  } else if (commandLineHas(L" delete-in-image")) {
    failures = deleteInCallback(true);
  } else {
    host::write(
        "usage: ms_abi_cases.exe "
        "beside|sdk-throws|sdk-faults|host-throws|delete-frees|unload-early|handles|dllmain-exit-"
        "finalize|"
        "dllmain-exit-delete|dllmain-unload|dllmain-unload-delete|delete-in-plug|delete-in-"
        "image\n");
    ExitProcess(2);
  }
  host::write(failures == 0 ? "passed\n" : "failed\n");
  ExitProcess(static_cast<unsigned int>(failures));
}
