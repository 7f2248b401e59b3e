// contact_sheet_test.cpp - the contact sheet lays tiles out by their own
// sizes: a sensor's small prints beside another's large one stay small, a
// sensor without images takes one line, and every tile is drawn whole.
#include "files/contact_sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ktcap::SheetRow;
using ktcap::SheetTile;

SheetTile tile(int width, int height, unsigned char value) {
  SheetTile t;
  t.image.width = width;
  t.image.height = height;
  t.image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value);
  t.caption = "001";
  return t;
}

long pixelsOf(const ktimg::GrayImage& page, unsigned char value) {
  return static_cast<long>(std::count(page.pixels.begin(), page.pixels.end(), value));
}

// Room for labels, captions, margins and gaps around the tiles themselves.
constexpr int kSlack = 160;

TEST(ContactSheet, CellsFollowEachImagesOwnSize) {
  const struct {
    const char* name;
    std::vector<std::vector<SheetTile>> rows;
    int tilesWidth;   // the widest line of tiles, gaps included
    int tilesHeight;  // every line of tiles, one above the other
  } cases[] = {
      // Eight small prints and one large one: one line each.
      {"small beside large",
       {std::vector<SheetTile>(8, tile(150, 200, 11)), {tile(1450, 1450, 12)}},
       1450,
       200 + 1450},
      // A sensor without images adds its label and a caption line, no more.
      {"one row empty", {{tile(300, 400, 11), tile(300, 400, 12)}, {}}, 612, 400},
      // Too many for one line: they wrap at about 4000 pixels.
      {"wrapped", {std::vector<SheetTile>(20, tile(300, 400, 13))}, 12 * 312 - 12, 2 * 400},
      {"no rows", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SheetRow> rows;
    for (const auto& tiles : c.rows) rows.push_back(SheetRow{"Supr000001  scanner X", tiles});
    const ktimg::GrayImage page = ktcap::composeContactSheet(rows);
    ASSERT_TRUE(page.wellFormed());
    EXPECT_GE(page.width, c.tilesWidth);
    EXPECT_LE(page.width, std::max(c.tilesWidth, 400) + kSlack);
    EXPECT_GE(page.height, c.tilesHeight);
    EXPECT_LE(page.height,
              c.tilesHeight + kSlack * static_cast<int>(std::max<std::size_t>(1, c.rows.size())));
    // Every tile whole on the page: its gray value at least as often as it
    // has pixels.
    for (const auto& tiles : c.rows) {
      for (const SheetTile& t : tiles) {
        const unsigned char value = t.image.pixels[0];
        long expected = 0;
        for (const auto& others : c.rows) {
          for (const SheetTile& o : others) {
            if (o.image.pixels[0] == value) expected += o.image.width * o.image.height;
          }
        }
        EXPECT_EQ(pixelsOf(page, value), expected) << "value " << int(value);
      }
    }
  }
}

}  // namespace
