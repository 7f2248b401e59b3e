// ktsim.h - control API of the simulated Suprema scanner SDK.
//
// The simulator is the shared object UFScannerC.dll (an ELF shared object
// with that file name and soname). It exports the twelve UFS_* entry points
// the plug-in calls, and the ktsim_* functions below, which tests, tools and
// benchmarks use to attach scanners, place fingers and inject faults.
//
// All functions are thread-safe. Handles are opaque, non-null, never reused
// within a process, and stay the same while a scanner is attached.
//
// Scenario: when the library is loaded it reads the environment variable
// KTSIM_SCENARIO (see ktsim_load_scenario). Without it the simulator starts
// with no scanners, in manual mode.
//
// Control socket: the same control from outside the process, as line
// commands on a Unix domain socket (ktsim_listen, or socket=PATH in the
// scenario; protocol in sdk/sim/README.md, client: the kt-sim command).
#ifndef KTSIM_H
#define KTSIM_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void* KtSimHandle;

// The twelve vendor entry points, for counters and fault injection.
enum KtSimEntry {
  KTSIM_UFS_Init = 0,
  KTSIM_UFS_Uninit,
  KTSIM_UFS_GetScannerNumber,
  KTSIM_UFS_AbortCapturing,
  KTSIM_UFS_CaptureSingleImage,
  KTSIM_UFS_ClearCaptureImageBuffer,
  KTSIM_UFS_GetScannerHandle,
  KTSIM_UFS_GetScannerID,
  KTSIM_UFS_GetCaptureImageBuffer,
  KTSIM_UFS_IsFingerOn,
  KTSIM_UFS_SetParameter,
  KTSIM_UFS_GetCaptureImageBufferInfo,
  KTSIM_ENTRY_COUNT
};

// Non-zero results of the simulated UFS_* entry points (injected failures
// return the code given to ktsim_fail instead).
enum KtSimResult {
  KTSIM_OK = 0,
  KTSIM_ERR_HANDLE = -101,    // unknown, detached or stale scanner handle
  KTSIM_ERR_ARGUMENT = -102,  // NULL out-argument or index out of range
  KTSIM_ERR_ABORTED = -103,   // capture released by UFS_AbortCapturing
  KTSIM_ERR_DETACHED = -104,  // capture released by ktsim_detach or ktsim_reset
  KTSIM_ERR_NO_IMAGE = -105   // image buffer empty, or reported size not positive
};

// The simulator's limits.
enum KtSimLimit {
  // The largest width or height of an image, in pixels, that the simulator
  // and its tools take (attach, feed, scenario, recordings); far beyond any
  // fingerprint scanner's sensor.
  KTSIM_MAX_IMAGE_SIDE = 8192,
  // The most scanners a scenario or the control socket's `attach` brings to
  // the simulator.
  KTSIM_MAX_SCANNERS = 127,
  // The most pixels of all attached scanners together (8192x8192): each
  // scanner keeps four images of its size, so this bounds the simulator's
  // memory (about 320 MB) whatever a scenario or `attach` asks for.
  KTSIM_MAX_TOTAL_PIXELS = 67108864
};

// Name of an entry ("UFS_Init", ...), or NULL when out of range.
const char* ktsim_entry_name(int entry);

// Back to a clean state: every scanner detached (waiting captures return
// non-zero), manual mode, no failures, no delays, counters zero, init count 0.
void ktsim_reset(void);

// Attaches a scanner at the end of the index list. The ID is copied; an ID of
// 40 characters or more is reported by UFS_GetScannerID as exactly 40 bytes
// with no NUL (a misbehaving SDK). width, height 1 to KTSIM_MAX_IMAGE_SIDE;
// resolution in dpi. The attached scanners' pixels together stay within
// KTSIM_MAX_TOTAL_PIXELS.
// Returns the new handle, or NULL for bad arguments or a scanner over that.
KtSimHandle ktsim_attach(const char* scannerId, int width, int height, int resolution);
// Detaches: the handle disappears from the index list; a capture waiting on
// it returns non-zero; later calls with it fail. Returns 0, or -1 if unknown.
int ktsim_detach(KtSimHandle handle);
// Reports an attached scanner at one more index (the same handle twice).
int ktsim_duplicate(KtSimHandle handle);
// Number of indices UFS_GetScannerNumber reports.
int ktsim_scanner_count(void);
// Handle of the scanner with this ID (first match), or NULL.
KtSimHandle ktsim_find(const char* scannerId);

// Manual fingers: placing a finger releases a waiting UFS_CaptureSingleImage
// with 0 (an image is taken); UFS_IsFingerOn reports it until lifted.
int ktsim_set_finger(KtSimHandle handle, int on);
// Automatic fingers on every scanner (current and later attached): the finger
// is placed for onMs, then lifted for offMs, over and over. onMs = offMs = 0
// is the zero-delay mode: every capture succeeds at once and the finger reads
// as lifted at once. Negative values turn automatic mode off.
// Each scanner's cycle starts, finger placed, when ktsim_set_auto is called
// or the scanner is attached. While automatic mode is on, ktsim_set_finger
// only records the manual state, which applies again once it is off.
// ktsim_set_finger returns 0, or -1 for an unknown handle.
void ktsim_set_auto(int onMs, int offMs);

