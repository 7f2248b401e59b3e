#include "service/EntryPoints.h"

#include <mutex>
#include <new>

#include "service/KtCaptureSuprema.h"

namespace {

// Guards the list and the held service against concurrent entry-point calls
// and against the service's own destruction. Never held while the service
// runs any of its operations.
std::mutex gEntryMutex;
// The plug-in list. Element 1 is never written: it stays NULL.
KtCaptureBase* gPluginList[2] = {nullptr, nullptr};
// The one service, or nullptr. Cleared when the host destroys it.
kt::KtCaptureSuprema* gService = nullptr;
// The service being destroyed, if any: no new one is made until it is gone.
// A key only: a destruction that runs on a thread of its own ends after the
// host's object has been freed.
const kt::KtCaptureSuprema* gDestroying = nullptr;

// Writes element 0 only when it changes: hosts read the list without any
// lock, so calls that leave it as it is must not store to it.
// REQUIRES: gEntryMutex held.
void setFirstElement(KtCaptureBase* plugin) {
  if (gPluginList[0] != plugin) gPluginList[0] = plugin;
}

// Called as the service's destruction begins: the entry points stop handing
// the service out, and make no new one until it has ended.
void onServiceDestruction(const kt::KtCaptureSuprema* service, bool ended) {
  std::lock_guard<std::mutex> lock(gEntryMutex);
  if (ended) {
    if (gDestroying == service) gDestroying = nullptr;
    return;
  }
  if (gService != service) return;
  gService = nullptr;
  gDestroying = service;
  if (gPluginList[0] == static_cast<const KtCaptureBase*>(service)) setFirstElement(nullptr);
}

// REQUIRES: gEntryMutex held.
void publishService() {
  if (gService == nullptr && gDestroying == nullptr) {
    gService = kt::KtCaptureSuprema::create(&onServiceDestruction);
  }
  setFirstElement(gService != nullptr ? static_cast<KtCaptureBase*>(gService) : nullptr);
}

}  // namespace

extern "C" KtCaptureBase** getCapPlugins() {
  std::lock_guard<std::mutex> lock(gEntryMutex);
  publishService();
  return gPluginList;
}

extern "C" KtCaptureBase** getCapPluginsEx(std::int32_t vendorId, std::int32_t productId) {
  std::lock_guard<std::mutex> lock(gEntryMutex);
  const bool any = vendorId == -1 && productId == -1;
  const bool ours = vendorId == kt::kVendorId && productId == kt::kProductId;
  if (any || ours) {
    publishService();
  } else {
    setFirstElement(nullptr);
  }
  return gPluginList;
}
