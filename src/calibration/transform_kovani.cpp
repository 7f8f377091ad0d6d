// Converters of the Kovani formats: the 288-byte calibration record into a
// CCaliParams, the distortion table into a remap table, and a CCaliParams
// into the 13-float result record.

#include <cfloat>
#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>

#include "base/byte_reader.h"
#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_board_params.h"
#include "calibration/calib_io_internal.h"
#include "calibration/kovani_cali_data.h"
#include "calibration/module_params.h"
#include "calibration/transform.h"
#include "calibration/transform_internal.h"
#include "mapper/mapper.h"

namespace {

using zq::KovaniCaliData;
using zq::Mapper;

constexpr const char* kTag = zq::internal::kCalibTag;

// Finite and within the float range: the value survives the conversion to
// float that every field of the record goes through.
bool FitsFloat(double v) { return std::isfinite(v) && std::fabs(v) <= FLT_MAX; }

// The index arguments run fx, cx, fy, cy, not the matrix order, and all share one type, so a
// swapped pair compiles without complaint. The casts to float rely on PlausibleRecord having
// bounded the values first.
cv::Mat CameraMatrix(const double* d, size_t fx, size_t cx, size_t fy, size_t cy) {
  return (cv::Mat_<float>(3, 3) << static_cast<float>(d[fx]), 0.0f, static_cast<float>(d[cx]), 0.0f,
          static_cast<float>(d[fy]), static_cast<float>(d[cy]), 0.0f, 0.0f, 1.0f);
}

// `count` doubles from d[first] as a rows x cols CV_32F matrix.
cv::Mat FloatBlock(const double* d, size_t first, int rows, int cols) {
  // A newly created matrix is continuous, so one pointer can fill it row by row: for the 3x3
  // rotation, k = 5 lands in row 1, column 2.
  cv::Mat m(rows, cols, CV_32F);
  float* p = m.ptr<float>();
  for (int k = 0; k < rows * cols; ++k)
    p[k] = static_cast<float>(d[first + static_cast<size_t>(k)]);
  return m;
}

// Gate for the whole record, run before any value is narrowed to float. Both cameras are held
// against the same calibSize: each focal length has a lower bound, and each principal point may
// lie at most kMaxCentreOffset from the image centre on either axis.
bool PlausibleRecord(const double* d, const cv::Size& calibSize) {
  for (size_t k = 0; k < KovaniCaliData::kDoubles; ++k) {
    if (!FitsFloat(d[k])) return false;
  }
  const double halfW = static_cast<float>(calibSize.width) * 0.5f;
  const double halfH = static_cast<float>(calibSize.height) * 0.5f;
  for (size_t f : {KovaniCaliData::kMainFx, KovaniCaliData::kMainFy, KovaniCaliData::kAuxFx,
                   KovaniCaliData::kAuxFy}) {
    // Written as a negated comparison so that NaN would count as a refusal too.
    if (!(d[f] >= KovaniCaliData::kMinFocal)) return false;
  }
  const double limit = KovaniCaliData::kMaxCentreOffset;
  return std::fabs(d[KovaniCaliData::kMainCx] - halfW) <= limit &&
         std::fabs(d[KovaniCaliData::kAuxCx] - halfW) <= limit &&
         std::fabs(d[KovaniCaliData::kMainCy] - halfH) <= limit &&
         std::fabs(d[KovaniCaliData::kAuxCy] - halfH) <= limit;
}

}  // namespace