// How this scanner's synthetic placements go from now on, in turn: a list
// of "good", "blank", "faint", "partial", "off-centre", "smudged" separated
// by "/" ("faint/good": a faint print, then a good one, and so on); "good"
// for good ones only (the default). Fed images are not changed. Returns 0,
// or -1 for an unknown handle or a list that does not read.
int ktsim_set_prints(KtSimHandle handle, const char* kinds);

// Overrides what UFS_GetCaptureImageBufferInfo reports for a scanner (to
// inject bad sizes); the image buffer written stays the true size, clipped.
// Pass the scanner's own values to restore.
int ktsim_override_info(KtSimHandle handle, int width, int height, int resolution);

// The next capture on this scanner delivers exactly these pixels (copied)
// instead of a synthetic image, and reports this size. Returns 0, or -1.
int ktsim_feed_image(KtSimHandle handle, const unsigned char* pixels, int width, int height);

// Fault injection for one entry point. Calls are counted from 1 since the
// last reset. From call number `fromCall` on, `count` calls (-1: all) return
// `code` (non-zero) without doing their work. Cleared by ktsim_reset or
// ktsim_clear_failures. A later ktsim_fail or ktsim_throw for the same entry
// replaces the earlier one. A `code` of 0 makes those calls report success
// without doing their work (out-arguments stay unwritten).
void ktsim_fail(int entry, long fromCall, long count, int code);
// Like ktsim_fail, but the call throws a C++ exception (std::runtime_error).
void ktsim_throw(int entry, long fromCall, long count);
void ktsim_clear_failures(void);

// Each call of `entry` sleeps this many microseconds first (0: none).
// Default after reset: 0 for all; the scenario may set UFS_IsFingerOn's.
void ktsim_set_delay_us(int entry, int microseconds);

// Lost aborts: every UFS_CaptureSingleImage call spends this many
// microseconds after it is entered and before it starts to wait for the
// finger, and an abort for that scanner in that time is lost (the call then
// waits as if none came), as with an SDK whose abort reaches only a call that
// already waits. 0, the default after reset: no such delay.
void ktsim_set_capture_wait_delay_us(int microseconds);
// Aborts lost that way since the last reset (all scanners).
long ktsim_lost_aborts(void);

// Calls of `entry` since the last reset.
long ktsim_calls(int entry);
// Last UFS_SetParameter seen: returns the handle, stores parameter and value.
KtSimHandle ktsim_last_parameter(int* parameter, int* value);
// UFS_Init calls minus UFS_Uninit calls since reset.
int ktsim_init_balance(void);
// Captures currently blocked inside UFS_CaptureSingleImage (all scanners,
// in a replay those of the recorded world).
int ktsim_waiting_captures(void);

// Fills `out` (width*height bytes) with the synthetic fingerprint of this
// scanner ID and placement number, at 500 dpi; deterministic. A scanner of
// that ID, size and resolution delivers placements 0, 1, 2, 3, 0, 1, ... in
// its successive captures (the simulator keeps four placements per scanner).
void ktsim_render(const char* scannerId, int placement, int width, int height, unsigned char* out);
// The same placement rendered as a print of `kind` (the names of
// ktsim_set_prints). Returns 0, or -1 for an unknown kind or bad size.
int ktsim_render_print(const char* scannerId, int placement, int width, int height,
                       const char* kind, unsigned char* out);

// Applies a scenario string (format in sdk/sim/README.md). Returns 0, or -1 for
// a malformed one: then one line goes to stderr and the defaults apply.
// Either way it starts from ktsim_reset, then attaches the scanners and sets
// the modes it describes. NULL is ktsim_reset alone and returns 0.
int ktsim_load_scenario(const char* scenario);
// Whether ktsim_load_scenario would take `scenario`, without applying it
// and without a line on stderr: 0 if so; -1 if not (NULL included), with
// the reason written to `problem` as a NUL-terminated string cut to `size`
// bytes (nothing written when `problem` is NULL or `size` is 0).
int ktsim_check_scenario(const char* scenario, char* problem, int size);

// Starts the control socket: creates a Unix domain socket at `path`, owner
// read and write only (0600) whatever the umask, and serves it from a thread
// of the simulator's own until ktsim_stop_listening or until the library is
// unloaded. The folder must exist. A path that exists and is not a socket
// (a symlink included: it is not followed) is refused and left untouched; a
// socket nobody listens on any more is replaced; one in use is refused.
// Returns 0, or -1 with one line "ktsim: ..." on stderr (also when a
// listener already runs: one at a time). A scenario's socket=PATH does the
// same when it is applied and no listener runs. ktsim_reset and
// ktsim_load_scenario leave a running listener and its clients alone.
int ktsim_listen(const char* path);
// Stops the control socket: wakes and joins its thread, closes its
// connections and removes the socket file if it is still the one created.
// Nothing happens when no listener runs.
void ktsim_stop_listening(void);

#ifdef __cplusplus
}
#endif

#endif  // KTSIM_H
