// finger_capture.cpp - the names of the record choices (see
// finger_capture.h).
#include "common/records/finger_capture.h"

namespace ktrec {

namespace {
struct ImpressionName {
  Impression impression;
  const char* name;
};
constexpr ImpressionName kImpressions[] = {
    {Impression::LivePlain, "live-plain"},       {Impression::LiveRolled, "live-rolled"},
    {Impression::NonLivePlain, "nonlive-plain"}, {Impression::NonLiveRolled, "nonlive-rolled"},
    {Impression::LiveSwipe, "live-swipe"},
};
}  // namespace

const char* formatName(RecordFormat format) {
  switch (format) {
    case RecordFormat::Png:
      return "png";
    case RecordFormat::Iso2005:
      return "iso2005";
    case RecordFormat::Iso2011:
      return "iso2011";
    case RecordFormat::AnsiNist:
      return "ansi-nist";
  }
  return "?";
}

const char* compressionName(Compression compression) {
  switch (compression) {
    case Compression::None:
      return "none";
    case Compression::Png:
      return "png";
    case Compression::J2kLossless:
      return "j2k-lossless";
    case Compression::J2k:
      return "j2k";
  }
  return "?";
}

bool parseFormat(const std::string& name, RecordFormat* format) {
  for (RecordFormat f :
       {RecordFormat::Png, RecordFormat::Iso2005, RecordFormat::Iso2011, RecordFormat::AnsiNist}) {
    if (name == formatName(f)) {
      *format = f;
      return true;
    }
  }
  return false;
}

bool parseCompression(const std::string& name, Compression* compression) {
  for (Compression c :
       {Compression::None, Compression::Png, Compression::J2kLossless, Compression::J2k}) {
    if (name == compressionName(c)) {
      *compression = c;
      return true;
    }
  }
  return false;
}

bool parseImpression(const std::string& name, Impression* impression) {
  for (const ImpressionName& entry : kImpressions) {
    if (name == entry.name) {
      *impression = entry.impression;
      return true;
    }
  }
  return false;
}

const char* impressionName(Impression impression) {
  for (const ImpressionName& entry : kImpressions) {
    if (entry.impression == impression) return entry.name;
  }
  return "?";
}

const char* fileExtension(RecordFormat format) {
  switch (format) {
    case RecordFormat::Png:
      return ".png";
    case RecordFormat::Iso2005:
    case RecordFormat::Iso2011:
      return ".fir";
    case RecordFormat::AnsiNist:
      return ".an2";
  }
  return "";
}

}  // namespace ktrec
