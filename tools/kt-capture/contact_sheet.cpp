#include "contact_sheet.h"

#include <algorithm>

#include "font5x7.h"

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

void fillRect(GrayImage* image, int x, int y, int w, int h, unsigned char value) {
  for (int py = std::max(0, y); py < std::min(image->height, y + h); ++py) {
    for (int px = std::max(0, x); px < std::min(image->width, x + w); ++px) {
      image->pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(image->width) +
                    static_cast<std::size_t>(px)] = value;
    }
  }
}

void blit(GrayImage* page, const GrayImage& tile, int x, int y) {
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

GrayImage shrinkImage(const GrayImage& image, int factor) {
  if (factor <= 1) return image;
  GrayImage out;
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

GrayImage composeContactSheet(const std::vector<SheetRow>& rows) {
  int cellW = 1;
  int cellH = 1;
  int mostTiles = 1;
  int labelW = 0;
  for (const SheetRow& row : rows) {
    mostTiles = std::max(mostTiles, static_cast<int>(row.tiles.size()));
    labelW = std::max(labelW, textWidth(row.label, kLabelScale));
    for (const SheetTile& tile : row.tiles) {
      cellW = std::max({cellW, tile.image.width, textWidth(tile.caption, kCaptionScale)});
      cellH = std::max(cellH, tile.image.height);
    }
  }
  const int columns = std::min(mostTiles, columnsFor(cellW));
  const int labelH = kGlyphHeight * kLabelScale;
  const int lineH = cellH + kCaptionGap + kGlyphHeight * kCaptionScale;
  auto linesOf = [columns](const SheetRow& row) {
    return std::max(1, (static_cast<int>(row.tiles.size()) + columns - 1) / columns);
  };
  auto blockHeight = [&](const SheetRow& row) {
    const int lines = linesOf(row);
    return labelH + kLabelGap + lines * lineH + (lines - 1) * kTileGap;
  };

  GrayImage page;
  page.width = 2 * kMargin + std::max(columns * cellW + (columns - 1) * kTileGap, labelW);
  page.height = 2 * kMargin;
  for (const SheetRow& row : rows) page.height += blockHeight(row) + kRowGap;
  page.height -= rows.empty() ? 0 : kRowGap;
  if (rows.empty()) page.height += lineH;
  page.pixels.assign(static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height),
                     kPaper);

  int y = kMargin;
  for (const SheetRow& row : rows) {
    drawText(&page, kMargin, y, row.label, kLabelScale, kInk);
    const int tilesTop = y + labelH + kLabelGap;
    for (std::size_t i = 0; i < row.tiles.size(); ++i) {
      const SheetTile& tile = row.tiles[i];
      const int column = static_cast<int>(i) % columns;
      const int line = static_cast<int>(i) / columns;
      const int cellX = kMargin + column * (cellW + kTileGap);
      const int cellY = tilesTop + line * (lineH + kTileGap);
      const int tx = cellX + (cellW - tile.image.width) / 2;
      const int ty = cellY + (cellH - tile.image.height) / 2;
      fillRect(&page, tx - 1, ty - 1, tile.image.width + 2, tile.image.height + 2, kFrame);
      blit(&page, tile.image, tx, ty);
      const int captionX = cellX + (cellW - textWidth(tile.caption, kCaptionScale)) / 2;
      drawText(&page, captionX, cellY + cellH + kCaptionGap, tile.caption, kCaptionScale,
               kCaptionInk);
    }
    y += blockHeight(row) + kRowGap;
  }
  return page;
}

}  // namespace ktcap
