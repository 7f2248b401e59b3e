// render.cpp - synthetic fingerprint images (see render.h).
#include "render.h"

#include <algorithm>
#include <cmath>

namespace ktsim {
namespace {

constexpr float kPi = 3.14159265358979f;

// splitmix64: small, fast and good enough for image variation.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  float uniform() { return static_cast<float>(next() >> 40) * (1.0f / 16777216.0f); }
  float range(float lo, float hi) { return lo + (hi - lo) * uniform(); }
};

uint32_t hashPixel(uint32_t x, uint32_t y, uint32_t salt) {
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ salt * 0xCB1AB31Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Value noise in 0..1: hashed lattice values, smoothly interpolated; round
// blotches about one lattice cell across.
float smoothNoise(float x, float y, uint32_t salt) {
  const float fx = std::floor(x), fy = std::floor(y);
  const uint32_t ix = static_cast<uint32_t>(static_cast<int32_t>(fx) + 65536);
  const uint32_t iy = static_cast<uint32_t>(static_cast<int32_t>(fy) + 65536);
  auto at = [&](uint32_t i, uint32_t j) {
    return static_cast<float>(hashPixel(i, j, salt ^ 0x5bd1e995u) & 0xFFFF) * (1.0f / 65535.0f);
  };
  float tx = x - fx, ty = y - fy;
  tx = tx * tx * (3.0f - 2.0f * tx);
  ty = ty * ty * (3.0f - 2.0f * ty);
  const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
  const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
  return top + (bottom - top) * ty;
}

// A singular point of the orientation field: +1 core, -1 delta.
struct Singularity {
  float x, y;  // finger coordinates, image pixels from the centre
  float sign;
};

// Chooses the pattern of a finger: loops to either side, or a whorl.
std::vector<Singularity> chooseSingularities(Rng& rng, int width, int height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  std::vector<Singularity> points;
  const uint64_t kind = rng.next() % 10;
  const float coreX = rng.range(-0.06f, 0.06f) * w;
  const float coreY = rng.range(-0.12f, 0.0f) * h;
  if (kind < 8) {
    const float side = kind < 4 ? 1.0f : -1.0f;  // which side the delta lies
    points.push_back({coreX, coreY, 1.0f});
    points.push_back(
        {coreX + side * rng.range(0.22f, 0.32f) * w, coreY + rng.range(0.26f, 0.36f) * h, -1.0f});
  } else {
    const float gap = rng.range(0.03f, 0.07f) * h;
    points.push_back({coreX - 0.02f * w, coreY - gap, 1.0f});
    points.push_back({coreX + 0.02f * w, coreY + gap, 1.0f});
    points.push_back(
        {coreX - rng.range(0.26f, 0.34f) * w, coreY + rng.range(0.28f, 0.36f) * h, -1.0f});
    points.push_back(
        {coreX + rng.range(0.26f, 0.34f) * w, coreY + rng.range(0.28f, 0.36f) * h, -1.0f});
  }
  return points;
}

// Bilinear sample of a gridW x gridH float field, clamped at the borders.
inline float sample(const float* f, int gridW, int gridH, float x, float y) {
  x = std::min(std::max(x, 0.0f), static_cast<float>(gridW - 1) - 0.001f);
  y = std::min(std::max(y, 0.0f), static_cast<float>(gridH - 1) - 0.001f);
  const int ix = static_cast<int>(x);
  const int iy = static_cast<int>(y);
  const float fx = x - static_cast<float>(ix);
  const float fy = y - static_cast<float>(iy);
  const float* p = f + static_cast<size_t>(iy) * gridW + ix;
  const float top = p[0] + (p[1] - p[0]) * fx;
  const float bottom = p[gridW] + (p[gridW + 1] - p[gridW]) * fx;
  return top + (bottom - top) * fy;
}

// Coarse value noise on an 8 x 8 lattice over [0,1]^2: smooth patches of
// more and less pressure (dry and wet skin).
struct PatchNoise {
  float lattice[9][9];
  explicit PatchNoise(Rng& rng) {
    for (auto& row : lattice) {
      for (float& v : row) v = rng.range(-1.0f, 1.0f);
    }
  }
  float at(float u, float v) const {
    u = std::min(std::max(u, 0.0f), 0.999f) * 8.0f;
    v = std::min(std::max(v, 0.0f), 0.999f) * 8.0f;
    const int iu = static_cast<int>(u);
    const int iv = static_cast<int>(v);
    float fu = u - static_cast<float>(iu);
    float fv = v - static_cast<float>(iv);
    fu = fu * fu * (3.0f - 2.0f * fu);
    fv = fv * fv * (3.0f - 2.0f * fv);
    const float top = lattice[iv][iu] + (lattice[iv][iu + 1] - lattice[iv][iu]) * fu;
    const float bottom = lattice[iv + 1][iu] + (lattice[iv + 1][iu + 1] - lattice[iv + 1][iu]) * fu;
    return top + (bottom - top) * fv;
  }
};

}  // namespace

uint64_t seedOfId(const std::string& scannerId) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  for (unsigned char c : scannerId) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return Rng(h).next();
}

