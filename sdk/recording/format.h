// format.h - the recording format shared by the recording SDK (recorder/),
// which writes it, and the reader (reader.h), which the simulator's replay
// uses. The format is described for users in docs/recording-format.md.
//
// A recording is one folder:
//   meta.json     format name and version, the SDK recorded, the start time
//   calls.jsonl   one JSON object per call, in the order the calls returned
//   img-N.gray    the image read by call number N, its 8-bit gray bytes as
//                 they are (version 1: img-N.png, an 8-bit gray PNG)
//   end.json      written when the recording ended cleanly: the call count
#ifndef KT_RECORDING_FORMAT_H
#define KT_RECORDING_FORMAT_H

#include <cstdint>
#include <string>

#include "ktsim.h"  // KTSIM_MAX_IMAGE_SIDE
#include "scanner/VendorEntryPoints.h"

namespace ktrec {

constexpr const char* kFormatName = "ktrec-recording";
// The version written; a reader also reads every version from kOldestVersion.
constexpr int kFormatVersion = 2;
constexpr int kOldestVersion = 1;
constexpr const char* kMetaFile = "meta.json";
constexpr const char* kCallsFile = "calls.jsonl";
constexpr const char* kEndFile = "end.json";

// Limits a recording must keep; the reader refuses anything past them, so a
// hostile recording cannot make it allocate or read without bound.
constexpr std::int64_t kMaxMetaBytes = 64 * 1024;
constexpr std::int64_t kMaxCallsBytes = 1024LL * 1024 * 1024;
constexpr std::int64_t kMaxLineBytes = 64 * 1024;
constexpr std::int64_t kMaxCalls = 4 * 1000 * 1000;
constexpr std::int64_t kMaxImageFileBytes = 256LL * 1024 * 1024;
constexpr std::int64_t kMaxImagePixelsTotal = 1024LL * 1024 * 1024;
constexpr int kMaxImageSide = KTSIM_MAX_IMAGE_SIDE;

// The index of an entry point in kt::kVendorEntryNames, or -1.
constexpr int entryIndex(const char* name) {
  for (int i = 0; i < kt::kVendorEntryCount; ++i) {
    const char* a = kt::kVendorEntryNames[i];
    const char* b = name;
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    if (*a == *b) return i;
  }
  return -1;
}
int entryIndex(const std::string& name);

// The entry points by name (kInit, kUninit, ...), as indices into
// kt::kVendorEntryNames.
namespace entry {
enum : int {
#define KT_RECORDING_ENTRY(Function, Name, Result, Parameters, Arguments) \
  k##Name = kt::kVendor##Name,
  KT_VENDOR_API(KT_RECORDING_ENTRY)
#undef KT_RECORDING_ENTRY
};
}  // namespace entry

// The file that holds the image read by call number `seq`, in a recording
// of `version`.
std::string imageFileName(std::int64_t seq, int version = kFormatVersion);

// Scanner IDs are up to 40 raw bytes. JSON strings hold them as one code
// point per byte (U+0000 to U+00FF), so any byte comes back exactly.
std::string bytesToJsonText(const std::string& bytes);
// The inverse; false when the text holds a code point above U+00FF or is not
// UTF-8.
bool jsonTextToBytes(const std::string& text, std::string* bytes);

}  // namespace ktrec

#endif  // KT_RECORDING_FORMAT_H