bool Transform::CvtKovaniToCCaliParams(const double* data, int length,
                                       const zq::ModuleParams* module, CCaliParams* cali,
                                       const cv::Size* calibSize) {
  // The length is in bytes although the pointer is to double: a caller that passes the number of
  // doubles is refused.
  if (length != static_cast<int>(KovaniCaliData::kSize)) {
    ZQ_LOGE(kTag, "[TF][%d] Data length != %d.\n", __LINE__,
            static_cast<int>(KovaniCaliData::kSize));
    return false;
  }
  if (data == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] Kovani calib data is nullptr!\n", __LINE__);
    return false;
  }
  if (cali == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] Kovani output data is nullptr!\n", __LINE__);
    return false;
  }
  if (module == nullptr || calibSize == nullptr || calibSize->width < 1 || calibSize->height < 1 ||
      module->IMG_WID_MAIN < 1 || module->IMG_HEI_MAIN < 1 || module->IMG_WID_AUX < 1 ||
      module->IMG_HEI_AUX < 1) {
    ZQ_LOGE(kTag, "[TF][%d] Kovani module or calibration size is error!\n", __LINE__);
    return false;
  }

  // The values go through ByteReader into a local array, so this function never dereferences the
  // caller's pointer itself, and the checks and the conversion see the same copy.
  double d[KovaniCaliData::kDoubles];
  zq::ByteReader in(data, KovaniCaliData::kSize);
  for (double& v : d) v = in.ReadDouble();
  if (in.overflowed() || !PlausibleRecord(d, *calibSize)) {
    ZQ_LOGE(kTag, "[TF][%d] Kovani calib data is wrong!\n", __LINE__);
    return false;
  }

  using K = KovaniCaliData;
  cv::Mat kMain = CameraMatrix(d, K::kMainFx, K::kMainCx, K::kMainFy, K::kMainCy);
  cv::Mat kAux = CameraMatrix(d, K::kAuxFx, K::kAuxCx, K::kAuxFy, K::kAuxCy);
  cv::Mat dMain = FloatBlock(d, K::kMainDistortion, 1, 8);
  cv::Mat dAux = FloatBlock(d, K::kAuxDistortion, 1, 8);
  cv::Mat r = FloatBlock(d, K::kRotation, 3, 3);
  cv::Mat t = FloatBlock(d, K::kTranslation, 3, 1);

  // The record is measured unturned; the module says how its images stand.
  const int rotation = zq::internal::ModuleTurn(*module);
  // One turn, derived from the main image alone, is applied to both cameras and to the extrinsics,
  // which keeps the pair consistent. A nonzero module direction with a 1080 x 1440 main image
  // gives 180 + 90 = 270. Distortion is turned but not resized later, because its coefficients act
  // on normalised coordinates.
  kMain = Mapper::RotateIntrinsic(kMain, *calibSize, rotation);
  kAux = Mapper::RotateIntrinsic(kAux, *calibSize, rotation);
  dMain = Mapper::RotateDistortion(dMain, rotation);
  dAux = Mapper::RotateDistortion(dAux, rotation);
  r = Mapper::RotateEuler(r, rotation, 2);
  t = Mapper::RotateTranslation(t, rotation);
  kMain = Mapper::ResizeIntrinsic(kMain, *calibSize,
                                  cv::Size(module->IMG_WID_MAIN, module->IMG_HEI_MAIN));
  kAux =
      Mapper::ResizeIntrinsic(kAux, *calibSize, cv::Size(module->IMG_WID_AUX, module->IMG_HEI_AUX));

  // First write to the output: each refusal above leaves the caller's record as it was.
  cali->k_main = kMain;
  cali->k_aux = kAux;
  cali->d_main = dMain;
  cali->d_aux = dAux;
  cali->r_main_aux = r;
  cali->t_main_aux = t;
  // The caller may pass the record's own module_params as the module, in which case the copy is
  // skipped. MarkConverted has to follow, since it overwrites the supplier id that this copy
  // brings in.
  if (&cali->module_params != module) cali->module_params = *module;
  zq::internal::MarkConverted(zq::internal::kConvertedTag, cali);
  return true;
}

