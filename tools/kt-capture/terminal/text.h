// text.h - the small texts kt-capture builds: safe file names, lists,
// sizes and resolutions.
#ifndef KT_TOOLS_TEXT_H
#define KT_TOOLS_TEXT_H

#include <string>
#include <utility>
#include <vector>

namespace ktcap {

// Sensor IDs are the plug-in's, made from what the scanner reports: a file
// name keeps only letters, digits, '-', '_' and '.', never starts with '.'
// and is never empty.
std::string fileSafe(const std::string& text);

// "a", "a and b", "a, b and c"; a note for none (the places looked at for a
// library, in the tool's folder, which may be unknown).
std::string listOf(const std::vector<std::string>& paths);

// "300x400" or "300x400, 320x480".
std::string sizesText(const std::vector<std::pair<int, int>>& sizes);

// "500 dpi", or "500x600 dpi" when the two directions differ.
std::string resolutionText(int xDpi, int yDpi);

// "500 dpi, 1000 dpi".
std::string resolutionsText(const std::vector<std::pair<int, int>>& dpis);

}  // namespace ktcap

#endif  // KT_TOOLS_TEXT_H
