// Poisson-disc sample patterns: the whole-disc levels, the properties of the
// random patterns (minimum distance, point count, disc fill, offset range and
// order), the grid-cell clamp, and the counts and levels that give empty
// patterns.
#include "engines/common/poisson_disc_pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace {

using Offsets = std::vector<std::pair<int, int>>;  // (dy, dx)

Offsets OffsetsOf(const zq::LevelPattern& p) {
  Offsets out;
  for (int i = 0; i < p.count; ++i) out.emplace_back(p.offsets[2 * i], p.offsets[2 * i + 1]);
  return out;
}

// Every offset in [-L, L]^2, strictly increasing by (dy, dx), count matching
// the array.
void ExpectWellFormed(const zq::LevelPattern& p, int level) {
  ASSERT_EQ(p.offsets.size(), static_cast<size_t>(2 * p.count));
  const Offsets offsets = OffsetsOf(p);
  for (size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_LE(std::abs(offsets[i].first), level);
    EXPECT_LE(std::abs(offsets[i].second), level);
    if (i > 0) {
      EXPECT_LT(offsets[i - 1], offsets[i]) << "offsets out of raster order";
    }
  }
}

TEST(PoissonDiscPattern, WholeDiscLevels) {
  // (2L + 1)^2 below the sample count: every lattice point of the disc.
  const Offsets level1 = {{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}};
  const Offsets level2 = {{-2, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -2}, {0, -1}, {0, 0},
                          {0, 1},  {0, 2},   {1, -1}, {1, 0},  {1, 1},  {2, 0}};
  struct Case {
    int count, level, expectedCount;
    const Offsets* exact;
  } cases[] = {{30, 1, 5, &level1},  {30, 2, 13, &level2}, {10, 1, 5, &level1},
               {50, 3, 29, nullptr}, {82, 4, 49, nullptr}, {30, 0, 1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " level " << c.level);
    // No randomness in this branch: every seed gives the same pattern.
    const zq::LevelPattern p = zq::BuildLevelPattern(c.count, c.level, 1u);
    EXPECT_EQ(p.count, c.expectedCount);
    ExpectWellFormed(p, c.level);
    for (const auto& [dy, dx] : OffsetsOf(p)) EXPECT_LE(dx * dx + dy * dy, c.level * c.level);
    if (c.exact != nullptr) {
      EXPECT_EQ(OffsetsOf(p), *c.exact);
    }
    EXPECT_EQ(OffsetsOf(zq::BuildLevelPattern(c.count, c.level, 99u)), OffsetsOf(p));
  }
  EXPECT_EQ(OffsetsOf(zq::BuildLevelPattern(30, 0)), Offsets({{0, 0}}));
}

TEST(PoissonDiscPattern, RandomLevelsStayNearTheSampleCount) {
  // Count 30 asks for N = 60 points: about 33 offsets at every level from 3.
  for (int level = 3; level <= 10; ++level) {
    for (uint32_t seed = 1; seed <= 25; ++seed) {
      SCOPED_TRACE(testing::Message() << "level " << level << " seed " << seed);
      const zq::LevelPattern p = zq::BuildLevelPattern(30, level, seed);
      ExpectWellFormed(p, level);
      EXPECT_GE(p.count, 20);
      EXPECT_LE(p.count, 45);
      // Inside the disc inscribed in the (2L + 1)^2 square: a cell whose
      // centre is at most L + 1/2 + sqrt(2)/2 from the middle.
      for (const auto& [dy, dx] : OffsetsOf(p)) {
        EXPECT_LE(std::sqrt(static_cast<float>(dx * dx + dy * dy)), level + 1.21f);
      }
      EXPECT_EQ(OffsetsOf(zq::BuildLevelPattern(30, level, seed)), OffsetsOf(p));
    }
  }
  // Without a seed the random device seeds each level.
  const zq::LevelPattern p = zq::BuildLevelPattern(30, 6);
  ExpectWellFormed(p, 6);
  EXPECT_GE(p.count, 20);
}

TEST(PoissonDiscPattern, PoissonBranchStartsWhereTheSquareHoldsTheCount) {
  // 3 x 3 = 9 cells hold a count of 9: random points over the whole square,
  // which reach the corner cells the disc of radius 1 leaves out.
  bool cornerSeen = false;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const zq::LevelPattern p = zq::BuildLevelPattern(9, 1, seed);
    ExpectWellFormed(p, 1);
    for (const auto& [dy, dx] : OffsetsOf(p)) cornerSeen |= std::abs(dx) == 1 && std::abs(dy) == 1;
  }
  EXPECT_TRUE(cornerSeen);
}

TEST(PoissonDiscPattern, EmptyPatterns) {
  struct Case {
    int count, level;
  } cases[] = {{0, 0}, {0, 1}, {0, 5}, {0, 10}, {-3, 4}, {30, -1}, {30, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " level " << c.level);
    const zq::LevelPattern p = zq::BuildLevelPattern(c.count, c.level, 5u);
    EXPECT_EQ(p.count, 0);
    EXPECT_TRUE(p.offsets.empty());
  }
  // The largest level whose offsets fit in signed bytes.
  const zq::LevelPattern p = zq::BuildLevelPattern(30, 127, 5u);
  ExpectWellFormed(p, 127);
  EXPECT_GT(p.count, 0);
}

