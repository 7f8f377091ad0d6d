// zq::CameraInfo: the engine state of the rectification manager: the
// configuration it was initialised with (module, golden and calibration
// records), the ratio and rectification settings in force, the camera pair
// built from them, the state number, and the working matrices of the camera
// set-up and the map builders.
//
// State: 0 fresh, 1 configured (SetConfig), 2 a new rectified size adopted
// (SwitchResolution), 3 and 4 the warp matrices of the continuous and of the
// feature mode derived (CreateWarpMatrices). The camera set-up builds the
// pair in states 0 to 2 and leaves it alone in 3 and 4; a new configuration
// or rectified size starts it again.
//
// Sources: camera_info.cpp (configuration and checks), camera_info_setup.cpp
// (camera set-up), camera_info_maps.cpp (warp matrices, rectification maps,
// output maps), camera_info_dumps.cpp (debug dumps). Messages go to the log
// tag "dc_rectification".
//
// Thread-safety: none; owned by one manager and used by its caller's thread.
// The one process-wide matrix of the continuous mode (the smoothed auxiliary
// transform) is shared by every engine and guarded by its own lock.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "calibration/cali_params.h"
#include "calibration/module_params.h"
#include "calibration/ratio_params.h"
#include "calibration/rectify_params.h"
#include "mapper/map_adjust_params.h"
#include "rectification/camera_pair_params.h"
#include "rectification/rectify_config.h"
#include "rectification/rectify_output_params.h"
#include "rectification/rectify_run_params.h"

namespace zq {

class CameraInfo {
 public:
  // Codes of the checks (0 is success).
  static constexpr int kSizeError = 19;
  static constexpr int kRectifyModeError = 7;
  static constexpr int kCorrectionModeError = 8;
  static constexpr int kEngineError = 9;
  static constexpr int kCaliInitialError = 10;
  static constexpr int kFocalError = 11;
  static constexpr int kBaselineError = 12;
  // Smallest dense-flow size and largest output-map ratio a run record may ask.
  static constexpr int kMinDisflowSize = 32;
  static constexpr float kMaxMapRatio = 4.0f;

  CameraInfo();

  // ---- Configuration and checks ----------------------------------------------

  // Takes over the three records (the calibration with matrices of its own);
  // a four-board calibration brings its own module record. State 1. Returns 0.
  int SetConfig(const RectifyConfig& config);
  // Adopts the run record when its rectified size differs from the one in
  // force (state 2, golden fallback, parameter check) and answers the
  // parameter check's verdict; the verdict of the last adoption stands while
  // the size stays the same.
  int SwitchResolution(const RectifyRunParams& params);
  // Replaces an implausible or after-sales calibration by the golden one when
  // the golden record has focal lengths. Returns 0.
  int ApplyGolden();
  // Modes and sizes of the settings in force: 0, 7, 8 or 19; repairs the
  // undistortion mode, the thresholds and the output-map ratios.
  int CheckParams();
  // 0, or 9 while unconfigured or with unusable focal lengths or pixel sizes.
  int CheckEngine() const;
  // Resolves the automatic modes and compares the calibration with the
  // module: 0, 10, 11 or 12.
  int CheckCalibration();
  // Lens distortion is not applied: undistortion mode 1, or both calibrated
  // distortion vectors (nearly) zero.
  bool IsDistortionOff() const;

  RectifyParams GetRectifyParams() const { return rectify_; }
  ModuleParams GetModuleParams() const { return config_.module_params_; }
  cv::Size GetRectifySize() const { return cv::Size(ratio_.RECT_IMG_WID, ratio_.RECT_IMG_HEI); }
  // Stores the pair (sharing its matrices). Returns 0.
  int SetCameraPair(const CameraPairParams& pair);
  int GetState() const { return state_; }

  // ---- Camera set-up -------------------------------------------------------------

  // Builds the camera pair and the inverse map of the main view in states 0
  // to 2; nothing in states 3 and 4. Always true.
  bool SetupCameras();
  // Both camera matrices cropped and resized from the module's image sizes to
  // the rectified size, each with one focal length (the mean of fx and fy).
  // An output may be its input.
  void CreateIntrinsic(const cv::Mat& mainIn, const cv::Mat& auxIn, cv::Mat& mainOut,
                       cv::Mat& auxOut) const;
  // Ty limited to the slope range of RECT_MODEL_ANGLE (four-board
  // calibrations only).
  float LimitTy(float tx, float ty) const;
  // diag(RECT_IMG_WID_RATIO, RECT_IMG_HEI_RATIO, 1), CV_32F.
  cv::Mat CreateMapScale() const;
  // A new 1 x 8 CV_32F copy of `dist` with the manual k1 and p1 corrections
  // of RECT_MAIN_UNDISTORT_ADJUSTMANT for the main (true) or auxiliary camera.
  cv::Mat UpdateCamera(const cv::Mat& dist, bool main) const;
  CCaliParams GetCaliParams() const { return config_.cali_params_; }
  bool IsAfterSales() const { return config_.cali_params_.control_params.after_sales > 0; }
  RatioParams GetRatioParams() const { return ratio_; }
  CameraPairParams GetCameraPair() const { return pair_; }
  // Size of the output remap tables: ratio x rectified size per axis, rounded
  // to the nearest (halves to even).
  cv::Size GetMapSize() const;
  cv::Mat GetInverseMapMain() const { return inverse_map_main_; }
  MapAdjustParams GetMainMapAdjust() const;
  MapAdjustParams GetAuxMapAdjust() const;

