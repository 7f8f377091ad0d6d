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
// Eight characters and the terminator, copied as a whole into the record's version tag.
constexpr char kNominalTag[] = "0x000000";

// One camera of the golden record, in its order: fx fy u v k1 k2 k3 k4 k5 k6
// p1 p2.
struct GoldenCamera {
  // Lets the main and aux fields share the helpers below. MainOf and AuxOf fill it by position, so
  // a change in the member order must be repeated in both.
  float fx, fy, u, v, k1, k2, k3, k4, k5, k6, p1, p2;
};

GoldenCamera MainOf(const zq::GoldenParams& g) {
  return {g.GOLDEN_MAIN_FX, g.GOLDEN_MAIN_FY, g.GOLDEN_MAIN_U,  g.GOLDEN_MAIN_V,
          g.GOLDEN_MAIN_K1, g.GOLDEN_MAIN_K2, g.GOLDEN_MAIN_K3, g.GOLDEN_MAIN_K4,
          g.GOLDEN_MAIN_K5, g.GOLDEN_MAIN_K6, g.GOLDEN_MAIN_P1, g.GOLDEN_MAIN_P2};
}

GoldenCamera AuxOf(const zq::GoldenParams& g) {
  return {g.GOLDEN_AUX_FX, g.GOLDEN_AUX_FY, g.GOLDEN_AUX_U,  g.GOLDEN_AUX_V,
          g.GOLDEN_AUX_K1, g.GOLDEN_AUX_K2, g.GOLDEN_AUX_K3, g.GOLDEN_AUX_K4,
          g.GOLDEN_AUX_K5, g.GOLDEN_AUX_K6, g.GOLDEN_AUX_P1, g.GOLDEN_AUX_P2};
}

// (k1, k2, p1, p2, k3, k4, k5, k6) of a golden camera into eight floats.
void GoldenDistortion(const GoldenCamera& c, float* d) {
  // The tangential terms p1 and p2 move from the end of the golden order to the third and fourth
  // place. The target must offer eight adjacent floats.
  const float values[8] = {c.k1, c.k2, c.p1, c.p2, c.k3, c.k4, c.k5, c.k6};
  std::memcpy(d, values, sizeof(values));
}

// The nominal camera matrix: focal length over pixel size, centred.
cv::Mat NominalCamera(float focus, float ccd, int32_t width, int32_t height) {
  // Focal length and pixel size must share a unit: 4.0 over 0.002 gives 2000 pixels. One value
  // serves both axes, which assumes square pixels.
  const float f = focus / ccd;
  return (cv::Mat_<float>(3, 3) << f, 0.0f, static_cast<float>(width) * 0.5f,  //
          0.0f, f, static_cast<float>(height) * 0.5f,                          //
          0.0f, 0.0f, 1.0f);
}

// The golden intrinsics into the four entries of an existing camera matrix.
void SetGoldenIntrinsics(const GoldenCamera& c, cv::Mat& k) {
  // The other five entries keep what the matrix already held. Writing happens in the matrix's own
  // buffer, so any other cv::Mat header on that buffer sees the change.
  k.at<float>(0, 0) = c.fx;
  k.at<float>(1, 1) = c.fy;
  k.at<float>(0, 2) = c.u;
  k.at<float>(1, 2) = c.v;
}

// The record matrices that the golden calibration writes in place must have
// their constructed shapes and type.
bool HasGoldenShapes(const CCaliParams& cali) {
  // The type test matters because the callers write through float access, and an empty matrix
  // fails on its row count.
  auto is = [](const cv::Mat& m, int rows, int cols) {
    return m.rows == rows && m.cols == cols && m.type() == CV_32FC1 && m.isContinuous();
  };
  return is(cali.k_main, 3, 3) && is(cali.k_aux, 3, 3) && is(cali.d_main, 1, 8) &&
         is(cali.d_aux, 1, 8);
}

void SetBaseline(const zq::ModuleParams& module, CCaliParams* cali) {
  // Assigns a new matrix instead of writing into the old one, so the previous translation may have
  // any shape.
  cali->t_main_aux =
      (cv::Mat_<float>(3, 1) << module.BASELINE_X, module.BASELINE_Y, module.BASELINE_Z);
}

}  // namespace

// Every matrix is replaced, so the record needs no particular shapes beforehand: zero distortion,
// no rotation between the cameras, and the module's baseline as translation. Setting after_sales
// to 0 also means that CvtGoldenToCCaliParamsAfterSale will refuse this record later.
bool Transform::CvtModuleToCCaliParams(const zq::ModuleParams* module, CCaliParams* cali) {
  if (cali == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] output data is nullptr!\n", __LINE__);
    return false;
  }
  if (module == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] input data is nullptr!\n", __LINE__);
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

