// CoreProbe.h - the PluginProbe of a program that links the plug-in library
// (ktcapture_core) itself: the white-box tests and the fuzzer.
#ifndef KT_TESTING_COREPROBE_H
#define KT_TESTING_COREPROBE_H

#include "testing/PluginProbe.h"

namespace kt {
namespace test {

// Answers from the plug-in's thread wrapper and sensor class. One object
// for the process; may be used from any thread.
const PluginProbe& coreProbe();

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_COREPROBE_H
