// The records of the camera-motion estimate between a reference frame and
// the current frame: a tracked point lifted to 3-D (MotionPoint) and the
// settings of one estimate (MotionParams). Plain values.
#pragma once

#include <cstdint>

namespace zq {

// A point of the reference frame: camera coordinates (X, Y, Z), its pixel
// (u, v) in the reference image and the pixel (u', v') it was tracked to in
// the current image.
struct MotionPoint {
  float X = 0.0f;
  float Y = 0.0f;
  float Z = 0.0f;
  float u = 0.0f;
  float v = 0.0f;
  float u_cur = 0.0f;
  float v_cur = 0.0f;
};
static_assert(sizeof(MotionPoint) == 28, "MotionPoint is seven packed floats");

// Camera intrinsics, baseline and RANSAC settings of one estimate.
struct MotionParams {
  float fu = 0.0f;
  float fv = 0.0f;
  float cx = 0.0f;
  float cy = 0.0f;
  float baseline = 0.0f;
  float inlier_threshold = 1.2f;  // pixels; an error below it makes an inlier
  int32_t iterations = 50;        // RANSAC trials
  int32_t min_points = 20;        // an estimate needs more points than this (tested by the caller)
};

}  // namespace zq
