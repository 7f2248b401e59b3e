#include "scanner/PDLL.h"

#include <cstring>

namespace kt {

PDLL::PDLL()
    : libraryHandle(nullptr), libraryName(nullptr), loadCount(0), stamp(env()->tickCount()) {}

PDLL::~PDLL() {
  loadCount = 0;
  if (libraryHandle != nullptr) {
    env()->closeLibrary(libraryHandle);
    libraryHandle = nullptr;
  }
  releaseBytes(libraryName);
  libraryName = nullptr;
}

bool PDLL::setLibraryName(const char* name) {
  if (libraryHandle != nullptr) return true;  // open: the old name stays
  releaseBytes(libraryName);
  libraryName = nullptr;
  const std::size_t length = std::strlen(name);
  char* copy = static_cast<char*>(allocateBytes(length + 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, name, length + 1);
  libraryName = copy;
  return true;
}

bool PDLL::load() {
  ++loadCount;
  if (loadCount == 1 && libraryName != nullptr) {
    libraryHandle = env()->openLibrary(libraryName);
    return libraryHandle != nullptr;
  }
  return false;
}

void PDLL::unload() {
  if (loadCount == 0) return;
  --loadCount;
  if (loadCount >= 1) return;
  if (libraryHandle != nullptr) {
    env()->closeLibrary(libraryHandle);
    libraryHandle = nullptr;
  }
  releaseBytes(libraryName);
  libraryName = nullptr;
}

}  // namespace kt
