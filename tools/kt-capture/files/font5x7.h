// font5x7.h - a tiny built-in bitmap font for the contact sheet's labels.
//
// Glyphs are 5x7 pixels on a 6-pixel advance: digits, both letter cases and
// a few punctuation marks; any other character is drawn as '?'.
#ifndef KT_TOOLS_FONT5X7_H
#define KT_TOOLS_FONT5X7_H

#include <string>

#include "common/image/gray_image.h"

namespace ktcap {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;

// Width in pixels of `text` drawn at `scale` (no trailing space).
int textWidth(const std::string& text, int scale);

// Draws `text` with its top-left corner at (x, y), each font pixel a
// scale x scale square of `value`. Pixels outside the image are skipped.
void drawText(ktimg::GrayImage* image, int x, int y, const std::string& text, int scale,
              unsigned char value);

}  // namespace ktcap

#endif  // KT_TOOLS_FONT5X7_H
