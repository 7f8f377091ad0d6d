// Converter of the RAXO calibration format (zq::RaxoCaliData): a calibration
// made on images in the sensor's orientation, turned into the orientation of
// the camera module and moved to the module's image sizes.

#include "base/byte_reader.h"
#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io_internal.h"
#include "calibration/module_params.h"
#include "calibration/raxo_cali_data.h"
#include "calibration/transform.h"
#include "calibration/transform_internal.h"
#include "mapper/mapper.h"

namespace {

// Converts a RAXO block into a CCaliParams that fits a given camera module. The fields are read
// into one value record and checked, then both cameras and the transform between them are turned
// by the module's angle. After that the principal points are moved to the module's image sizes.
// The output is assigned only once the results have passed a range check, so a failed call leaves
// it as it was.
constexpr const char* kTag = zq::internal::kCalibTag;
using zq::RaxoCaliData;

// The cast is needed because cv::Mat takes a non-const pointer. The clone gives the matrix its own
// storage; without it the result would point into the converter's local value record.
cv::Mat Matrix3x3(const float* v) { return cv::Mat(3, 3, CV_32F, const_cast<float*>(v)).clone(); }
cv::Mat Vector(const float* v, int rows, int cols) {
  return cv::Mat(rows, cols, CV_32F, const_cast<float*>(v)).clone();
}

}  // namespace

bool Transform::CvtRaxoToCCaliParams(const uint8_t* data, int size, const zq::ModuleParams* module,
                                     CCaliParams* cali) {
  // The reader below is built with kSize rather than size, so this test is what ties the two
  // together.
  if (size != static_cast<int>(RaxoCaliData::kSize)) {
    ZQ_LOGE(kTag, "[TF][%d] Data length != 768.\n", __LINE__);
    return false;
  }
  if (data == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] RAXO calib data is nullptr!\n", __LINE__);
    return false;
  }
  if (cali == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] RAXO output data is nullptr!\n", __LINE__);
    return false;
  }
  if (module == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] RAXO module data is nullptr!\n", __LINE__);
    return false;
  }
  RaxoCaliData::Values v;
  const zq::ByteReader in(data, RaxoCaliData::kSize);
  // AllFinite is evaluated only if the read succeeded, so it never looks at values that were not
  // filled in.
  bool valid = zq::ReadFormatFields(in, RaxoCaliData::kFields, &v) &&
               zq::internal::AllFinite(v.reals, RaxoCaliData::kRealCount);
  // Each image size must be at least 1; a failure found earlier is carried through the loop.
  for (int i = 0; i < RaxoCaliData::kSizeCount; ++i) valid = valid && v.ints[i] >= 1;
  if (!valid) {
    ZQ_LOGE(kTag, "[TF][%d] RAXO calib data ERROR!\n", __LINE__);
    return false;
  }
  const int w1 = v.ints[RaxoCaliData::kMainWidth];
  const int h1 = v.ints[RaxoCaliData::kMainHeight];
  const int w2 = v.ints[RaxoCaliData::kAuxWidth];
  const int h2 = v.ints[RaxoCaliData::kAuxHeight];

  // One angle serves both cameras, the rotation and the translation; they describe one rig and
  // would disagree if turned differently.
  const int turn = zq::internal::ModuleTurn(*module);
  // Takes the size before the turn, since the stored matrix refers to the w1 x h1 image. The shift
  // of the principal point has to wait until the matrix has been turned.
  cv::Mat kMain = zq::Mapper::RotateIntrinsic(Matrix3x3(v.reals + RaxoCaliData::kMainKSlot),
                                              cv::Size(w1, h1), turn);
  cv::Mat dMain =
      zq::Mapper::RotateDistortion(Vector(v.reals + RaxoCaliData::kMainDSlot, 1, 8), turn);
  cv::Mat kAux = zq::Mapper::RotateIntrinsic(Matrix3x3(v.reals + RaxoCaliData::kAuxKSlot),
                                             cv::Size(w2, h2), turn);
  cv::Mat dAux =
      zq::Mapper::RotateDistortion(Vector(v.reals + RaxoCaliData::kAuxDSlot, 1, 8), turn);
  cv::Mat r = zq::Mapper::RotateEuler(Matrix3x3(v.reals + RaxoCaliData::kRotationSlot), turn, 2);
  cv::Mat t =
      zq::Mapper::RotateTranslation(Vector(v.reals + RaxoCaliData::kTranslationSlot, 3, 1), turn);

  // The turned calibration images have width and height exchanged for a
  // quarter turn; the principal points move to the centred module images.
  const bool quarter = turn == 90 || turn == 270;
  // With w1 = 4000, h1 = 3000 and a turn of 90, the turned image is 3000 wide and 4000 high, so
  // the x shift compares the module width with h1 and the y shift compares the module height with
  // w1.
  kMain.at<float>(0, 2) += zq::internal::HalfDifference(module->IMG_WID_MAIN, quarter ? h1 : w1);
  kMain.at<float>(1, 2) += zq::internal::HalfDifference(module->IMG_HEI_MAIN, quarter ? w1 : h1);
  kAux.at<float>(0, 2) += zq::internal::HalfDifference(module->IMG_WID_AUX, quarter ? h2 : w2);
  kAux.at<float>(1, 2) += zq::internal::HalfDifference(module->IMG_HEI_AUX, quarter ? w2 : h2);
  // Finite input can still overflow in the arithmetic above, so the results are tested again for
  // NaN and infinity.
  if (!cv::checkRange(kMain) || !cv::checkRange(kAux) || !cv::checkRange(r)) {
    ZQ_LOGE(kTag, "[TF][%d] RAXO calib data ERROR!\n", __LINE__);
    return false;
  }

  cali->k_main = kMain;
  cali->d_main = dMain;
  cali->k_aux = kAux;
  cali->d_aux = dAux;
  cali->r_main_aux = r;
  cali->t_main_aux = t;
  // The matrices now refer to the module's image sizes, so these are stored with them;
  // RotateCCaliParamsByModule later takes its sizes from here.
  cali->module_params = *module;
  zq::internal::MarkConverted(zq::internal::kConvertedTag, cali);
  return true;
}