// Builds the map in three steps: the table becomes straight segments over the normalised radius,
// the upper left quadrant is computed from them, and the other three are mirrored from it. The
// result measures twice the halved sizes, so an odd width or height loses one pixel: 101 columns
// give 100. The caller's map is replaced only at the end.
bool Transform::CvtKovaniDistortToMap(const float* table, cv::Mat* map, const cv::Size* size,
                                      int count) {
  constexpr int kEntries = zq::KovaniDistortTable::kEntries;
  if (count != kEntries) {
    ZQ_LOGE(kTag, "[TF][%d] Kovani Distort data number error!\n", __LINE__);
    return false;
  }
  if (table == nullptr || map == nullptr || size == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] Kovani Distort data is nullptr!\n", __LINE__);
    return false;
  }
  // Below 2 the halved size would be zero and the quadrant empty.
  if (size->width < 2 || size->height < 2) {
    ZQ_LOGE(kTag, "[TF][%d] Kovani Distort image size(%d, %d) error!\n", __LINE__, size->width,
            size->height);
    return false;
  }

  // The radii as they were accumulated in single precision.
  float x[kEntries];
  float radius = 0.0f;
  for (int i = 0; i < kEntries; ++i) {
    x[i] = radius;
    radius += zq::KovaniDistortTable::kStep;
  }
  float slope[kEntries - 1];
  float intercept[kEntries - 1];
  for (int i = 0; i < kEntries - 1; ++i) {
    // Line through two neighbouring table points. With radii 0.1 and 0.2 and table values 1 and 3,
    // the slope is 20 and the intercept (0.2 * 1 - 0.1 * 3) / 0.1 = -1, so radius 0.15 gives 2.
    const float span = x[i + 1] - x[i];
    slope[i] = (table[i + 1] - table[i]) / span;
    intercept[i] = (x[i + 1] * table[i] - x[i] * table[i + 1]) / span;
  }

  const int W = size->width;
  const int H = size->height;
  const int qw = W / 2;
  const int qh = H / 2;
  const float cx = static_cast<float>(W) * 0.5f;
  const float cy = static_cast<float>(H) * 0.5f;
  const float fw = static_cast<float>(W);
  const float fh = static_cast<float>(H);
  // Half the image diagonal, which puts the normalised radius 1 at the corner: 4000 x 3000 gives
  // 2500.
  const float rmax = std::sqrt(fw * fw * 0.25f + fh * fh * 0.25f);

  cv::Mat quad(qh, qw, CV_32FC2);
  for (int y = 0; y < qh; ++y) {
    cv::Vec2f* row = quad.ptr<cv::Vec2f>(y);
    for (int px = 0; px < qw; ++px) {
      // Within this quadrant dx and dy are at least 1 (for W = 8, cx is 4 and px ends at 3), so
      // the radius is positive.
      const float dx = cx - static_cast<float>(px);
      const float dy = cy - static_cast<float>(y);
      const float r = std::sqrt(dy * dy + dx * dx);
      const float rn = r / rmax;
      // Picks the segment by tenths of the radius: 0.475 becomes 47, then 4. A radius exactly on a
      // tenth takes the segment that ends there. The clamp keeps the index inside slope and
      // intercept, so radii past the last table entry continue the last line.
      int i = static_cast<int>(rn * 100.0f) / 10;
      if (rn - 0.1f * static_cast<float>(i) == 0.0f) i -= 1;
      i = i < 0 ? 0 : (i > kEntries - 2 ? kEntries - 2 : i);
      const float distortion = slope[i] * rn + intercept[i];
      // The table value is a percentage of the radius: -2 at r = 1000 gives 980.
      const float scaled = r * (distortion / 100.0f + 1.0f);
      const float t = dx == 0.0f ? 1.5707963f : std::atan(dy / dx);
      // The angle is kept and only the distance from the centre changes. Subtracting from the
      // centre is right for the upper left quadrant only, which is why the others are mirrored.
      row[px] =
          cv::Vec2f(cx - scaled * std::cos(std::fabs(t)), cy - scaled * std::sin(std::fabs(t)));
    }
  }

  // The other quadrants mirror the computed one about the image centre.
  cv::Mat out(2 * qh, 2 * qw, CV_32FC2);
  // Mirroring sends coordinate v to last index - v. With qw = 4, output column 7 reads quadrant
  // column 0 and stores 7 - x, while column 4 reads column 3.
  const float mirrorX = static_cast<float>(2 * qw - 1);
  const float mirrorY = static_cast<float>(2 * qh - 1);
  for (int y = 0; y < qh; ++y) {
    const cv::Vec2f* src = quad.ptr<cv::Vec2f>(y);
    // The lower half reads the quadrant from its last row upwards, so that the rows on both sides
    // of the centre line are neighbours and the bottom row mirrors the top one.
    const cv::Vec2f* mirrored = quad.ptr<cv::Vec2f>(qh - 1 - y);
    cv::Vec2f* top = out.ptr<cv::Vec2f>(y);
    cv::Vec2f* bottom = out.ptr<cv::Vec2f>(qh + y);
    for (int px = 0; px < qw; ++px) {
      const cv::Vec2f tl = src[px];
      const cv::Vec2f tr = src[qw - 1 - px];
      const cv::Vec2f bl = mirrored[px];
      const cv::Vec2f br = mirrored[qw - 1 - px];
      top[px] = tl;
      top[qw + px] = cv::Vec2f(mirrorX - tr[0], tr[1]);
      bottom[px] = cv::Vec2f(bl[0], mirrorY - bl[1]);
      bottom[qw + px] = cv::Vec2f(mirrorX - br[0], mirrorY - br[1]);
    }
  }
  *map = out;
  return true;
}

