// DeviceNotifyWatch.cpp - CM_Register_Notification for USB device
// interfaces (GUID_DEVINTERFACE_USB_DEVICE).
//
// cfgmgr32.dll is loaded from System32 at run time, not imported: the DLL
// then still loads where the call is missing, and polls alone there. The
// notification structures are declared here as Windows defines them, so
// that the build does not depend on the headers' WINVER.
#include "platform/windows/DeviceNotifyWatch.h"

#include <windows.h>

#include <new>

#include "platform/UsbDeviceNames.h"

namespace kt {

namespace {

// GUID_DEVINTERFACE_USB_DEVICE: the interface of every whole USB device.
constexpr GUID kUsbDeviceInterface = {
    0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};

using CmNotification = HANDLE;
constexpr DWORD kFilterTypeDeviceInterface = 0;  // CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE
constexpr DWORD kActionInterfaceArrival = 0;     // CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL
constexpr DWORD kActionInterfaceRemoval = 1;     // CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL
constexpr DWORD kCrSuccess = 0;                  // CR_SUCCESS
constexpr int kMaxDeviceIdLength = 200;          // MAX_DEVICE_ID_LEN

// CM_NOTIFY_FILTER.
struct CmNotifyFilter {
  DWORD cbSize;
  DWORD flags;
  DWORD filterType;
  DWORD reserved;
  union {
    GUID interfaceClass;
    HANDLE deviceHandle;
    WCHAR instanceId[kMaxDeviceIdLength];
  } u;
};

// CM_NOTIFY_EVENT_DATA for a device interface.
struct CmNotifyEventData {
  DWORD filterType;
  DWORD reserved;
  GUID interfaceClass;
  WCHAR symbolicLink[1];
};

using NotifyCallback = DWORD(CALLBACK*)(CmNotification, void*, DWORD, CmNotifyEventData*, DWORD);
using RegisterFn = DWORD(WINAPI*)(CmNotifyFilter*, void*, NotifyCallback, CmNotification*);
using UnregisterFn = DWORD(WINAPI*)(CmNotification);

class DeviceNotifyWatch final : public DeviceWatch {
  KT_HEAP_OBJECT

 public:
  DeviceNotifyWatch(HMODULE library, UnregisterFn unregister, std::uint16_t vendorId,
                    DeviceEventSink* sink)
      : library(library), unregister(unregister), vendorId(vendorId), sink(sink) {}

  bool start(RegisterFn registerFn) {
    CmNotifyFilter filter{};
    filter.cbSize = sizeof filter;
    filter.filterType = kFilterTypeDeviceInterface;
    filter.u.interfaceClass = kUsbDeviceInterface;
    return registerFn(&filter, this, &DeviceNotifyWatch::notified, &registration) == kCrSuccess;
  }

  // CM_Unregister_Notification returns once no callback of this
  // registration runs, and none comes after it.
  ~DeviceNotifyWatch() override {
    if (registration != nullptr) unregister(registration);
    FreeLibrary(library);
  }

  DeviceNotifyWatch(const DeviceNotifyWatch&) = delete;
  DeviceNotifyWatch& operator=(const DeviceNotifyWatch&) = delete;

 private:
  static DWORD CALLBACK notified(CmNotification, void* context, DWORD action,
                                 CmNotifyEventData* data, DWORD size) {
    auto* self = static_cast<DeviceNotifyWatch*>(context);
    if (action != kActionInterfaceArrival && action != kActionInterfaceRemoval)
      return ERROR_SUCCESS;
    if (data == nullptr || size < sizeof(CmNotifyEventData) ||
        data->filterType != kFilterTypeDeviceInterface) {
      return ERROR_SUCCESS;
    }
    // WCHAR is 16 bits on Windows: the link is UTF-16, NUL-terminated.
    if (isWindowsVendorInterface(reinterpret_cast<const char16_t*>(data->symbolicLink),
                                 self->vendorId)) {
      self->sink->deviceEvent();
    }
    return ERROR_SUCCESS;
  }

  const HMODULE library;
  const UnregisterFn unregister;
  const std::uint16_t vendorId;
  DeviceEventSink* const sink;
  // Written by start, before any callback can come; read by the destructor.
  CmNotification registration = nullptr;
};

}  // namespace

DeviceWatch* watchNotifiedDevices(std::uint16_t vendorId, DeviceEventSink* sink) {
  HMODULE library = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) return nullptr;
  // Through void*: FARPROC's own type is no function's that is called here.
  auto registerFn = reinterpret_cast<RegisterFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "CM_Register_Notification")));
  auto unregister = reinterpret_cast<UnregisterFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "CM_Unregister_Notification")));
  if (registerFn == nullptr || unregister == nullptr) {
    FreeLibrary(library);
    return nullptr;
  }
  auto* watch = new (std::nothrow) DeviceNotifyWatch(library, unregister, vendorId, sink);
  if (watch == nullptr) {
    FreeLibrary(library);
    return nullptr;
  }
  if (!watch->start(registerFn)) {
    delete watch;  // frees the library
    return nullptr;
  }
  return watch;
}

}  // namespace kt
