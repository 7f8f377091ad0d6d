// Rotation of calibration records: every quantity that depends on the image
// axes turned by a quarter, half or three-quarter turn, and the variant that
// also moves the principal points for a centred crop or pad and scales both
// camera matrices to an output size.

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io_internal.h"
#include "calibration/transform.h"
#include "calibration/transform_internal.h"
#include "mapper/mapper.h"

namespace {

constexpr const char* kTag = zq::internal::kCalibTag;

bool IsQuarterTurn(int rotation) {
  return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

void SwapPair(int32_t& width, int32_t& height) { std::swap(width, height); }

// The principal point moved for the centred crop or pad from `cur` to
// `input`, then the first two rows scaled from that size to `output`; a size
// below one skips its step.
void CropAndScale(cv::Mat& k, cv::Size cur, const cv::Size& input, const cv::Size& output) {
  if (input.width >= 1 && input.height >= 1) {
    k.at<float>(0, 2) += zq::internal::HalfDifference(input.width, cur.width);
    k.at<float>(1, 2) += zq::internal::HalfDifference(input.height, cur.height);
    cur = input;
  }
  if (output.width >= 1 && output.height >= 1) {
    const float sx = static_cast<float>(output.width) / static_cast<float>(cur.width);
    const float sy = static_cast<float>(output.height) / static_cast<float>(cur.height);
    for (int c = 0; c < 3; ++c) {
      k.at<float>(0, c) *= sx;
      k.at<float>(1, c) *= sy;
    }
  }
}

}  // namespace

cv::Size Transform::RotateSize(const cv::Size* size, int rotation) {
  if (size == nullptr) return cv::Size();
  if ((rotation / 90) % 2 != 0) return cv::Size(size->height, size->width);
  return *size;
}

bool Transform::RotateCCaliParams(const CCaliParams* src, int rotation, const cv::Size* mainSize,
                                  const cv::Size* auxSize, CCaliParams* dst) {
  if (dst == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] output data is nullptr!\n", __LINE__);
    return false;
  }
  if (src == nullptr || mainSize == nullptr || auxSize == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] input data is nullptr!\n", __LINE__);
    return false;
  }
  // Only whole quarter turns keep the record consistent: the sizes are
  // exchanged by the same rule that turns the matrices.
  if (rotation == 360) rotation = 0;
  if (!IsQuarterTurn(rotation)) {
    ZQ_LOGE(kTag, "[TF][%d] rotation number is error:%d\n", __LINE__, rotation);
    return false;
  }
  // Everything is read from src before dst is written: they may be one record.
  const cv::Mat kMain = zq::Mapper::RotateIntrinsic(src->k_main, *mainSize, rotation);
  const cv::Mat kAux = zq::Mapper::RotateIntrinsic(src->k_aux, *auxSize, rotation);
  const cv::Mat dMain = zq::Mapper::RotateDistortion(src->d_main, rotation);
  const cv::Mat dAux = zq::Mapper::RotateDistortion(src->d_aux, rotation);
  const cv::Mat r = zq::Mapper::RotateEuler(src->r_main_aux, rotation, 2);
  const cv::Mat t = zq::Mapper::RotateTranslation(src->t_main_aux, rotation);
  zq::ModuleParams module = src->module_params;
  zq::CalibBoardParams board = src->board_params;
  zq::CalibControlParams control = src->control_params;

  if (rotation % 180 != 0) {
    SwapPair(module.IMG_WID_MAIN, module.IMG_HEI_MAIN);
    SwapPair(module.IMG_WID_AUX, module.IMG_HEI_AUX);
    SwapPair(board.CALIB_IMG_WID, board.CALIB_IMG_HEI);
    SwapPair(control.INPUT_CALIB_IMG_WID_MAIN, control.INPUT_CALIB_IMG_HEI_MAIN);
    SwapPair(control.INPUT_CALIB_IMG_WID_AUX, control.INPUT_CALIB_IMG_HEI_AUX);
    SwapPair(control.CROP_IMG_WID_MAIN, control.CROP_IMG_HEI_MAIN);
    SwapPair(control.CROP_IMG_WID_AUX, control.CROP_IMG_HEI_AUX);
  }
  const cv::Mat baseline = zq::Mapper::RotateTranslation(
      (cv::Mat_<float>(3, 1) << module.BASELINE_X, module.BASELINE_Y, 0.0f), rotation);
  module.BASELINE_X = baseline.at<float>(0);
  module.BASELINE_Y = baseline.at<float>(1);

  dst->k_main = kMain;
  dst->k_aux = kAux;
  dst->d_main = dMain;
  dst->d_aux = dAux;
  dst->r_main_aux = r;
  dst->t_main_aux = t;
  dst->module_params = module;
  dst->board_params = board;
  dst->control_params = control;
  if (dst != src) {
    std::copy(src->quality, src->quality + CCaliParams::kQualityCount, dst->quality);
    dst->checksum = src->checksum;
    std::copy(src->version_tag, src->version_tag + CCaliParams::kVersionTagBytes, dst->version_tag);
  }
  return true;
}

bool Transform::RotateCCaliParamsByModule(const CCaliParams* src, int rotation, CCaliParams* dst) {
  if (src == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] input data is nullptr!\n", __LINE__);
    return false;
  }
  const zq::ModuleParams& m = src->module_params;
  const cv::Size mainSize(m.IMG_WID_MAIN, m.IMG_HEI_MAIN);
  const cv::Size auxSize(m.IMG_WID_AUX, m.IMG_HEI_AUX);
  return RotateCCaliParams(src, rotation, &mainSize, &auxSize, dst);
}

bool Transform::RotateCropResizeCCaliParams(const CCaliParams* src, const cv::Size* mainSize,
                                            const cv::Size* auxSize, int rotation,
                                            const cv::Size* mainInputSize,
                                            const cv::Size* auxInputSize,
                                            const cv::Size* outputSize, CCaliParams* dst) {
  if (dst == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] output data is nullptr!\n", __LINE__);
    return false;
  }
  if (mainSize == nullptr || auxSize == nullptr || mainSize->width < 1 || mainSize->height < 1 ||
      auxSize->width < 1 || auxSize->height < 1) {
    ZQ_LOGE(kTag, "[TF][%d] input original size is error\n", __LINE__);
    return false;
  }
  if (!IsQuarterTurn(rotation)) {
    ZQ_LOGE(kTag, "[TF][%d] rotation number is error:%d\n", __LINE__, rotation);
    return false;
  }
  if (!RotateCCaliParams(src, rotation, mainSize, auxSize, dst)) return false;
  // A missing input or output size switches its step off like a size of 0.
  const cv::Size none(0, 0);
  const cv::Size output = RotateSize(outputSize != nullptr ? outputSize : &none, rotation);
  CropAndScale(dst->k_main, RotateSize(mainSize, rotation),
               RotateSize(mainInputSize != nullptr ? mainInputSize : &none, rotation), output);
  CropAndScale(dst->k_aux, RotateSize(auxSize, rotation),
               RotateSize(auxInputSize != nullptr ? auxInputSize : &none, rotation), output);
  return true;
}
