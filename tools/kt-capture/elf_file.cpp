#include "elf_file.h"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace ktcap {

namespace {

constexpr std::uint64_t kMaxDynamicBytes = 1 << 20;

// The ELF header of this very program, which a library must match.
bool ownHeader(ElfW(Ehdr) * out) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  return static_cast<bool>(self.read(reinterpret_cast<char*>(out), sizeof *out));
}

bool readAt(std::ifstream& in, unsigned long offset, void* out, std::size_t size) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(in.read(static_cast<char*>(out), static_cast<std::streamsize>(size)));
}

// DT_SONAME through the section headers: the SHT_DYNAMIC section and the
// string table it links to. "" when there is none or the file is cut short.
std::string readSoname(std::ifstream& in, const ElfW(Ehdr) & header) {
  if (header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0) return std::string();
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!readAt(in, header.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr)))) {
    return std::string();
  }
  for (const ElfW(Shdr) & section : sections) {
    if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) continue;
    // A real dynamic section has some dozens of entries; a size past the
    // bound comes from a damaged or hostile file and is not allocated.
    if (section.sh_size > kMaxDynamicBytes) return std::string();
    const ElfW(Shdr)& strings = sections[section.sh_link];
    std::vector<ElfW(Dyn)> entries(section.sh_size / sizeof(ElfW(Dyn)));
    if (!readAt(in, section.sh_offset, entries.data(), entries.size() * sizeof(ElfW(Dyn)))) {
      return std::string();
    }
    for (const ElfW(Dyn) & entry : entries) {
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_SONAME || entry.d_un.d_val >= strings.sh_size) continue;
      // Names are short; read a bounded piece and stop at its NUL.
      const std::size_t left = static_cast<std::size_t>(strings.sh_size - entry.d_un.d_val);
      std::vector<char> name(left < 4096 ? left : 4096);
      if (!readAt(in, strings.sh_offset + entry.d_un.d_val, name.data(), name.size())) {
        return std::string();
      }
      return std::string(name.data(), strnlen(name.data(), name.size()));
    }
  }
  return std::string();
}

}  // namespace

ElfFacts inspectElf(const std::string& path) {
  ElfFacts facts;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    facts.fit = ElfFit::PassedOver;
    facts.problem = "cannot be read";
    return facts;
  }
  unsigned char ident[EI_NIDENT] = {};
  if (!in.read(reinterpret_cast<char*>(ident), sizeof ident) ||
      std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    facts.problem = "not an ELF file";
    return facts;
  }
  ElfW(Ehdr) own;
  if (!ownHeader(&own)) {
    facts.problem = "this program's own ELF header cannot be read";
    return facts;
  }
  if (ident[EI_CLASS] != own.e_ident[EI_CLASS]) {
    facts.fit = ElfFit::PassedOver;
    facts.problem = ident[EI_CLASS] == ELFCLASS32 ? "a 32-bit ELF file" : "a 64-bit ELF file";
    return facts;
  }
  ElfW(Ehdr) header;
  if (!readAt(in, 0, &header, sizeof header)) {
    facts.problem = "a truncated ELF file";
  } else if (ident[EI_DATA] != own.e_ident[EI_DATA]) {
    facts.problem = "ELF of the other byte order";
  } else if (header.e_machine != own.e_machine) {
    facts.fit = ElfFit::PassedOver;
    facts.problem = "ELF for another machine (e_machine " + std::to_string(header.e_machine) + ")";
  } else if (header.e_type != ET_DYN) {
    facts.problem = "an ELF file but not a shared object";
  } else {
    facts.fit = ElfFit::Loadable;
    facts.soname = readSoname(in, header);
  }
  return facts;
}

}  // namespace ktcap
