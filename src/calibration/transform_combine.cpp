// Combination of calibration records: two calibrations that share one
// physical camera give the calibration of the pair of the two other cameras.
//
// Records map main into aux coordinates: X_aux = R X_main + T. With record 1
// (main M1, aux A1: R1, T1, baseline b1) and record 2 (M2, A2: R2, T2, b2),
// after each is turned by its own rotation:
//
//   type  shared   main  aux  R            T                  baseline  H
//   0     A1 = M2  M1    A2   R2 R1        R2 T1 + T2         b1 + b2   Q1 Q2
//   1     A1 = M2  A2    M1   R1^-1 R2^-1  -R1^-1 T1 - R T2   -b1 - b2  Q2^-1 Q1^-1
//   2     A2 = M1  A1    M2   R2^-1 R1^-1  -R2^-1 T2 - R T1   -b1 - b2  Q1^-1 Q2^-1
//   3     A2 = M1  M2    A1   R1 R2        R1 T2 + T1         b1 + b2   Q2 Q1
//   4     M1 = M2  A1    A2   R2 R1^-1     T2 - R T1          b2 - b1   Q1^-1 Q2
//   5     M1 = M2  A2    A1   R1 R2^-1     T1 - R T2          b1 - b2   Q2^-1 Q1
//   6     A1 = A2  M1    M2   R2^-1 R1     R2^-1 (T1 - T2)    b1 - b2   Q1 Q2^-1
//   7     A1 = A2  M2    M1   R1^-1 R2     R1^-1 (T2 - T1)    b2 - b1   Q2 Q1^-1
//
// Q = K_main K_aux^-1 of a record; H, the ratio K_main K_aux^-1 the result
// must have, corrects the new main camera matrix. Inverses are LU inverses.

#include <algorithm>

#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io_internal.h"
#include "calibration/transform.h"

namespace {

constexpr const char* kTag = zq::internal::kCalibTag;
constexpr int kCombineTypes = 8;

// One call of CombineIntrinsicRatio or SelectCombinedCameras: (record,
// flag, record, flag) with records numbered 1 and 2.
struct PairCall {
  int a;
  bool fa;
  int b;
  bool fb;
};

struct CombineRule {
  PairCall ratio;
  PairCall select;
};

constexpr CombineRule kRules[kCombineTypes] = {
    {{1, true, 2, true}, {1, true, 2, false}},   {{2, false, 1, false}, {2, false, 1, true}},
    {{1, false, 2, false}, {1, false, 2, true}}, {{2, true, 1, true}, {2, true, 1, false}},
    {{1, false, 2, true}, {1, false, 2, false}}, {{2, false, 1, true}, {2, false, 1, false}},
    {{1, true, 2, false}, {1, true, 2, true}},   {{2, true, 1, false}, {2, true, 1, true}},
};

bool ValidRotation(int r) { return r >= 0 && r <= 360 && r % 90 == 0; }

cv::Mat Inv(const cv::Mat& m) { return m.inv(cv::DECOMP_LU); }

cv::Mat AsDouble(const cv::Mat& m) {
  cv::Mat d;
  m.convertTo(d, CV_64F);
  return d;
}

// A new CV_32F matrix (never written into a buffer another record shares).
cv::Mat AsFloat(const cv::Mat& m) {
  cv::Mat f;
  m.convertTo(f, CV_32F);
  return f;
}

// The camera block of the module record's _MAIN or _AUX fields.
struct CameraBlock {
  float focus;
  float ccd;
  int32_t order;
  float sharp;
  int32_t width;
  int32_t height;
};

CameraBlock MainBlock(const zq::ModuleParams& m) {
  return {m.FOCUS_MAIN, m.CCD_MAIN, m.ORDER_MAIN, m.SHARP_MAIN, m.IMG_WID_MAIN, m.IMG_HEI_MAIN};
}
CameraBlock AuxBlock(const zq::ModuleParams& m) {
  return {m.FOCUS_AUX, m.CCD_AUX, m.ORDER_AUX, m.SHARP_AUX, m.IMG_WID_AUX, m.IMG_HEI_AUX};
}
void SetMainBlock(const CameraBlock& c, zq::ModuleParams* m) {
  m->FOCUS_MAIN = c.focus;
  m->CCD_MAIN = c.ccd;
  m->ORDER_MAIN = c.order;
  m->SHARP_MAIN = c.sharp;
  m->IMG_WID_MAIN = c.width;
  m->IMG_HEI_MAIN = c.height;
}
void SetAuxBlock(const CameraBlock& c, zq::ModuleParams* m) {
  m->FOCUS_AUX = c.focus;
  m->CCD_AUX = c.ccd;
  m->ORDER_AUX = c.order;
  m->SHARP_AUX = c.sharp;
  m->IMG_WID_AUX = c.width;
  m->IMG_HEI_AUX = c.height;
}

bool Finite(const CCaliParams& c) {
  return cv::checkRange(c.k_main) && cv::checkRange(c.k_aux) && cv::checkRange(c.d_main) &&
         cv::checkRange(c.d_aux) && cv::checkRange(c.r_main_aux) && cv::checkRange(c.t_main_aux);
}

}  // namespace

