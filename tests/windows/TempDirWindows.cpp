// TempDirWindows.cpp - testing/TempDir.h for the Windows build: a new folder
// under the system's temporary folder, named from the prefix, the process
// and a counter; removed with everything in it.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "testing/TempDir.h"

namespace kt {
namespace test {

TempDir::TempDir(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / (prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(counter.fetch_add(1)) + "-" + std::to_string(GetTickCount()));
    if (std::filesystem::create_directory(candidate, error)) {
      folder = candidate.generic_string();
      return;
    }
  }
}

TempDir::~TempDir() {
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace test
}  // namespace kt
