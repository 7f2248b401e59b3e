// contact_sheet.h - every capture of a run on one page, one labelled row of
// tiles per sensor (wrapped onto more lines when a sensor has many).
#ifndef KT_TOOLS_CONTACT_SHEET_H
#define KT_TOOLS_CONTACT_SHEET_H

#include <string>
#include <vector>

#include "common/image/gray_image.h"

namespace ktcap {

struct SheetTile {
  ktimg::GrayImage image;
  std::string caption;  // drawn under the tile
};

struct SheetRow {
  std::string label;  // drawn above the row
  std::vector<SheetTile> tiles;
};

// The smallest whole number by which width x height images are shrunk so
// that `count` of them fit a sensor's block of about 4000 x 2000 pixels
// (1: not at all). Known before the images come, so that only the shrunk
// copies need to be kept.
int thumbnailFactor(int width, int height, int count);

// `image` shrunk by `factor` in both directions (each output pixel the mean
// of a factor x factor block).
ktimg::GrayImage shrinkImage(const ktimg::GrayImage& image, int factor);

// Lays the rows out top to bottom on a white page: each row's label in the
// built-in font, then its tiles left to right, each with a thin frame and
// its caption, in lines of at most about 4000 pixels. Every tile takes the
// room of its own size (its caption's width when that is wider), and a line
// is as tall as its tallest tile, so small prints beside large ones stay
// close together. A row without tiles is its label and "no image".
ktimg::GrayImage composeContactSheet(const std::vector<SheetRow>& rows);

}  // namespace ktcap

#endif  // KT_TOOLS_CONTACT_SHEET_H