TEST(PoissonDiscSampling, MinimumDistanceCountAndShape) {
  struct Case {
    int count;
    bool circle;
    float minDistance;
  } cases[] = {{30, true, -1.0f},
               {30, false, -1.0f},
               {5, true, -1.0f},
               {100, true, -1.0f},
               {30, true, 0.2f}};
  const int candidates = 30;
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 10; ++seed) {
      SCOPED_TRACE(testing::Message() << "count " << c.count << " circle " << c.circle << " r "
                                      << c.minDistance << " seed " << seed);
      zq::SampleRandom source(seed);
      const std::vector<zq::SamplePoint> points =
          zq::SamplePoissonDisc(c.count, source, c.circle, candidates, c.minDistance);
      const int n = 2 * c.count;
      const float r = c.minDistance > 0.0f ? c.minDistance : std::sqrt(float(n)) / float(n);
      ASSERT_FALSE(points.empty());
      // The count is tested before each pick only.
      EXPECT_LE(static_cast<int>(points.size()), n + candidates - 1);
      for (size_t i = 0; i < points.size(); ++i) {
        const zq::SamplePoint& p = points[i];
        EXPECT_TRUE(p.valid);
        if (c.circle) {
          EXPECT_LE((p.x - 0.5f) * (p.x - 0.5f) + (p.y - 0.5f) * (p.y - 0.5f), 0.25f);
        } else {
          EXPECT_TRUE(p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f);
        }
        for (size_t j = 0; j < i; ++j) EXPECT_GE(zq::PointDistance(p, points[j]), r);
      }
    }
  }
}

TEST(PoissonDiscSampling, PointsFillTheDisc) {
  // Without enough room for N points the generation ends when no candidate
  // fits: then every spot of the disc lies near a point.
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    zq::SampleRandom source(seed);
    const std::vector<zq::SamplePoint> points = zq::SamplePoissonDisc(30, source, true, 30, -1.0f);
    const float r = std::sqrt(60.0f) / 60.0f;
    int inside = 0;
    int covered = 0;
    for (int gy = 0; gy <= 100; ++gy) {
      for (int gx = 0; gx <= 100; ++gx) {
        const zq::SamplePoint q{gx / 100.0f, gy / 100.0f, true};
        // Spots well inside the disc (candidates beyond its edge are refused).
        if ((q.x - 0.5f) * (q.x - 0.5f) + (q.y - 0.5f) * (q.y - 0.5f) > 0.4f * 0.4f) continue;
        ++inside;
        for (const zq::SamplePoint& p : points) {
          if (zq::PointDistance(p, q) < 2.0f * r) {
            ++covered;
            break;
          }
        }
      }
    }
    EXPECT_GE(covered, inside * 99 / 100) << covered << " of " << inside;
    // The points spread over the whole disc: their mean is near its middle.
    float mx = 0.0f, my = 0.0f;
    for (const zq::SamplePoint& p : points) {
      mx += p.x;
      my += p.y;
    }
    EXPECT_NEAR(mx / points.size(), 0.5f, 0.08f);
    EXPECT_NEAR(my / points.size(), 0.5f, 0.08f);
  }
}

TEST(PoissonDiscSampling, NoCountNoPoints) {
  zq::SampleRandom source(3u);
  EXPECT_TRUE(zq::SamplePoissonDisc(0, source, true, 30, -1.0f).empty());
  EXPECT_TRUE(zq::SamplePoissonDisc(-4, source, true, 30, -1.0f).empty());
  // A minimum distance of 0 has no grid: the automatic distance is used.
  const std::vector<zq::SamplePoint> points = zq::SamplePoissonDisc(10, source, true, 30, 0.0f);
  ASSERT_FALSE(points.empty());
  const float r = std::sqrt(20.0f) / 20.0f;
  for (size_t i = 1; i < points.size(); ++i) EXPECT_GE(zq::PointDistance(points[0], points[i]), r);
}

TEST(PoissonDiscSampling, GridCellOfClampsIntoTheGrid) {
  struct Case {
    float x, y, cell;
    int width, height, gx, gy;
  } cases[] = {
      {0.0f, 0.0f, 0.25f, 4, 4, 0, 0},
      {0.3f, 0.6f, 0.25f, 4, 4, 1, 2},
      {0.999f, 0.5f, 0.25f, 4, 4, 3, 2},
      // 1 / cell is whole: a point on the far border would index cell 4.
      {1.0f, 1.0f, 0.25f, 4, 4, 3, 3},
      {1.0f, 0.0f, 0.125f, 8, 8, 7, 0},
      {0.5f, 1.0f, 0.2f, 5, 5, 2, 4},
      {-0.01f, 0.1f, 0.25f, 4, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " cell " << c.cell);
    const zq::SampleCell cell = zq::GridCellOf({c.x, c.y, true}, c.cell, c.width, c.height);
    EXPECT_EQ(cell.x, c.gx);
    EXPECT_EQ(cell.y, c.gy);
  }
}

TEST(PoissonDiscSampling, RandomSourceAndSampleAround) {
  zq::SampleRandom a(42u);
  zq::SampleRandom b(42u);
  for (int i = 0; i < 1000; ++i) {
    const float d = a.Draw();
    EXPECT_EQ(d, b.Draw());
    EXPECT_GE(d, 0.0f);
    EXPECT_LE(d, 1.0f);
  }
  // The standard MT19937 sequence: its first output for seed 5489 is
  // 3499211612.
  zq::SampleRandom standard(5489u);
  EXPECT_EQ(standard.Draw(), static_cast<float>(3499211612u) * 2.3283064e-10f);

  zq::SampleRandom source(7u);
  const zq::SamplePoint centre{0.5f, 0.5f, true};
  for (int i = 0; i < 200; ++i) {
    const zq::SamplePoint q = zq::SampleAround(centre, source, 0.1f);
    EXPECT_TRUE(q.valid);
    const float d = zq::PointDistance(centre, q);
    EXPECT_GE(d, 0.1f - 1e-6f);
    EXPECT_LE(d, 0.2f + 1e-6f);
  }
}

}  // namespace
