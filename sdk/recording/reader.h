// reader.h - reads a recording folder (format.h) into memory, checked.
//
// Everything is validated before anything is returned: the format name and
// version, every call's fields and their ranges, the limits of format.h,
// and every image the calls name (present, a regular file inside the
// folder, a PNG of the recorded size). A recording that fails any check is
// refused whole, with one line that says why; nothing of it is kept. The
// one exception is a last line without its end (a recording whose writes
// stopped part-way): the whole lines before it are read, and the recording
// says where it was cut.
// Files are opened only by names the format fixes (meta.json, calls.jsonl,
// img-N.png), relative to the folder, never through a symlink, and only
// when they are regular files, so a reader never leaves the folder and
// never blocks on a FIFO or a device.
#ifndef KT_RECORDING_READER_H
#define KT_RECORDING_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/Status.h"
#include "common/image/gray_image.h"

namespace ktrec {

// One recorded call. Handles are the recording's stable numbers (1, 2, ...
// in the order the recorder first saw them; 0 for a null handle).
struct Call {
  std::int64_t seq = 0;      // from 1, in the order the calls returned
  std::int64_t startUs = 0;  // µs from the recorder's start to the call
  std::int64_t durationUs = 0;
  int thread = 0;  // small stable number of the calling thread
  int entry = -1;  // index into kt::kVendorEntryNames

  // Arguments; has* says whether the call has that argument.
  bool hasHandle = false;
  std::int64_t handle = 0;
  bool hasIndex = false;
  int index = 0;
  bool hasParameter = false;
  int parameter = 0;
  bool hasValue = false;  // UFS_SetParameter's int, when the pointer was set
  int value = 0;

  // Outcome: a return value, or an exception that came out of the call.
  bool threw = false;
  int result = 0;
  std::string exceptionType;
  bool hasWhat = false;  // a std::exception, with its what()
  std::string exceptionWhat;

  // What the call left in its out-arguments (absent for a null pointer).
  bool hasCount = false;
  int count = 0;
  bool hasOutHandle = false;
  std::int64_t outHandle = 0;
  bool hasId = false;
  std::string id;            // the bytes before the first NUL, at most 40
  bool idTerminated = true;  // false: 40 bytes without a NUL
  bool hasFingerOn = false;
  int fingerOn = 0;
  bool hasInfo = false;  // width, height, resolution
  int width = 0;
  int height = 0;
  int resolution = 0;

  int image = -1;      // index into Recording::images, or -1
  int imageWidth = 0;  // with an image: its size
  int imageHeight = 0;
  bool imageSizeUnknown = false;  // read, but no size was known to copy it by
};

struct Recording {
  int version = 0;
  std::string targetPath;
  std::string targetSoname;
  std::string startUtc;
  std::vector<std::string> entryPoints;  // those the recorded SDK has
  std::vector<Call> calls;               // in seq order
  std::vector<ktimg::GrayImage> images;
  // Empty for a complete recording; else one line that says where it ends:
  // calls.jsonl cut in the middle of a line (only the whole lines before it
  // are in `calls`), or, from version 2, no end.json (its host was killed,
  // or a write failed).
  std::string incomplete;
};

// Where the reader gets its files. Names are always ones the format fixes.
class Source {
 public:
  virtual ~Source() = default;
  // Reads the whole file `name` if it is at most `limit` bytes. An error
  // with a reason when it is missing, not a regular file, too big or
  // unreadable.
  virtual ktcap::Status read(const std::string& name, std::int64_t limit, std::string* bytes) = 0;
};

// Reads a recording from `source`. On success fills *out; otherwise leaves
// *out empty and returns an error of one line (no newline).
ktcap::Status readRecording(Source& source, Recording* out);

// The same from the folder `dir`.
ktcap::Status readRecordingFolder(const std::string& dir, Recording* out);

}  // namespace ktrec

#endif  // KT_RECORDING_READER_H
