#include "scanner/SupremaInter.h"

#include "scanner/VendorEntryPoints.h"

namespace kt {

namespace {
static_assert(static_cast<int>(SupremaInter::kEntryCount) == kVendorEntryCount,
              "one name per binder entry");
}  // namespace

SupremaInter::SupremaInter() {
  for (CachedEntry& entry : entries) {
    entry.entryPoint.store(nullptr, std::memory_order_relaxed);
    entry.stamp.store(~stamp, std::memory_order_relaxed);
  }
}

void SupremaInter::lookUp(Entry which) {
  CachedEntry& entry = entries[which];
  entry.entryPoint.store(env()->findSymbol(libraryHandle, kVendorEntryNames[which]),
                         std::memory_order_relaxed);
  entry.stamp.store(stamp, std::memory_order_release);
}

bool SupremaInter::isAvailable(Entry entry) {
  return entry >= 0 && entry < kEntryCount && resolve(entry) != nullptr;
}

}  // namespace kt
