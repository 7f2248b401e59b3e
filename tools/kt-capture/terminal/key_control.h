// key_control.h - the keys of kt-capture --interactive: they choose a
// scanner, place and lift its simulated finger, and list the sensors. They
// run on the main thread, between events.
#ifndef KT_TOOLS_KEY_CONTROL_H
#define KT_TOOLS_KEY_CONTROL_H

#include <string>
#include <vector>

#include "session/clock.h"
#include "session/plugin_host.h"
#include "session/sensor_table.h"
#include "terminal/console.h"
#include "terminal/keys.h"
#include "terminal/terminal.h"

namespace ktcap {

// Scanners that a key chooses: 1 to 9.
constexpr int kKeyedScanners = 9;

// Main thread only. Reads the session's sensor table and sets the finger
// marks in it.
class KeyControl {
 public:
  // `count`: images per sensor, 0 for no limit; `start`: the run's start.
  KeyControl(Console& console, SensorTable& sensors, int count, Clock::time_point start);
  KeyControl(const KeyControl&) = delete;
  KeyControl& operator=(const KeyControl&) = delete;

  // The functions the finger keys call.
  void setSimulator(const SimulatorControl& control) { simulator = control; }
  // Before the first key: the terminal in key-at-a-time mode when stdin is
  // one, and the line of keys. A terminal that refuses is reported; returns
  // false then.
  bool begin();
  // The terminal's own mode back.
  void end() { terminal.restore(); }

  // A sensor seen for the first time: it gets the next number, and the
  // first one is chosen.
  void onArrival(const std::string& sensorId, double time);
  // Reads what stdin has and acts on its keys. Call when it can be read.
  void readInput();
  // Whether stdin is still read (it has not ended).
  bool inputOpen() const { return open; }
  // Whether a key (or the end of the input) asked to quit.
  bool quitAsked() const { return quit; }

  // "  >1 Supr000001 2 finger   2 Supr000002 0   ? for keys": the chosen
  // scanner marked, images so far, where a finger is placed.
  std::string progressText(double secondsLeft) const;

 private:
  double now() const { return secondsBetween(start, Clock::now()); }
  void onKey(char key);
  void selectScanner(int number, double time);
  void toggleFinger();
  void listSensors();

  Console& console;
  SensorTable& sensors;
  const int count;
  const Clock::time_point start;
  SimulatorControl simulator;
  KeyTerminal terminal;
  KeyDecoder decoder;
  bool open = false;
  bool quit = false;
  std::vector<std::string> arrivals;  // sensor IDs in the order they first arrived
  int selected = -1;                  // index into arrivals
};

}  // namespace ktcap

#endif  // KT_TOOLS_KEY_CONTROL_H
