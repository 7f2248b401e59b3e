// code_names.h - the names of the plug-in's return codes, for hosts that
// print them: kt-capture's messages and the checks of the test hosts.
#ifndef KT_HOSTSUPPORT_CODE_NAMES_H
#define KT_HOSTSUPPORT_CODE_NAMES_H

#include <cstdint>
#include <string>

namespace kthost {

// "CAP_ERR_LOAD_LIBRARY" for a return code of the host header; "unknown
// code" for any other value.
const char* codeName(std::int32_t code);

// "CAP_ERR_LOAD_LIBRARY (-1)": the name and the value.
std::string describeCode(std::int32_t code);

}  // namespace kthost

#endif  // KT_HOSTSUPPORT_CODE_NAMES_H
