// Converters of the ZEFT calibration format (zq::ZeftCaliData) and of ZEFT's
// dense distortion map.

#include <cmath>

#include "base/byte_reader.h"
#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io_internal.h"
#include "calibration/transform.h"
#include "calibration/transform_internal.h"
#include "calibration/zeft_cali_data.h"
#include "mapper/mapper.h"

namespace {

// Holds two separate ZEFT conversions. One reads a fixed-size block and fills both cameras and the
// transform between them in a CCaliParams. The other fits a distortion vector to a dense map,
// using a fixed camera matrix, and writes twelve floats for one camera. Both finish their checks
// before they touch the output.
constexpr const char* kTag = zq::internal::kCalibTag;
using zq::ZeftCaliData;

// Smallest accepted magnitude of the main camera's fx: 99.5 is rejected and 100 passes. The sign
// is ignored.
constexpr float kMinFocal = 100.0f;

// The distortion map: 3000 rows of 4000 floats per plane.
constexpr int kMapRows = 3000;
// Each plane therefore needs 12,000,000 floats, or 48,000,000 bytes. The map converter receives no
// length, so the caller must guarantee this.
constexpr int kMapCols = 4000;
constexpr float kMapFocal = 1906.2f;
// Half of kMapCols, as kMapCy is half of kMapRows: the principal point lies at the middle of the
// map.
constexpr float kMapCx = 2000.0f;
constexpr float kMapCy = 1500.0f;
constexpr int kFitOrder = 6;

}  // namespace

bool Transform::CvtZeftToCCaliParams(const uint8_t* data, int size, CCaliParams* cali) {
  if (size != static_cast<int>(ZeftCaliData::kSize)) {
    ZQ_LOGE(kTag, "[TF][%d] Data length != 3946.\n", __LINE__);
    return false;
  }
  if (data == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] ZEFT calib data is nullptr!\n", __LINE__);
    return false;
  }
  if (cali == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] ZEFT output data is nullptr!\n", __LINE__);
    return false;
  }
  ZeftCaliData::Values v;
  const zq::ByteReader in(data, ZeftCaliData::kSize);
  // The order matters: the finite test and the focal length test use values that exist only after
  // a successful read, and the chain stops at the first failure.
  if (!zq::ReadFormatFields(in, ZeftCaliData::kFields, &v) ||
      !zq::internal::AllFinite(v.reals, ZeftCaliData::kValueCount) ||
      std::fabs(v.reals[ZeftCaliData::kMainSlot + ZeftCaliData::kFx]) < kMinFocal) {
    ZQ_LOGE(kTag, "[TF][%d] ZEFT calib data ERROR!\n", __LINE__);
    return false;
  }
  const float* main = v.reals + ZeftCaliData::kMainSlot;
  const float* aux = v.reals + ZeftCaliData::kAuxSlot;
  // Two camera blocks of ten floats come first, so the rotation occupies slots 20 to 22 and the
  // translation slots 23 to 25.
  const float* r = v.reals + ZeftCaliData::kRotationSlot;
  const float* t = v.reals + ZeftCaliData::kTranslationSlot;
  cali->k_main = zq::internal::BlockCameraMatrix(main);
  cali->d_main = zq::internal::BlockDistortion(main);
  cali->k_aux = zq::internal::BlockCameraMatrix(aux);
  cali->d_aux = zq::internal::BlockDistortion(aux);
  cali->r_main_aux = zq::Mapper::EulerToMatrix((cv::Mat_<float>(3, 1) << r[0], r[1], r[2]), CV_32F);
  cali->t_main_aux = (cv::Mat_<float>(3, 1) << t[0], t[1], t[2]);
  zq::internal::MarkConverted(zq::internal::kZeftTag, cali);
  return true;
}

bool Transform::CvtZeftMapToGolden(const float* mapX, const float* mapY, float* camera) {
  if (mapX == nullptr || mapY == nullptr || camera == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] ZEFT map ERROR!\n", __LINE__);
    return false;
  }
  cv::Mat map;
  try {
    // These headers wrap the caller's planes without copying. The merge only reads them, so
    // casting away const changes nothing for the caller.
    const cv::Mat planes[2] = {cv::Mat(kMapRows, kMapCols, CV_32F, const_cast<float*>(mapX)),
                               cv::Mat(kMapRows, kMapCols, CV_32F, const_cast<float*>(mapY))};
    // Interleaves the planes into one two-channel map with its own buffer of 96,000,000 bytes. An
    // OpenCV error here becomes a false return instead of leaving the function.
    cv::merge(planes, 2, map);
  } catch (const cv::Exception&) {
    ZQ_LOGE(kTag, "[TF][%d] ZEFT map ERROR!\n", __LINE__);
    return false;
  }
  const cv::Mat k =
      (cv::Mat_<float>(3, 3) << kMapFocal, 0.0f, kMapCx, 0.0f, kMapFocal, kMapCy, 0.0f, 0.0f, 1.0f);
  cv::Mat d;
  FitDistortionMap(map, k, kFitOrder, &d);
  // Guards the reads up to dv[7] below; an empty matrix counts 0 elements and is rejected as well.
  if (d.rows * d.cols != 8 || d.type() != CV_32F) {
    // The fit failed and gave no distortion vector.
    ZQ_LOGE(kTag, "[TF][%d] ZEFT map ERROR!\n", __LINE__);
    return false;
  }
  const float* dv = d.ptr<float>();
  // Moves the third and fourth coefficients, the tangential pair in OpenCV's order, to the end: a
  // vector 1 2 3 4 5 6 7 8 is written as 1 2 5 6 7 8 3 4 after the four camera values.
  const float block[12] = {kMapFocal, kMapFocal, kMapCx, kMapCy, dv[0], dv[1],
                           dv[4],     dv[5],     dv[6],  dv[7],  dv[2], dv[3]};
  for (int i = 0; i < 12; ++i) camera[i] = block[i];
  return true;
}