cv::Mat Transform::GetBaselineMat(const CCaliParams* cali) {
  const zq::ModuleParams& m = cali->module_params;
  return (cv::Mat_<float>(3, 1) << m.BASELINE_X, m.BASELINE_Y, m.BASELINE_Z);
}

cv::Mat Transform::CombineIntrinsicRatio(const CCaliParams* a, bool fa, const CCaliParams* b,
                                         bool fb) {
  auto ratio = [](const CCaliParams* c, bool forward) {
    const cv::Mat q = AsDouble(c->k_main) * Inv(AsDouble(c->k_aux));
    return forward ? q : Inv(q);
  };
  return AsFloat(ratio(a, fa) * ratio(b, fb));
}

int Transform::SelectCombinedCameras(const CCaliParams* a, bool fa, const CCaliParams* b, bool fb,
                                     CCaliParams* out) {
  out->k_main = (fa ? a->k_main : a->k_aux).clone();
  out->d_main = (fa ? a->d_main : a->d_aux).clone();
  SetMainBlock(fa ? MainBlock(a->module_params) : AuxBlock(a->module_params), &out->module_params);
  out->k_aux = (fb ? b->k_main : b->k_aux).clone();
  out->d_aux = (fb ? b->d_main : b->d_aux).clone();
  SetAuxBlock(fb ? MainBlock(b->module_params) : AuxBlock(b->module_params), &out->module_params);
  return 0;
}

