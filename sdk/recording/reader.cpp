// reader.cpp - the checked reader of recording folders (see reader.h).
//
// JSON is parsed by nlohmann-json with exceptions off; every value is then
// checked for its type and range before it is used. Nesting is bounded
// before a text reaches the parser, so no input can make it or the
// destruction of its result recurse deeply.
#include "recording/reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "common/image/png_codec.h"
#include "recording/format.h"
#include "recording/host_buffer.h"

namespace ktrec {

using ktcap::Status;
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
Status optionalInt(const Json& object, const char* key, std::int64_t lo, std::int64_t hi,
                   bool* present, std::int64_t* value) {
  const auto it = object.find(key);
  *present = it != object.end();
  if (!*present) return Status();
  if (!it->is_number_integer()) {
    return Status::error(std::string("\"") + key + "\" is not an integer");
  }
  std::int64_t v;
  if (it->is_number_unsigned()) {
    const std::uint64_t u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) {
      return Status::error(std::string("\"") + key + "\" is out of range");
    }
    v = static_cast<std::int64_t>(u);
  } else {
    v = it->get<std::int64_t>();
  }
  if (v < lo || v > hi) {
    return Status::error(std::string("\"") + key + "\" is out of range");
  }
  *value = v;
  return Status();
}

Status requiredInt(const Json& object, const char* key, std::int64_t lo, std::int64_t hi,
                   std::int64_t* value) {
  bool present = false;
  KT_RETURN_IF_ERROR(optionalInt(object, key, lo, hi, &present, value));
  if (!present) return Status::error(std::string("\"") + key + "\" is missing");
  return Status();
}

Status optionalInt32(const Json& object, const char* key, bool* present, int* value) {
  std::int64_t v = 0;
  KT_RETURN_IF_ERROR(optionalInt(object, key, INT_MIN, INT_MAX, present, &v));
  if (*present) *value = static_cast<int>(v);
  return Status();
}

Status optionalText(const Json& object, const char* key, std::size_t limit, bool* present,
                    std::string* value) {
  const auto it = object.find(key);
  *present = it != object.end();
  if (!*present) return Status();
  if (!it->is_string() || it->get_ref<const std::string&>().size() > limit) {
    return Status::error(std::string("\"") + key + "\" is not a string of at most " +
                         std::to_string(limit) + " bytes");
  }
  *value = it->get<std::string>();
  return Status();
}

Status requiredText(const Json& object, const char* key, std::size_t limit, std::string* value) {
  bool present = false;
  KT_RETURN_IF_ERROR(optionalText(object, key, limit, &present, value));
  if (!present) return Status::error(std::string("\"") + key + "\" is missing");
  return Status();
}

