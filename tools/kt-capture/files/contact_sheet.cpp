#include "files/contact_sheet.h"

#include <algorithm>
#include <utility>

#include "files/font5x7.h"

namespace ktcap {

namespace {

constexpr int kWidthBudget = 4000;  // pixels a line of tiles may take
constexpr int kBlockBudget = 2000;  // pixels a sensor's tiles may take downwards
constexpr int kMargin = 16;
constexpr int kTileGap = 12;
constexpr int kRowGap = 20;
constexpr int kLabelScale = 2;
constexpr int kLabelGap = 8;  // between a label and its tiles
constexpr int kCaptionScale = 1;
constexpr int kCaptionGap = 4;  // between a tile and its caption

constexpr unsigned char kPaper = 255;
constexpr unsigned char kInk = 0;
constexpr unsigned char kFrame = 150;
constexpr unsigned char kCaptionInk = 90;

void fillRect(ktimg::GrayImage* image, int x, int y, int w, int h, unsigned char value) {
  for (int py = std::max(0, y); py < std::min(image->height, y + h); ++py) {
    for (int px = std::max(0, x); px < std::min(image->width, x + w); ++px) {
      image->pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(image->width) +
                    static_cast<std::size_t>(px)] = value;
    }
  }
}

void blit(ktimg::GrayImage* page, const ktimg::GrayImage& tile, int x, int y) {
  for (int ty = 0; ty < tile.height; ++ty) {
    const int py = y + ty;
    if (py < 0 || py >= page->height) continue;
    for (int tx = 0; tx < tile.width; ++tx) {
      const int px = x + tx;
      if (px < 0 || px >= page->width) continue;
      page->pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(page->width) +
                   static_cast<std::size_t>(px)] =
          tile.pixels[static_cast<std::size_t>(ty) * static_cast<std::size_t>(tile.width) +
                      static_cast<std::size_t>(tx)];
    }
  }
}

// Tiles per line for cells this wide.
int columnsFor(int cellWidth) {
  return std::max(1, (kWidthBudget + kTileGap) / (cellWidth + kTileGap));
}

}  // namespace

int thumbnailFactor(int width, int height, int count) {
  if (width <= 0 || height <= 0 || count <= 0) return 1;
  const int lineHeight = kCaptionGap + kGlyphHeight * kCaptionScale + kTileGap;
  for (int factor = 1;; ++factor) {
    const int w = std::max(1, width / factor);
    const int h = std::max(1, height / factor);
    const int columns = std::min(count, columnsFor(w));
    const long lines = (count + columns - 1) / columns;
    const bool fits = w <= kWidthBudget && lines * (h + lineHeight) <= kBlockBudget;
    if (fits || (w == 1 && h == 1)) return factor;
  }
}

ktimg::GrayImage shrinkImage(const ktimg::GrayImage& image, int factor) {
  if (factor <= 1) return image;
  ktimg::GrayImage out;
  out.width = std::max(1, image.width / factor);
  out.height = std::max(1, image.height / factor);
  out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
  for (int oy = 0; oy < out.height; ++oy) {
    for (int ox = 0; ox < out.width; ++ox) {
      unsigned sum = 0;
      unsigned n = 0;
      for (int y = oy * factor; y < std::min(image.height, (oy + 1) * factor); ++y) {
        for (int x = ox * factor; x < std::min(image.width, (ox + 1) * factor); ++x) {
          sum += image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                              static_cast<std::size_t>(x)];
          ++n;
        }
      }
      out.pixels[static_cast<std::size_t>(oy) * static_cast<std::size_t>(out.width) +
                 static_cast<std::size_t>(ox)] =
          static_cast<unsigned char>(n == 0 ? kPaper : sum / n);
    }
  }
  return out;
}

bool halveTiles(std::vector<SheetTile>* tiles) {
  bool shrunk = false;
  for (SheetTile& tile : *tiles) {
    if (tile.image.width == 1 && tile.image.height == 1) continue;
    tile.image = shrinkImage(tile.image, 2);
    shrunk = true;
  }
  return shrunk;
}

std::size_t tilePixels(const std::vector<SheetTile>& tiles) {
  std::size_t pixels = 0;
  for (const SheetTile& tile : tiles) pixels += tile.image.pixels.size();
  return pixels;
}

void SheetTiles::add(SheetTile tile, std::vector<SheetTile>* into,
                     const std::vector<std::vector<SheetTile>*>& lists) {
  for (int i = 0; i < halvings; ++i) tile.image = shrinkImage(tile.image, 2);
  kept += tile.image.pixels.size();
  into->push_back(std::move(tile));
  while (kept > kSheetTilePixels) {
    bool shrunk = false;
    kept = 0;
    for (std::vector<SheetTile>* list : lists) {
      shrunk = halveTiles(list) || shrunk;
      kept += tilePixels(*list);
    }
    if (!shrunk) break;
    ++halvings;
  }
}

