#include "terminal/text.h"

namespace ktcap {

std::string fileSafe(const std::string& text) {
  std::string safe;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    safe += ok ? c : '_';
  }
  if (safe.empty() || safe[0] == '.') safe.insert(0, "_");
  return safe;
}

std::string listOf(const std::vector<std::string>& paths) {
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text += i + 1 == paths.size() ? " and " : ", ";
    text += paths[i];
  }
  return text.empty() ? std::string("(the tool's folder is unknown)") : text;
}

std::string sizesText(const std::vector<std::pair<int, int>>& sizes) {
  std::string text;
  for (const auto& size : sizes) {
    if (!text.empty()) text += ", ";
    text += std::to_string(size.first) + "x" + std::to_string(size.second);
  }
  return text;
}

std::string resolutionText(int xDpi, int yDpi) {
  if (xDpi == yDpi) return std::to_string(xDpi) + " dpi";
  return std::to_string(xDpi) + "x" + std::to_string(yDpi) + " dpi";
}

std::string resolutionsText(const std::vector<std::pair<int, int>>& dpis) {
  std::string text;
  for (const auto& dpi : dpis) {
    if (!text.empty()) text += ", ";
    text += resolutionText(dpi.first, dpi.second);
  }
  return text;
}

}  // namespace ktcap
