// Status.h - what a call that can fail returns: ok, or an error with a
// one-line message for the user.
#ifndef KT_COMMON_STATUS_H
#define KT_COMMON_STATUS_H

#include <string>
#include <utility>

namespace kt {

class [[nodiscard]] Status {
 public:
  // Ok.
  Status() = default;
  static Status success() { return Status(); }
  static Status error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed; }
  const std::string& message() const { return text; }

 private:
  explicit Status(std::string message) : failed(true), text(std::move(message)) {}
  bool failed = false;
  std::string text;
};

}  // namespace kt

#endif  // KT_COMMON_STATUS_H
