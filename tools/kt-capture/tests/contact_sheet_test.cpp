// contact_sheet_test.cpp - the contact sheet lays tiles out by their own
// sizes: a sensor's small prints beside another's large one stay small, a
// sensor without images takes one line, and every tile is drawn whole; the
// tiles kept and the page stay within their bounds however many come.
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

// Many sensors' many images: the tiles kept never pass their bound (all
// halved alike when one more would), a run well within it keeps its tiles
// as they came, and the page made of them stays within its own.
TEST(ContactSheet, TilesAndPageStayWithinTheirBounds) {
  const struct {
    const char* name;
    int sensors;
    int images;
    int width, height;  // each tile as it comes
    bool halved;
  } cases[] = {
      {"two sensors, three images", 2, 3, 300, 400, false},
      {"64 sensors, 40 images", 64, 40, 150, 200, true},
      {"two huge tiles", 2, 1, 4000, 2000, false},
      {"24 sensors of large tiles", 24, 1, 2000, 2000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<SheetTile>> lists(static_cast<std::size_t>(c.sensors));
    std::vector<std::vector<SheetTile>*> pointers;
    for (auto& list : lists) pointers.push_back(&list);
    ktcap::SheetTiles kept;
    std::size_t most = 0;
    for (int image = 0; image < c.images; ++image) {
      for (auto& list : lists) {
        kept.add(tile(c.width, c.height, 40), &list, pointers);
        most = std::max(most, kept.pixels());
      }
    }
    EXPECT_LE(most, ktcap::kSheetTilePixels);
    std::size_t pixels = 0;
    for (const auto& list : lists) {
      ASSERT_EQ(list.size(), static_cast<std::size_t>(c.images));
      for (const SheetTile& t : list) {
        // Every tile the same size: none is left larger than the others.
        EXPECT_EQ(t.image.width, lists[0][0].image.width);
        EXPECT_EQ(t.image.height, lists[0][0].image.height);
        ASSERT_EQ(t.image.pixels.size(), static_cast<std::size_t>(t.image.width) * t.image.height);
      }
      pixels += ktcap::tilePixels(list);
    }
    EXPECT_EQ(pixels, kept.pixels());
    EXPECT_EQ(lists[0][0].image.width < c.width, c.halved) << lists[0][0].image.width;

    std::vector<SheetRow> rows;
    for (auto& list : lists) rows.push_back(SheetRow{"Supr000001  scanner X", std::move(list)});
    const ktimg::GrayImage page = ktcap::composeContactSheet(std::move(rows));
    ASSERT_TRUE(page.wellFormed());
    EXPECT_LE(page.pixels.size(), ktcap::kSheetPagePixels);
    EXPECT_GT(pixelsOf(page, 40), 0);  // the tiles are on it
  }

  // Tiles the keeper never saw (many large ones at once): the page halves
  // them until it fits.
  std::vector<SheetRow> rows(
      12, SheetRow{"Supr000001", std::vector<SheetTile>(4, tile(1000, 1000, 40))});
  const ktimg::GrayImage page = ktcap::composeContactSheet(std::move(rows));
  EXPECT_LE(page.pixels.size(), ktcap::kSheetPagePixels);
  EXPECT_GT(pixelsOf(page, 40), 0);
}

}  // namespace
