// ordered_output.h - the run's event lines in the order of the events while
// the image files are written behind them: an image's line waits until its
// file is written, and the lines of later events wait for it, so the output
// reads as if every file were written the moment its image came.
#ifndef KT_TOOLS_ORDERED_OUTPUT_H
#define KT_TOOLS_ORDERED_OUTPUT_H

#include <deque>
#include <string>
#include <vector>

#include "terminal/console.h"

namespace ktcap {

// Main thread only.
class OrderedOutput {
 public:
  explicit OrderedOutput(Console& console) : console(console) {}

  // A line (Console::say), now or once the images before it are written.
  __attribute__((format(KT_PRINTF_ARCHETYPE, 2, 3))) void say(const char* format, ...);
  // Keeps the place of the next image handed to the writer.
  void reserveImage();
  // The oldest kept place's image is written: its lines, and every line
  // after it that waits for nothing else now, are printed.
  void imageWritten(std::vector<std::string> lines);
  // The oldest kept place's image was not written: the place goes.
  void imageDropped() { imageWritten({}); }
  // Prints all that waits, without the places still kept.
  void flush();

 private:
  struct Entry {
    std::vector<std::string> lines;
    bool ready = true;  // false: a kept place
  };
  void printReady();

  Console& console;
  std::deque<Entry> waiting;
};

}  // namespace ktcap

#endif  // KT_TOOLS_ORDERED_OUTPUT_H
