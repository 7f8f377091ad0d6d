// Nominal intrinsics of the camera pair (section "Golden_Params"), used when
// no usable calibration exists. Focal lengths and principal point in pixels;
// distortion in the order k1..k6, p1, p2.
//
// Plain data (24 floats, no padding), zero in a fresh record. Not thread-safe.
#pragma once

namespace zq {

struct GoldenParams {
  float GOLDEN_MAIN_FX = 0.0f;
  float GOLDEN_MAIN_FY = 0.0f;
  float GOLDEN_MAIN_U = 0.0f;
  float GOLDEN_MAIN_V = 0.0f;
  float GOLDEN_MAIN_K1 = 0.0f;
  float GOLDEN_MAIN_K2 = 0.0f;
  float GOLDEN_MAIN_K3 = 0.0f;
  float GOLDEN_MAIN_K4 = 0.0f;
  float GOLDEN_MAIN_K5 = 0.0f;
  float GOLDEN_MAIN_K6 = 0.0f;
  float GOLDEN_MAIN_P1 = 0.0f;
  float GOLDEN_MAIN_P2 = 0.0f;
  float GOLDEN_AUX_FX = 0.0f;
  float GOLDEN_AUX_FY = 0.0f;
  float GOLDEN_AUX_U = 0.0f;
  float GOLDEN_AUX_V = 0.0f;
  float GOLDEN_AUX_K1 = 0.0f;
  float GOLDEN_AUX_K2 = 0.0f;
  float GOLDEN_AUX_K3 = 0.0f;
  float GOLDEN_AUX_K4 = 0.0f;
  float GOLDEN_AUX_K5 = 0.0f;
  float GOLDEN_AUX_K6 = 0.0f;
  float GOLDEN_AUX_P1 = 0.0f;
  float GOLDEN_AUX_P2 = 0.0f;
};

static_assert(sizeof(GoldenParams) == 24 * sizeof(float), "GoldenParams is 24 plain floats");

}  // namespace zq
