// zq::CameraInfo: the camera set-up, which turns the module, calibration,
// ratio and rectification records into the camera pair at the working
// resolution, and the accessors the other steps read it through.
#include <cmath>

#include "base/logging.h"
#include "calibration/mat_convert.h"
#include "mapper/mapper.h"
#include "rectification/camera_info.h"
#include "rectification/rectify_internal.h"

namespace zq {

namespace {

// Derives the camera pair at the rectified size from nominal lens data and from calibration, and
// stores it in pair_ for the map and warp steps. SetupCameras runs the sequence: CreateIntrinsic
// resizes the matrices, LimitTy bounds the vertical baseline, the homographies are formed, and
// UpdateCamera prepares the distortions. An inverse map of the main camera is built at the end
// when the settings ask for it, since it reads the fields stored before. The remaining helpers
// derive sizes, scales and crop corrections from the ratio record.
constexpr const char* kTag = internal::kRectifyTag;
constexpr int kFourBoardType = 4;
// Degrees per radian as the model-angle limits use it.
constexpr double kDegreesPerRadian = 57.3;

cv::Mat NominalCamera(float focus, float ccd, int width, int height) {
  const float f = focus / ccd;
  return (cv::Mat_<float>(3, 3) << f, 0.0f, static_cast<float>(width) * 0.5f,  //
          0.0f, f, static_cast<float>(height) * 0.5f,                          //
          0.0f, 0.0f, 1.0f);
}

// Both focal lengths of a camera matrix set to their mean.
void EqualFocalLengths(cv::Mat& k) {
  // Later steps can then take element (0,0) as the one focal length; 1000 and 1010 both become
  // 1005.
  const float f = (k.at<float>(0, 0) + k.at<float>(1, 1)) / 2.0f;
  k.at<float>(0, 0) = f;
  k.at<float>(1, 1) = f;
}

cv::Mat Product(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat out = a * b;
  if (out.type() != CV_32F) out.convertTo(out, CV_32F);
  return out;
}

}  // namespace

bool CameraInfo::SetupCameras() {
  // In states 3 and 4 the warps already exist, so the pair they were built from is kept.
  if (state_ == 3 || state_ == 4) return true;
  const ModuleParams& module = config_.module_params_;
  const CCaliParams& cali = config_.cali_params_;

  cv::Mat knMain =
      NominalCamera(module.FOCUS_MAIN, module.CCD_MAIN, module.IMG_WID_MAIN, module.IMG_HEI_MAIN);
  cv::Mat knAux =
      NominalCamera(module.FOCUS_AUX, module.CCD_AUX, module.IMG_WID_AUX, module.IMG_HEI_AUX);
  CreateIntrinsic(knMain, knAux, knMain, knAux);
  // Takes auxiliary pixels to main pixels from the nominal cameras alone, as if both looked in the
  // same direction; h1 below does so with the calibrated matrices and the inverse rotation between
  // them.
  const cv::Mat h0 = Product(knMain, internal::Inverse(knAux));

  cv::Mat kcMain = CvtToFloatMat(cali.k_main);
  cv::Mat kcAux = CvtToFloatMat(cali.k_aux);
  CreateIntrinsic(kcMain, kcAux, kcMain, kcAux);
  const cv::Mat rotation = CvtToFloatMat(cali.r_main_aux);
  const cv::Mat h1 =
      Product(Product(kcMain, internal::Inverse(rotation)), internal::Inverse(kcAux));

  const float tx = module.BASELINE_X;
  // The limit comes before the baseline length, the slope and the turn, so all of them agree on
  // the same ty.
  const float ty = LimitTy(tx, module.BASELINE_Y);
  pair_.baseline_ = std::sqrt(tx * tx + ty * ty);
  // Read before knMain may be replaced by the calibrated matrix, so near_disparity_ rests on the
  // nominal focal length while focal_length_ follows the chosen camera. A baseline of 12 with fx0
  // 1000 gives a near disparity of 40.
  const float fx0 = knMain.at<float>(0, 0);

  cv::Mat turn;
  cv::Mat turnScale;
  pair_.baseline_angle_ = Mapper::CvtSlopeToWarpH(turn, turnScale, GetRectifySize(), tx, ty);
  pair_.turn_ = turn;
  pair_.turn_scale_ = turnScale;
  // Clones give each field its own data, so a later in-place change to one does not alter turn_.
  pair_.init_turn_main_ = turn.clone();
  pair_.init_uncalib_ = Product(turn, h0);
  pair_.init_turn_aux_ = turn.clone();
  pair_.init_calib_ = Product(turn, h1);

  // Selects which matrices become the working cameras. The clones keep them independent of
  // calib_camera_main_ and calib_camera_aux_, which hold the calibrated ones in either case.
  if (rectify_.RECT_CALIB_DATA_MODE != 0) {
    knMain = kcMain.clone();
    knAux = kcAux.clone();
  }
  pair_.after_sales_ = cali.control_params.after_sales;
  pair_.map_scale_ = CreateMapScale();
  pair_.camera_main_ = knMain;
  pair_.camera_aux_ = knAux;
  pair_.calib_camera_main_ = kcMain;
  pair_.calib_camera_aux_ = kcAux;
  pair_.dist_main_ = UpdateCamera(cali.d_main, true);
  pair_.dist_aux_ = UpdateCamera(cali.d_aux, false);
  pair_.rotation_ = cali.r_main_aux;
  pair_.translation_ = cali.t_main_aux;
  pair_.near_disparity_ = pair_.baseline_ * fx0 / 300.0f;
  pair_.focal_length_ = pair_.camera_main_.at<float>(0, 0);

  cv::Mat a = Product(pair_.map_scale_, pair_.turn_scale_);
  // With the flag set, the inverse turn cancels the turn multiplied in below, leaving only the map
  // scale in b.
  if (rectify_.epipolar_flag == 1) {
    a = Product(pair_.map_scale_, internal::Inverse(pair_.init_turn_main_));
  }
  // Runs when main distortion is enabled (bit 0 of the mode clear) or the baseline has a vertical
  // part; otherwise inverse_map_main_ is left as it was.
  if (rectify_.spare_flag == 1 &&
      ((rectify_.RECT_UNDISTORTED_MODE & 1) == 0 || std::fabs(ty) > 0.001f)) {
    const cv::Mat b = Product(a, pair_.init_turn_main_);
    const MapAdjustParams adjust = GetMainMapAdjust();
    inverse_map_main_ = Mapper::InverseRectifyMap(GetRectifySize(), pair_.camera_main_,
                                                  pair_.dist_main_, b, &adjust);
  }
  return true;
}

// Inputs and outputs may be the same matrices, as SetupCameras passes them: both results are built
// in locals and assigned only at the end.
void CameraInfo::CreateIntrinsic(const cv::Mat& mainIn, const cv::Mat& auxIn, cv::Mat& mainOut,
                                 cv::Mat& auxOut) const {
  const RatioParams ratio = GetRatioParams();
  const ModuleParams& module = config_.module_params_;
  const cv::Size target(ratio.RECT_IMG_WID, ratio.RECT_IMG_HEI);
  cv::Mat main = Mapper::CropResizeIntrinsic(
      mainIn, ratio.RECT_CROP_FLAG, cv::Size(module.IMG_WID_MAIN, module.IMG_HEI_MAIN),
      cv::Size(ratio.CROP_IMG_WID_MAIN, ratio.CROP_IMG_HEI_MAIN), target);
  cv::Mat aux = Mapper::CropResizeIntrinsic(
      auxIn, ratio.RECT_CROP_FLAG, cv::Size(module.IMG_WID_AUX, module.IMG_HEI_AUX),
      cv::Size(ratio.CROP_IMG_WID_AUX, ratio.CROP_IMG_HEI_AUX), target);
  EqualFocalLengths(main);
  EqualFocalLengths(aux);
  ZQ_LOGD(kTag, "CameraInfo::CreateIntrinsic() - f(%.2f)(%.2f).\n",
          static_cast<double>(main.at<float>(0, 0)), static_cast<double>(aux.at<float>(0, 0)));
  mainOut = main;
  auxOut = aux;
}

// RECT_MODEL_ANGLE packs angle times 100 plus range, in degrees. For 305 the angle is 3 and the
// range 5, so with tx = 10 ty is held between about -0.349 and 1.405, and a ty of 3 becomes 1.405.
// Other board types, and the values 0 and -1, leave ty as given.
float CameraInfo::LimitTy(float tx, float ty) const {
  const CCaliParams cali = GetCaliParams();
  if (cali.board_params.BOARD_TYPE != kFourBoardType) return ty;
  const double rounded = std::nearbyint(static_cast<double>(rectify_.RECT_MODEL_ANGLE));
  // The negated comparison also catches NaN, and the bound keeps the cast to int within range.
  if (!(std::fabs(rounded) <= 1000000000.0)) return ty;
  const int v = static_cast<int>(rounded);
  if (v == 0 || v == -1) return ty;
  // For a negative setting the remainder is negative too, so abs keeps the range a width while the
  // angle keeps its sign.
  const int range = std::abs(v % 100);
  const int angle = (v / 100) % 100;
  // The magnitude of tx is used so that a reversed horizontal baseline does not swap the two
  // limits.
  const double span = std::fabs(static_cast<double>(tx));
  const float lo = static_cast<float>(span * std::tan((angle - range) / kDegreesPerRadian));
  const float hi = static_cast<float>(span * std::tan((angle + range) / kDegreesPerRadian));
  float limited = ty;
  if (ty > hi) {
    limited = hi;
  } else if (lo > ty) {
    limited = lo;
  }
  ZQ_LOGD(kTag, "[%d] Limit Ty(%.1f=>%.1f), angle(%.1f), range(%.1f).\n", __LINE__,
          static_cast<double>(ty), static_cast<double>(limited), static_cast<double>(angle),
          static_cast<double>(range));
  return limited;
}

// Scales rectified coordinates to the size reported by GetMapSize; both use the same two ratios
// and must stay in step.
cv::Mat CameraInfo::CreateMapScale() const {
  return (cv::Mat_<float>(3, 3) << ratio_.RECT_IMG_WID_RATIO, 0.0f, 0.0f,  //
          0.0f, ratio_.RECT_IMG_HEI_RATIO, 0.0f,                           //
          0.0f, 0.0f, 1.0f);
}

cv::Mat CameraInfo::UpdateCamera(const cv::Mat& dist, bool main) const {
  cv::Mat d = Mapper::ConvertType(dist, CV_32F);
  // Eight coefficients in one row, whatever shape the vector came in.
  d = d.empty() ? cv::Mat::zeros(1, 8, CV_32F) : d.reshape(1, 1);
  // Shorter vectors are filled up with zeros, which adds no distortion; longer ones keep their
  // extra coefficients.
  if (d.cols < 8) {
    cv::Mat padded = cv::Mat::zeros(1, 8, CV_32F);
    d.copyTo(padded(cv::Rect(0, 0, d.cols, 1)));
    d = padded;
  }
  const int v = rectify_.RECT_MAIN_UNDISTORT_ADJUSTMANT;
  float dk1 = 0.0f;
  float dp1 = 0.0f;
  // The lowest three digits serve the main camera and the next three the auxiliary one. For
  // 655455, main gets dk1 = 0.005 and dp1 = -0.001, auxiliary 0.005 and 0.001. The neutral group
  // is 550, not 000, so adjusting only the main camera needs 550 in front, as in 550455.
  if (v >= 1 && v <= 999999999) {
    const int n = main ? v : v / 1000;
    dk1 = static_cast<float>((n % 100) - 50) * 0.001f;
    dp1 = static_cast<float>(((n / 100) % 10) - 5) * 0.001f;
  }
  ZQ_LOGD(kTag, "[%d] Update: camera(%d[1 main, 0 aux], %.3f, %.3f).\n", __LINE__, main ? 1 : 0,
          static_cast<double>(dk1), static_cast<double>(dp1));
  // In OpenCV's coefficient order, index 0 is the first radial term k1 and index 2 the first
  // tangential term p1.
  d.at<float>(0, 0) += dk1;
  d.at<float>(0, 2) += dp1;
  return d;
}

cv::Size CameraInfo::GetMapSize() const {
  return cv::Size(
      internal::RoundHalfEven(ratio_.RECT_IMG_WID_RATIO * static_cast<float>(ratio_.RECT_IMG_WID)),
      internal::RoundHalfEven(ratio_.RECT_IMG_HEI_RATIO * static_cast<float>(ratio_.RECT_IMG_HEI)));
}

// Expresses the full picture relative to its centred crop, in rectified pixels. A width of 4000
// cropped to 3000 with RECT_IMG_WID 600 gives sx = 1.333 and ox = 100, half of the 200 extra
// pixels. Crop sizes must be non-zero when the crop flag is -1; any other flag returns the default
// adjustment.
MapAdjustParams CameraInfo::MapAdjust(int modWidth, int modHeight, int cropWidth,
                                      int cropHeight) const {
  MapAdjustParams adjust;
  if (ratio_.RECT_CROP_FLAG != -1) return adjust;
  const float tx = static_cast<float>(modWidth) * 0.5f / static_cast<float>(cropWidth) - 0.5f;
  const float ty = static_cast<float>(modHeight) * 0.5f / static_cast<float>(cropHeight) - 0.5f;
  adjust.ox = tx * static_cast<float>(ratio_.RECT_IMG_WID);
  adjust.oy = ty * static_cast<float>(ratio_.RECT_IMG_HEI);
  adjust.sx = (tx + 0.5f) * 2.0f;
  adjust.sy = (ty + 0.5f) * 2.0f;
  return adjust;
}

MapAdjustParams CameraInfo::GetMainMapAdjust() const {
  const ModuleParams& module = config_.module_params_;
  return MapAdjust(module.IMG_WID_MAIN, module.IMG_HEI_MAIN, ratio_.CROP_IMG_WID_MAIN,
                   ratio_.CROP_IMG_HEI_MAIN);
}

MapAdjustParams CameraInfo::GetAuxMapAdjust() const {
  const ModuleParams& module = config_.module_params_;
  return MapAdjust(module.IMG_WID_AUX, module.IMG_HEI_AUX, ratio_.CROP_IMG_WID_AUX,
                   ratio_.CROP_IMG_HEI_AUX);
}

}  // namespace zq
