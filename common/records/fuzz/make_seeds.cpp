// make_seeds.cpp - writes the record check fuzzer's seeds into a folder:
// each format with each compression, from a 24x20 print of the simulator.
//
//   record_fuzz_seeds common/records/fuzz/corpus
#include <cstdio>
#include <string>
#include <vector>

#include "common/records/ansi_nist_record.h"
#include "common/records/iso_record.h"
#include "ktsim.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: record_fuzz_seeds FOLDER\n");
    return 2;
  }
  ktrec::FingerCapture capture;
  capture.image.width = 24;
  capture.image.height = 20;
  capture.image.pixels.resize(24 * 20);
  ktsim_render("SIM-F-000001", 0, 24, 20, capture.image.pixels.data());
  capture.quality = 61;
  capture.fingerPosition = 3;
  capture.captured = ktrec::UtcTime{2027, 1, 4, 12, 0, 0, 0};
  capture.controlNumber = "SEED";
  using Writer = ktcap::Status (*)(const ktrec::FingerCapture&, ktrec::Compression, double,
                                   std::vector<unsigned char>*);
  const struct {
    const char* name;
    Writer writer;
  } formats[] = {{"iso2005", ktrec::writeIso2005},
                 {"iso2011", ktrec::writeIso2011},
                 {"ansi-nist", ktrec::writeAnsiNist}};
  for (const auto& format : formats) {
    for (ktrec::Compression c : {ktrec::Compression::None, ktrec::Compression::Png,
                                 ktrec::Compression::J2kLossless, ktrec::Compression::J2k}) {
      std::vector<unsigned char> bytes;
      if (!format.writer(capture, c, 8, &bytes).ok()) return 1;
      const std::string path =
          std::string(argv[1]) + "/" + format.name + "-" + ktrec::compressionName(c);
      std::FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        return 1;
      }
      std::fclose(file);
    }
  }
  return 0;
}