std::shared_ptr<const Master> buildMaster(uint64_t seed, int width, int height, int resolution,
                                          const StopCheck& stop) {
  const auto stopped = [&stop] { return stop && stop(); };
  auto master = std::make_shared<Master>();
  master->width = width;
  master->height = height;

  // Ridge period in image pixels; the pattern is grown on a grid coarse
  // enough to keep about 4.5 grid cells per period, which is plenty for
  // smooth ridges once sampled back bilinearly and keeps growth cheap.
  const float periodPx = std::max(3.0f, 9.0f * static_cast<float>(resolution) / 500.0f);
  const int step = std::max(1, static_cast<int>(periodPx / 4.5f));
  const float period = periodPx / static_cast<float>(step);
  master->step = step;
  // The grid spans 1.1 times the image so shifted and rotated placements
  // still find ridges under the whole fingertip.
  const int gridW = static_cast<int>(std::ceil(1.1f * static_cast<float>(width) / step)) + 3;
  const int gridH = static_cast<int>(std::ceil(1.1f * static_cast<float>(height) / step)) + 3;
  master->gridW = gridW;
  master->gridH = gridH;
  const size_t cells = static_cast<size_t>(gridW) * gridH;

  Rng rng(seed);
  const std::vector<Singularity> points = chooseSingularities(rng, width, height);

  // Orientation field (zero-pole model): the ridge angle is half the sum of
  // the angles towards the cores minus those towards the deltas.
  std::vector<float> dirX(cells), dirY(cells);
  for (int j = 0; j < gridH; ++j) {
    if (stopped()) return nullptr;
    const float fy = static_cast<float>((j - gridH / 2) * step);
    for (int i = 0; i < gridW; ++i) {
      const float fx = static_cast<float>((i - gridW / 2) * step);
      float angle = 0.0f;
      for (const Singularity& s : points) angle += s.sign * std::atan2(fy - s.y, fx - s.x);
      angle *= 0.5f;
      const size_t k = static_cast<size_t>(j) * gridW + i;
      dirX[k] = std::cos(angle);
      dirY[k] = std::sin(angle);
    }
  }

  // Filter taps: a Gaussian along the ridge, a Gabor wave across it.
  constexpr int kTaps = 4;
  float along[2 * kTaps + 1], across[2 * kTaps + 1];
  const float tapStep = period / kTaps;  // the taps span one period to either side
  for (int t = -kTaps; t <= kTaps; ++t) {
    const float d = static_cast<float>(t) * tapStep;
    const float sigmaAlong = 0.45f * period;
    const float sigmaAcross = 0.42f * period;
    along[t + kTaps] = std::exp(-d * d / (2 * sigmaAlong * sigmaAlong));
    across[t + kTaps] =
        std::exp(-d * d / (2 * sigmaAcross * sigmaAcross)) * std::cos(2 * kPi * d / period);
  }

  std::vector<float> field(cells), smoothed(cells);
  for (float& v : field) v = rng.range(-1.0f, 1.0f);

  constexpr int kIterations = 8;
  for (int iter = 0; iter < kIterations; ++iter) {
    for (int j = 0; j < gridH; ++j) {
      if (stopped()) return nullptr;
      for (int i = 0; i < gridW; ++i) {
        const size_t k = static_cast<size_t>(j) * gridW + i;
        const float sx = dirX[k] * tapStep, sy = dirY[k] * tapStep;
        float sum = 0.0f;
        for (int t = -kTaps; t <= kTaps; ++t) {
          sum += along[t + kTaps] * sample(field.data(), gridW, gridH, i + t * sx, j + t * sy);
        }
        smoothed[k] = sum;
      }
    }
    double energy = 0.0;
    for (int j = 0; j < gridH; ++j) {
      if (stopped()) return nullptr;
      for (int i = 0; i < gridW; ++i) {
        const size_t k = static_cast<size_t>(j) * gridW + i;
        const float nx = -dirY[k] * tapStep, ny = dirX[k] * tapStep;
        float sum = 0.0f;
        for (int t = -kTaps; t <= kTaps; ++t) {
          sum += across[t + kTaps] * sample(smoothed.data(), gridW, gridH, i + t * nx, j + t * ny);
        }
        field[k] = sum;
        energy += static_cast<double>(sum) * sum;
      }
    }
    // Renormalise and saturate: the clipping is what turns the band-passed
    // noise into ridges of even contrast.
    const float rms = static_cast<float>(std::sqrt(energy / static_cast<double>(cells)));
    const float gain = rms > 0 ? 1.6f / rms : 1.0f;
    for (float& v : field) v = std::min(1.0f, std::max(-1.0f, v * gain));
  }

  master->ridge.resize(cells);
  for (size_t k = 0; k < cells; ++k) {
    master->ridge[k] = static_cast<int8_t>(std::lround(field[k] * 127.0f));
  }
  return master;
}