namespace {

// One line of a row's tiles, laid out by each tile's own size.
struct SheetLine {
  std::size_t first = 0;  // index of its first tile
  std::size_t count = 0;
  int width = 0;       // cells and the gaps between them
  int tileHeight = 0;  // the tallest tile
};

// A tile's cell: as wide as the tile or its caption, whichever is wider.
int cellWidth(const SheetTile& tile) {
  return std::max({1, tile.image.width, textWidth(tile.caption, kCaptionScale)});
}

// The row's tiles in lines of at most kWidthBudget pixels (a tile wider than
// that has a line of its own).
std::vector<SheetLine> linesOf(const SheetRow& row) {
  std::vector<SheetLine> lines;
  for (std::size_t i = 0; i < row.tiles.size(); ++i) {
    const int w = cellWidth(row.tiles[i]);
    if (lines.empty() || lines.back().width + kTileGap + w > kWidthBudget) {
      lines.push_back(SheetLine{i, 0, -kTileGap, 0});
    }
    SheetLine& line = lines.back();
    ++line.count;
    line.width += kTileGap + w;
    line.tileHeight = std::max(line.tileHeight, row.tiles[i].image.height);
  }
  return lines;
}

constexpr const char* kNoImage = "no image";

}  // namespace

ktimg::GrayImage composeContactSheet(std::vector<SheetRow> rows) {
  const int labelH = kGlyphHeight * kLabelScale;
  const int captionH = kCaptionGap + kGlyphHeight * kCaptionScale;
  std::vector<std::vector<SheetLine>> layout;
  int contentW = 1;
  int contentH = 0;
  for (;;) {
    layout.clear();
    contentW = 1;
    contentH = 0;
    for (const SheetRow& row : rows) {
      layout.push_back(linesOf(row));
      contentW = std::max(contentW, textWidth(row.label, kLabelScale));
      // A sensor without images: its label and one caption line that says so.
      int blockH = labelH + kLabelGap + (row.tiles.empty() ? kGlyphHeight * kCaptionScale : 0);
      if (row.tiles.empty()) contentW = std::max(contentW, textWidth(kNoImage, kCaptionScale));
      for (const SheetLine& line : layout.back()) {
        contentW = std::max(contentW, line.width);
        blockH += line.tileHeight + captionH + kTileGap;
      }
      if (!row.tiles.empty()) blockH -= kTileGap;
      contentH += blockH + kRowGap;
    }
    contentH = rows.empty() ? captionH : contentH - kRowGap;
    const std::size_t pagePixels = static_cast<std::size_t>(2 * kMargin + contentW) *
                                   static_cast<std::size_t>(2 * kMargin + contentH);
    if (pagePixels <= kSheetPagePixels) break;
    bool shrunk = false;
    for (SheetRow& row : rows) shrunk = halveTiles(&row.tiles) || shrunk;
    if (!shrunk) break;
  }

  ktimg::GrayImage page;
  page.width = 2 * kMargin + contentW;
  page.height = 2 * kMargin + contentH;
  page.pixels.assign(static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height),
                     kPaper);

  int y = kMargin;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const SheetRow& row = rows[r];
    drawText(&page, kMargin, y, row.label, kLabelScale, kInk);
    y += labelH + kLabelGap;
    if (row.tiles.empty()) {
      drawText(&page, kMargin, y, kNoImage, kCaptionScale, kCaptionInk);
      y += kGlyphHeight * kCaptionScale + kRowGap;
      continue;
    }
    for (const SheetLine& line : layout[r]) {
      int x = kMargin;
      for (std::size_t i = line.first; i < line.first + line.count; ++i) {
        const SheetTile& tile = row.tiles[i];
        const int w = cellWidth(tile);
        const int tx = x + (w - tile.image.width) / 2;
        const int ty = y + (line.tileHeight - tile.image.height) / 2;
        fillRect(&page, tx - 1, ty - 1, tile.image.width + 2, tile.image.height + 2, kFrame);
        blit(&page, tile.image, tx, ty);
        const int captionX = x + (w - textWidth(tile.caption, kCaptionScale)) / 2;
        drawText(&page, captionX, y + line.tileHeight + kCaptionGap, tile.caption, kCaptionScale,
                 kCaptionInk);
        x += w + kTileGap;
      }
      y += line.tileHeight + captionH + kTileGap;
    }
    y += kRowGap - kTileGap;
  }
  return page;
}

}  // namespace ktcap
