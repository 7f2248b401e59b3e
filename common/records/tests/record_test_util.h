// record_test_util.h - a simulated print as a capture, for the records'
// tests.
#ifndef KT_COMMON_RECORDS_TESTS_RECORD_TEST_UTIL_H
#define KT_COMMON_RECORDS_TESTS_RECORD_TEST_UTIL_H

#include <cstddef>

#include "common/records/finger_capture.h"
#include "ktsim.h"

namespace ktrec {
namespace test {

inline FingerCapture simulatedCapture(int width = 300, int height = 400, int dpi = 500) {
  FingerCapture capture;
  capture.image.width = width;
  capture.image.height = height;
  capture.image.pixels.resize(static_cast<std::size_t>(width) * height);
  ktsim_render("SIM-A-000001", 1, width, height, capture.image.pixels.data());
  capture.xDpi = dpi;
  capture.yDpi = dpi;
  capture.fingerPosition = 2;
  capture.quality = 87;
  capture.captured = UtcTime{2027, 1, 4, 18, 21, 1, 250};
  capture.controlNumber = "Supr000001-001";
  return capture;
}

}  // namespace test
}  // namespace ktrec

#endif  // KT_COMMON_RECORDS_TESTS_RECORD_TEST_UTIL_H
