// Kovani calibration records for the tests: a plausible record of a
// calibration on W x H images, its 288 little-endian bytes, and module
// records of a given orientation.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "calibration/kovani_cali_data.h"
#include "calibration/module_params.h"

namespace zqtest {

struct KovaniRecord {
  double v[zq::KovaniCaliData::kDoubles] = {};

  // The record as it travels: 36 doubles, little-endian.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes;
    for (double d : v) {
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<uint8_t>(bits >> (8 * k)));
    }
    return bytes;
  }
  std::vector<char> Chars() const {
    const std::vector<uint8_t> b = Bytes();
    return std::vector<char>(b.begin(), b.end());
  }
  // The doubles as the converter takes them (host order, which is
  // little-endian on every target of the library).
  const double* data() const { return v; }
};

// A calibration on calibW x calibH images with distinct values everywhere:
// focal lengths near 0.79 x the width, principal points a few pixels off the
// centre, eight distortion terms per camera, a small rotation and a baseline
// of about 12 mm along -x.
inline KovaniRecord TypicalKovaniRecord(int calibW = 4000, int calibH = 3000) {
  using K = zq::KovaniCaliData;
  KovaniRecord r;
  const double s = calibW / 4000.0;
  r.v[K::kMainFx] = 3150.5 * s;
  r.v[K::kMainCx] = calibW / 2.0 + 10.25;
  r.v[K::kMainFy] = 3149.75 * s;
  r.v[K::kMainCy] = calibH / 2.0 - 9.5;
  const double dMain[8] = {0.0123, -0.0456, 0.0007, -0.0003, 0.0321, 0.001, -0.002, 0.0005};
  const double dAux[8] = {-0.021, 0.034, -0.0004, 0.0009, -0.011, 0.0002, 0.0003, -0.0001};
  for (int k = 0; k < 8; ++k) {
    r.v[K::kMainDistortion + k] = dMain[k];
    r.v[K::kAuxDistortion + k] = dAux[k];
  }
  r.v[K::kAuxFx] = 3080.0 * s;
  r.v[K::kAuxCx] = calibW / 2.0 - 4.5;
  r.v[K::kAuxFy] = 3081.25 * s;
  r.v[K::kAuxCy] = calibH / 2.0 + 10.75;
  const cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0.0021, -0.0135, 0.0042);
  cv::Mat rot;
  cv::Rodrigues(rvec, rot);
  for (int k = 0; k < 9; ++k) r.v[K::kRotation + k] = rot.at<double>(k / 3, k % 3);
  r.v[K::kTranslation] = -11.9;
  r.v[K::kTranslation + 1] = 0.125;
  r.v[K::kTranslation + 2] = -0.35;
  return r;
}

// A module record with the given image sizes and direction.
inline zq::ModuleParams KovaniModule(int mainW, int mainH, int auxW, int auxH, int direction) {
  zq::ModuleParams m;
  m.MODULE_SUPPLIER_ID = 3;
  m.MODULE_NAME = "KOVANI_PAIR";
  m.MODULE_DIRCTION = direction;
  m.FOCUS_MAIN = 3.56f;
  m.CCD_MAIN = 0.00112f;
  m.IMG_WID_MAIN = mainW;
  m.IMG_HEI_MAIN = mainH;
  m.FOCUS_AUX = 3.4f;
  m.CCD_AUX = 0.00112f;
  m.IMG_WID_AUX = auxW;
  m.IMG_HEI_AUX = auxH;
  m.BASELINE_X = 12.0f;
  return m;
}

}  // namespace zqtest
