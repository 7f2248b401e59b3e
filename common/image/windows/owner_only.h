// owner_only.h - security attributes that grant a new file or folder to
// the user running the program alone (its access list holds one entry, for
// that user, and inherits nothing from the folder above): what 0600 and
// 0700 are on POSIX. Windows only.
#ifndef KT_COMMON_IMAGE_WINDOWS_OWNER_ONLY_H
#define KT_COMMON_IMAGE_WINDOWS_OWNER_ONLY_H

#include <windows.h>

#include <vector>

namespace ktimg {

class OwnerOnly {
 public:
  // `folder`: the entry is inherited by what is made in it.
  explicit OwnerOnly(bool folder);
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  // For CreateFileW or CreateDirectoryW; nullptr when the user's identity
  // could not be read (GetLastError() says why).
  SECURITY_ATTRIBUTES* attributes() { return ready ? &security : nullptr; }

 private:
  std::vector<unsigned char> user;  // TOKEN_USER
  std::vector<unsigned char> acl;
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES security;
  bool ready = false;
};

}  // namespace ktimg

#endif  // KT_COMMON_IMAGE_WINDOWS_OWNER_ONLY_H
