// Poisson-disc sample patterns of the blurs that gather over fixed offsets
// (the OpenCL real-time blur and the Poisson-sample engine): for a blur level
// L, a list of integer offsets (dy, dx) within the disc of radius L. Small
// levels take every offset of the disc; larger ones a random Poisson-disc
// subset whose size follows the configured sample count, so that the gather
// cost stays near that count whatever the radius.
//
//   zq::LevelPattern p = zq::BuildLevelPattern(30, 4);   // p.count offset pairs
//   for (int i = 0; i < p.count; ++i) use(p.offsets[2 * i], p.offsets[2 * i + 1]);
//
// Patterns are built once, at the initialisation of their owner, never per
// frame. Every random generation seeds its own Mersenne Twister from
// "/dev/urandom"; the seeded overloads make a generation repeatable (tests).
//
// Ownership: every result is a value the caller owns. Thread-safety: the free
// functions are reentrant; a SampleRandom belongs to one thread.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace zq {

// A point of the unit square [0, 1] x [0, 1]; `valid` is set for every
// generated point and clear in empty grid cells.
struct SamplePoint {
  float x = 0.0f;
  float y = 0.0f;
  bool valid = false;
};

// Cell indices of a point in a SampleGrid.
struct SampleCell {
  int32_t x = 0;
  int32_t y = 0;
};

// height rows of width cells of `cell` side, each holding at most one point.
struct SampleGrid {
  SampleGrid(int32_t gridWidth, int32_t gridHeight, float cellSize);

  SamplePoint& at(int32_t gx, int32_t gy) { return cells[static_cast<size_t>(gy) * width + gx]; }

  int32_t width;
  int32_t height;
  float cell;
  std::vector<SamplePoint> cells;  // row by row, zero and invalid at first
};

// The random source of one generation: MT19937 with standard seeding and
// uniform single-precision draws float(u) x 2^-32 of its 32-bit outputs u
// (float(u) is rounded first, so a draw very close to the top gives 1.0).
class SampleRandom {
 public:
  // Seeded with one value of the random device "/dev/urandom".
  SampleRandom();
  explicit SampleRandom(uint32_t seed);

  // A draw in [0, 1].
  float Draw();
  // The engine itself, for integer draws of the same sequence.
  std::mt19937& engine() { return engine_; }

 private:
  std::mt19937 engine_;
};

// Offsets of one blur level: `count` pairs (dy, dx), dy first, ordered by dy,
// then dx. `offsets` holds 2 x count values.
struct LevelPattern {
  int32_t count = 0;
  std::vector<int8_t> offsets;
};

// Euclidean distance, single precision.
float PointDistance(const SamplePoint& a, const SamplePoint& b);

// The cell (trunc(x / cell), trunc(y / cell)) of `p`, clamped into a grid of
// gridWidth x gridHeight cells: a point on the far border (x or y equal to 1)
// lands in the last cell even when 1 / cell is a whole number.
SampleCell GridCellOf(const SamplePoint& p, float cellSize, int32_t gridWidth, int32_t gridHeight);

// A valid point at a distance between r and 2r from `centre` in a random
// direction: two draws (radius, then angle).
SamplePoint SampleAround(const SamplePoint& centre, SampleRandom& source, float minDistance);

// Poisson-disc points in generation order: about 2 x `count` of them (a
// negative count counts as 0 and gives none), no two closer than
// `minDistance` (a distance of exactly minDistance is accepted), inside the
// disc inscribed in the unit square (`circle`) or the square itself; each
// pick tries `candidates` points around it. A minDistance below 0 (or 0, or
// not a number, for which no grid exists) is the automatic distance
// sqrt(N) / N for N = 2 x count.
std::vector<SamplePoint> SamplePoissonDisc(int32_t count, SampleRandom& source, bool circle,
                                           int32_t candidates, float minDistance);

// The pattern of blur level `level` for the sample count `sampleCount` (a
// negative count counts as 0): the whole disc dx^2 + dy^2 <= level^2 when the
// (2 level + 1)^2 square has fewer cells than the count wants, else the cells
// hit by a Poisson-disc set of the count over that square, each cell once.
// Level 0 with a positive count is the single offset (0, 0); a negative
// level, or one above 127 (offsets are signed bytes), gives an empty
// pattern. Each Poisson-disc generation seeds its own source from the random
// device; the second form seeds it with `seed`.
LevelPattern BuildLevelPattern(int32_t sampleCount, int32_t level);
LevelPattern BuildLevelPattern(int32_t sampleCount, int32_t level, uint32_t seed);

}  // namespace zq