// Fills cameras from the golden values and extrinsics from the module. Unlike
// CvtModuleToCCaliParams it writes the camera and distortion matrices in place, so they must
// already have their shapes, and it leaves the version tag alone. The after_sales value of 1 is
// the mode in which the after-sale converter replaces the intrinsics as well.
bool Transform::CvtGoldenToCCaliParams(const zq::ModuleParams* module,
                                       const zq::GoldenParams* golden, CCaliParams* cali) {
  if (cali == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] output data is nullptr!\n", __LINE__);
    return false;
  }
  if (module == nullptr || golden == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] input data is nullptr!\n", __LINE__);
    return false;
  }
  // Tested before the first write, so a refused record stays unchanged.
  if (!HasGoldenShapes(*cali)) {
    ZQ_LOGE(kTag, "[TF][%d] output data size error!\n", __LINE__);
    return false;
  }
  SetGoldenIntrinsics(MainOf(*golden), cali->k_main);
  GoldenDistortion(MainOf(*golden), cali->d_main.ptr<float>());
  SetGoldenIntrinsics(AuxOf(*golden), cali->k_aux);
  GoldenDistortion(AuxOf(*golden), cali->d_aux.ptr<float>());
  cali->r_main_aux = cv::Mat::eye(3, 3, CV_32F);
  SetBaseline(*module, cali);
  cali->module_params = *module;
  cali->control_params.after_sales = 1;
  cali->quality[2] = 0.1f;
  cali->quality[3] = 0.1f;
  return true;
}

// The record's own after_sales value selects the work: 0 refuses, 1 replaces distortion and
// intrinsics, and any other value replaces the distortion but keeps the camera matrices. The value
// itself is not modified, so a second call takes the same path.
bool Transform::CvtGoldenToCCaliParamsAfterSale(const zq::ModuleParams* module,
                                                const zq::GoldenParams* golden, CCaliParams* cali) {
  if (cali == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] output data is nullptr!\n", __LINE__);
    return false;
  }
  if (module == nullptr || golden == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] input data is nullptr!\n", __LINE__);
    return false;
  }
  const int32_t afterSales = cali->control_params.after_sales;
  if (afterSales == 0) {
    // Logged at debug level only, yet the caller gets the same false as for an error.
    ZQ_LOGD(kTag, "[TF][%d] This is not after sale mode!\n", __LINE__);
    return false;
  }
  if (!HasGoldenShapes(*cali)) {
    ZQ_LOGE(kTag, "[TF][%d] output data size error!\n", __LINE__);
    return false;
  }
  GoldenDistortion(MainOf(*golden), cali->d_main.ptr<float>());
  GoldenDistortion(AuxOf(*golden), cali->d_aux.ptr<float>());
  if (afterSales == 1) {
    SetGoldenIntrinsics(MainOf(*golden), cali->k_main);
    SetGoldenIntrinsics(AuxOf(*golden), cali->k_aux);
  }
  cali->r_main_aux = cv::Mat::eye(3, 3, CV_32F);
  SetBaseline(*module, cali);
  cali->module_params = *module;
  cali->quality[2] = 0.1f;
  cali->quality[3] = 0.1f;
  return true;
}

// Uses the main golden camera alone and writes into matrices that the caller has already
// allocated; neither is created or resized here.
bool Transform::CvtGoldenToCCaliParamsUltra(const zq::GoldenParams* golden, cv::Mat* K,
                                            cv::Mat* D) {
  ZQ_LOGD(kTag, "[%d]Transform::CvtGoldenToCCaliParamsUltra() - enter.\n", __LINE__);
  if (K == nullptr || D == nullptr) {
    ZQ_LOGE(kTag, "[TF][ERROR][%d] golden intrinsic or coff_ is empty.\n", __LINE__);
    return false;
  }
  // Both are written in place as floats: anything but a continuous CV_32F
  // matrix of the expected shape is refused.
  if (K->rows != 3 || K->cols != 3 || K->type() != CV_32FC1) {
    ZQ_LOGE(kTag, "[TF][ERROR][%d] golden intrinsic input size error.\n", __LINE__);
    return false;
  }
  const bool dShape = (D->rows == 1 && D->cols == 8) || (D->rows == 8 && D->cols == 1);
  if (!dShape || D->type() != CV_32FC1) {
    ZQ_LOGE(kTag, "[TF][ERROR][%d] golden coff_ input size error.\n", __LINE__);
    return false;
  }
  // The negated comparison treats a NaN focal length like one of 0.1 or less: both mean that no
  // golden values are present, and K and D stay untouched.
  if (golden == nullptr || !(golden->GOLDEN_MAIN_FX > 0.1f)) {
    ZQ_LOGD(kTag, "[TF][%d]there's no golden params for ultra undistort.\n", __LINE__);
    return false;
  }
  const GoldenCamera main = MainOf(*golden);
  const float k[9] = {main.fx, 0.0f, main.u, 0.0f, main.fy, main.v, 0.0f, 0.0f, 1.0f};
  // All nine entries are written, so earlier contents of K do not matter. Index 5 is row 1, column
  // 2, which receives v.
  for (int i = 0; i < 9; ++i) K->at<float>(i / 3, i % 3) = k[i];
  float d[8];
  GoldenDistortion(main, d);
  // Access by a single index follows a row or a column vector alike, including a column with gaps
  // between its rows, where one block copy would write to the wrong places.
  for (int i = 0; i < 8; ++i) D->at<float>(i) = d[i];
  ZQ_LOGD(kTag, "[%d]end Transform::CvtGoldenToCCaliParams(), use golden.\n", __LINE__);
  return true;
}
