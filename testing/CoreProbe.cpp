#include "testing/CoreProbe.h"

#include "platform/Timings.h"
#include "sensor/KtSensorSuprema.h"
#include "thread/Thread.h"

namespace kt {
namespace test {
namespace {

class CoreProbe : public PluginProbe {
 public:
  bool onPluginThread() const override { return Thread::currentIsPluginThread(); }
  const char* captureSensorId() const override {
    const KtSensorSuprema* sensor = KtSensorSuprema::current();
    return sensor == nullptr ? nullptr : sensor->sensorIdForTesting();
  }
  std::int64_t maxImageBytes() const override { return kMaxImageBytes; }
};

}  // namespace

const PluginProbe& coreProbe() {
  static const CoreProbe probe;
  return probe;
}

}  // namespace test
}  // namespace kt
