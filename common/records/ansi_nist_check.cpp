// ansi_nist_check.cpp - an ANSI/NIST-ITL transaction in the traditional
// encoding read back record by record and field by field (see
// record_check.h). Type-1 and Type-14 records are checked in full; records
// of other types only for their length and place in CNT.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/quote.h"
#include "common/records/ansi_nist_record.h"
#include "common/records/check_parts.h"

namespace ktrec {

namespace {

struct ParsedField {
  int number = 0;
  std::size_t offset = 0;  // of its tag in the file
  std::string value;
};

struct ParsedRecord {
  int type = 0;
  std::size_t offset = 0;
  std::vector<ParsedField> fields;
  const ParsedField* find(int number) const {
    for (const ParsedField& f : fields) {
      if (f.number == number) return &f;
    }
    return nullptr;
  }
};

// Outside text in a fault line: quoted, control and non-ASCII bytes as ?.
std::string quote(const std::string& text) { return ktcap::quoteForLine(text, 32); }

bool allDigits(const std::string& text, std::size_t low, std::size_t high) {
  if (text.size() < low || text.size() > high) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

long long number(const std::string& text) {
  if (!allDigits(text, 1, 12)) return -1;
  return std::stoll(text);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool validDate(const std::string& text) {
  if (!allDigits(text, 8, 8)) return false;
  const int year = std::stoi(text.substr(0, 4));
  const int month = std::stoi(text.substr(4, 2));
  const int day = std::stoi(text.substr(6, 2));
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

class Checker {
 public:
  Checker(const unsigned char* data, std::size_t size, RecordCheck* check)
      : data(data), size(size), check(check) {}

  void run() {
    std::size_t offset = 0;
    std::vector<ParsedRecord> records;
    while (offset < size) {
      ParsedRecord record;
      std::size_t length = 0;
      if (!parseRecord(offset, &record, &length)) return;
      records.push_back(std::move(record));
      offset += length;
    }
    if (records.empty() || records[0].type != 1) {
      fault(0, "the transaction does not begin with a Type-1 record");
      return;
    }
    checkType1(records);
    std::string summary;
    for (std::size_t i = 1; i < records.size(); ++i) {
      if (records[i].type == 1) fault(records[i].offset, "a second Type-1 record");
      if (records[i].type == 14) {
        const std::string line = checkType14(records[i]);
        if (!line.empty()) summary += (summary.empty() ? "" : "; ") + line;
      }
    }
    check->summary = summary;
  }

 private:
  void fault(std::size_t offset, const std::string& text) {
    check->faults.push_back("offset " + std::to_string(offset) + ": " + text);
  }

  // Reads "T.NNN:" at p; false when there is none.
  bool tag(std::size_t p, std::size_t end, int* type, int* field, std::size_t* valueStart) {
    std::size_t i = p;
    int t = 0, digits = 0;
    while (i < end && data[i] >= '0' && data[i] <= '9' && digits < 3) {
      t = t * 10 + (data[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || i >= end || data[i] != '.') return false;
    ++i;
    int f = 0;
    digits = 0;
    while (i < end && data[i] >= '0' && data[i] <= '9' && digits < 9) {
      f = f * 10 + (data[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || i >= end || data[i] != ':') return false;
    *type = t;
    *field = f;
    *valueStart = i + 1;
    return true;
  }

  bool parseRecord(std::size_t offset, ParsedRecord* record, std::size_t* length) {
    int type = 0, field = 0;
    std::size_t valueStart = 0;
    if (!tag(offset, size, &type, &field, &valueStart) || field != 1) {
      fault(offset, "a record must begin with its LEN field (\"T.001:\")");
      return false;
    }
    std::size_t i = valueStart;
    while (i < size && data[i] >= '0' && data[i] <= '9' && i - valueStart < 12) ++i;
    if (i == valueStart || i >= size ||
        (data[i] != kFieldSeparator && data[i] != kRecordSeparator)) {
      fault(valueStart,
            "Type-" + std::to_string(type) + " LEN is not a number ended by a separator");
      return false;
    }
    const unsigned long long len = std::stoull(std::string(data + valueStart, data + i));
    if (len > size - offset) {
      fault(valueStart, "Type-" + std::to_string(type) + " LEN " + std::to_string(len) +
                            " runs past the end of the file (" + std::to_string(size - offset) +
                            " bytes left)");
      return false;
    }
    if (len <= i - offset || data[offset + len - 1] != kRecordSeparator) {
      fault(valueStart, "Type-" + std::to_string(type) + " LEN " + std::to_string(len) +
                            " does not end at the record's FS separator");
      return false;
    }
    *length = static_cast<std::size_t>(len);
    const std::size_t end = offset + *length - 1;  // the FS
    record->type = type;
    record->offset = offset;
    std::size_t p = offset;
    int previous = 0;
    while (p < end) {
      int t = 0, f = 0;
      std::size_t vs = 0;
      if (!tag(p, end, &t, &f, &vs)) {
        fault(p, "Type-" + std::to_string(type) + ": no field tag (\"T.NNN:\") here");
        return true;
      }
      if (t != type) {
        fault(p, "field " + std::to_string(t) + "." + std::to_string(f) + " in a Type-" +
                     std::to_string(type) + " record");
      }
      if (f <= previous) {
        fault(p, "Type-" + std::to_string(type) + " field " + std::to_string(f) +
                     (f == previous ? " appears twice"
                                    : " comes after field " + std::to_string(previous)));
      }
      previous = f;
      std::size_t ve = end;
      if (!(type == 14 && f == 999)) {
        const void* gs = std::memchr(data + vs, kFieldSeparator, end - vs);
        if (gs != nullptr)
          ve = static_cast<std::size_t>(static_cast<const unsigned char*>(gs) - data);
      }
      ParsedField parsed;
      parsed.number = f;
      parsed.offset = p;
      parsed.value.assign(data + vs, data + ve);
      record->fields.push_back(std::move(parsed));
      p = ve + 1;
    }
    return true;
  }

  const ParsedField* required(const ParsedRecord& record, int number, const char* name) {
    const ParsedField* field = record.find(number);
    if (field == nullptr) {
      fault(record.offset, "Type-" + std::to_string(record.type) + " has no field " +
                               std::to_string(record.type) + "." +
                               (number < 10    ? "00"
                                : number < 100 ? "0"
                                               : "") +
                               std::to_string(number) + " " + name);
    }
    return field;
  }

  void checkType1(const std::vector<ParsedRecord>& records) {
    const ParsedRecord& r = records[0];
    if (const ParsedField* ver = required(r, 2, "VER")) {
      if (ver->value != "0300" && ver->value != "0400" && ver->value != "0500" &&
          ver->value != "0501" && ver->value != "0502") {
        fault(ver->offset, "VER " + quote(ver->value) + " is no known version");
      }
    }
    if (const ParsedField* cnt = required(r, 3, "CNT")) {
      const std::vector<std::string> subfields = split(cnt->value, kSubfieldSeparator);
      const std::vector<std::string> first = split(subfields[0], kItemSeparator);
      const long long declared = first.size() == 2 ? number(first[1]) : -1;
      if (first.size() != 2 || first[0] != "1" || declared < 0) {
        fault(cnt->offset, "CNT's first subfield is not \"1\" and the count of records");
      } else if (static_cast<std::size_t>(declared) != records.size() - 1 ||
                 subfields.size() != records.size()) {
        fault(cnt->offset, "CNT lists " + std::to_string(declared) + " records (" +
                               std::to_string(subfields.size() - 1) +
                               " subfields), the file holds " + std::to_string(records.size() - 1) +
                               " after Type-1");
      }
      for (std::size_t i = 1; i < subfields.size() && i < records.size(); ++i) {
        const std::vector<std::string> items = split(subfields[i], kItemSeparator);
        const ParsedField* idc = records[i].find(2);
        if (items.size() != 2 || number(items[0]) != records[i].type ||
            (idc != nullptr && number(items[1]) != number(idc->value))) {
          fault(cnt->offset, "CNT subfield " + std::to_string(i + 1) + " does not name record " +
                                 std::to_string(i + 1) + " (Type-" +
                                 std::to_string(records[i].type) +
                                 (idc != nullptr ? ", IDC " + quote(idc->value) : "") + ")");
        }
      }
    }
    if (const ParsedField* tot = required(r, 4, "TOT")) {
      if (tot->value.empty() || tot->value.size() > 16)
        fault(tot->offset, "TOT is empty or over 16 characters");
    }
    if (const ParsedField* dat = required(r, 5, "DAT")) {
      if (!validDate(dat->value))
        fault(dat->offset, "DAT " + quote(dat->value) + " is no date YYYYMMDD");
    }
    for (int n : {7, 8, 9}) {
      const char* name = n == 7 ? "DAI" : n == 8 ? "ORI" : "TCN";
      if (const ParsedField* f = required(r, n, name)) {
        if (f->value.empty()) fault(f->offset, std::string(name) + " is empty");
      }
    }
    for (int n : {11, 12}) {
      const char* name = n == 11 ? "NSR" : "NTR";
      if (const ParsedField* f = required(r, n, name)) {
        const std::string& v = f->value;
        if (v.size() != 5 || v[2] != '.' || !allDigits(v.substr(0, 2) + v.substr(3), 4, 4)) {
          fault(f->offset, std::string(name) + " " + quote(v) + " is not a resolution NN.NN");
        }
      }
    }
  }

  // The image's line for the summary, or empty.
  std::string checkType14(const ParsedRecord& r) {
    auto numeric = [&](int n, const char* name, long long low, long long high) -> long long {
      const ParsedField* f = required(r, n, name);
      if (f == nullptr) return -1;
      const long long v = number(f->value);
      if (v < low || v > high) {
        fault(f->offset, std::string("Type-14 ") + name + " " + quote(f->value) + " is not " +
                             std::to_string(low) + " to " + std::to_string(high));
        return -1;
      }
      return v;
    };
    numeric(2, "IDC", 0, 99);
    const long long imp = numeric(3, "IMP", 0, 29);
    (void)imp;
    if (const ParsedField* src = required(r, 4, "SRC")) {
      if (src->value.empty()) fault(src->offset, "Type-14 SRC is empty");
    }
    if (const ParsedField* fcd = required(r, 5, "FCD")) {
      if (!validDate(fcd->value))
        fault(fcd->offset, "Type-14 FCD " + quote(fcd->value) + " is no date YYYYMMDD");
    }
    const long long hll = numeric(6, "HLL", 10, 99999);
    const long long vll = numeric(7, "VLL", 10, 99999);
    const long long slc = numeric(8, "SLC", 0, 2);
    const long long thps = numeric(9, "THPS", 1, 99999);
    const long long tvps = numeric(10, "TVPS", 1, 99999);
    const long long bpx = numeric(12, "BPX", 8, 16);
    const long long fgp = numeric(13, "FGP", 0, 19);
    Compression compression = Compression::None;
    std::string cgaName;
    bool decodable = false;
    if (const ParsedField* cga = required(r, 11, "CGA")) {
      cgaName = cga->value;
      static const std::map<std::string, int> kCodes = {{"NONE", 0},  {"WSQ20", 1}, {"JPEGB", 2},
                                                        {"JPEGL", 3}, {"JP2", 4},   {"JP2L", 5},
                                                        {"PNG", 6}};
      auto it = kCodes.find(cga->value);
      if (it == kCodes.end()) {
        fault(cga->offset, "Type-14 CGA " + quote(cga->value) + " is no compression name");
      } else {
        decodable = it->second == 0 || it->second >= 4;
        compression = it->second == 0   ? Compression::None
                      : it->second == 4 ? Compression::J2k
                      : it->second == 5 ? Compression::J2kLossless
                                        : Compression::Png;
      }
    }
    int quality = -1;
    if (const ParsedField* fqm = r.find(24)) {
      for (const std::string& subfield : split(fqm->value, kSubfieldSeparator)) {
        const std::vector<std::string> items = split(subfield, kItemSeparator);
        const long long qvu = items.size() == 4 ? number(items[1]) : -1;
        const long long qap = items.size() == 4 ? number(items[3]) : -1;
        bool hex = items.size() == 4 && items[2].size() == 4;
        for (char c : hex ? items[2] : std::string()) {
          hex = hex && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'));
        }
        if (items.size() != 4 || number(items[0]) < 0 ||
            !(qvu >= 0 && (qvu <= 100 || qvu == 254 || qvu == 255)) || !hex || qap < 1 ||
            qap > 65535) {
          fault(fqm->offset, "Type-14 FQM subfield " + quote(subfield) +
                                 " is not position, quality 0-100 (254, 255), vendor (4 hex "
                                 "digits), product 1-65535");
        } else if (quality < 0) {
          quality = static_cast<int>(qvu);
        }
      }
    }
    const ParsedField* dat = required(r, 999, "DAT");
    if (dat != nullptr && &r.fields.back() != dat) {
      fault(dat->offset, "Type-14 DAT is not the last field");
    }
    (void)fgp;
    if (dat != nullptr && decodable && hll > 0 && vll > 0 && bpx == 8) {
      checkImageData(compression, reinterpret_cast<const unsigned char*>(dat->value.data()),
                     dat->value.size(), static_cast<int>(hll), static_cast<int>(vll),
                     "offset " + std::to_string(dat->offset + 7), check);
    }
    if (hll < 0 || vll < 0) return std::string();
    std::string name = cgaName == "NONE"   ? "none"
                       : cgaName == "PNG"  ? "png"
                       : cgaName == "JP2L" ? "j2k-lossless"
                       : cgaName == "JP2"  ? "j2k"
                                           : cgaName;
    const char* units = slc == 1 ? "ppi" : slc == 2 ? "ppcm" : "(aspect only)";
    return describeImage(static_cast<int>(hll), static_cast<int>(vll), static_cast<int>(thps),
                         static_cast<int>(tvps), units, name, quality);
  }

  const unsigned char* const data;
  const std::size_t size;
  RecordCheck* const check;
};

}  // namespace

void checkAnsiNist(const unsigned char* data, std::size_t size, RecordCheck* check) {
  Checker(data, size, check).run();
}

}  // namespace ktrec
