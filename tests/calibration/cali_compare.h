// Comparison helpers of calibration records: a deep snapshot (record copies
// share their matrix buffers, so a plain copy would change with the original)
// and field-by-field equality, exact or within a tolerance on the matrices.
#pragma once

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "calibration/cali_params.h"

namespace zqtest {

// A copy of `c` with matrices of its own.
inline CCaliParams Snapshot(const CCaliParams& c) {
  // The copy constructor brings over the scalars and the module name, but the six matrices still
  // point at the buffers of `c` until they are cloned below. A matrix left out here would follow
  // later in-place writes to `c`, and a before/after comparison of it would pass whatever
  // happened.
  CCaliParams s(c);
  s.k_main = c.k_main.clone();
  s.k_aux = c.k_aux.clone();
  s.d_main = c.d_main.clone();
  s.d_aux = c.d_aux.clone();
  s.r_main_aux = c.r_main_aux.clone();
  s.t_main_aux = c.t_main_aux.clone();
  return s;
}

// Same shape and type, and every element within `tol` (NaN equals NaN).
inline ::testing::AssertionResult SameMat(const char* name, const cv::Mat& a, const cv::Mat& b,
                                          double tol) {
  // This has to come first, since the loops below index `db` with the bounds of `da`. The type
  // covers both depth and channel count.
  if (a.rows != b.rows || a.cols != b.cols || a.type() != b.type()) {
    return ::testing::AssertionFailure() << name << ": shape or type differs";
  }
  cv::Mat da;
  cv::Mat db;
  // The conversion changes the depth and keeps the channels. 32-bit floats and integers fit a
  // double exactly, so a `tol` of 0 still means exact equality.
  a.convertTo(da, CV_64F);
  b.convertTo(db, CV_64F);
  for (int r = 0; r < da.rows; ++r) {
    // A row is read as a flat run of doubles: 3 columns of 2 channels give c = 0..5. The second
    // index in the failure message is therefore a channel position, not a column.
    for (int c = 0; c < da.cols * da.channels(); ++c) {
      const double x = da.ptr<double>(r)[c];
      const double y = db.ptr<double>(r)[c];
      if (std::isnan(x) && std::isnan(y)) continue;
      // Written as a negated `<=` so that a NaN on one side only, which fails every comparison,
      // counts as a difference.
      if (!(std::fabs(x - y) <= tol)) {
        return ::testing::AssertionFailure()
               << name << "(" << r << ", " << c << "): " << x << " vs " << y;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameModule(const zq::ModuleParams& a, const zq::ModuleParams& b) {
  // Compared member by member because the block holds a std::string, whose bytes include a
  // pointer, and padding. A field added to ModuleParams must be added here by hand.
  const bool same =
      a.MODULE_SUPPLIER_ID == b.MODULE_SUPPLIER_ID && a.MODULE_NAME == b.MODULE_NAME &&
      a.MODULE_DIRCTION == b.MODULE_DIRCTION && a.FOCUS_MAIN == b.FOCUS_MAIN &&
      a.CCD_MAIN == b.CCD_MAIN && a.ORDER_MAIN == b.ORDER_MAIN && a.SHARP_MAIN == b.SHARP_MAIN &&
      a.IMG_WID_MAIN == b.IMG_WID_MAIN && a.IMG_HEI_MAIN == b.IMG_HEI_MAIN &&
      a.FOCUS_AUX == b.FOCUS_AUX && a.CCD_AUX == b.CCD_AUX && a.ORDER_AUX == b.ORDER_AUX &&
      a.SHARP_AUX == b.SHARP_AUX && a.IMG_WID_AUX == b.IMG_WID_AUX &&
      a.IMG_HEI_AUX == b.IMG_HEI_AUX && a.BASELINE_X == b.BASELINE_X &&
      a.BASELINE_Y == b.BASELINE_Y && a.BASELINE_Z == b.BASELINE_Z;
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "module blocks differ";
}

// Every field of the two records; matrices within `tol`.
inline ::testing::AssertionResult SameRecord(const CCaliParams& a, const CCaliParams& b,
                                             double tol = 0.0) {
  // The members are references, so no matrix header is copied; they stay valid as long as `a` and
  // `b` do.
  struct {
    const char* name;
    const cv::Mat& x;
    const cv::Mat& y;
  } mats[] = {{"k_main", a.k_main, b.k_main},
              {"k_aux", a.k_aux, b.k_aux},
              {"d_main", a.d_main, b.d_main},
              {"d_aux", a.d_aux, b.d_aux},
              {"r_main_aux", a.r_main_aux, b.r_main_aux},
              {"t_main_aux", a.t_main_aux, b.t_main_aux}};
  for (const auto& m : mats) {
    ::testing::AssertionResult r = SameMat(m.name, m.x, m.y, tol);
    if (!r) return r;
  }
  if (a.rotation != b.rotation) return ::testing::AssertionFailure() << "rotation differs";
  // A comparison of bits, outside `tol`: equal NaN patterns match, while 0.0 and -0.0 differ.
  if (std::memcmp(a.quality, b.quality, sizeof(a.quality)) != 0) {
    return ::testing::AssertionFailure() << "quality differs";
  }
  ::testing::AssertionResult m = SameModule(a.module_params, b.module_params);
  if (!m) return m;
  // Comparing raw bytes works for this block and the control block as long as they hold plain
  // values without padding or strings.
  if (std::memcmp(&a.board_params, &b.board_params, sizeof(a.board_params)) != 0) {
    return ::testing::AssertionFailure() << "board block differs";
  }
  if (std::memcmp(&a.control_params, &b.control_params, sizeof(a.control_params)) != 0) {
    return ::testing::AssertionFailure() << "control block differs";
  }
  if (a.checksum != b.checksum) return ::testing::AssertionFailure() << "checksum differs";
  // The whole array is compared, so bytes behind a terminating zero count too.
  if (std::memcmp(a.version_tag, b.version_tag, sizeof(a.version_tag)) != 0) {
    return ::testing::AssertionFailure() << "version tag differs";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zqtest
