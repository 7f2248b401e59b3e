// PluginProbe.h - what a checking host needs to know about the calling
// thread that the host interface does not tell it: whether the thread is
// one of the plug-in's own, and for which sensor a capture thread captures.
//
// HostChecker asks these questions through this interface only, so that it
// does not depend on the plug-in's classes. White-box tests and the fuzzer
// pass coreProbe() (CoreProbe.h), which answers from the plug-in library
// they link.
#ifndef KT_TESTING_PLUGINPROBE_H
#define KT_TESTING_PLUGINPROBE_H

#include <cstdint>

namespace kt {
namespace test {

class PluginProbe {
 public:
  virtual ~PluginProbe() = default;

  // True on any thread that the plug-in started (the monitor, a capture).
  virtual bool onPluginThread() const = 0;
  // On a capture thread: the plug-in's own sensor ID string of the sensor
  // whose capture runs there (the pointer its callbacks pass). nullptr on
  // every other thread.
  virtual const char* captureSensorId() const = 0;
  // The largest image, in bytes, that the plug-in passes to a host.
  virtual std::int64_t maxImageBytes() const = 0;
};

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_PLUGINPROBE_H
