// replay.h - a recorded world played back to whatever host calls the
// simulator (scenario key replay=DIR; the format in
// docs/recording-format.md, the reader in recording/).
//
// What is played back, per entry point:
//   UFS_Init, UFS_Uninit          the recorded results, in order
//   UFS_GetScannerNumber,         the scanners as they were at that moment of
//   UFS_GetScannerHandle,         the recording: each recorded monitor pass
//   UFS_GetScannerID              holds from halfway after the one before it
//                                 to halfway before the next, so a host's pass
//                                 at about the same moment sees what the
//                                 recorded host saw
//   UFS_CaptureSingleImage        each scanner's recorded outcomes in order,
//                                 each returned at its recorded moment; a
//                                 recorded capture that an abort ended waits
//                                 for the host's abort
//   UFS_GetCaptureImageBufferInfo,
//   UFS_GetCaptureImageBuffer,    each scanner's recorded results in order,
//   UFS_SetParameter,             with the recorded sizes and images
//   UFS_ClearCaptureImageBuffer,
//   UFS_AbortCapturing
//   UFS_IsFingerOn                the finger as recorded at that moment
// Recorded exceptions come out as std::runtime_error with the recorded
// message. Time runs from the host's first UFS_Init, which stands for the
// recorded one, at the recorded pace times `speed`. Past the end of the
// recording the world stays as it was left, with no finger: a capture then
// waits until it is aborted.
//
// The first host call that differs from the recorded calls on its scanner
// (another entry point, another parameter, a handle never recorded) gets
// one line "ktsim: replay: ..." on stderr; the replay goes on.
//
// Thread-safe; one mutex of its own, never held while calling out, and
// never taken together with the simulator's state mutex except state first.
#ifndef KTSIM_REPLAY_H
#define KTSIM_REPLAY_H

#include <memory>
#include <string>

namespace ktrec {
struct Recording;
}

namespace ktsim {

class Replay {
 public:
  Replay(ktrec::Recording recording, int speed);
  ~Replay();
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  int init();
  int uninit();
  int getScannerNumber(int* count);
  int getScannerHandle(int index, void** handle);
  int getScannerId(void* handle, char* id40);
  int setParameter(void* handle, int parameter, void* value);
  int captureSingleImage(void* handle);
  int getCaptureImageBufferInfo(void* handle, int* width, int* height, int* resolution);
  int getCaptureImageBuffer(void* handle, unsigned char* pixels);
  int isFingerOn(void* handle, int* fingerOn);
  int clearCaptureImageBuffer(void* handle);
  int abortCapturing(void* handle);

  // Captures blocked in captureSingleImage now (ktsim_waiting_captures).
  int waitingCaptures();

  // Releases every waiting capture for good (reset, unload).
  void end();

  struct World;

 private:
  std::unique_ptr<World> world;
};

// Reads the recording in `dir` and makes its replay; on a bad recording
// writes one line "ktsim: cannot replay ..." to stderr and returns null (an
// empty world: no scanners).
std::shared_ptr<Replay> loadReplay(const std::string& dir, int speed);

}  // namespace ktsim

#endif  // KTSIM_REPLAY_H