Status readMeta(const std::string& text, Recording* out) {
  Json meta;
  if (!parseObject(text, &meta)) {
    return Status::error("meta.json is not a JSON object");
  }
  std::string format;
  KT_RETURN_IF_ERROR(requiredText(meta, "format", 64, &format));
  if (format != kFormatName) {
    return Status::error("meta.json: format is " + shown(format) + ", not \"" + kFormatName + "\"");
  }
  std::int64_t version = 0;
  KT_RETURN_IF_ERROR(requiredInt(meta, "version", 0, INT_MAX, &version));
  if (version < kOldestVersion || version > kFormatVersion) {
    return Status::error("recording format version " + std::to_string(version) +
                         " is not supported (this reader knows versions " +
                         std::to_string(kOldestVersion) + " to " + std::to_string(kFormatVersion) +
                         ")");
  }
  out->version = static_cast<int>(version);
  const auto target = meta.find("target");
  if (target == meta.end() || !target->is_object()) {
    return Status::error("meta.json: \"target\" is missing");
  }
  KT_RETURN_IF_ERROR(requiredText(*target, "path", kMaxTextField, &out->targetPath));
  bool present = false;
  KT_RETURN_IF_ERROR(optionalText(*target, "soname", 256, &present, &out->targetSoname));
  const auto start = meta.find("start");
  if (start == meta.end() || !start->is_object()) {
    return Status::error("meta.json: \"start\" is missing");
  }
  KT_RETURN_IF_ERROR(requiredText(*start, "utc", 64, &out->startUtc));
  const auto entries = meta.find("entryPoints");
  if (entries != meta.end()) {
    if (!entries->is_array() || entries->size() > static_cast<std::size_t>(kt::kVendorEntryCount)) {
      return Status::error("meta.json: \"entryPoints\" is not a list of entry points");
    }
    std::set<std::string> seen;
    for (const Json& name : *entries) {
      if (!name.is_string() || entryIndex(name.get<std::string>()) < 0 ||
          !seen.insert(name.get<std::string>()).second) {
        return Status::error("meta.json: \"entryPoints\" holds an unknown or repeated name");
      }
      out->entryPoints.push_back(name.get<std::string>());
    }
  }
  return Status();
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

Status readCall(const Json& line, std::int64_t expectedSeq, Call* call) {
  std::int64_t v = 0;
  KT_RETURN_IF_ERROR(requiredInt(line, "seq", 1, kMaxCalls, &call->seq));
  if (call->seq != expectedSeq) {
    return Status::error("\"seq\" is " + std::to_string(call->seq) + ", expected " +
                         std::to_string(expectedSeq));
  }
  KT_RETURN_IF_ERROR(requiredInt(line, "t", 0, kMaxTime, &call->startUs));
  KT_RETURN_IF_ERROR(requiredInt(line, "d", 0, kMaxTime, &call->durationUs));
  KT_RETURN_IF_ERROR(requiredInt(line, "thread", 1, kMaxThreadNumber, &v));
  call->thread = static_cast<int>(v);
  std::string name;
  KT_RETURN_IF_ERROR(requiredText(line, "call", 64, &name));
  call->entry = entryIndex(name);
  if (call->entry < 0) {
    return Status::error("unknown entry point " + shown(name));
  }

  const Arg arg = argumentOf(call->entry);
  if (arg == Arg::kHandle) {
    KT_RETURN_IF_ERROR(requiredInt(line, "handle", 0, kMaxHandleNumber, &call->handle));
    call->hasHandle = true;
  } else if (arg == Arg::kIndex) {
    KT_RETURN_IF_ERROR(requiredInt(line, "index", INT_MIN, INT_MAX, &v));
    call->hasIndex = true;
    call->index = static_cast<int>(v);
  }
  if (call->entry == entryIndex("UFS_SetParameter")) {
    KT_RETURN_IF_ERROR(requiredInt(line, "param", INT_MIN, INT_MAX, &v));
    call->hasParameter = true;
    call->parameter = static_cast<int>(v);
    KT_RETURN_IF_ERROR(optionalInt32(line, "value", &call->hasValue, &call->value));
  }

  bool hasResult = false;
  KT_RETURN_IF_ERROR(optionalInt32(line, "ret", &hasResult, &call->result));
  const auto exception = line.find("exception");
  call->threw = exception != line.end();
  if (hasResult == call->threw) {
    return Status::error("a call needs exactly one of \"ret\" and \"exception\"");
  }
  if (call->threw) {
    if (!exception->is_object()) {
      return Status::error("\"exception\" is not an object");
    }
    KT_RETURN_IF_ERROR(requiredText(*exception, "type", 256, &call->exceptionType));
    KT_RETURN_IF_ERROR(
        optionalText(*exception, "what", kMaxTextField, &call->hasWhat, &call->exceptionWhat));
  }

  switch (call->entry) {
    case entryIndex("UFS_GetScannerNumber"):
      return optionalInt32(line, "count", &call->hasCount, &call->count);
    case entryIndex("UFS_GetScannerHandle"):
      return optionalInt(line, "outHandle", 0, kMaxHandleNumber, &call->hasOutHandle,
                         &call->outHandle);
    case entryIndex("UFS_GetScannerID"): {
      std::string text;
      KT_RETURN_IF_ERROR(optionalText(line, "id", 2 * 40, &call->hasId, &text));
      if (!call->hasId) return Status();
      if (!jsonTextToBytes(text, &call->id) || call->id.size() > 40 ||
          call->id.find('\0') != std::string::npos) {
        return Status::error("\"id\" is not up to 40 bytes without a NUL");
      }
      const auto terminated = line.find("idTerminated");
      if (terminated != line.end()) {
        if (!terminated->is_boolean()) {
          return Status::error("\"idTerminated\" is not true or false");
        }
        call->idTerminated = terminated->get<bool>();
      }
      if (!call->idTerminated && call->id.size() != 40) {
        return Status::error("an ID without its NUL must be 40 bytes");
      }
      return Status();
    }
    case entryIndex("UFS_IsFingerOn"):
      return optionalInt32(line, "fingerOn", &call->hasFingerOn, &call->fingerOn);
    case entryIndex("UFS_GetCaptureImageBufferInfo"): {
      bool w = false, h = false, r = false;
      KT_RETURN_IF_ERROR(optionalInt32(line, "width", &w, &call->width));
      KT_RETURN_IF_ERROR(optionalInt32(line, "height", &h, &call->height));
      KT_RETURN_IF_ERROR(optionalInt32(line, "resolution", &r, &call->resolution));
      if (w != h || h != r) {
        return Status::error("\"width\", \"height\" and \"resolution\" come together");
      }
      call->hasInfo = w;
      return Status();
    }
    default:
      return Status();
  }
}

// The image a buffer call names, from its line: the name and the size,
// checked against the size last reported for its scanner (the host's
// buffer) and against the bound on all pixels. The file is read later.
Status readImageLine(const Json& line, int version, Call* call,
                     std::map<std::int64_t, HostBuffer>* reported, std::int64_t* pixelsTotal) {
  bool present = false;
  std::string name;
  KT_RETURN_IF_ERROR(optionalText(line, "image", 64, &present, &name));
  if (!present) {
    const auto unknown = line.find("imageSizeUnknown");
    call->imageSizeUnknown = unknown != line.end() && unknown->is_boolean() && unknown->get<bool>();
    return Status();
  }
  if (name != imageFileName(call->seq, version)) {
    return Status::error("image name " + shown(name) + " is not " +
                         shown(imageFileName(call->seq, version)));
  }
  std::int64_t width = 0, height = 0;
  KT_RETURN_IF_ERROR(requiredInt(line, "imageWidth", 1, kMaxImageSide, &width));
  KT_RETURN_IF_ERROR(requiredInt(line, "imageHeight", 1, kMaxImageSide, &height));
  const auto told = reported->find(call->handle);
  const HostBuffer size{static_cast<int>(width), static_cast<int>(height)};
  if (told == reported->end() || told->second != size) {
    return Status::error("the image is " + std::to_string(width) + "x" + std::to_string(height) +
                         ", but the size last reported for its scanner is " +
                         (told == reported->end() ? std::string("none")
                                                  : std::to_string(told->second.width) + "x" +
                                                        std::to_string(told->second.height)));
  }
  *pixelsTotal += width * height;
  if (*pixelsTotal > kMaxImagePixelsTotal) {
    return Status::error("the images exceed " + std::to_string(kMaxImagePixelsTotal) +
                         " pixels in all");
  }
  call->imageWidth = size.width;
  call->imageHeight = size.height;
  return Status();
}

// The image file of a call whose line named one: present and of the size
// the line says; its bytes as they are (a PNG in version 1).
Status readImageFile(Source& source, Call* call, Recording* out) {
  const std::string name = imageFileName(call->seq, out->version);
  const std::int64_t pixels = std::int64_t{call->imageWidth} * call->imageHeight;
  std::string bytes;
  const Status read = source.read(name, out->version == 1 ? kMaxImageFileBytes : pixels, &bytes);
  if (!read.ok()) return Status::error(name + ": " + read.message());
  ktimg::GrayImage image;
  if (out->version == 1) {
    const ktcap::Status decoded = ktimg::decodePng(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kMaxImageSide, &image);
    if (!decoded.ok()) {
      return Status::error(name + ": " + decoded.message());
    }
  } else {
    if (static_cast<std::int64_t>(bytes.size()) != pixels) {
      return Status::error(name + " holds " + std::to_string(bytes.size()) +
                           " bytes, the call says " + std::to_string(call->imageWidth) + "x" +
                           std::to_string(call->imageHeight));
    }
    image.width = call->imageWidth;
    image.height = call->imageHeight;
    image.pixels.assign(bytes.begin(), bytes.end());
  }
  if (image.width != call->imageWidth || image.height != call->imageHeight) {
    return Status::error(name + " is " + std::to_string(image.width) + "x" +
                         std::to_string(image.height) + ", the call says " +
                         std::to_string(call->imageWidth) + "x" +
                         std::to_string(call->imageHeight));
  }
  call->image = static_cast<int>(out->images.size());
  out->images.push_back(std::move(image));
  return Status();
}

// Every whole line of calls.jsonl first (so that every bound is checked
// before any image is read), then the images they name.
Status readCalls(Source& source, const std::string& text, Recording* out) {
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
      return Status::error(where + "longer than " + std::to_string(kMaxLineBytes) + " bytes");
    }
    if (lineNumber > kMaxCalls) {
      return Status::error("calls.jsonl holds more than " + std::to_string(kMaxCalls) + " calls");
    }
    Json line;
    if (!parseObject(text.substr(begin, end - begin), &line)) {
      return Status::error(where + "not a JSON object");
    }
    Call call;
    Status read = readCall(line, lineNumber, &call);
    if (read.ok() && call.entry == entryIndex("UFS_GetCaptureImageBuffer")) {
      read = readImageLine(line, out->version, &call, &reported, &pixelsTotal);
    }
    if (!read.ok()) return Status::error(where + read.message());
    if (call.entry == entryIndex("UFS_GetCaptureImageBufferInfo") && call.hasInfo && !call.threw &&
        call.result == 0) {
      reported[call.handle] = HostBuffer{call.width, call.height};
    }
    if (call.imageWidth > 0) withImage.push_back(out->calls.size());
    out->calls.push_back(std::move(call));
    begin = end + 1;
  }
  for (const std::size_t i : withImage) {
    const Status read = readImageFile(source, &out->calls[i], out);
    if (!read.ok()) {
      return Status::error("calls.jsonl line " + std::to_string(i + 1) + ": " + read.message());
    }
  }
  return Status();
}

