// render.h - synthetic fingerprint images of the simulated scanner.
//
// A finger is rendered in two stages. The ridge pattern ("master") is grown
// once per finger: an orientation field with cores and deltas steers an
// oriented band-pass filter that turns seeded noise into ridges. A placement
// then samples the master with a small shift, rotation and pressure, masks
// it with an elliptical fingertip and shades it to 8-bit gray. The master is
// the expensive part, so callers keep it and render placements from it.
#ifndef KTSIM_RENDER_H
#define KTSIM_RENDER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ktsim {

// Seed of a scanner ID (stable across runs and platforms).
uint64_t seedOfId(const std::string& scannerId);

// Ridge pattern of one finger, sized for images of width x height pixels.
struct Master {
  int width = 0;  // image size it was built for
  int height = 0;
  int step = 1;   // image pixels per grid cell
  int gridW = 0;  // grid size; the grid is centred on the image centre
  int gridH = 0;
  std::vector<int8_t> ridge;  // gridW * gridH, -127 (ridge) .. 127 (valley)
};

// Asked once per row while a render runs: true to give it up (a capture
// aborted, its scanner detached). An empty one never stops a render.
using StopCheck = std::function<bool()>;

// Grows the ridge pattern of the finger `seed` for width x height images at
// `resolution` dpi (ridge period about 9 pixels at 500 dpi). Deterministic.
// Null when `stop` said so.
std::shared_ptr<const Master> buildMaster(uint64_t seed, int width, int height, int resolution,
                                          const StopCheck& stop = {});

// How a placement goes: a good print, or one of the poor ones a person
// gives a scanner (for tests of a host's quality check). Blank: no finger,
// the empty platen. Faint: a light touch, a sixth of the contrast. Partial:
// only the top third of the fingertip touches. OffCentre: the finger lies a
// third of the width and a quarter of the height off the middle. Smudged:
// a wet finger, ridges merged into dark blotches with no clear direction.
enum class PrintKind { Good, Blank, Faint, Partial, OffCentre, Smudged };

// Names as scenarios and the control socket write them: "good", "blank",
// "faint", "partial", "off-centre", "smudged".
const char* printKindName(PrintKind kind);
bool parsePrintKind(const std::string& name, PrintKind* kind);
// A list of them separated by "/"; "good" alone gives an empty list.
bool parsePrintKinds(const std::string& text, std::vector<PrintKind>* kinds);

// Renders placement number `placement` of the finger into out
// (master.width * master.height bytes, row-major). Deterministic. False,
// `out` part written, when `stop` said so.
bool renderPlacement(const Master& master, uint64_t seed, int placement, unsigned char* out,
                     PrintKind kind = PrintKind::Good, const StopCheck& stop = {});

}  // namespace ktsim

#endif  // KTSIM_RENDER_H