  // ---- Warp matrices, rectification maps and output maps --------------------------

  // The homographies (and output size) with which the image step warps the
  // views: continuous mode (odd positive RECT_LAST_PARAMS) at the rectified
  // size, state 3; feature mode at the reduced feature size, state 4.
  bool CreateWarpMatrices(cv::Size* size, cv::Mat* hMain, cv::Mat* hAux);
  // The warp matrices, and (when both map outputs are given) the position
  // maps at their size, derived anew unless the state is 4; handed out
  // sharing the cached ones. Either pair of outputs may be null.
  bool GetRectifyMaps(cv::Mat* mapMain, cv::Mat* mapAux, cv::Mat* hMain, cv::Mat* hAux,
                      const cv::Mat& coeffsMain, const cv::Mat& coeffsAux);
  // Position maps of `size` for both cameras through the homographies, one
  // camera per thread of a team of two; the correction coefficients replace
  // both distortion vectors when either is non-zero.
  bool CreateRectifyMaps(const cv::Size& size, const cv::Mat& hMain, const cv::Mat& hAux,
                         cv::Mat* mapMain, cv::Mat* mapAux, const cv::Mat& coeffsMain,
                         const cv::Mat& coeffsAux) const;
  // Camera matrices and the distortion vectors in force; true while the pair
  // changed since the last warp matrices (state 1 or 2).
  bool GetCameraModels(cv::Mat* km, cv::Mat* dm, cv::Mat* ka, cv::Mat* da) const;
  // Applies the offsets of RECT_OUTPUT_MAPS to the auxiliary rectifying
  // transform; true when the output remap tables are to be built.
  bool AdjustOutputMaps(cv::Mat* rectifyAux) const;
  // Decodes an output-map flag: `flag` receives the mode, a, b and c the
  // offsets; false (outputs untouched) for a flag outside 1111..18888.
  bool DecodeOutMapsFlag(int* flag, float* a, float* b, float* c) const;
  void LogDumpPath() const;

  // ---- Debug dumps (camera_info_dumps.cpp) ----------------------------------------
  //
  // Dump switches 47, 79 and 527 send the images under the feature ids 32,
  // 64 and 512; the name "dump" forces the text dumps and adds images of
  // fixed names ("<dump dir>/input_left.jpg", ...) under feature id 32. Left
  // is the main camera, right the auxiliary. The text files are named
  // "<dump dir>/<name>_camera.txt" and "_cali.txt"; a name that is not 1 to
  // 64 characters of [A-Za-z0-9_.-] or holds ".." is replaced by
  // kDefaultDumpName (logged). Nothing of the rectification changes.

  static constexpr char kDefaultDumpName[] = "rectify";

  // The module, rectification, ratio and golden blocks as text; false when
  // no switch is on and the name is not "dump", or the file cannot be made.
  static bool DumpCameraText(const ModuleParams& module, const GoldenParams& golden,
                             const RatioParams& ratio, const RectifyParams& rectify,
                             const std::string& name);
  // The calibration text; false as DumpCameraText or when it is not written.
  static bool DumpCaliText(const CCaliParams& cali, const std::string& name);
  // "input_left" / "input_right" and "feature_left" / "feature_right":
  // false (logged) when either image is empty, else true.
  static bool DumpInputImages(const cv::Mat& main, const cv::Mat& aux, const std::string& name);
  static bool DumpFeatureImages(const cv::Mat& main, const cv::Mat& aux, const std::string& name);
  // Both views remapped with the output's remap tables (and, with the
  // epipolar flag 1, turned by map_scale_ x turn_), the output's points
  // mapped alike, dumped as "rectify_left", "rectify_right" and
  // "rectify_features" (the matched-point picture). False when either view
  // is empty (logged), no switch is on and the name is not "dump", or the
  // main remap table is empty.
  static bool DumpRectifyImages(const RectifyOutputParams& output, const cv::Mat& main,
                                const cv::Mat& aux, const std::string& name);
  // The name the text dumps use for `name` (see above).
  static std::string DumpFileName(const std::string& name);

  // A copy of the process-wide smoothed auxiliary transform of the
  // continuous mode (empty until a continuous run sets it).
  static cv::Mat GetSmoothedRectifyAux();

 private:
  MapAdjustParams MapAdjust(int modWidth, int modHeight, int cropWidth, int cropHeight) const;

  RectifyConfig config_;
  RatioParams ratio_;
  RectifyParams rectify_;
  CameraPairParams pair_;
  int32_t state_ = 0;
  cv::Mat rect_map_main_;      // position map of the main view (map builders)
  cv::Mat rect_map_aux_;       // position map of the auxiliary view
  cv::Mat inverse_map_main_;   // main pixel to rectified position (camera set-up)
  cv::Mat warp_main_;          // last warp homography of the main view
  cv::Mat warp_aux_;           // last warp homography of the auxiliary view
  int32_t params_result_ = 0;  // verdict of CheckParams at the last adoption
};

}  // namespace zq
