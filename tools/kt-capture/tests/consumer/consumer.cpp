// Loads the installed plug-in the way a host does and reads its prefix.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "ktcapture/KtCaptureBase.h"

int main() {
  if (std::strcmp(PLUGIN_FILE, PLUGIN_VARIABLE) != 0) {
    std::fprintf(stderr, "target %s and variable %s differ\n", PLUGIN_FILE, PLUGIN_VARIABLE);
    return 1;
  }
  void* library = dlopen(PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto getCapPlugins = reinterpret_cast<KtGetCapPluginsFn>(dlsym(library, "getCapPlugins"));
  KtCaptureBase** list = getCapPlugins != nullptr ? getCapPlugins() : nullptr;
  if (list == nullptr || list[0] == nullptr) {
    std::fprintf(stderr, "no plug-in in %s\n", PLUGIN_FILE);
    return 1;
  }
  std::printf("plug-in prefix %s\n", list[0]->getPluginPrefix());
  delete list[0];
  dlclose(library);
  return 0;
}