bool Transform::CombineCCaliParams(const CCaliParams* first, const CCaliParams* second,
                                   CCaliParams* out, int type, int rotationFirst,
                                   int rotationSecond) {
  if (out == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] output data is nullptr!\n", __LINE__);
    return false;
  }
  if (type < 0 || type >= kCombineTypes) {
    ZQ_LOGE(kTag, "[TF][%d] combine calibration data type is error!\n", __LINE__);
    return false;
  }
  if (!ValidRotation(rotationFirst)) {
    ZQ_LOGE(kTag, "[TF][%d] rotation_1st = %d != {0, 90, 180, 270}.\n", __LINE__, rotationFirst);
    return false;
  }
  if (!ValidRotation(rotationSecond)) {
    ZQ_LOGE(kTag, "[TF][%d] rotation_2nd = %d != {0, 90, 180, 270}.\n", __LINE__, rotationSecond);
    return false;
  }
  if (first == nullptr || second == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] input data is nullptr!\n", __LINE__);
    return false;
  }

  // The inputs are read only here; out may be one of them.
  CCaliParams w1;
  CCaliParams w2;
  RotateCCaliParamsByModule(first, rotationFirst, &w1);
  RotateCCaliParamsByModule(second, rotationSecond, &w2);
  const int64_t d1 =
      static_cast<int64_t>(w1.module_params.IMG_WID_MAIN) - w1.module_params.IMG_HEI_MAIN;
  const int64_t d2 =
      static_cast<int64_t>(w2.module_params.IMG_WID_MAIN) - w2.module_params.IMG_HEI_MAIN;
  if ((d1 < 0 && d2 > 0) || (d1 > 0 && d2 < 0)) {
    ZQ_LOGE(kTag, "[TF][%d] please check input rotation!\n", __LINE__);
    return false;
  }
  // Built apart and copied into out at the end: out changes only on success,
  // and the fields not written keep their values. OpenCV refuses matrices of
  // the wrong shapes (a record's own translation that is not 3x1) with an
  // exception.
  CCaliParams result(*out);
  bool combined = false;
  try {
    const CCaliParams* rec[3] = {nullptr, &w1, &w2};
    const CombineRule& rule = kRules[type];
    const cv::Mat b1 = GetBaselineMat(&w1);
    const cv::Mat b2 = GetBaselineMat(&w2);
    const cv::Mat h =
        CombineIntrinsicRatio(rec[rule.ratio.a], rule.ratio.fa, rec[rule.ratio.b], rule.ratio.fb);

    SelectCombinedCameras(rec[rule.select.a], rule.select.fa, rec[rule.select.b], rule.select.fb,
                          &result);

    const cv::Mat r1 = AsDouble(w1.r_main_aux);
    const cv::Mat r2 = AsDouble(w2.r_main_aux);
    const cv::Mat t1 = AsDouble(w1.t_main_aux);
    const cv::Mat t2 = AsDouble(w2.t_main_aux);
    cv::Mat r;
    cv::Mat t;
    cv::Mat b;
    switch (type) {
      case 0:
        r = r2 * r1;
        t = r2 * t1 + t2;
        b = b1 + b2;
        break;
      case 1:
        r = Inv(r1) * Inv(r2);
        t = -Inv(r1) * t1 - r * t2;
        b = -b1 - b2;
        break;
      case 2:
        r = Inv(r2) * Inv(r1);
        t = -Inv(r2) * t2 - r * t1;
        b = -b1 - b2;
        break;
      case 3:
        r = r1 * r2;
        t = r1 * t2 + t1;
        b = b1 + b2;
        break;
      case 4:
        r = r2 * Inv(r1);
        t = t2 - r * t1;
        b = b2 - b1;
        break;
      case 5:
        r = r1 * Inv(r2);
        t = t1 - r * t2;
        b = b1 - b2;
        break;
      case 6:
        r = Inv(r2) * r1;
        t = Inv(r2) * (t1 - t2);
        b = b1 - b2;
        break;
      default:  // 7
        r = Inv(r1) * r2;
        t = Inv(r1) * (t2 - t1);
        b = b2 - b1;
        break;
    }

    // The new main camera matrix corrected so that K_main K_aux^-1 becomes H.
    const cv::Mat km = AsDouble(result.k_main);
    const cv::Mat ka = AsDouble(result.k_aux);
    cv::Mat x = AsFloat(AsDouble(h) * Inv(km * Inv(ka)));
    x /= x.at<float>(2, 2);
    result.k_main = AsFloat(x * AsFloat(result.k_main));

    result.r_main_aux = AsFloat(r);
    result.t_main_aux = AsFloat(t);
    result.module_params.BASELINE_X = b.at<float>(0);
    result.module_params.BASELINE_Y = b.at<float>(1);
    result.module_params.BASELINE_Z = b.at<float>(2);
    std::copy(w1.quality, w1.quality + CCaliParams::kQualityCount, result.quality);
    result.board_params = w1.board_params;
    result.control_params = w1.control_params;
    result.checksum = w1.checksum;
    std::copy(w1.version_tag, w1.version_tag + CCaliParams::kVersionTagBytes, result.version_tag);
    combined = Finite(result);
  } catch (const cv::Exception&) {
    combined = false;
  }
  if (!combined) {
    // Singular or misshapen matrices leave no usable combination.
    ZQ_LOGE(kTag, "[TF][%d] combine calibration data is singular!\n", __LINE__);
    return false;
  }
  *out = result;
  return true;
}
