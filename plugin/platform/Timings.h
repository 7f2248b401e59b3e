// Timings.h - the plug-in's fixed timings and limits, in one place.
//
// The plug-in reads no configuration: every pause it takes and every bound
// it puts on what the vendor SDK reports is one of these constants, each
// with the reason for its value. Every pause is taken through the Env seam
// (platform/Env.h) on a Pause that the thread which ends it wakes, so none
// of them delays a stop: they pace loops that would otherwise spin.
#ifndef KT_PLATFORM_TIMINGS_H
#define KT_PLATFORM_TIMINGS_H

#include <cstdint>

namespace kt {

// The hot-plug monitor's wait between two passes: kMonitorSteps pauses of
// kMonitorStepMs, 5 s in all. The vendor SDK tells no one of arrivals: where
// the system's device events are heard, one cuts the wait short; elsewhere
// this poll alone finds scanners, and a host expects a plugged scanner
// within a few seconds; a shorter period would only add vendor calls.
// finalize sets the stop flag and wakes the pause, so it never waits out a
// step.
constexpr unsigned kMonitorStepMs = 100;
constexpr int kMonitorSteps = 50;

// Under a storm of device events (a hub with many devices, a flaky cable)
// the monitor's passes begin at least this far apart, and the events that
// come meanwhile share the next pass; the pass after an event comes at most
// this long after it. Each pass queries the SDK's whole scanner list, so
// back-to-back passes would keep it busy; 50 ms is short beside a person
// plugging a scanner in.
constexpr unsigned kEventPassSpacingMs = 50;

// The pause after a capture call that failed or threw, before the next try.
// An SDK that fails at once (a scanner in trouble, an aborted call) would
// otherwise be called back to back on a whole core. A stop wakes it.
constexpr unsigned kRetryPauseMs = 100;

// The shortest time from one finger poll to the next while a finger rests:
// at most 500 polls a second. An SDK that answers UFS_IsFingerOn from a
// cached state would otherwise be polled back to back and burn a core; 2 ms
// adds at most 2 ms to the host's finger-up. A poll slower than this sets
// the pace itself, with no pause. A stop wakes it.
constexpr std::uint64_t kFingerPollMicros = 2000;

// Without UFS_IsFingerOn the finger counts as on until the capture stops:
// the loop then waits for the stop in pauses of this length, which the stop
// wakes, instead of spinning.
constexpr unsigned kNoFingerPollWaitMs = 1000;

// How often a stopper sends UFS_AbortCapturing again while the capture
// thread is inside UFS_CaptureSingleImage: an abort that arrives just before
// the call begins to wait is lost by the SDK, and the next one releases the
// call. Short beside a host's stop, long beside the call's start-up.
constexpr unsigned kAbortRepeatMs = 5;

// How long a capture thread waits between two tries for the service lock
// (its routed calls never block on it: the holder may begin to stop this
// very capture and wait for the thread). A stop of the capture wakes it.
constexpr unsigned kLockRetryMs = 1;

// How long a teardown that cannot wait for threads (under the loader lock)
// waits for host callbacks already under way before it returns (see
// sensor/CallbackGate.h). Callbacks return in microseconds; the bound only
// keeps a callback that blocks from holding the caller for ever.
constexpr unsigned kCallbackDrainMs = 1000;

// The largest scanner count the monitor takes from the SDK; a count above
// it is a failed count. No USB host attaches more, and a pass makes handle
// queries in proportion to the count (about count squared over two).
constexpr int kMaxScannerCount = 1024;

// The largest image the capture loop accepts from the SDK: 256 MiB, far
// beyond any fingerprint scanner's, so that an absurd width and height are a
// failed capture and not an allocation of gigabytes.
constexpr std::int64_t kMaxImageBytes = std::int64_t{256} << 20;

}  // namespace kt

#endif  // KT_PLATFORM_TIMINGS_H
