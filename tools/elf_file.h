// elf_file.h - what kt-capture --check reads from a shared object's file
// without loading it: whether this process's loader would take it (ELF of
// this process's class, byte order and machine) and its soname.
#ifndef KT_TOOLS_ELF_FILE_H
#define KT_TOOLS_ELF_FILE_H

#include <string>

namespace ktcap {

struct ElfFacts {
  bool fits = false;    // a shared object this process can load
  std::string problem;  // why not, when !fits ("not an ELF file", ...)
  std::string soname;   // DT_SONAME, or "" when it has none
};

// Reads the file's ELF header and, when it fits, its dynamic section.
ElfFacts inspectElf(const std::string& path);

}  // namespace ktcap

#endif  // KT_TOOLS_ELF_FILE_H
