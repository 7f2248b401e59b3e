// library_function.h - a function of a library opened with dlopen, found by
// its name, for the Linux setup check's units (device events, the SDK's
// entry points).
#ifndef KT_TOOLS_LIBRARY_FUNCTION_H
#define KT_TOOLS_LIBRARY_FUNCTION_H

#include <dlfcn.h>

#include <cstring>

namespace ktcap {

// The library's function NAME as a Function pointer; nullptr when the library
// has none.
template <typename Function>
Function symbolAs(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof symbol, "function and object pointers differ");
  std::memcpy(&function, &symbol, sizeof symbol);
  return function;
}

}  // namespace ktcap

#endif  // KT_TOOLS_LIBRARY_FUNCTION_H
