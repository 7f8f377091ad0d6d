// zq::RectifyJacobianManager: the image step of a run. Both views become
// grey images warped into the rectified frame of the current camera set-up,
// left with their warp homographies in the output's warp record.
#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "imgproc/img_process.h"
#include "mapper/mapper.h"
#include "rectification/rectify_internal.h"
#include "rectification/rectify_jacobian_manager.h"

namespace zq {

namespace {

constexpr const char* kTag = internal::kRectifyTag;
// Coefficient vectors whose absolute sum exceeds this replace the set-up's
// distortion vectors.
constexpr double kCoeffsInForce = 0.001;
// RECT_LAST_PARAMS (rounded): below the first the table remap, from the
// second on the OpenCL warp, the CPU warp between them.
constexpr int kFirstDirectWarp = 2;
constexpr int kFirstOpenClWarp = 4;

// The CPU warp of one grey view into a zero-filled image of `size`: pixels
// no source position reaches read 0.
cv::Mat CpuWarp(const cv::Mat& gray, const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                const cv::Size& size) {
  cv::Mat out = cv::Mat::zeros(size, CV_8UC1);
  Mapper::WarpRectBGR(gray, k, d, h, cv::Rect(0, 0, size.width, size.height), out, 1);
  return out;
}

}  // namespace

bool RectifyJacobianManager::processImage(const RectifyInputImages* input,
                                          RectifyOutputParams* output) {
  RectifyWarpParams& warp = output->warp_params_;
  const cv::Mat grayMain = ImgProcess::ToGray(input->main_);
  const cv::Mat grayAux = ImgProcess::ToGray(input->aux_);
  const RectifyParams settings = camera_info_.GetRectifyParams();
  const char* version = settings.VERSION_NAME.c_str();
  const int mode = internal::RoundHalfEven(settings.RECT_LAST_PARAMS);

  // The warped views are new images: buffers the output record shared with
  // anything else are not written into.
  cv::Mat outMain;
  cv::Mat outAux;
  if (mode < kFirstDirectWarp) {
    cv::Mat mapMain;
    cv::Mat mapAux;
    camera_info_.GetRectifyMaps(&mapMain, &mapAux, &warp.warp_map_main_, &warp.warp_map_aux_,
                                coeffs_main_.clone(), coeffs_aux_.clone());
    cv::remap(grayMain, outMain, mapMain, cv::Mat(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar(0));
    cv::remap(grayAux, outAux, mapAux, cv::Mat(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar(0));
  } else {
    cv::Mat km, dm, ka, da;
    const bool changed = camera_info_.GetCameraModels(&km, &dm, &ka, &da);
    if (internal::SumAbs(coeffs_main_) > kCoeffsInForce ||
        internal::SumAbs(coeffs_aux_) > kCoeffsInForce) {
      dm = coeffs_main_;
      da = coeffs_aux_;
    }
    cv::Size size;
    camera_info_.CreateWarpMatrices(&size, &warp.warp_map_main_, &warp.warp_map_aux_);
    const int way = internal::RoundHalfEven(camera_info_.GetRectifyParams().RECT_LAST_PARAMS);
    bool mainDone = false;
    bool auxDone = false;
    if (way >= kFirstOpenClWarp) {
      if (!warp_) warp_ = std::make_shared<WarpImageWithCoff<unsigned char>>();
      if (changed) {
        warp_->init_gray(size.width, size.height, size.width, size.height, size.width, size.height,
                         size.width, size.height, true);
      }
      if (grayMain.size() != size || grayAux.size() != size) {
        // The OpenCL warp moves images of the output size; the feature mode
        // warps larger views down to the feature size.
        ZQ_LOGD(kTag, "[TIP][%d] %s OpenCL warp takes %dx%d views, these are %dx%d: CPU warp.\n",
                __LINE__, version, size.width, size.height, grayMain.cols, grayMain.rows);
      } else {
        mainDone = warp_->warpImgProcess(grayMain, warp.warp_map_main_, 0, outMain, km, dm);
        auxDone = warp_->warpImgProcess(grayAux, warp.warp_map_aux_, 0, outAux, ka, da);
        if (!mainDone || !auxDone) {
          ZQ_LOGE(kTag, "[ERROR][%d] %s OpenCL warp failed (main %d, aux %d): CPU warp.\n",
                  __LINE__, version, mainDone ? 1 : 0, auxDone ? 1 : 0);
        }
      }
    }
    if (!mainDone) outMain = CpuWarp(grayMain, km, dm, warp.warp_map_main_, size);
    if (!auxDone) outAux = CpuWarp(grayAux, ka, da, warp.warp_map_aux_, size);
  }
  warp.gray_main_ = outMain;
  warp.gray_aux_ = outAux;
  CameraInfo::DumpFeatureImages(warp.gray_main_, warp.gray_aux_, settings.VERSION_NAME);
  return true;
}

}  // namespace zq
