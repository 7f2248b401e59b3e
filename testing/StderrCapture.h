// StderrCapture.h - collects what this process writes to file descriptor 2
// between construction and finish().
#ifndef KT_TESTING_STDERRCAPTURE_H
#define KT_TESTING_STDERRCAPTURE_H

#include <cstdio>
#include <string>

namespace kt {
namespace test {

// Used by one thread; other threads' writes to fd 2 meanwhile are caught too.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture() { finish(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Puts fd 2 back and returns what was written; later calls return the
  // same text.
  std::string finish();

 private:
  FILE* file = nullptr;  // the capture file while capturing
  int saved = -1;        // the original fd 2 while capturing
  std::string text;      // what was caught, once finished
};

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_STDERRCAPTURE_H