const char* printKindName(PrintKind kind) {
  switch (kind) {
    case PrintKind::Good:
      return "good";
    case PrintKind::Blank:
      return "blank";
    case PrintKind::Faint:
      return "faint";
    case PrintKind::Partial:
      return "partial";
    case PrintKind::OffCentre:
      return "off-centre";
    case PrintKind::Smudged:
      return "smudged";
  }
  return "good";
}

bool parsePrintKind(const std::string& name, PrintKind* kind) {
  for (PrintKind k : {PrintKind::Good, PrintKind::Blank, PrintKind::Faint, PrintKind::Partial,
                      PrintKind::OffCentre, PrintKind::Smudged}) {
    if (name == printKindName(k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

bool parsePrintKinds(const std::string& text, std::vector<PrintKind>* kinds) {
  std::vector<PrintKind> list;
  size_t start = 0;
  for (;;) {
    const size_t slash = text.find('/', start);
    PrintKind kind;
    if (!parsePrintKind(
            text.substr(start, slash == std::string::npos ? std::string::npos : slash - start),
            &kind)) {
      return false;
    }
    list.push_back(kind);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (list.size() == 1 && list[0] == PrintKind::Good) list.clear();
  *kinds = std::move(list);
  return true;
}

bool renderPlacement(const Master& master, uint64_t seed, int placement, unsigned char* out,
                     PrintKind kind, const StopCheck& stop) {
  const int width = master.width;
  const int height = master.height;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  Rng rng(seed ^ (0xA24BAED4963EE407ull * static_cast<uint64_t>(placement + 1)));

  // How this placement differs: position, angle and pressure of the finger.
  const float angle = rng.range(-7.0f, 7.0f) * kPi / 180.0f;
  const float shiftX = rng.range(-0.04f, 0.04f) * w;
  const float shiftY = rng.range(-0.04f, 0.04f) * h;
  const float pressure = rng.range(-1.0f, 1.0f);
  const PatchNoise patches(rng);
  const uint32_t salt = static_cast<uint32_t>(rng.next());
  if (kind == PrintKind::Blank) {
    // The empty platen: white with the sensor's grain.
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
      const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
      out[i] = static_cast<unsigned char>(250 + (hashPixel(x, y, salt) & 3));
    }
    return true;
  }
  // Where the finger lies, and how much of it touches.
  const float offX = kind == PrintKind::OffCentre ? 0.33f * w : 0.0f;
  const float offY = kind == PrintKind::OffCentre ? 0.25f * h : 0.0f;
  const float contactTop = kind == PrintKind::Partial ? -0.5f * h : -2.0f * h;
  const float contactBottom = kind == PrintKind::Partial ? -0.5f * h + 0.36f * h : 2.0f * h;
  const float contrast = kind == PrintKind::Faint ? 1.0f / 6.0f : 1.0f;
  const bool smudged = kind == PrintKind::Smudged;
  const float blob = std::max(2.0f, 1.8f * static_cast<float>(master.step));  // blotch size, pixels

  // Fingertip outline in finger coordinates: an ellipse a little below the
  // centre; firmer pressure widens the contact area.
  const float semiX = 0.40f * w * (1.0f + 0.05f * pressure);
  const float semiY = 0.44f * h * (1.0f + 0.04f * pressure);
  const float maskY = 0.03f * h;

  const float cosA = std::cos(angle), sinA = std::sin(angle);
  const float invStep = 1.0f / static_cast<float>(master.step);
  const float centreGX = static_cast<float>(master.gridW / 2);
  const float centreGY = static_cast<float>(master.gridH / 2);
  std::vector<float> ridge(master.ridge.begin(), master.ridge.end());

  for (int y = 0; y < height; ++y) {
    if (stop && stop()) return false;
    unsigned char* row = out + static_cast<size_t>(y) * width;
    const float v = static_cast<float>(y) + 0.5f - 0.5f * h - shiftY - offY;
    const float rowY = static_cast<float>(y) - 0.5f * h;
    for (int x = 0; x < width; ++x) {
      const float u = static_cast<float>(x) + 0.5f - 0.5f * w - shiftX - offX;
      if (rowY < contactTop || rowY > contactBottom) {
        row[x] = 255;
        continue;
      }
      const float fx = cosA * u + sinA * v;
      const float fy = -sinA * u + cosA * v;
      const float ex = fx / semiX, ey = (fy - maskY) / semiY;
      const float q = ex * ex + ey * ey;
      if (q >= 1.0f) {
        row[x] = 255;
        continue;
      }
      // Ridges fade out towards the rim, where the skin barely touches.
      float rim = std::min(1.0f, (1.0f - q) / 0.18f);
      rim = rim * rim * (3.0f - 2.0f * rim);
      float value = sample(ridge.data(), master.gridW, master.gridH, fx * invStep + centreGX,
                           fy * invStep + centreGY) *
                    (1.0f / 127.0f);
      if (smudged) {
        // Merged ridges: the pattern mostly drowned in round dark blotches.
        const float n =
            smoothNoise(static_cast<float>(x) / blob, static_cast<float>(y) / blob, salt);
        value = 0.2f * value + 0.9f * n - 0.95f;
      }
      const float local = 0.12f * pressure + 0.22f * patches.at(0.5f + ex * 0.5f, 0.5f + ey * 0.5f);
      float ink = 0.5f - 0.95f * value + local;
      ink = std::min(1.0f, std::max(0.0f, ink)) * rim * contrast;
      const float grain = static_cast<float>(hashPixel(x, y, salt) & 0xFF) * (22.0f / 255.0f);
      const float gray = 238.0f - 195.0f * ink - 11.0f + grain;
      row[x] = static_cast<unsigned char>(std::min(254.0f, std::max(0.0f, gray)));
    }
  }
  return true;
}

}  // namespace ktsim
