// Comparison of the depth engine's per-frame parameters (NNDepthRuntimeParams)
// that names every field that differs. The default values themselves are
// pinned once, by the engine records' test; the stage and server tests compare
// against a default-made record.
//
// Plain function; thread-safe.
#pragma once

#include <sstream>

#include <gtest/gtest.h>

#include "engines/engine_params.h"

namespace zqtest {

inline ::testing::AssertionResult SameDepthParams(const NNDepthRuntimeParams& actual,
                                                  const NNDepthRuntimeParams& expected) {
  std::ostringstream differences;
  auto field = [&](const char* name, double a, double e) {
    if (a != e) differences << " " << name << " " << a << " (expected " << e << ")";
  };
  field("frame_num", actual.frame_num, expected.frame_num);
  field("depth_erode_filter", actual.depth_erode_filter, expected.depth_erode_filter);
  field("mask_erode_filter", actual.mask_erode_filter, expected.mask_erode_filter);
  field("input_num", actual.input_num, expected.input_num);
  field("reserved", actual.reserved, expected.reserved);
  field("pow_ratio_", actual.pow_ratio_, expected.pow_ratio_);
  field("mask_score_thresh", actual.mask_score_thresh, expected.mask_score_thresh);
  if (differences.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "depth parameters differ:" << differences.str();
}

}  // namespace zqtest
