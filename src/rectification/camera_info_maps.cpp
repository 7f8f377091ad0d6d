// zq::CameraInfo: the warp homographies of the image step, the cached and
// the output rectification maps, the camera models of the direct warps and
// the output-map setting RECT_OUTPUT_MAPS.
#include <algorithm>
#include <exception>
#include <mutex>

#include "base/debug_dump.h"
#include "base/logging.h"
#include "mapper/mapper.h"
#include "rectification/camera_info.h"
#include "rectification/rectify_internal.h"

namespace zq {

namespace {

// Computes the two warp homographies and the lookup maps that bring the main and auxiliary
// pictures into a rectified view, and corrects an auxiliary warp from a packed setting.
// GetRectifyMaps drives the map path: CreateWarpMatrices picks full-size or feature-view warps
// from the camera pair, which must be filled beforehand, and CreateRectifyMaps combines them with
// the lens models. state_ records the choice and decides whether the next call recomputes. The
// smoothed transform is process-wide state, so its accesses here take a mutex.
constexpr const char* kTag = internal::kRectifyTag;

// The exponentially smoothed auxiliary transform of the continuous mode,
// shared by every engine of the process. Empty until a continuous run sets
// it; forgotten on every new configuration and rectified size.
struct SmoothedTransform {
  std::mutex mutex;
  cv::Mat value;  // guarded by mutex
};

SmoothedTransform& Smoothed() {
  static SmoothedTransform smoothed;
  return smoothed;
}

// The smoothed transform after blending in `rectifyAux` (a copy of it the
// first time), as a matrix of its own.
cv::Mat BlendSmoothed(const cv::Mat& rectifyAux) {
  // Each element keeps 80 percent of its history: an old 10 and a new 20 give 12. The clone is
  // taken while the lock is held, so the caller's matrix shares no data with the guarded one.
  SmoothedTransform& s = Smoothed();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.value.empty()) {
    s.value = rectifyAux.clone();
  } else {
    cv::Mat blended = 0.8 * s.value + 0.2 * rectifyAux;
    s.value = blended;
  }
  return s.value.clone();
}

// OpenCV's matrix product needs both operands in the same floating type; the result is brought to
// CV_32F because the callers read elements as float.
cv::Mat Product(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat out = a * b;
  if (out.type() != CV_32F) out.convertTo(out, CV_32F);
  return out;
}

cv::Mat Diagonal(float s) {
  return (cv::Mat_<float>(3, 3) << s, 0.0f, 0.0f, 0.0f, s, 0.0f, 0.0f, 0.0f, 1.0f);
}

}  // namespace

namespace internal {

// After the release the next BlendSmoothed starts again from a plain copy, so no trace of the
// earlier geometry is mixed in.
void ResetSmoothedRectifyAux() {
  SmoothedTransform& s = Smoothed();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.value.release();
}

}  // namespace internal

// Returns a detached copy, empty while no continuous run has stored a transform.
cv::Mat CameraInfo::GetSmoothedRectifyAux() {
  SmoothedTransform& s = Smoothed();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.value.clone();
}

