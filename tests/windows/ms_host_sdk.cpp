// ms_host_sdk.cpp - a host SDK as a DLL built in the Microsoft ABI, which
// keeps the plug-in in a global and ends it in its own DllMain, as a host
// SDK with global objects does: at process exit, or under FreeLibrary of
// this DLL (the loader lock held). ms_abi_cases.exe drives it:
//   hostSdkStart(mode)  loads the plug-in beside this DLL, initializes it
//                       and starts a capture on the simulator's first
//                       scanner; 0 when all went well
//   hostSdkImages()     how many images the capture has delivered
//   mode 1: DllMain's DLL_PROCESS_DETACH calls finalize, then delete
//   mode 2: DllMain's DLL_PROCESS_DETACH calls delete alone
// A teardown in DllMain that takes longer than a second ends the process
// with status 3, and prints how long it took.
#include "ktcapture/KtCaptureBase.h"
#include "tests/windows/MsHostRuntime.h"

extern "C" __declspec(dllimport) int __stdcall TerminateProcess(HostHandle process, unsigned code);
extern "C" __declspec(dllimport) HostHandle __stdcall GetCurrentProcess();

namespace {

KtCaptureBase* gCapture = nullptr;
int gMode = 0;
HostHandle gSelf = nullptr;
int gPlugs = 0;
int gImages = 0;

void onStatus(const char*, int32_t event) {
  if (event == CAP_EVENT_SENSOR_PLUG) __atomic_add_fetch(&gPlugs, 1, __ATOMIC_RELEASE);
}
void onImage(const char*, int32_t, int32_t, const unsigned char*, int32_t, int32_t) {
  __atomic_add_fetch(&gImages, 1, __ATOMIC_RELEASE);
}

}  // namespace

extern "C" __declspec(dllexport) int hostSdkStart(int mode) {
  wchar_t path[1024];
  const unsigned long n = GetModuleFileNameW(gSelf, path, 1024);
  size_t end = n;
  while (end > 0 && path[end - 1] != L'\\' && path[end - 1] != L'/') --end;
  const wchar_t file[] = L"KtCaptureSuprema.dll";
  for (size_t i = 0; i < sizeof file / sizeof file[0] && end + i < 1024; ++i)
    path[end + i] = file[i];
  HostHandle plugin = LoadLibraryExW(path, nullptr, kLoadDllFolderFirst);
  if (plugin == nullptr) return 1;
  auto get = reinterpret_cast<KtGetCapPluginsFn>(GetProcAddress(plugin, "getCapPlugins"));
  if (get == nullptr || (gCapture = get()[0]) == nullptr) return 2;
  if (gCapture->initialize(onStatus) != CAP_OK) return 3;
  if (!host::waitUntil([] { return __atomic_load_n(&gPlugs, __ATOMIC_ACQUIRE) > 0; })) return 4;
  if (gCapture->startCapture("Supr000001", onStatus, onImage, 0) != CAP_OK) return 5;
  gMode = mode;
  return 0;
}

extern "C" __declspec(dllexport) int hostSdkImages() {
  return __atomic_load_n(&gImages, __ATOMIC_ACQUIRE);
}

extern "C" int __stdcall hostSdkMain(HostHandle self, unsigned long reason, void*) {
  if (reason == 1 /* DLL_PROCESS_ATTACH */) gSelf = self;
  if (reason != 0 /* DLL_PROCESS_DETACH */ || gCapture == nullptr) return 1;
  const uint64_t start = GetTickCount64();
  if (gMode == 1) gCapture->finalize();
  delete gCapture;
  gCapture = nullptr;
  const uint64_t took = GetTickCount64() - start;
  host::write("teardown in DllMain took ");
  host::writeNumber(static_cast<int64_t>(took));
  host::write(" ms\n");
  if (took > 1000) TerminateProcess(GetCurrentProcess(), 3);
  return 1;
}