// No output length is passed: the caller must provide room for the whole result record. The checks
// come before the first write.
bool Transform::CvtCCaliParamsToKovaniData(const CCaliParams* cali,
                                           const zq::CalibBoardParams* board, float* out) {
  if (out == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] Kovani data is nullptr!\n", __LINE__);
    return false;
  }
  if (cali == nullptr || board == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] the input cali pointer is null.\n", __LINE__);
    return false;
  }
  // Only element and channel counts are tested, so a rotation stored as 1x9 or a translation
  // stored as 1x3 is accepted; the reshapes below restore the layout.
  if (cali->r_main_aux.total() != 9 || cali->r_main_aux.channels() != 1 ||
      cali->t_main_aux.total() != 3 || cali->t_main_aux.channels() != 1) {
    ZQ_LOGE(kTag, "[TF][%d] rotation or translation is not 3x3 and 3x1!\n", __LINE__);
    return false;
  }
  using R = zq::KovaniResultData;
  const float* q = cali->quality;
  out[R::kCalibWidth] = static_cast<float>(board->CALIB_IMG_WID);
  out[R::kCalibHeight] = static_cast<float>(board->CALIB_IMG_HEI);
  const float quality[5] = {q[3], q[5], q[0], q[1], q[6]};
  std::memcpy(out + R::kQuality, quality, sizeof(quality));
  // Changing the row count with reshape needs continuous data, hence the clone for a view into a
  // larger matrix. EulerToMatrix gets a 3x3 matrix here and three values are read back, the
  // opposite direction to its use on three extracted angles.
  const cv::Mat r = cali->r_main_aux.isContinuous() ? cali->r_main_aux : cali->r_main_aux.clone();
  const cv::Mat rvec = Mapper::EulerToMatrix(r.reshape(1, 3), CV_32F).reshape(1, 1);
  cv::Mat t;
  // Converts to float because the loop reads with at<float>, which would misread a double matrix.
  cali->t_main_aux.convertTo(t, CV_32F);
  t = t.reshape(1, 1);
  for (int k = 0; k < 3; ++k) {
    out[R::kRotationVector + k] = rvec.at<float>(k);
    out[R::kTranslation + k] = t.at<float>(k);
  }
  return true;
}