bool CameraInfo::CreateWarpMatrices(cv::Size* size, cv::Mat* hMain, cv::Mat* hAux) {
  const int v = internal::RoundHalfEven(rectify_.RECT_LAST_PARAMS);
  const int w = ratio_.RECT_IMG_WID;
  const int h = ratio_.RECT_IMG_HEI;
  if (v % 2 == 1) {
    // An identity matrix has entries summing to 3, just under the limit, so an unset or identity
    // transform falls back to the calibrated homography. It then also stays out of the smoothed
    // history.
    if (internal::SumAbs(pair_.rectify_aux_) >= 3.1) {
      *hMain = Product(pair_.turn_scale_, pair_.rectify_main_);
      *hAux = Product(pair_.turn_scale_, BlendSmoothed(pair_.rectify_aux_));
    } else {
      *hMain = Product(pair_.turn_scale_, pair_.init_turn_aux_);
      *hAux = Product(pair_.turn_scale_, pair_.init_calib_);
    }
    *size = cv::Size(w, h);
    state_ = 3;
    return true;
  }
  // The feature views: RECT_DISFLOW_SIZE rounded down to a multiple of 16,
  // less 16, on the long side.
  const int n = rectify_.RECT_DISFLOW_SIZE / 16 * 16 - 16;
  // Scales the longer side to n. With RECT_DISFLOW_SIZE 500, n is 496 - 16 = 480; a 640x480 view
  // then gets s = 0.75 and a size of 480x360. The setting must be at least 32 for n to be
  // positive.
  const float s = static_cast<float>(n) / static_cast<float>(std::max(w, h));
  const cv::Mat d = Diagonal(s);
  const cv::Mat unturn = Product(d, internal::Inverse(pair_.turn_));
  *hMain = Product(unturn, pair_.init_turn_main_);
  // Matrices apply right to left: init_uncalib_ first, then this sideways shift in the turned
  // frame, and last the undoing of the turn together with the scaling.
  const cv::Mat shift = (cv::Mat_<float>(3, 3) << 1.0f, 0.0f, s * 0.35f * pair_.near_disparity_,
                         0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  *hAux = Product(Product(unturn, shift), pair_.init_uncalib_);
  *size = cv::Size(internal::RoundHalfEven(s * static_cast<float>(w)),
                   internal::RoundHalfEven(s * static_cast<float>(h)));
  // State 4 makes GetRectifyMaps hand out its cached results and SetupCameras return early,
  // whereas state 3 lets the warps be computed again on each call.
  state_ = 4;
  return true;
}

bool CameraInfo::GetRectifyMaps(cv::Mat* mapMain, cv::Mat* mapAux, cv::Mat* hMain, cv::Mat* hAux,
                                const cv::Mat& coeffsMain, const cv::Mat& coeffsAux) {
  // Outputs work in pairs: if either map pointer is null, no maps are built or returned, and the
  // same holds for the two homographies.
  const bool withMaps = mapMain != nullptr && mapAux != nullptr;
  if (state_ != 4) {
    cv::Size size;
    CreateWarpMatrices(&size, &warp_main_, &warp_aux_);
    if (withMaps) {
      CreateRectifyMaps(size, warp_main_, warp_aux_, &rect_map_main_, &rect_map_aux_,
                        coeffsMain.clone(), coeffsAux.clone());
    }
  }
  // Assigning a cv::Mat shares its data, so a caller that wants to modify a returned map or warp
  // must clone it first.
  if (withMaps) {
    *mapMain = rect_map_main_;
    *mapAux = rect_map_aux_;
  }
  if (hMain != nullptr && hAux != nullptr) {
    *hMain = warp_main_;
    *hAux = warp_aux_;
  }
  return true;
}

bool CameraInfo::CreateRectifyMaps(const cv::Size& size, const cv::Mat& hMain, const cv::Mat& hAux,
                                   cv::Mat* mapMain, cv::Mat* mapAux, const cv::Mat& coeffsMain,
                                   const cv::Mat& coeffsAux) const {
  cv::Mat km, dm, ka, da;
  GetCameraModels(&km, &dm, &ka, &da);
  // The given coefficients replace the models for both cameras as soon as one set is non-zero, so
  // a caller overriding only one camera must still pass the other's real values.
  if (internal::SumAbs(coeffsMain) > 0.001 || internal::SumAbs(coeffsAux) > 0.001) {
    dm = coeffsMain;
    da = coeffsAux;
  }
  const MapAdjustParams adjust[2] = {GetMainMapAdjust(), GetAuxMapAdjust()};
  const cv::Mat* k[2] = {&km, &ka};
  const cv::Mat* d[2] = {&dm, &da};
  const cv::Mat* hom[2] = {&hMain, &hAux};
  cv::Mat maps[2];
  // Each thread writes only its own slot of maps and failure, so no lock is needed. Errors are
  // rethrown after the join, main camera first, and before the outputs are assigned, so a failure
  // leaves those untouched.
  std::exception_ptr failure[2];
  // One camera per thread; an exception must not leave the parallel region.
#pragma omp parallel for num_threads(2) schedule(static)
  for (int i = 0; i < 2; ++i) {
    try {
      maps[i] = Mapper::RectifyMap(size, *k[i], *d[i], *hom[i], &adjust[i], true);
    } catch (...) {
      failure[i] = std::current_exception();
    }
  }
  for (const std::exception_ptr& e : failure) {
    if (e) std::rethrow_exception(e);
  }
  *mapMain = maps[0];
  *mapAux = maps[1];
  return true;
}

// Fills all four outputs in any state; the result only tells whether state_ is 1 or 2.
bool CameraInfo::GetCameraModels(cv::Mat* km, cv::Mat* dm, cv::Mat* ka, cv::Mat* da) const {
  *km = pair_.camera_main_;
  *ka = pair_.camera_aux_;
  *dm = cv::Mat::zeros(1, 8, CV_32F);
  *da = cv::Mat::zeros(1, 8, CV_32F);
  // Without a positive projection error both distortions stay zero. Otherwise mode 0 or 2 loads
  // both, 1 loads neither, and 3 loads the auxiliary one only.
  if (config_.cali_params_.quality[CCaliParams::kQualityProjErr] > 0.0f) {
    const int mode = rectify_.RECT_UNDISTORTED_MODE;
    if ((mode & 1) == 0) *dm = pair_.dist_main_;
    if (mode != 1) *da = pair_.dist_aux_;
  }
  return state_ == 1 || state_ == 2;
}

// Reads the decimal digits as mode, divisor, a, b, c. For 12738 the mode is 1 and the divisor 2,
// giving a = (7-5)/2 = 1, b = -1 and c = 1.5. Digits 0, 1 and 5 mean no offset. A rejected value
// leaves all arguments unchanged.
bool CameraInfo::DecodeOutMapsFlag(int* flag, float* a, float* b, float* c) const {
  int value = *flag;
  if (value == 0) value = 1111;
  if (value == 1) value = 11111;
  if (value < 1111 || value > 18888) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s out maps flag = %d [1111 - 18888] error.\n", __LINE__,
            rectify_.VERSION_NAME.c_str(), value);
    return false;
  }
  const int mode = value / 10000;
  const int divisorDigit = value / 1000 % 10;
  const float divisor = divisorDigit >= 2 ? static_cast<float>(divisorDigit) : 1.0f;
  auto offset = [divisor](int digit) {
    return digit >= 2 ? static_cast<float>(digit - 5) / divisor : 0.0f;
  };
  *a = offset(value / 100 % 10);
  *b = offset(value / 10 % 10);
  *c = offset(value % 10);
  *flag = mode;
  ZQ_LOGD(kTag, "[TIP][%d] %s out maps [%d, %.2f, %.2f, %.2f]", __LINE__,
          rectify_.VERSION_NAME.c_str(), mode, static_cast<double>(*a), static_cast<double>(*b),
          static_cast<double>(*c));
  return true;
}

