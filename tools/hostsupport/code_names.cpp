#include "code_names.h"

#include "ktcapture/KtCaptureBase.h"

namespace kthost {

const char* codeName(std::int32_t code) {
  switch (code) {
    case CAP_OK:
      return "CAP_OK";
    case CAP_ERR_LOAD_LIBRARY:
      return "CAP_ERR_LOAD_LIBRARY";
    case CAP_ERR_NO_SUCH_SENSOR:
      return "CAP_ERR_NO_SUCH_SENSOR";
    case CAP_ERR_NOT_SUPPORTED:
      return "CAP_ERR_NOT_SUPPORTED";
    case CAP_ERR_ALREADY_INITIALIZED:
      return "CAP_ERR_ALREADY_INITIALIZED";
    case CAP_ERR_INIT_FAILED:
      return "CAP_ERR_INIT_FAILED";
    case CAP_ERR_NOT_INITIALIZED:
      return "CAP_ERR_NOT_INITIALIZED";
    case CAP_ERR_WRONG_THREAD:
      return "CAP_ERR_WRONG_THREAD";
    case CAP_ERR_ALREADY_CAPTURING:
      return "CAP_ERR_ALREADY_CAPTURING";
    case CAP_ERR_NOT_CAPTURING:
      return "CAP_ERR_NOT_CAPTURING";
    default:
      return "unknown code";
  }
}

std::string describeCode(std::int32_t code) {
  return std::string(codeName(code)) + " (" + std::to_string(code) + ")";
}

}  // namespace kthost
