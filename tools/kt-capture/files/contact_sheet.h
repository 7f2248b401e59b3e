// contact_sheet.h - every capture of a run on one page, one labelled row of
// tiles per sensor (wrapped onto more lines when a sensor has many).
#ifndef KT_TOOLS_CONTACT_SHEET_H
#define KT_TOOLS_CONTACT_SHEET_H

#include <cstddef>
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

// The most pixels a run's tiles take in all while they are kept, and the
// most of the page made of them: with the PNG being written, the sheet
// costs a run at most about 100 MB of memory, whatever the number of
// sensors and images (tiles are halved until they fit; see SheetTiles and
// composeContactSheet).
constexpr std::size_t kSheetTilePixels = std::size_t{16} << 20;
constexpr std::size_t kSheetPagePixels = std::size_t{40} << 20;

// Every tile halved in both directions (none below 1x1); false when none
// could shrink any more.
bool halveTiles(std::vector<SheetTile>* tiles);

// The pixels of these tiles' images.
std::size_t tilePixels(const std::vector<SheetTile>& tiles);

// The tiles of a run, kept within kSheetTilePixels in all as they come:
// when one more would go over, every tile kept so far is halved, and every
// later one is too, until they fit. The tiles stay in the caller's lists
// (one a sensor); `lists` names them all, the new tile's included.
class SheetTiles {
 public:
  // Adds `tile` to `*into` (one of `lists`).
  void add(SheetTile tile, std::vector<SheetTile>* into,
           const std::vector<std::vector<SheetTile>*>& lists);
  std::size_t pixels() const { return kept; }

 private:
  int halvings = 0;      // every tile so far has been halved this many times
  std::size_t kept = 0;  // the pixels of every tile kept
};

// Lays the rows out top to bottom on a white page: each row's label in the
// built-in font, then its tiles left to right, each with a thin frame and
// its caption, in lines of at most about 4000 pixels. Every tile takes the
// room of its own size (its caption's width when that is wider), and a line
// is as tall as its tallest tile, so small prints beside large ones stay
// close together. A row without tiles is its label and "no image". A page
// that would be over kSheetPagePixels has its tiles halved until it is not.
ktimg::GrayImage composeContactSheet(std::vector<SheetRow> rows);

}  // namespace ktcap

#endif  // KT_TOOLS_CONTACT_SHEET_H