// Updates rectifyAux for mode 0 as well as mode 1; the result is true only for mode 1, and false
// also when the setting is rejected and nothing changed.
bool CameraInfo::AdjustOutputMaps(cv::Mat* rectifyAux) const {
  int flag = internal::RoundHalfEven(rectify_.RECT_OUTPUT_MAPS);
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;
  if (!DecodeOutMapsFlag(&flag, &a, &b, &c)) return false;
  const float w = static_cast<float>(ratio_.RECT_IMG_WID);
  const float h = static_cast<float>(ratio_.RECT_IMG_HEI);
  const ModuleParams& module = config_.module_params_;
  const bool landscape = module.IMG_WID_MAIN > module.IMG_HEI_MAIN;
  cv::Mat e1 = cv::Mat::eye(3, 3, CV_32F);
  cv::Mat e2 = cv::Mat::eye(3, 3, CV_32F);
  // One term stretches x and the other shears x along y, with roles swapped by orientation; a
  // square sensor takes the second branch. In landscape with w = 1000, a = 2 gives a factor of
  // 1.002, moving the right edge by 2 pixels.
  if (landscape) {
    e1.at<float>(0, 0) = (a + w) / w;
    e2.at<float>(0, 1) = b / h;
  } else {
    e1.at<float>(0, 1) = a / h;
    e2.at<float>(0, 0) = (b + w) / w;
  }
  cv::Mat e3 = cv::Mat::eye(3, 3, CV_32F);
  // c is a plain x shift in pixels, applied last so that the stretch and shear do not alter it.
  e3.at<float>(0, 2) = c;
  *rectifyAux = Product(e3, Product(e2, Product(e1, *rectifyAux)));
  return flag == 1;
}

void CameraInfo::LogDumpPath() const { ZQ_LOGD(kTag, "[dump] %s.\n", GetDumpPath()); }

}  // namespace zq
