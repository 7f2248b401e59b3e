// TempDir.h - a private temporary folder that is removed, with everything
// in it, when the object goes.
#ifndef KT_TESTING_TEMPDIR_H
#define KT_TESTING_TEMPDIR_H

#include <string>

namespace kt {
namespace test {

class TempDir {
 public:
  // Makes a fresh folder (mode 0700) named `prefix`-XXXXXX under $TMPDIR,
  // or under /tmp when $TMPDIR is unset or so long that a socket path in
  // the folder would not fit a sockaddr_un. ok() tells whether it worked.
  explicit TempDir(const std::string& prefix = "kt-test");
  // Removes the folder and what it holds (std::filesystem::remove_all).
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !folder.empty(); }
  const std::string& path() const { return folder; }
  // The path of `name` in the folder.
  std::string operator/(const std::string& name) const { return folder + "/" + name; }

 private:
  std::string folder;  // constant after construction; empty when none was made
};

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_TEMPDIR_H
