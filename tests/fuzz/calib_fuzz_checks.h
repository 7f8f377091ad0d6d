// Checks shared by the calibration format fuzz targets: a deep snapshot of a
// record and its comparison (a refused input must leave the record exactly as
// it was), and the shape and finiteness of a converted record. A broken check
// traps, which libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>

#include "calibration/cali_params.h"

namespace zqfuzz {

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

inline CCaliParams Snapshot(const CCaliParams& c) {
  CCaliParams s(c);
  s.k_main = c.k_main.clone();
  s.k_aux = c.k_aux.clone();
  s.d_main = c.d_main.clone();
  s.d_aux = c.d_aux.clone();
  s.r_main_aux = c.r_main_aux.clone();
  s.t_main_aux = c.t_main_aux.clone();
  return s;
}

inline bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  const size_t bytes = a.total() * a.elemSize();
  return bytes == 0 || std::memcmp(a.data, b.data, bytes) == 0;
}

inline bool SameRecord(const CCaliParams& a, const CCaliParams& b) {
  return SameMat(a.k_main, b.k_main) && SameMat(a.k_aux, b.k_aux) && SameMat(a.d_main, b.d_main) &&
         SameMat(a.d_aux, b.d_aux) && SameMat(a.r_main_aux, b.r_main_aux) &&
         SameMat(a.t_main_aux, b.t_main_aux) && a.rotation == b.rotation &&
         std::memcmp(a.quality, b.quality, sizeof(a.quality)) == 0 &&
         a.module_params.MODULE_SUPPLIER_ID == b.module_params.MODULE_SUPPLIER_ID &&
         a.module_params.MODULE_NAME == b.module_params.MODULE_NAME &&
         std::memcmp(&a.control_params, &b.control_params, sizeof(a.control_params)) == 0 &&
         std::memcmp(a.version_tag, b.version_tag, sizeof(a.version_tag)) == 0;
}

inline bool Shaped(const cv::Mat& m, int rows, int cols) {
  return m.rows == rows && m.cols == cols && m.type() == CV_32FC1;
}

// The six matrices have the record's shapes and float type.
inline bool WellShaped(const CCaliParams& c) {
  return Shaped(c.k_main, 3, 3) && Shaped(c.k_aux, 3, 3) && Shaped(c.d_main, 1, 8) &&
         Shaped(c.d_aux, 1, 8) && Shaped(c.r_main_aux, 3, 3) && Shaped(c.t_main_aux, 3, 1);
}

inline bool FiniteMat(const cv::Mat& m) { return cv::checkRange(m); }

}  // namespace zqfuzz
