// sensor_table.h - what kt-capture knows of each sensor during a run, kept
// by the main thread.
#ifndef KT_TOOLS_SENSOR_TABLE_H
#define KT_TOOLS_SENSOR_TABLE_H

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "files/contact_sheet.h"

namespace ktcap {

struct SensorState {
  std::string scannerId;
  int images = 0;         // written
  int queued = 0;         // handed to the writer; images <= queued
  bool finished = false;  // its capture was stopped once it had its images queued
  bool capturing = false;
  bool plugged = false;
  bool fingerPlaced = false;               // by a key (--interactive)
  int retakes = 0;                         // of its next image (--min-quality)
  int retaken = 0;                         // placements not written for their quality
  std::vector<std::pair<int, int>> sizes;  // distinct, in the order seen
  std::vector<std::pair<int, int>> dpis;   // likewise
  std::vector<SheetTile> tiles;            // for the contact sheet

  // Notes the size and resolution of an image written.
  void noteImage(int width, int height, int xDpi, int yDpi) {
    addDistinct(&sizes, std::make_pair(width, height));
    addDistinct(&dpis, std::make_pair(xDpi, yDpi));
  }

 private:
  static void addDistinct(std::vector<std::pair<int, int>>* list, std::pair<int, int> value) {
    if (std::find(list->begin(), list->end(), value) == list->end()) list->push_back(value);
  }
};

// By sensor ID.
using SensorTable = std::map<std::string, SensorState>;

}  // namespace ktcap

#endif  // KT_TOOLS_SENSOR_TABLE_H
