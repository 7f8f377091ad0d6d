// The 256-pair ORB sampling pattern used by ORBGridFeature: read-only data,
// shared by every thread.
#pragma once

constexpr int kOrbPatternPairs = 256;

// x1, y1, x2, y2 of pair k at [4k .. 4k + 3].
extern const int kOrbPattern31[kOrbPatternPairs * 4];
