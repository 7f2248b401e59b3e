#include "check/setup_check.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check/check_report.h"
#include "check/device_events.h"
#include "check/elf_file.h"
#include "check/library_function.h"
#include "check/usb_devices.h"
#include "check/vendor_lookup.h"
#include "code_names.h"
#include "platform/signals.h"
#include "scanner/VendorEntryPoints.h"
#include "session/event_queue.h"
#include "session/exit_status.h"
#include "session/paths.h"
#include "session/plugin_host.h"
#include "terminal/console.h"
#include "terminal/text.h"

namespace ktcap {

namespace {

// How long the first look at the scanners may take: the monitor makes its
// first pass at once, and each scanner it finds is one plug event.
constexpr double kFirstPassSeconds = 1.0;

constexpr const char* kSdkFix =
    "put the SDK's folder on LD_LIBRARY_PATH or register it with ldconfig (a symbolic link "
    "named UFScannerC.dll will do), or name the file with --vendor PATH";
// The commands are those of docs/install.md and of the package's postinst.
#define KT_UDEV_RELOAD "`udevadm control --reload-rules`"
#define KT_UDEV_TRIGGER "`udevadm trigger --action=add --attr-match=idVendor=16d1`"
// The page that says more: installed with the tools, or the source tree's.
std::string installDoc() { return "see " + userDocPath("install.md"); }
std::string udevFix() {
  return "install packaging/udev/70-ktcapture-suprema.rules into /etc/udev/rules.d, "
         "run " KT_UDEV_RELOAD " and " KT_UDEV_TRIGGER
         " as root, or replug the scanner; headless: a rule with GROUP and MODE instead (" +
         installDoc() + ")";
}
// Where systemd-udevd listens: without it (a container, a chroot) no rule
// is applied, installed or not.
constexpr const char* kUdevControl = "/run/udev/control";

// Whether `program` is in one of the usual folders, for a fix that names it.
bool installed(const char* program) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    if (access((std::string(folder) + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xffffu);
  return text;
}

// "user NAME (uid N)", or "user N" without a name.
std::string userName() {
  const uid_t uid = getuid();
  const passwd* entry = getpwuid(uid);
  if (entry == nullptr) return "user " + std::to_string(uid);
  return std::string("user ") + entry->pw_name + " (uid " + std::to_string(uid) + ")";
}

// Main thread only; the plug-in's threads reach it only through the event
// queue.
class SetupCheck {
 public:
  explicit SetupCheck(const Options& options)
      : console(false, false),
        report(stdout, terminalTakesColors(stdout)),
        host(options, console),
        queue(Clock::now(), 0) {}
  ~SetupCheck() {
    host.close();
    if (vendorHandle != nullptr) dlclose(vendorHandle);
    if (pluginHandle != nullptr) dlclose(pluginHandle);
  }
  SetupCheck(const SetupCheck&) = delete;
  SetupCheck& operator=(const SetupCheck&) = delete;

  int run();

 private:
  bool checkPlugin();
  void checkVendor();
  void checkUsb();
  void checkUdevRule();
  void checkDeviceEvents();
  void checkThroughPlugin();
  std::vector<Event> waitForFirstPass();

  Console console;  // the host's own messages, on stderr
  CheckReport report;
  PluginHost host;
  EventQueue queue;
  void* pluginHandle = nullptr;  // a second reference to the loaded plug-in
  void* vendorHandle = nullptr;  // the SDK found, kept loaded until the end
  bool simulator = false;        // the SDK found is the simulated one
  std::size_t usbDevices = 0;
  std::string udevRule;    // the rule's file udev reads, or ""
  std::string udevMasked;  // the link to /dev/null that hides it, or ""
  std::string notTried;    // why initialize is not tried (an SDK that must not load), or ""
  bool usage = false;      // the command line is wrong
};

int SetupCheck::run() {
  std::printf("kt-capture %s: setup check\n", KT_CAPTURE_VERSION);
  const Status opened = queue.open();
  if (!opened.ok()) {
    report.add(CheckLevel::Fail, "kt-capture", opened.message());
    report.finish();
    return report.exitStatus();
  }
  setSignalWakeup(queue.wakeup());
  const bool pluginLoaded = checkPlugin();
  // A scenario the simulated SDK rejects is a bad command line.
  if (usage) return kExitUsage;
  checkVendor();
  udevRule = findUdevRule(udevRuleFolders(), kUdevRuleFile, &udevMasked);
  checkUsb();
  checkUdevRule();
  checkDeviceEvents();
  if (!pluginLoaded) {
    report.add(CheckLevel::Fail, "initialize", "not tried: no plug-in",
               "see the plug-in line above");
  } else if (!notTried.empty()) {
    report.add(CheckLevel::Fail, "initialize", "not tried: " + notTried,
               "see the vendor SDK line above");
  } else {
    checkThroughPlugin();
  }
  host.close();
  setSignalWakeup(nullptr);
  const int signo = finalSignal();
  report.finish();
  return signo != 0 ? 128 + signo : report.exitStatus();
}

// Finds and loads the libraries as a capture run does; the plug-in must
// answer both entry points.
bool SetupCheck::checkPlugin() {
  if (!host.resolvePaths()) {
    if (host.pluginPath().empty()) {
      report.add(CheckLevel::Fail, "plug-in", "not found (see the message above)",
                 "name it with --plugin PATH");
    } else {
      report.add(CheckLevel::Fail, "vendor SDK", "no simulated SDK beside the tool",
                 "name the scanner SDK with --vendor PATH, or use --vendor none");
    }
    return false;
  }
  host.applyScenario();
  // Files that would hang the loader or kill the process are not loaded.
  const ElfFacts vendor = host.vendorPath().empty() ? ElfFacts() : inspectElf(host.vendorPath());
  if (vendor.harmful) {
    report.add(CheckLevel::Fail, "vendor SDK",
               host.vendorPath() + " (--vendor) is " + vendor.problem + "; not loaded",
               "name a loadable UFScannerC.dll with --vendor PATH, or use --vendor none");
    notTried = "the SDK that --vendor names is not loaded";
  }
  const ElfFacts plugin = inspectElf(host.pluginPath());
  if (plugin.harmful) {
    report.add(CheckLevel::Fail, "plug-in",
               host.pluginPath() + " is " + plugin.problem + "; not loaded",
               "name libKtCaptureSuprema.so with --plugin PATH");
    return false;
  }
  // Loads run with the signals blocked, as every thread that a library's
  // constructor starts must inherit them blocked; so only files that come
  // back from a load are loaded.
  if (!host.vendorPath().empty() && !vendor.harmful && !host.loadVendor()) {
    if (host.scenarioRejected()) {
      usage = true;
      return false;
    }
    report.add(CheckLevel::Fail, "vendor SDK",
               host.vendorPath() + " (--vendor) does not load (see the message above)",
               "name a loadable UFScannerC.dll with --vendor PATH, or use --vendor none");
  }
  host.settleScenario();
  if (!host.loadPlugin()) {
    report.add(CheckLevel::Fail, "plug-in", host.pluginPath() + " does not load as a plug-in",
               "name libKtCaptureSuprema.so with --plugin PATH");
    return false;
  }
  // The library loadPlugin opened, once more by its path: dlsym of a null
  // handle would search the whole process.
  pluginHandle = dlopen(host.pluginPath().c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (pluginHandle == nullptr) {
    report.add(CheckLevel::Fail, "plug-in", host.pluginPath() + " is not loaded after all",
               "name libKtCaptureSuprema.so with --plugin PATH");
    return false;
  }
  auto getCapPlugins = symbolAs<KtGetCapPluginsFn>(pluginHandle, "getCapPlugins");
  auto getCapPluginsEx = symbolAs<KtGetCapPluginsExFn>(pluginHandle, "getCapPluginsEx");
  if (getCapPlugins == nullptr || getCapPluginsEx == nullptr) {
    report.add(CheckLevel::Fail, "plug-in",
               host.pluginPath() + " lacks getCapPlugins or getCapPluginsEx",
               "use a libKtCaptureSuprema.so of this version");
    return false;
  }
  KtCaptureBase** plain = getCapPlugins();
  KtCaptureBase** served = getCapPluginsEx(static_cast<std::int32_t>(kSupremaVendorId),
                                           static_cast<std::int32_t>(kServedProductId));
  if (plain == nullptr || plain[0] == nullptr || served == nullptr || served[0] != plain[0]) {
    report.add(CheckLevel::Fail, "plug-in",
               host.pluginPath() +
                   ": getCapPluginsEx(0x16d1, 0x0400) does not answer with the "
                   "plug-in that getCapPlugins gives",
               "use a libKtCaptureSuprema.so of this version");
    return false;
  }
  report.add(CheckLevel::Ok, "plug-in",
             host.pluginPath() +
                 " loads; getCapPlugins and getCapPluginsEx(0x16d1, 0x0400) "
                 "give its interface, prefix " +
                 plain[0]->getPluginPrefix());
  return true;
}

void SetupCheck::checkVendor() {
  void* caller = pluginHandle != nullptr ? pluginHandle : dlopen(nullptr, RTLD_LAZY);
  const SearchPlaces places = searchPlaces(caller, kVendorLibraryName);
  if (caller != pluginHandle) dlclose(caller);
  const VendorFind find = findLibrary(places, kVendorLibraryName);
  std::string passedOver;
  if (!find.passedOver.empty()) passedOver = "; passed over " + listOf(find.passedOver);
  if (find.by == FoundBy::Nowhere) {
    report.add(CheckLevel::Fail, "vendor SDK",
               std::string("no ") + kVendorLibraryName +
                   " for the plug-in's open by name: " + describePlaces(places) + passedOver,
               kSdkFix);
    return;
  }
  std::string why;
  switch (find.by) {
    case FoundBy::Loaded:
      why = !host.vendorPath().empty() ? "already loaded in this process (kt-capture loaded it: "
                                         "--vendor, or the simulated SDK by default)"
                                       : "already loaded in this process";
      break;
    case FoundBy::LibraryPath:
      why = "first in an LD_LIBRARY_PATH folder";
      break;
    case FoundBy::LoaderCache:
      why = "in the loader cache (ldconfig -p)";
      break;
    case FoundBy::DefaultFolder:
      why = "in a default folder of the loader";
      break;
    case FoundBy::Nowhere:
      break;
  }
  const std::string soname =
      find.elf.soname.empty() ? std::string("no soname") : "soname " + find.elf.soname;
  if (find.by != FoundBy::Loaded && find.elf.fit == ElfFit::Stops) {
    if (find.elf.harmful && notTried.empty()) {
      notTried = "the plug-in's open by name would not come back from " + find.path;
    }
    report.add(CheckLevel::Fail, "vendor SDK",
               find.path + " (" + find.elf.problem + "): " + why + passedOver +
                   (find.elf.harmful ? "; the loader stops there and does not come back"
                                     : "; the loader stops there and the plug-in's open fails"),
               "remove or replace that file, or put the SDK's folder before it");
    return;
  }
  const std::string found = find.path + " (" + soname + "): " + why + passedOver;
  vendorHandle = find.by == FoundBy::Loaded ? dlopen(kVendorLibraryName, RTLD_LAZY | RTLD_NOLOAD)
                                            : dlopen(find.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (vendorHandle == nullptr) {
    const char* error = dlerror();
    report.add(CheckLevel::Fail, "vendor SDK",
               found + "; it does not load: " + (error != nullptr ? error : "?"),
               "install the libraries it needs (ldd " + find.path + ")");
    return;
  }
  std::vector<std::string> missing;
  for (const char* name : kt::kVendorEntryNames) {
    if (dlsym(vendorHandle, name) == nullptr) missing.push_back(name);
  }
  simulator = dlsym(vendorHandle, "ktsim_load_scenario") != nullptr;
  const std::string kind = simulator ? "; the simulated SDK" : "";
  if (!missing.empty()) {
    report.add(CheckLevel::Fail, "vendor SDK",
               found + kind + "; lacks " + std::to_string(missing.size()) + " of the " +
                   std::to_string(kt::kVendorEntryCount) + " entry points: " + listOf(missing),
               "install the scanner maker's full SDK, of a version with all of them");
    return;
  }
  report.add(CheckLevel::Ok, "vendor SDK", found + kind + "; has all twelve entry points");
}

void SetupCheck::checkUsb() {
  std::vector<UsbDevice> devices;
  const Status listed = listUsbDevices(kSupremaVendorId, &devices);
  usbDevices = devices.size();
  if (!listed.ok()) {
    report.add(simulator ? CheckLevel::Warn : CheckLevel::Fail, "usb", listed.message(),
               "run the check where /sys and udev are there (not in a bare container)");
    return;
  }
  if (devices.empty()) {
    if (simulator) {
      report.add(CheckLevel::Warn, "usb",
                 "no USB device of vendor 16d1 plugged in (the simulated SDK needs none)",
                 "plug in the scanner to use it with its SDK");
    } else {
      report.add(CheckLevel::Fail, "usb", "no USB device of vendor 16d1 plugged in",
                 installed("lsusb") ? "plug in the scanner (lsusb -d 16d1: lists it)"
                                    : "plug in the scanner");
    }
    return;
  }
  for (const UsbDevice& device : devices) {
    char place[16];
    std::snprintf(place, sizeof place, "%03d/%03d", device.bus, device.device);
    std::string text =
        std::string(place) + " " + hex4(device.vendorId) + ":" + hex4(device.productId);
    if (!device.product.empty()) text += " \"" + device.product + "\"";
    text += " " + (device.node.empty() ? std::string("(no node)") : device.node);
    if (!device.access.empty()) text += " (" + device.access + ")";
    const std::string user = userName();
    if (!device.openable) {
      // With the rule in place, udev has not applied it to this node, or
      // this user is not the one at the seat.
      const std::string fix =
          udevRule.empty() ? udevFix()
                           : "the rule is installed: replug the scanner or run " KT_UDEV_TRIGGER
                             " as root; it gives access to the user at the seat only, so over "
                             "ssh or for a service use a rule with GROUP and MODE (" +
                                 installDoc() + ")";
      report.add(CheckLevel::Fail, "usb",
                 text + ": " + user + " cannot open it read-write: " + device.openError, fix);
    } else if (device.productId != kServedProductId) {
      report.add(CheckLevel::Warn, "usb",
                 text + ": " + user + " can open it read-write, but the plug-in serves " +
                     hex4(kSupremaVendorId) + ":" + hex4(kServedProductId) + " only",
                 "use it with the scanner maker's own tools");
    } else {
      report.add(CheckLevel::Ok, "usb", text + ": " + user + " can open it read-write");
    }
  }
}

void SetupCheck::checkUdevRule() {
  if (!udevRule.empty() && !udevRuns(kUdevControl)) {
    report.add(CheckLevel::Warn, "udev rule",
               udevRule + " is installed, but udev does not run here (no " + kUdevControl +
                   "): no rule is applied",
               "use the scanner where udev runs (not in a bare container or chroot)");
  } else if (!udevRule.empty()) {
    report.add(CheckLevel::Ok, "udev rule", udevRule + " is installed");
  } else if (!udevMasked.empty()) {
    report.add(CheckLevel::Warn, "udev rule", udevMasked + " masks the rule (a link to /dev/null)",
               "remove " + udevMasked + " unless a rule of your own gives the access");
  } else {
    report.add(CheckLevel::Warn, "udev rule",
               std::string(kUdevRuleFile) + " is in none of " + listOf(udevRuleFolders()),
               udevFix());
  }
}

void SetupCheck::checkDeviceEvents() {
  const DeviceEventsProbe probe = probeDeviceEvents(kUdevControl);
  if (probe.heard) {
    report.add(CheckLevel::Ok, "hot-plug",
               "device events heard (udev's monitor, through libudev.so.1): a scanner plugged "
               "in or pulled out reaches the host at once");
  } else {
    report.add(CheckLevel::Warn, "hot-plug",
               "device events not heard: " + probe.why +
                   "; a scanner plugged in or pulled out reaches the host at the plug-in's next "
                   "5 s poll",
               "use the scanner where udev runs and libudev1 is installed");
  }
}

// Plug events until the first pass has had its time, or a signal.
std::vector<Event> SetupCheck::waitForFirstPass() {
  std::vector<Event> plugged;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<int>(kFirstPassSeconds * 1000));
  while (!signalArrived()) {
    for (Event& event : queue.takeAll()) {
      if (event.kind == EventKind::Plug) plugged.push_back(std::move(event));
    }
    const double left = secondsBetween(Clock::now(), deadline);
    if (left <= 0.0) break;
    queue.wait(left, false);
  }
  return plugged;
}

void SetupCheck::checkThroughPlugin() {
  const std::int32_t code = host.initialize(&queue, false);
  if (code != CAP_OK) {
    std::string fix = "see the lines above";
    if (code == CAP_ERR_LOAD_LIBRARY)
      fix = std::string("make ") + kVendorLibraryName + " findable: " + kSdkFix;
    if (code == CAP_ERR_INIT_FAILED) {
      fix =
          "the SDK's UFS_Init failed: plug the scanner in and make its node openable (see "
          "the usb lines)";
    }
    report.add(CheckLevel::Fail, "initialize", kthost::describeCode(code), fix);
    return;
  }
  report.add(CheckLevel::Ok, "initialize", kthost::describeCode(code));
  const std::vector<Event> plugged = waitForFirstPass();
  char within[48];
  std::snprintf(within, sizeof within, "within %g s", kFirstPassSeconds);
  if (plugged.empty()) {
    const std::string fix =
        simulator ? "give the simulated SDK scanners: --scenario \"scanners=1\" or KTSIM_SCENARIO"
        : usbDevices > 0 ? "the SDK sees none of the USB devices above: check their lines"
                         : "plug in the scanner";
    report.add(CheckLevel::Fail, "monitor", std::string("first pass: no sensor ") + within, fix);
  } else {
    report.add(CheckLevel::Ok, "monitor",
               "first pass: " + std::to_string(plugged.size()) +
                   (plugged.size() == 1 ? " sensor " : " sensors ") + within);
  }
  for (const Event& event : plugged) {
    if (event.scannerId.empty()) {
      report.add(CheckLevel::Warn, "sensor", event.sensorId + ": no scanner ID",
                 "the SDK's UFS_GetScannerID gave nothing; check the SDK");
    } else {
      report.add(CheckLevel::Ok, "sensor", event.sensorId + ": scanner ID " + event.scannerId);
    }
  }
  const std::int32_t finalized = host.finalize();
  report.add(finalized == CAP_OK ? CheckLevel::Ok : CheckLevel::Fail, "finalize",
             kthost::describeCode(finalized),
             finalized == CAP_OK ? std::string() : std::string("see the lines above"));
}

}  // namespace

int runSetupCheck(const Options& options) {
  SetupCheck check(options);
  return check.run();
}

}  // namespace ktcap
