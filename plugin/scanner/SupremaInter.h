// SupremaInter.h - the binder to the vendor scanner SDK.
//
// One call operation per vendor entry point, named like it and made from
// KT_VENDOR_API (UFScannerApi.h). Each entry point
// is looked up by name at its first call while the library is open, once in
// the binder's life; afterwards a call costs one comparison and one indirect
// call: no lookup, no lock, no allocation. A call that cannot be made (no
// library open, or the library lacks the entry point) returns 0 without
// reaching the vendor; isAvailable tells such a call from a vendor success.
//
// The call operations never throw: an exception that comes out of a vendor
// function, of this runtime or (on Windows) of Microsoft's, is stopped here
// (callGuarded), once for every entry point, and the call yields
// kVendorThrew, a failure like any non-zero result.
//
// Threads: the call operations and isAvailable may be used from any number
// of threads at once while the library stays open.
#ifndef KT_SCANNER_SUPREMAINTER_H
#define KT_SCANNER_SUPREMAINTER_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/Env.h"
#include "platform/ForeignCall.h"
#include "scanner/PDLL.h"
#include "scanner/UFScannerApi.h"

namespace kt {

// The lookup of one entry point. Current when its stamp equals the binder's.
// entryPoint is written before stamp (release), and read after it (acquire),
// so no thread sees a current entry without its function. Written by any
// thread that calls through the binder, without a lock: two threads that
// look the same name up at once store the same function.
struct CachedEntry {
  std::atomic<void*> entryPoint;
  std::atomic<std::uint32_t> stamp;
};

class SupremaInter : public PDLL {
 public:
  // The entry points, in the order of KT_VENDOR_API: kInit, kUninit, ...
  enum Entry {
#define KT_BINDER_ENTRY(Function, Name, Result, Parameters, Arguments) k##Name,
    KT_VENDOR_API(KT_BINDER_ENTRY)
#undef KT_BINDER_ENTRY
        kEntryCount
  };

  // What a call yields when the vendor function threw.
  static constexpr int kVendorThrew = std::numeric_limits<int>::min();

  SupremaInter();

  // True when a call through `entry` reaches the vendor: the library is open
  // and has the entry point. Looks the entry point up if it is not yet.
  bool isAvailable(Entry entry);

  // One call per entry point, named like it (UFS_Init, ...): the vendor's
  // result; 0 when the call cannot be made; kVendorThrew. The call goes
  // through ForeignCall, so that on 32-bit Windows a vendor library built
  // with either calling convention works (platform/ForeignCall.h).
#define KT_BINDER_CALL(Function, Name, Result, Parameters, Arguments) \
  Result Function Parameters noexcept {                               \
    return call<Function##Fn>(k##Name, [&](Function##Fn function) {   \
      return ForeignCall<Function##Fn>{function} Arguments;           \
    });                                                               \
  }
  KT_VENDOR_API(KT_BINDER_CALL)
#undef KT_BINDER_CALL

 private:
  // The function of an entry, looked up on first use; nullptr when the
  // library is closed or lacks it.
  void* resolve(Entry which) {
    if (libraryHandle == nullptr) return nullptr;
    CachedEntry& entry = entries[which];
    if (entry.stamp.load(std::memory_order_acquire) != stamp) lookUp(which);
    return entry.entryPoint.load(std::memory_order_relaxed);
  }
  // The function is stored before the stamp that publishes it.
  void lookUp(Entry which);
  // The one place a vendor function is called: 0 when it cannot be, its
  // result otherwise, kVendorThrew when it threw. `invoke` calls the
  // function with the caller's arguments.
  template <typename Fn, typename Invoke>
  int call(Entry which, Invoke invoke) noexcept {
    void* const symbol = resolve(which);
    if (symbol == nullptr) return 0;
    Fn function;
    static_assert(sizeof(function) == sizeof(symbol), "function and object pointers differ");
    std::memcpy(&function, &symbol, sizeof(function));
    int result = kVendorThrew;
    auto body = [&] { result = invoke(function); };
    if (!callGuarded(body)) return kVendorThrew;
    return result;
  }

  CachedEntry entries[kEntryCount];  // one per entry point; see CachedEntry
};

}  // namespace kt

#endif  // KT_SCANNER_SUPREMAINTER_H
