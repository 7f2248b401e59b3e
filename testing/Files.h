// Files.h - whole-file reads and writes and folder listings for tests.
#ifndef KT_TESTING_FILES_H
#define KT_TESTING_FILES_H

#include <string>
#include <vector>

namespace kt {
namespace test {

// The file's bytes; "" when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file's content with `bytes`; false when that failed.
bool writeFile(const std::string& path, const std::string& bytes);
// The names in a folder, sorted, without "." and ".."; empty when the
// folder cannot be read.
std::vector<std::string> listDir(const std::string& path);

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_FILES_H
