// SensorId.h - the sensor ID that the plug-in gives a scanner, worked out
// independently of the plug-in's own code, for tests to compare against.
#ifndef KT_TESTING_SENSORID_H
#define KT_TESTING_SENSORID_H

#include <string>

namespace kt {
namespace test {

// "Supr" + the last 6 characters of a scanner ID (the whole ID when shorter).
inline std::string sensorIdOf(const std::string& scannerId) {
  const std::size_t n = scannerId.size();
  return "Supr" + (n >= 6 ? scannerId.substr(n - 6) : scannerId);
}

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_SENSORID_H
