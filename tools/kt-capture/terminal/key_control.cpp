#include "terminal/key_control.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/tool_env.h"

namespace ktcap {

namespace {

constexpr const char* kKeyHelpLine =
    "keys: 1-9 choose a scanner, f or space place/lift the finger, l list, ? help, q quit";
constexpr const char* kKeyHelp[] = {
    "keys",
    "  1 to 9     choose the scanner, in the order the sensors arrived",
    "  f, space   place the finger on the chosen scanner, or lift it",
    "  l          list the sensors",
    "  ?, h       this help",
    "  q          quit: stop the captures, write the contact sheet and the summary",
};

}  // namespace

KeyControl::KeyControl(Console& console, SensorTable& sensors, int count, Clock::time_point start)
    : console(console),
      sensors(sensors),
      count(count),
      start(start),
      decoder(toolEnv()->isTerminal(nullptr) ? KeyDecoder::Mode::Keys : KeyDecoder::Mode::Lines) {}

bool KeyControl::begin() {
  bool entered = true;
  if (toolEnv()->isTerminal(nullptr)) {
    const Status keyMode = terminal.enter(STDIN_FILENO);
    if (!keyMode.ok()) {
      console.error("%s", keyMode.message().c_str());
      entered = false;
    }
  }
  open = true;
  console.say("%s", kKeyHelpLine);
  return entered;
}

void KeyControl::onArrival(const std::string& sensorId, double time) {
  arrivals.push_back(sensorId);
  if (selected < 0) selectScanner(1, time);
}

void KeyControl::readInput() {
  char buffer[256];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  std::string keys;
  if (n > 0) {
    keys = decoder.feed(buffer, static_cast<std::size_t>(n));
  } else {
    if (n < 0) console.error("cannot read stdin: %s", std::strerror(errno));
    keys = decoder.finish();
    open = false;
  }
  for (char key : keys) {
    if (quit) break;
    onKey(key);
  }
  if (!open && !quit) {
    console.say("[%7.3f] quit     end of input", now());
    quit = true;
  }
}

void KeyControl::onKey(char key) {
  const char k = key >= 'A' && key <= 'Z' ? static_cast<char>(key - 'A' + 'a') : key;
  if (k >= '1' && k <= '9') {
    selectScanner(k - '0', now());
  } else if (k == 'f' || k == ' ') {
    toggleFinger();
  } else if (k == 'l') {
    listSensors();
  } else if (k == '?' || k == 'h') {
    for (const char* line : kKeyHelp) console.say("%s", line);
  } else if (k == 'q') {
    console.say("[%7.3f] quit", now());
    quit = true;
  } else if (k > ' ' && k < 0x7f) {
    console.say("[%7.3f] key '%c' does nothing; ? for help", now(), k);
  } else {
    console.say("[%7.3f] that key does nothing; ? for help", now());
  }
}

// Scanner `number` (1 for the first sensor that arrived) is the one the
// finger key works on from `time` on.
void KeyControl::selectScanner(int number, double time) {
  if (number < 1 || static_cast<std::size_t>(number) > arrivals.size()) {
    console.say("[%7.3f] no scanner %d: %zu sensor%s so far", time, number, arrivals.size(),
                arrivals.size() == 1 ? "" : "s");
    return;
  }
  selected = number - 1;
  const std::string& sensorId = arrivals[static_cast<std::size_t>(selected)];
  const SensorState& sensor = sensors[sensorId];
  console.say("[%7.3f] select   %-10s  key %d, scanner %s%s", time, sensorId.c_str(), number,
              sensor.scannerId.empty() ? "?" : sensor.scannerId.c_str(),
              sensor.plugged ? "" : " (unplugged)");
}

// Places the finger on the chosen scanner, or lifts it: what the plug-in
// then sees comes back as events.
void KeyControl::toggleFinger() {
  if (selected < 0) {
    console.say("[%7.3f] no sensor yet", now());
    return;
  }
  const std::string& sensorId = arrivals[static_cast<std::size_t>(selected)];
  SensorState& sensor = sensors[sensorId];
  if (!sensor.plugged) {
    console.say("[%7.3f] unplug   %-10s  no finger can go on it", now(), sensorId.c_str());
    return;
  }
  void* handle = sensor.scannerId.empty() ? nullptr : simulator.find(sensor.scannerId.c_str());
  if (handle == nullptr) {
    console.say("[%7.3f] the simulated SDK has no scanner %s for %s", now(),
                sensor.scannerId.empty() ? "?" : sensor.scannerId.c_str(), sensorId.c_str());
    return;
  }
  const bool place = !sensor.fingerPlaced;
  if (simulator.setFinger(handle, place ? 1 : 0) != 0) {
    console.say("[%7.3f] the simulated SDK lost scanner %s", now(), sensor.scannerId.c_str());
    return;
  }
  sensor.fingerPlaced = place;
  console.say("[%7.3f] %s    %-10s%s", now(), place ? "place" : "lift ", sensorId.c_str(),
              place && !sensor.capturing ? "  (not capturing: no image)" : "");
}

void KeyControl::listSensors() {
  if (arrivals.empty()) {
    console.say("[%7.3f] sensors  none yet", now());
    return;
  }
  console.say("[%7.3f] sensors", now());
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    const SensorState& sensor = sensors[arrivals[i]];
    const char* state = "not capturing";
    if (!sensor.plugged) {
      state = "unplugged";
    } else if (sensor.capturing) {
      state = "capturing";
    } else if (count > 0 && sensor.images >= count) {
      state = "done";
    }
    std::string images = std::to_string(sensor.images);
    images += count > 0 ? " of " + std::to_string(count) + " images"
                        : (sensor.images == 1 ? " image" : " images");
    console.say("  %s%-2zu %-10s  scanner %-14s  finger %-4s %-13s  %s",
                static_cast<int>(i) == selected ? ">" : " ", i + 1, arrivals[i].c_str(),
                sensor.scannerId.empty() ? "?" : sensor.scannerId.c_str(),
                sensor.fingerPlaced ? "on" : "off", state, images.c_str());
  }
}

std::string KeyControl::progressText(double secondsLeft) const {
  std::string text;
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    const SensorState& sensor = sensors.at(arrivals[i]);
    text += static_cast<int>(i) == selected ? "  >" : "   ";
    text += i < kKeyedScanners ? std::to_string(i + 1) : std::string("-");
    text += " " + arrivals[i] + " " + std::to_string(sensor.images);
    if (count > 0) text += "/" + std::to_string(count);
    if (!sensor.plugged) text += " unplugged";
    if (sensor.fingerPlaced) text += " finger";
  }
  if (text.empty()) text = "  waiting for a sensor";
  if (std::isfinite(secondsLeft)) {
    char left[48];
    std::snprintf(left, sizeof left, "   (%.0f s left)", std::max(0.0, std::ceil(secondsLeft)));
    text += left;
  }
  return text + "   ? for keys";
}

}  // namespace ktcap
