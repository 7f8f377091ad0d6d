// Calibrations without measured data: the nominal calibration of a camera
// module and the golden (nominal) camera models.
#include <cstring>

#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io_internal.h"
#include "calibration/golden_params.h"
#include "calibration/module_params.h"
#include "calibration/transform.h"

namespace {

constexpr const char* kTag = zq::internal::kCalibTag;
constexpr char kNominalTag[] = "0x000000";

cv::Mat NominalCamera(float focus, float ccd, int32_t width, int32_t height) {
  const float f = focus / ccd;
  return (cv::Mat_<float>(3, 3) << f, 0.0f, static_cast<float>(width) * 0.5f,  //
          0.0f, f, static_cast<float>(height) * 0.5f,                          //
          0.0f, 0.0f, 1.0f);
}

// fx fy u v k1 k2 k3 k4 k5 k6 p1 p2 of one golden camera into the four entries
// of an existing camera matrix and an existing 1 x 8 distortion vector.
void SetGoldenCamera(const float* g, cv::Mat& k, cv::Mat& d) {
  k.at<float>(0, 0) = g[0];
  k.at<float>(1, 1) = g[1];
  k.at<float>(0, 2) = g[2];
  k.at<float>(1, 2) = g[3];
  const float values[8] = {g[4], g[5], g[10], g[11], g[6], g[7], g[8], g[9]};
  std::memcpy(d.ptr<float>(), values, sizeof(values));
}

bool IsFloatMat(const cv::Mat& m, int rows, int cols) {
  return m.rows == rows && m.cols == cols && m.type() == CV_32FC1 && m.isContinuous();
}

void SetBaseline(const zq::ModuleParams& module, CCaliParams* cali) {
  cali->t_main_aux =
      (cv::Mat_<float>(3, 1) << module.BASELINE_X, module.BASELINE_Y, module.BASELINE_Z);
}

}  // namespace

bool Transform::CvtModuleToCCaliParams(const zq::ModuleParams* module, CCaliParams* cali) {
  if (cali == nullptr || module == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] output data is nullptr!\n", __LINE__);
    return false;
  }
  cali->k_main = NominalCamera(module->FOCUS_MAIN, module->CCD_MAIN, module->IMG_WID_MAIN,
                               module->IMG_HEI_MAIN);
  cali->k_aux =
      NominalCamera(module->FOCUS_AUX, module->CCD_AUX, module->IMG_WID_AUX, module->IMG_HEI_AUX);
  cali->d_main = cv::Mat::zeros(1, 8, CV_32F);
  cali->d_aux = cv::Mat::zeros(1, 8, CV_32F);
  cali->r_main_aux = cv::Mat::eye(3, 3, CV_32F);
  SetBaseline(*module, cali);
  cali->module_params = *module;
  cali->control_params.after_sales = 0;
  cali->quality[2] = 0.1f;
  cali->quality[3] = 0.1f;
  std::memcpy(cali->version_tag, kNominalTag, sizeof(kNominalTag));
  return true;
}

bool Transform::CvtGoldenToCCaliParams(const zq::ModuleParams* module,
                                       const zq::GoldenParams* golden, CCaliParams* cali) {
  if (cali == nullptr || module == nullptr || golden == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] output data is nullptr!\n", __LINE__);
    return false;
  }
  // Written in place: the record must hold the shapes of a constructed one.
  if (!IsFloatMat(cali->k_main, 3, 3) || !IsFloatMat(cali->k_aux, 3, 3) ||
      !IsFloatMat(cali->d_main, 1, 8) || !IsFloatMat(cali->d_aux, 1, 8)) {
    ZQ_LOGE(kTag, "[TF][%d] output data size error!\n", __LINE__);
    return false;
  }
  const zq::GoldenParams& g = *golden;
  const float main[12] = {g.GOLDEN_MAIN_FX, g.GOLDEN_MAIN_FY, g.GOLDEN_MAIN_U,  g.GOLDEN_MAIN_V,
                          g.GOLDEN_MAIN_K1, g.GOLDEN_MAIN_K2, g.GOLDEN_MAIN_K3, g.GOLDEN_MAIN_K4,
                          g.GOLDEN_MAIN_K5, g.GOLDEN_MAIN_K6, g.GOLDEN_MAIN_P1, g.GOLDEN_MAIN_P2};
  const float aux[12] = {g.GOLDEN_AUX_FX, g.GOLDEN_AUX_FY, g.GOLDEN_AUX_U,  g.GOLDEN_AUX_V,
                         g.GOLDEN_AUX_K1, g.GOLDEN_AUX_K2, g.GOLDEN_AUX_K3, g.GOLDEN_AUX_K4,
                         g.GOLDEN_AUX_K5, g.GOLDEN_AUX_K6, g.GOLDEN_AUX_P1, g.GOLDEN_AUX_P2};
  SetGoldenCamera(main, cali->k_main, cali->d_main);
  SetGoldenCamera(aux, cali->k_aux, cali->d_aux);
  cali->r_main_aux = cv::Mat::eye(3, 3, CV_32F);
  SetBaseline(*module, cali);
  cali->module_params = *module;
  cali->control_params.after_sales = 1;
  cali->quality[2] = 0.1f;
  cali->quality[3] = 0.1f;
  return true;
}
