// assets.h - the page's files (web/), built into the binary by
// embed_assets.cmake so that kt-capture serves them without reading any
// file and the page loads nothing from anywhere else.
#ifndef KT_TOOLS_LIVE_ASSETS_H
#define KT_TOOLS_LIVE_ASSETS_H

#include <cstddef>
#include <string>

namespace ktcap::live {

struct Asset {
  const char* name;  // file name in web/, e.g. "live.js"
  const char* type;  // its Content-Type
  const unsigned char* data;
  std::size_t size;
};

// The asset of that file name, or nullptr.
const Asset* findAsset(const std::string& name);

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_ASSETS_H