// end.json, which the recorder writes when a recording ends cleanly. Without
// it the recording is read as far as it goes, and says so.
Status readEnd(Source& source, Recording* out) {
  std::string text;
  const std::string calls = std::to_string(out->calls.size());
  if (!source.read(kEndFile, 4096, &text).ok()) {
    out->incomplete = std::string("no ") + kEndFile +
                      " (the recording did not end cleanly: its host was killed, or a write "
                      "failed); the " +
                      calls + " calls written before are read";
    return Status();
  }
  Json end;
  std::int64_t count = 0;
  if (!parseObject(text, &end) || !requiredInt(end, "calls", 0, kMaxCalls, &count).ok()) {
    return Status::error(std::string(kEndFile) + " is not an object with the number of calls");
  }
  if (count != static_cast<std::int64_t>(out->calls.size())) {
    return Status::error(std::string(kEndFile) + " says " + std::to_string(count) +
                         " calls, calls.jsonl has " + calls);
  }
  return Status();
}

}  // namespace

Status readRecording(Source& source, Recording* out) {
  *out = Recording();
  Recording recording;
  std::string text;
  Status read = source.read(kMetaFile, kMaxMetaBytes, &text);
  if (!read.ok()) return Status::error(std::string(kMetaFile) + ": " + read.message());
  KT_RETURN_IF_ERROR(readMeta(text, &recording));
  read = source.read(kCallsFile, kMaxCallsBytes, &text);
  if (!read.ok()) return Status::error(std::string(kCallsFile) + ": " + read.message());
  KT_RETURN_IF_ERROR(readCalls(source, text, &recording));
  if (recording.version >= 2 && recording.incomplete.empty()) {
    KT_RETURN_IF_ERROR(readEnd(source, &recording));
  }
  *out = std::move(recording);
  return Status();
}

}  // namespace ktrec
