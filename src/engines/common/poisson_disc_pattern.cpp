/*
 * Builds lists of integer offsets inside a blur disc by dropping random points of the unit square
 * onto a small cell mask. BuildLevelPattern leads to BuildPattern, which takes its points from
 * SamplePoissonDisc or, for small levels, fills the whole disc. The sampler grows from one first
 * point: SampleAround proposes candidates, InShape and HasNeighbourCloserThan reject some, and the
 * grid limits the distance test to nearby cells. One SampleRandom feeds a whole generation, so a
 * change in the order of draws changes the pattern of a given seed.
 */
#include "engines/common/poisson_disc_pattern.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engines/common/random_seed.h"

namespace zq {
namespace {

constexpr float kSqrt2 = 1.4142135f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kDrawScale = 2.3283064e-10f;  // 2^-32, exact in single precision
// Candidates look at the cells gx - 5 .. gx + 4 (and the same rows).
constexpr int32_t kNeighbourBelow = 5;
constexpr int32_t kNeighbourAbove = 4;
constexpr int32_t kPatternCandidates = 30;
constexpr int32_t kMaxLevel = 127;  // offsets are signed bytes

// The disc has its centre at (0.5, 0.5) and radius 0.5, hence the squared limit 0.25. Borders
// count as inside, so a coordinate of exactly 1 can occur and cell lookups must clamp it.
bool InShape(const SamplePoint& p, bool circle) {
  if (circle) {
    const float dx = p.x - 0.5f;
    const float dy = p.y - 0.5f;
    return dx * dx + dy * dy <= 0.25f;
  }
  return p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f;
}

// True when a valid point of the cells around `cell` lies closer than r.
bool HasNeighbourCloserThan(SampleGrid& grid, const SampleCell& cell, const SamplePoint& q,
                            float r) {
  // With cells of side r / sqrt(2), r spans about 1.41 cells, so a closer point is at most two
  // cells away on each axis and this window covers it. The limits are clipped to the grid.
  const int32_t x0 = std::max(cell.x - kNeighbourBelow, 0);
  const int32_t x1 = std::min(cell.x + kNeighbourAbove, grid.width - 1);
  const int32_t y0 = std::max(cell.y - kNeighbourBelow, 0);
  const int32_t y1 = std::min(cell.y + kNeighbourAbove, grid.height - 1);
  for (int32_t j = y0; j <= y1; ++j) {
    for (int32_t i = x0; i <= x1; ++i) {
      const SamplePoint& other = grid.at(i, j);
      // The valid test matters because empty cells hold (0, 0) and would otherwise reject points
      // near that corner.
      if (other.valid && PointDistance(other, q) < r) return true;
    }
  }
  return false;
}

// Points are marked in a mask first and read back afterwards, so several points in one cell give
// one offset and the output order does not depend on the order of generation.
LevelPattern BuildPattern(int32_t sampleCount, int32_t level, std::optional<uint32_t> seed) {
  LevelPattern pattern;
  if (level < 0 || level > kMaxLevel) return pattern;
  const int32_t count = std::max(sampleCount, 0);
  const int32_t d = 2 * level + 1;
  std::vector<uint8_t> mask(static_cast<size_t>(d) * d, 0);

  // For a count of 30, level 2 has 25 cells and takes the whole disc of 13 offsets, while level 3
  // has 49 cells and is sampled.
  if (d * d >= count) {
    SampleRandom source = seed ? SampleRandom(*seed) : SampleRandom();
    const std::vector<SamplePoint> points =
        SamplePoissonDisc(count, source, true, kPatternCandidates, -1.0f);
    const float side = static_cast<float>(d);
    for (const SamplePoint& p : points) {
      // With d = 7, a coordinate of 0.5 gives 3.5 and so the centre cell 3, while 1.0 gives 7 and
      // is clamped to 6.
      const int32_t row = std::clamp(static_cast<int32_t>(p.y * side), 0, d - 1);
      const int32_t col = std::clamp(static_cast<int32_t>(p.x * side), 0, d - 1);
      mask[static_cast<size_t>(row) * d + col] = 1;
    }
  } else {
    for (int32_t dy = -level; dy <= level; ++dy) {
      for (int32_t dx = -level; dx <= level; ++dx) {
        if (dx * dx + dy * dy <= level * level) {
          mask[static_cast<size_t>(dy + level) * d + (dx + level)] = 1;
        }
      }
    }
  }

  for (int32_t row = 0; row < d; ++row) {
    for (int32_t col = 0; col < d; ++col) {
      if (mask[static_cast<size_t>(row) * d + col] == 0) continue;
      pattern.offsets.push_back(static_cast<int8_t>(row - level));
      pattern.offsets.push_back(static_cast<int8_t>(col - level));
    }
  }
  pattern.count = static_cast<int32_t>(pattern.offsets.size() / 2);
  return pattern;
}

}  // namespace

SampleGrid::SampleGrid(int32_t gridWidth, int32_t gridHeight, float cellSize)
    : width(gridWidth),
      height(gridHeight),
      cell(cellSize),
      cells(static_cast<size_t>(gridWidth) * static_cast<size_t>(gridHeight)) {}

SampleRandom::SampleRandom() : engine_(RandomDeviceSeed()) {}

SampleRandom::SampleRandom(uint32_t seed) : engine_(seed) {}

float SampleRandom::Draw() {
  // std::mt19937 may return a type wider than 32 bits, but its values fit in 32, so the cast loses
  // nothing.
  const uint32_t u = static_cast<uint32_t>(engine_());
  return static_cast<float>(u) * kDrawScale;
}

float PointDistance(const SamplePoint& a, const SamplePoint& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

SampleCell GridCellOf(const SamplePoint& p, float cellSize, int32_t gridWidth, int32_t gridHeight) {
  SampleCell c;
  // The inner std::max keeps the upper bound at 0 or more; std::clamp is undefined when its bounds
  // are reversed.
  c.x = std::clamp(static_cast<int32_t>(p.x / cellSize), 0, std::max(gridWidth - 1, 0));
  c.y = std::clamp(static_cast<int32_t>(p.y / cellSize), 0, std::max(gridHeight - 1, 0));
  return c;
}

SamplePoint SampleAround(const SamplePoint& centre, SampleRandom& source, float minDistance) {
  const float r1 = source.Draw();
  const float r2 = source.Draw();
  // The factor runs from 1 to 2, so no candidate starts out nearer to its centre than minDistance,
  // apart from rounding.
  const float radius = minDistance * (r1 + 1.0f);
  const float angle = kTwoPi * r2;
  SamplePoint q;
  q.x = centre.x + radius * std::cos(angle);
  q.y = centre.y + radius * std::sin(angle);
  q.valid = true;
  return q;
}

std::vector<SamplePoint> SamplePoissonDisc(int32_t count, SampleRandom& source, bool circle,
                                           int32_t candidates, float minDistance) {
  std::vector<SamplePoint> result;
  const int64_t n = 2 * static_cast<int64_t>(std::max(count, 0));
  // Returning here also keeps a zero count from dividing by zero in the automatic distance.
  if (n == 0) return result;
  float r = minDistance;
  // Written as a negation so that NaN takes this branch too; a test for r <= 0 would let it
  // through.
  if (!(r > 0.0f)) {
    const float nf = static_cast<float>(n);
    r = std::sqrt(nf) / nf;
  }
  // This side makes the cell diagonal equal to r, which is why one point per cell is enough. For a
  // count of 30, N is 60, r about 0.129, the cell about 0.091 and the grid 11 x 11.
  const float cell = r / kSqrt2;
  const int32_t side = static_cast<int32_t>(std::ceil(1.0f / cell));
  SampleGrid grid(side, side, cell);

  SamplePoint first;
  // Draws outside the shape are repeated; for the disc about 79 percent (pi / 4) succeed at once.
  do {
    first.x = source.Draw();
    first.y = source.Draw();
  } while (!InShape(first, circle));
  first.valid = true;
  std::vector<SamplePoint> active{first};
  result.push_back(first);
  const SampleCell firstCell = GridCellOf(first, cell, grid.width, grid.height);
  grid.at(firstCell.x, firstCell.y) = first;

  // The limit is tested only between picks, so the last pick can carry the result past n by up to
  // candidates - 1 points.
  while (!active.empty() && static_cast<int64_t>(result.size()) < n) {
    std::uniform_int_distribution<size_t> pick(0, active.size() - 1);
    // The pick consumes the same engine as Draw. The standard does not fix the algorithm of
    // uniform_int_distribution, so one seed may give different patterns with different standard
    // libraries.
    const size_t index = pick(source.engine());
    // A copy, because the erase below removes the element and later push_backs may move the
    // vector's storage.
    const SamplePoint p = active[index];
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(index));
    for (int32_t k = 0; k < candidates; ++k) {
      const SamplePoint q = SampleAround(p, source, r);
      if (!InShape(q, circle)) continue;
      const SampleCell c = GridCellOf(q, cell, grid.width, grid.height);
      if (HasNeighbourCloserThan(grid, c, q, r)) continue;
      active.push_back(q);
      result.push_back(q);
      // Entered at once, so the remaining candidates of this pick are tested against it as well.
      grid.at(c.x, c.y) = q;
    }
  }
  return result;
}

LevelPattern BuildLevelPattern(int32_t sampleCount, int32_t level) {
  return BuildPattern(sampleCount, level, std::nullopt);
}

LevelPattern BuildLevelPattern(int32_t sampleCount, int32_t level, uint32_t seed) {
  return BuildPattern(sampleCount, level, seed);
}

}  // namespace zq
