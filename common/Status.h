// Status.h - what an operation of the tools or the SDK stand-ins tells its
// caller: success, or failure with one line that says why. Modelled on
// LevelDB's Status: cheap to return, and the compiler warns when a caller
// drops one.
#ifndef KT_COMMON_STATUS_H
#define KT_COMMON_STATUS_H

#include <string>
#include <utility>

namespace ktcap {

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;

  static Status success() { return Status(); }
  // Failure; `message` says what failed, for a person (it should not be
  // empty: an empty message is still a failure).
  static Status error(std::string message) { return Status(std::move(message), true); }

  bool ok() const { return !failed; }
  // The failure's message; empty on success.
  const std::string& message() const { return text; }

 private:
  Status(std::string message, bool isFailure) : text(std::move(message)), failed(isFailure) {}

  std::string text;
  bool failed = false;
};

}  // namespace ktcap

// Evaluates `expression` (a Status) and, when it is an error, returns it
// from the calling function, which must return a Status too.
#define KT_RETURN_IF_ERROR(expression)                   \
  do {                                                   \
    ::ktcap::Status ktReturnedStatus = (expression);     \
    if (!ktReturnedStatus.ok()) return ktReturnedStatus; \
  } while (false)

#endif  // KT_COMMON_STATUS_H
