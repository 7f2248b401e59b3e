// reader.cpp - the checked reader of recording folders (see reader.h).
//
// JSON is parsed by nlohmann-json with exceptions off; every value is then
// checked for its type and range before it is used. Nesting is bounded
// before a text reaches the parser, so no input can make it or the
// destruction of its result recurse deeply.
#include "recording/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "common/image/png_codec.h"
#include "recording/format.h"
#include "recording/host_buffer.h"

namespace ktrec {
namespace {

using Json = nlohmann::json;

constexpr int kMaxNesting = 8;
constexpr std::int64_t kMaxTime = std::int64_t{1} << 53;  // µs; exact in a double
constexpr std::int64_t kMaxHandleNumber = 1000 * 1000 * 1000;
constexpr int kMaxThreadNumber = 1000 * 1000;
constexpr std::size_t kMaxTextField = 4096;

// Text from the recording, made safe for the one-line message.
std::string shown(const std::string& text) {
  std::string q = "\"";
  for (std::size_t i = 0; i < text.size() && i < 60; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    q += (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
  }
  if (text.size() > 60) q += "...";
  return q + "\"";
}

// Deeper nesting than the format has is refused before parsing.
bool nestingWithin(const std::string& text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

bool parseObject(const std::string& text, Json* out) {
  if (!nestingWithin(text, kMaxNesting)) return false;
  *out = Json::parse(text, nullptr, false);
  return !out->is_discarded() && out->is_object();
}

// Reads one integer field in [lo, hi]. Absent: *present false, true returned.
bool optionalInt(const Json& object, const char* key, std::int64_t lo, std::int64_t hi,
                 bool* present, std::int64_t* value, std::string* problem) {
  const auto it = object.find(key);
  *present = it != object.end();
  if (!*present) return true;
  if (!it->is_number_integer()) {
    *problem = std::string("\"") + key + "\" is not an integer";
    return false;
  }
  std::int64_t v;
  if (it->is_number_unsigned()) {
    const std::uint64_t u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) {
      *problem = std::string("\"") + key + "\" is out of range";
      return false;
    }
    v = static_cast<std::int64_t>(u);
  } else {
    v = it->get<std::int64_t>();
  }
  if (v < lo || v > hi) {
    *problem = std::string("\"") + key + "\" is out of range";
    return false;
  }
  *value = v;
  return true;
}

bool requiredInt(const Json& object, const char* key, std::int64_t lo, std::int64_t hi,
                 std::int64_t* value, std::string* problem) {
  bool present = false;
  if (!optionalInt(object, key, lo, hi, &present, value, problem)) return false;
  if (!present) *problem = std::string("\"") + key + "\" is missing";
  return present;
}

bool optionalInt32(const Json& object, const char* key, bool* present, int* value,
                   std::string* problem) {
  std::int64_t v = 0;
  if (!optionalInt(object, key, INT_MIN, INT_MAX, present, &v, problem)) return false;
  if (*present) *value = static_cast<int>(v);
  return true;
}

bool optionalText(const Json& object, const char* key, std::size_t limit, bool* present,
                  std::string* value, std::string* problem) {
  const auto it = object.find(key);
  *present = it != object.end();
  if (!*present) return true;
  if (!it->is_string() || it->get_ref<const std::string&>().size() > limit) {
    *problem = std::string("\"") + key + "\" is not a string of at most " + std::to_string(limit) +
               " bytes";
    return false;
  }
  *value = it->get<std::string>();
  return true;
}

bool requiredText(const Json& object, const char* key, std::size_t limit, std::string* value,
                  std::string* problem) {
  bool present = false;
  if (!optionalText(object, key, limit, &present, value, problem)) return false;
  if (!present) *problem = std::string("\"") + key + "\" is missing";
  return present;
}

bool readMeta(const std::string& text, Recording* out, std::string* problem) {
  Json meta;
  if (!parseObject(text, &meta)) {
    *problem = "meta.json is not a JSON object";
    return false;
  }
  std::string format;
  if (!requiredText(meta, "format", 64, &format, problem)) return false;
  if (format != kFormatName) {
    *problem = "meta.json: format is " + shown(format) + ", not \"" + kFormatName + "\"";
    return false;
  }
  std::int64_t version = 0;
  if (!requiredInt(meta, "version", 0, INT_MAX, &version, problem)) return false;
  if (version < kOldestVersion || version > kFormatVersion) {
    *problem = "recording format version " + std::to_string(version) +
               " is not supported (this reader knows versions " + std::to_string(kOldestVersion) +
               " to " + std::to_string(kFormatVersion) + ")";
    return false;
  }
  out->version = static_cast<int>(version);
  const auto target = meta.find("target");
  if (target == meta.end() || !target->is_object()) {
    *problem = "meta.json: \"target\" is missing";
    return false;
  }
  if (!requiredText(*target, "path", kMaxTextField, &out->targetPath, problem)) return false;
  bool present = false;
  if (!optionalText(*target, "soname", 256, &present, &out->targetSoname, problem)) return false;
  const auto start = meta.find("start");
  if (start == meta.end() || !start->is_object()) {
    *problem = "meta.json: \"start\" is missing";
    return false;
  }
  if (!requiredText(*start, "utc", 64, &out->startUtc, problem)) return false;
  const auto entries = meta.find("entryPoints");
  if (entries != meta.end()) {
    if (!entries->is_array() || entries->size() > static_cast<std::size_t>(kt::kVendorEntryCount)) {
      *problem = "meta.json: \"entryPoints\" is not a list of entry points";
      return false;
    }
    std::set<std::string> seen;
    for (const Json& name : *entries) {
      if (!name.is_string() || entryIndex(name.get<std::string>()) < 0 ||
          !seen.insert(name.get<std::string>()).second) {
        *problem = "meta.json: \"entryPoints\" holds an unknown or repeated name";
        return false;
      }
      out->entryPoints.push_back(name.get<std::string>());
    }
  }
  return true;
}

enum class Arg { kNone, kHandle, kIndex };

Arg argumentOf(int entry) {
  switch (entry) {
    case entryIndex("UFS_Init"):
    case entryIndex("UFS_Uninit"):
    case entryIndex("UFS_GetScannerNumber"):
      return Arg::kNone;
    case entryIndex("UFS_GetScannerHandle"):
      return Arg::kIndex;
    default:
      return Arg::kHandle;
  }
}

bool readCall(const Json& line, std::int64_t expectedSeq, Call* call, std::string* problem) {
  std::int64_t v = 0;
  if (!requiredInt(line, "seq", 1, kMaxCalls, &call->seq, problem)) return false;
  if (call->seq != expectedSeq) {
    *problem =
        "\"seq\" is " + std::to_string(call->seq) + ", expected " + std::to_string(expectedSeq);
    return false;
  }
  if (!requiredInt(line, "t", 0, kMaxTime, &call->startUs, problem)) return false;
  if (!requiredInt(line, "d", 0, kMaxTime, &call->durationUs, problem)) return false;
  if (!requiredInt(line, "thread", 1, kMaxThreadNumber, &v, problem)) return false;
  call->thread = static_cast<int>(v);
  std::string name;
  if (!requiredText(line, "call", 64, &name, problem)) return false;
  call->entry = entryIndex(name);
  if (call->entry < 0) {
    *problem = "unknown entry point " + shown(name);
    return false;
  }

  const Arg arg = argumentOf(call->entry);
  if (arg == Arg::kHandle) {
    if (!requiredInt(line, "handle", 0, kMaxHandleNumber, &call->handle, problem)) return false;
    call->hasHandle = true;
  } else if (arg == Arg::kIndex) {
    if (!requiredInt(line, "index", INT_MIN, INT_MAX, &v, problem)) return false;
    call->hasIndex = true;
    call->index = static_cast<int>(v);
  }
  if (call->entry == entryIndex("UFS_SetParameter")) {
    if (!requiredInt(line, "param", INT_MIN, INT_MAX, &v, problem)) return false;
    call->hasParameter = true;
    call->parameter = static_cast<int>(v);
    if (!optionalInt32(line, "value", &call->hasValue, &call->value, problem)) return false;
  }

  bool hasResult = false;
  if (!optionalInt32(line, "ret", &hasResult, &call->result, problem)) return false;
  const auto exception = line.find("exception");
  call->threw = exception != line.end();
  if (hasResult == call->threw) {
    *problem = "a call needs exactly one of \"ret\" and \"exception\"";
    return false;
  }
  if (call->threw) {
    if (!exception->is_object()) {
      *problem = "\"exception\" is not an object";
      return false;
    }
    if (!requiredText(*exception, "type", 256, &call->exceptionType, problem)) return false;
    if (!optionalText(*exception, "what", kMaxTextField, &call->hasWhat, &call->exceptionWhat,
                      problem)) {
      return false;
    }
  }

  switch (call->entry) {
    case entryIndex("UFS_GetScannerNumber"):
      return optionalInt32(line, "count", &call->hasCount, &call->count, problem);
    case entryIndex("UFS_GetScannerHandle"):
      if (!optionalInt(line, "outHandle", 0, kMaxHandleNumber, &call->hasOutHandle,
                       &call->outHandle, problem)) {
        return false;
      }
      return true;
    case entryIndex("UFS_GetScannerID"): {
      std::string text;
      if (!optionalText(line, "id", 2 * 40, &call->hasId, &text, problem)) return false;
      if (!call->hasId) return true;
      if (!jsonTextToBytes(text, &call->id) || call->id.size() > 40 ||
          call->id.find('\0') != std::string::npos) {
        *problem = "\"id\" is not up to 40 bytes without a NUL";
        return false;
      }
      const auto terminated = line.find("idTerminated");
      if (terminated != line.end()) {
        if (!terminated->is_boolean()) {
          *problem = "\"idTerminated\" is not true or false";
          return false;
        }
        call->idTerminated = terminated->get<bool>();
      }
      if (!call->idTerminated && call->id.size() != 40) {
        *problem = "an ID without its NUL must be 40 bytes";
        return false;
      }
      return true;
    }
    case entryIndex("UFS_IsFingerOn"):
      return optionalInt32(line, "fingerOn", &call->hasFingerOn, &call->fingerOn, problem);
    case entryIndex("UFS_GetCaptureImageBufferInfo"): {
      bool w = false, h = false, r = false;
      if (!optionalInt32(line, "width", &w, &call->width, problem) ||
          !optionalInt32(line, "height", &h, &call->height, problem) ||
          !optionalInt32(line, "resolution", &r, &call->resolution, problem)) {
        return false;
      }
      if (w != h || h != r) {
        *problem = "\"width\", \"height\" and \"resolution\" come together";
        return false;
      }
      call->hasInfo = w;
      return true;
    }
    default:
      return true;
  }
}

// The image a buffer call names, from its line: the name and the size,
// checked against the size last reported for its scanner (the host's
// buffer) and against the bound on all pixels. The file is read later.
bool readImageLine(const Json& line, int version, Call* call,
                   std::map<std::int64_t, HostBuffer>* reported, std::int64_t* pixelsTotal,
                   std::string* problem) {
  bool present = false;
  std::string name;
  if (!optionalText(line, "image", 64, &present, &name, problem)) return false;
  if (!present) {
    const auto unknown = line.find("imageSizeUnknown");
    call->imageSizeUnknown = unknown != line.end() && unknown->is_boolean() && unknown->get<bool>();
    return true;
  }
  if (name != imageFileName(call->seq, version)) {
    *problem = "image name " + shown(name) + " is not " + shown(imageFileName(call->seq, version));
    return false;
  }
  std::int64_t width = 0, height = 0;
  if (!requiredInt(line, "imageWidth", 1, kMaxImageSide, &width, problem) ||
      !requiredInt(line, "imageHeight", 1, kMaxImageSide, &height, problem)) {
    return false;
  }
  const auto told = reported->find(call->handle);
  const HostBuffer size{static_cast<int>(width), static_cast<int>(height)};
  if (told == reported->end() || told->second != size) {
    *problem = "the image is " + std::to_string(width) + "x" + std::to_string(height) +
               ", but the size last reported for its scanner is " +
               (told == reported->end() ? std::string("none")
                                        : std::to_string(told->second.width) + "x" +
                                              std::to_string(told->second.height));
    return false;
  }
  *pixelsTotal += width * height;
  if (*pixelsTotal > kMaxImagePixelsTotal) {
    *problem = "the images exceed " + std::to_string(kMaxImagePixelsTotal) + " pixels in all";
    return false;
  }
  call->imageWidth = size.width;
  call->imageHeight = size.height;
  return true;
}

// The image file of a call whose line named one: present and of the size
// the line says; its bytes as they are (a PNG in version 1).
bool readImageFile(Source& source, Call* call, Recording* out, std::string* problem) {
  const std::string name = imageFileName(call->seq, out->version);
  const std::int64_t pixels = std::int64_t{call->imageWidth} * call->imageHeight;
  std::string bytes;
  std::string why;
  if (!source.read(name, out->version == 1 ? kMaxImageFileBytes : pixels, &bytes, &why)) {
    *problem = name + ": " + why;
    return false;
  }
  ktimg::GrayImage image;
  if (out->version == 1) {
    const ktcap::Status decoded = ktimg::decodePng(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kMaxImageSide, &image);
    if (!decoded.ok()) {
      *problem = name + ": " + decoded.message();
      return false;
    }
  } else {
    if (static_cast<std::int64_t>(bytes.size()) != pixels) {
      *problem = name + " holds " + std::to_string(bytes.size()) + " bytes, the call says " +
                 std::to_string(call->imageWidth) + "x" + std::to_string(call->imageHeight);
      return false;
    }
    image.width = call->imageWidth;
    image.height = call->imageHeight;
    image.pixels.assign(bytes.begin(), bytes.end());
  }
  if (image.width != call->imageWidth || image.height != call->imageHeight) {
    *problem = name + " is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
               ", the call says " + std::to_string(call->imageWidth) + "x" +
               std::to_string(call->imageHeight);
    return false;
  }
  call->image = static_cast<int>(out->images.size());
  out->images.push_back(std::move(image));
  return true;
}

// Every whole line of calls.jsonl first (so that every bound is checked
// before any image is read), then the images they name.
bool readCalls(Source& source, const std::string& text, Recording* out, std::string* problem) {
  std::size_t whole = text.size();
  if (!text.empty() && text.back() != '\n') {
    // A recording whose writes stopped (a full disk, a killed host) may end
    // in part of a line: the whole lines before it are the recording.
    const std::size_t lastNewline = text.rfind('\n');
    whole = lastNewline == std::string::npos ? 0 : lastNewline + 1;
    const std::int64_t lines = std::count(text.begin(), text.begin() + whole, '\n');
    out->incomplete = "calls.jsonl ends in the middle of line " + std::to_string(lines + 1) +
                      " (the recording was cut short); the " + std::to_string(lines) +
                      " whole calls before it are read";
  }
  std::map<std::int64_t, HostBuffer> reported;  // by handle
  std::vector<std::size_t> withImage;           // calls whose line names an image
  std::int64_t pixelsTotal = 0;
  std::size_t begin = 0;
  std::int64_t lineNumber = 0;
  while (begin < whole) {
    const std::size_t end = text.find('\n', begin);
    ++lineNumber;
    const std::string where = "calls.jsonl line " + std::to_string(lineNumber) + ": ";
    if (static_cast<std::int64_t>(end - begin) > kMaxLineBytes) {
      *problem = where + "longer than " + std::to_string(kMaxLineBytes) + " bytes";
      return false;
    }
    if (lineNumber > kMaxCalls) {
      *problem = "calls.jsonl holds more than " + std::to_string(kMaxCalls) + " calls";
      return false;
    }
    Json line;
    if (!parseObject(text.substr(begin, end - begin), &line)) {
      *problem = where + "not a JSON object";
      return false;
    }
    Call call;
    std::string why;
    if (!readCall(line, lineNumber, &call, &why) ||
        (call.entry == entryIndex("UFS_GetCaptureImageBuffer") &&
         !readImageLine(line, out->version, &call, &reported, &pixelsTotal, &why))) {
      *problem = where + why;
      return false;
    }
    if (call.entry == entryIndex("UFS_GetCaptureImageBufferInfo") && call.hasInfo && !call.threw &&
        call.result == 0) {
      reported[call.handle] = HostBuffer{call.width, call.height};
    }
    if (call.imageWidth > 0) withImage.push_back(out->calls.size());
    out->calls.push_back(std::move(call));
    begin = end + 1;
  }
  for (const std::size_t i : withImage) {
    std::string why;
    if (!readImageFile(source, &out->calls[i], out, &why)) {
      *problem = "calls.jsonl line " + std::to_string(i + 1) + ": " + why;
      return false;
    }
  }
  return true;
}

// end.json, which the recorder writes when a recording ends cleanly. Without
// it the recording is read as far as it goes, and says so.
bool readEnd(Source& source, Recording* out, std::string* problem) {
  std::string text, why;
  const std::string calls = std::to_string(out->calls.size());
  if (!source.read(kEndFile, 4096, &text, &why)) {
    out->incomplete = std::string("no ") + kEndFile +
                      " (the recording did not end cleanly: its host was killed, or a write "
                      "failed); the " +
                      calls + " calls written before are read";
    return true;
  }
  Json end;
  std::int64_t count = 0;
  if (!parseObject(text, &end) || !requiredInt(end, "calls", 0, kMaxCalls, &count, &why)) {
    *problem = std::string(kEndFile) + " is not an object with the number of calls";
    return false;
  }
  if (count != static_cast<std::int64_t>(out->calls.size())) {
    *problem = std::string(kEndFile) + " says " + std::to_string(count) +
               " calls, calls.jsonl has " + calls;
    return false;
  }
  return true;
}

class FolderSource : public Source {
 public:
  explicit FolderSource(int folderFd) : dirFd(folderFd) {}

  bool read(const std::string& name, std::int64_t limit, std::string* bytes,
            std::string* problem) override {
    // Names come from the format; refuse anything that could leave the folder.
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) {
      *problem = "not a file name of the recording";
      return false;
    }
    const int fd =
        openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      *problem = errno == ELOOP ? "is a symlink" : std::strerror(errno);
      return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok || !S_ISREG(st.st_mode)) {
      *problem = ok ? "not a regular file" : std::strerror(errno);
      close(fd);
      return false;
    }
    if (st.st_size > limit) {
      *problem = "larger than " + std::to_string(limit) + " bytes";
      close(fd);
      return false;
    }
    // Read at most limit + 1 bytes: a file that grows meanwhile is caught too.
    bytes->assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    for (;;) {
      if (done == bytes->size()) {
        if (static_cast<std::int64_t>(bytes->size()) > limit) break;
        bytes->resize(bytes->size() + 1);
      }
      const ssize_t n = ::read(fd, &(*bytes)[done], bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *problem = std::strerror(errno);
        close(fd);
        return false;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    bytes->resize(done);
    if (static_cast<std::int64_t>(done) > limit) {
      *problem = "larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    return true;
  }

 private:
  int dirFd;
};

}  // namespace

bool readRecording(Source& source, Recording* out, std::string* problem) {
  *out = Recording();
  Recording recording;
  std::string text, why;
  if (!source.read(kMetaFile, kMaxMetaBytes, &text, &why)) {
    *problem = std::string(kMetaFile) + ": " + why;
    return false;
  }
  if (!readMeta(text, &recording, problem)) return false;
  if (!source.read(kCallsFile, kMaxCallsBytes, &text, &why)) {
    *problem = std::string(kCallsFile) + ": " + why;
    return false;
  }
  if (!readCalls(source, text, &recording, problem)) return false;
  if (recording.version >= 2 && recording.incomplete.empty() &&
      !readEnd(source, &recording, problem)) {
    return false;
  }
  *out = std::move(recording);
  return true;
}

bool readRecordingFolder(const std::string& dir, Recording* out, std::string* problem) {
  *out = Recording();
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *problem = "cannot open the folder: " + std::string(std::strerror(errno));
    return false;
  }
  FolderSource source(fd);
  const bool ok = readRecording(source, out, problem);
  close(fd);
  return ok;
}

}  // namespace ktrec
