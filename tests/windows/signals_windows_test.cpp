// kt-capture's console control handler against the main thread's hand-off
// of its Wakeup. Windows runs the handler on a thread of its own (kernel32's
// CtrlRoutine, which this test starts the way the console does), so the
// handler can be inside the Wakeup's wake() while main ends the run and
// frees it: once setSignalWakeup(nullptr) has returned, no handler may still
// be inside the old one.
//
// One case per process: the handler's second call ends the process.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/signals.h"
#include "platform/tool_env.h"

namespace {

// A wake() that stays inside for a while, as a slow SetEvent under load
// would, and says when it came in and whether it has left.
class LingeringWakeup : public ktcap::Wakeup {
 public:
  LingeringWakeup() : entered(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~LingeringWakeup() override { CloseHandle(entered); }
  void wake() override {
    SetEvent(entered);
    Sleep(300);
    left.store(true);
  }
  bool wait(double, bool) override { return false; }

  HANDLE entered;
  std::atomic<bool> left{false};
};

TEST(WindowsSignals, ClearingTheWakeupWaitsForAHandlerInsideIt) {
  ktcap::prepareSignals();
  LingeringWakeup wakeup;
  ASSERT_NE(wakeup.entered, nullptr);
  ktcap::setSignalWakeup(&wakeup);

  using Routine = DWORD(WINAPI*)(void*);
  const auto routine = reinterpret_cast<Routine>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  ASSERT_NE(routine, nullptr) << "kernel32 has no CtrlRoutine";
  HANDLE handler =
      CreateThread(nullptr, 0, routine, reinterpret_cast<void*>(CTRL_BREAK_EVENT), 0, nullptr);
  ASSERT_NE(handler, nullptr);
  ASSERT_EQ(WaitForSingleObject(wakeup.entered, 30000), WAIT_OBJECT_0)
      << "the handler did not wake the Wakeup within 30 s";

  // What Session's end does before the event queue frees its Wakeup.
  ktcap::setSignalWakeup(nullptr);
  EXPECT_TRUE(wakeup.left.load())
      << "setSignalWakeup(nullptr) returned while the handler was still inside wake(): the "
         "Wakeup would be freed under it";

  ASSERT_EQ(WaitForSingleObject(handler, 30000), WAIT_OBJECT_0);
  CloseHandle(handler);
  EXPECT_TRUE(ktcap::signalArrived());
  EXPECT_EQ(ktcap::arrivedSignal(), SIGTERM);  // Ctrl-Break counts as SIGTERM
}

}  // namespace
