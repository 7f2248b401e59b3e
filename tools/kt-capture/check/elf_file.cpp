#include "check/elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ktcap {

namespace {

constexpr std::uint64_t kMaxDynamicBytes = 1 << 20;
constexpr std::uint64_t kMaxProgramHeaderBytes = 1 << 16;

// A file read only at offsets that lie within it, by pread: what a damaged
// or hostile header names past the end is a short read, never a fault or a
// large allocation. Not a memory map, so a file cut short while it is read
// cannot raise SIGBUS.
class FileReader {
 public:
  explicit FileReader(int fd, std::uint64_t size) : fd(fd), size(size) {}
  ~FileReader() { close(fd); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  std::uint64_t fileSize() const { return size; }

  bool readAt(std::uint64_t offset, void* out, std::size_t bytes) const {
    if (offset > size || bytes > size - offset) return false;
    char* into = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t n = pread(fd, into + done, bytes - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  const int fd;
  const std::uint64_t size;
};

// The ELF header of this very program, which a library must match.
bool ownHeader(ElfW(Ehdr) * out) {
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const FileReader self(fd, sizeof *out);
  return self.readAt(0, out, sizeof *out);
}

// Every segment the loader maps lies within the file. One that ends past
// it is mapped all the same, and the first touch of its missing pages kills
// the process with SIGBUS.
bool segmentsWithinFile(const FileReader& in, const ElfW(Ehdr) & header) {
  if (header.e_phnum == 0) return true;
  if (header.e_phentsize != sizeof(ElfW(Phdr))) return false;
  const std::uint64_t bytes = std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
  if (bytes > kMaxProgramHeaderBytes) return false;
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!in.readAt(header.e_phoff, segments.data(), bytes)) return false;
  for (const ElfW(Phdr) & segment : segments) {
    if (segment.p_type != PT_LOAD) continue;
    if (segment.p_offset > in.fileSize() || segment.p_filesz > in.fileSize() - segment.p_offset) {
      return false;
    }
  }
  return true;
}

// DT_SONAME through the section headers: the SHT_DYNAMIC section and the
// string table it links to. "" when there is none or the file is cut short.
std::string readSoname(const FileReader& in, const ElfW(Ehdr) & header) {
  if (header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0) return std::string();
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!in.readAt(header.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr)))) {
    return std::string();
  }
  for (const ElfW(Shdr) & section : sections) {
    // sh_link indexes the table read above: e_shnum itself is one past it.
    if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) continue;
    // A real dynamic section has some dozens of entries; a size past the
    // bound comes from a damaged or hostile file and is not allocated.
    if (section.sh_size > kMaxDynamicBytes) return std::string();
    // at(): should the bound above ever be off, an index past the table
    // throws (and the tests see it) rather than reading past it unseen.
    const ElfW(Shdr)& strings = sections.at(section.sh_link);
    std::vector<ElfW(Dyn)> entries(section.sh_size / sizeof(ElfW(Dyn)));
    if (!in.readAt(section.sh_offset, entries.data(), entries.size() * sizeof(ElfW(Dyn)))) {
      return std::string();
    }
    for (const ElfW(Dyn) & entry : entries) {
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_SONAME || entry.d_un.d_val >= strings.sh_size) continue;
      // Names are short; read a bounded piece, within the file, and stop at
      // its NUL.
      std::uint64_t left = strings.sh_size - entry.d_un.d_val;
      if (strings.sh_offset < in.fileSize() && left > in.fileSize() - strings.sh_offset) {
        left = in.fileSize() - strings.sh_offset;
      }
      std::vector<char> name(left < 4096 ? static_cast<std::size_t>(left) : 4096);
      if (!in.readAt(strings.sh_offset + entry.d_un.d_val, name.data(), name.size())) {
        return std::string();
      }
      return std::string(name.data(), strnlen(name.data(), name.size()));
    }
  }
  return std::string();
}

// What a file that is not a regular one is, for the messages.
const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

}  // namespace

ElfFacts inspectElf(const std::string& path) {
  ElfFacts facts;
  // Non-blocking, so that a FIFO does not wait here for a writer; nothing
  // but a regular file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    if (fd >= 0) close(fd);
    facts.fit = ElfFit::PassedOver;
    facts.problem = "cannot be read";
    return facts;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    facts.problem = kindOf(info.st_mode);
    if (S_ISFIFO(info.st_mode)) {
      // The loader opens it blocking, and waits there for a writer.
      facts.problem += ", on which the loader would wait for ever";
      facts.harmful = true;
    }
    return facts;
  }
  const FileReader in(fd, static_cast<std::uint64_t>(info.st_size));
  unsigned char ident[EI_NIDENT] = {};
  if (!in.readAt(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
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
  if (!in.readAt(0, &header, sizeof header)) {
    facts.problem = "a truncated ELF file";
  } else if (ident[EI_DATA] != own.e_ident[EI_DATA]) {
    facts.problem = "ELF of the other byte order";
  } else if (header.e_machine != own.e_machine) {
    facts.fit = ElfFit::PassedOver;
    facts.problem = "ELF for another machine (e_machine " + std::to_string(header.e_machine) + ")";
  } else if (header.e_type != ET_DYN) {
    facts.problem = "an ELF file but not a shared object";
  } else if (!segmentsWithinFile(in, header)) {
    facts.problem = "a truncated ELF file (a segment ends past the end of the file)";
    facts.harmful = true;
  } else {
    facts.fit = ElfFit::Loadable;
    facts.soname = readSoname(in, header);
  }
  return facts;
}

}  // namespace ktcap
