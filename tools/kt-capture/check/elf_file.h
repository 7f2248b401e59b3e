// elf_file.h - what kt-capture --check reads from a shared object's file
// without loading it: what glibc's loader would do with it when it meets it
// in a search, and its soname.
#ifndef KT_TOOLS_ELF_FILE_H
#define KT_TOOLS_ELF_FILE_H

#include <string>

namespace ktcap {

// What the loader does with a file of the name it looks for.
enum class ElfFit {
  Loadable,    // an ELF shared object of this process's class and machine
  PassedOver,  // unreadable, or of the other class or another machine: it searches on
  Stops,       // anything else (not ELF, cut short, the other byte order, not a
               // shared object): the dlopen fails there, with that error
};

struct ElfFacts {
  ElfFit fit = ElfFit::Stops;
  std::string problem;  // why it is not Loadable ("not an ELF file", ...)
  std::string soname;   // DT_SONAME of a Loadable file, or "" when it has none
  // Loading it would not fail but hang (a FIFO) or kill the process with
  // SIGBUS (a segment past the end of the file): it must not be loaded.
  bool harmful = false;
};

// Reads the file's ELF header, its program headers and, when it is
// loadable, its dynamic section, each through bounded reads of a regular
// file; anything else is not read at all.
ElfFacts inspectElf(const std::string& path);

}  // namespace ktcap

#endif  // KT_TOOLS_ELF_FILE_H
