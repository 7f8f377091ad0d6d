// Converters of the customer offset-table calibration format
// (zq::CustomerCaliData): the extraction follows the caller's offset table to
// the camera and extrinsic blocks; the conversion brings the extracted record
// into the system's conventions (camera order, extrinsic direction, module
// orientation, image sizes).

#include <cmath>
#include <utility>

#include "base/byte_reader.h"
#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io_internal.h"
#include "calibration/customer_cali_data.h"
#include "calibration/mat_convert.h"
#include "calibration/module_params.h"
#include "calibration/transform.h"
#include "calibration/transform_internal.h"
#include "mapper/mapper.h"

namespace {

constexpr const char* kTag = zq::internal::kCalibTag;
using zq::CustomerCaliData;

// Lower bound for the magnitude of the main camera's fx; the aux camera is not held to it.
constexpr float kMinFocal = 100.0f;

// The int16 block address stored at byte `offset` of the area.
bool ReadAddress(const zq::ByteReader& area, int offset, int16_t* address) {
  // A negative offset must be turned away before the cast to size_t makes it huge. The reader is
  // copied, so the shared one keeps its position.
  if (offset < 0) return false;
  zq::ByteReader in = area;
  if (!in.Seek(static_cast<size_t>(offset))) return false;
  *address = in.ReadI16();
  return !in.overflowed();
}

// The block of `bytes` that starts at base + address, read by its table.
template <class V, size_t N>
bool ReadBlock(const zq::ByteReader& area, int16_t address, size_t bytes,
               const zq::FormatField (&table)[N], V* out) {
  // The sum is computed as int, so it cannot wrap at 16 bits. A negative address is accepted as
  // long as the base brings the start to zero or above.
  const int start = CustomerCaliData::kAddressBase + address;
  if (start < 0) return false;
  zq::ByteReader in = area;
  if (!in.Seek(static_cast<size_t>(start))) return false;
  const zq::ByteReader block = in.SubRange(bytes);
  // Overflow is tested on the reader the range was cut from, before any field is read out of the
  // block.
  if (in.overflowed()) return false;
  return zq::ReadFormatFields(block, table, out);
}

// Elements are counted row by row, so index 5 of a 3x3 matrix is row 1, column 2. The matrix must
// be CV_32F.
double Elem(const cv::Mat& m, int i) { return m.at<float>(i); }

// The format must hold one %d for the line and then nine floating-point fields. The caller passes
// its own line so that the log points to the call.
void LogMatrix(const char* format, int line, const cv::Mat& m) {
  ZQ_LOGD(kTag, format, line, Elem(m, 0), Elem(m, 1), Elem(m, 2), Elem(m, 3), Elem(m, 4),
          Elem(m, 5), Elem(m, 6), Elem(m, 7), Elem(m, 8));
}

void LogVector3(const char* format, int line, const cv::Mat& m) {
  ZQ_LOGD(kTag, format, line, Elem(m, 0), Elem(m, 1), Elem(m, 2));
}

void LogVector8(const char* format, int line, const cv::Mat& m) {
  ZQ_LOGD(kTag, format, line, Elem(m, 0), Elem(m, 1), Elem(m, 2), Elem(m, 3), Elem(m, 4),
          Elem(m, 5), Elem(m, 6), Elem(m, 7));
}

// The half-diagonal field of view of a camera matrix.
double FieldMeasure(const cv::Mat& k) {
  // This is the tangent of the half-diagonal angle, with the principal point standing in for half
  // the image size: cx 2000, cy 1500 and fx 2500 give 1.0. A larger value means a wider view. As a
  // ratio of pixels it compares cameras calibrated at different sizes.
  const double cx = k.at<float>(0, 2);
  const double cy = k.at<float>(1, 2);
  return std::sqrt(cx * cx + cy * cy) / k.at<float>(0, 0);
}

// R becomes its inverse, then T becomes -R T with the new R.
void InvertExtrinsics(cv::Mat* r, cv::Mat* t) {
  *r = r->inv(cv::DECOMP_LU);
  *t = -(*r) * (*t);
}

// The camera matrix scaled from `size` to the crop (centred in the module
// image of `moduleWidth` x `moduleHeight`) or, without a crop, to the module
// image.
cv::Mat ScaleToModule(const cv::Mat& k, const int32_t* size, const int32_t* crop,
                      int32_t moduleWidth, int32_t moduleHeight) {
  // A crop of 0 x 0 means none. Otherwise the matrix is scaled to the crop and only the principal
  // point moves by the border, since padding does not alter the focal length: a 4000 x 2250 crop
  // in a 4000 x 3000 module image adds 375 to cy.
  const cv::Size from(size[0], size[1]);
  if (crop[0] == 0 && crop[1] == 0) {
    return zq::Mapper::ResizeIntrinsic(k, from, cv::Size(moduleWidth, moduleHeight));
  }
  cv::Mat scaled = zq::Mapper::ResizeIntrinsic(k, from, cv::Size(crop[0], crop[1]));
  scaled.at<float>(0, 2) += zq::internal::HalfDifference(moduleWidth, crop[0]);
  scaled.at<float>(1, 2) += zq::internal::HalfDifference(moduleHeight, crop[1]);
  return scaled;
}

// The six matrices as extracted: camera matrices 3x3, distortion with eight
// values, rotation 3x3, translation with three values, all finite.
bool ExtractedShapes(const cv::Mat& km, const cv::Mat& ka, const cv::Mat& dm, const cv::Mat& da,
                     const cv::Mat& r, const cv::Mat& t) {
  // The shapes are tested first, so the range checks run only on matrices of the expected size.
  return km.rows == 3 && km.cols == 3 && ka.rows == 3 && ka.cols == 3 && dm.total() == 8 &&
         da.total() == 8 && r.rows == 3 && r.cols == 3 && t.total() == 3 && cv::checkRange(km) &&
         cv::checkRange(ka) && cv::checkRange(dm) && cv::checkRange(da) && cv::checkRange(r) &&
         cv::checkRange(t);
}

}  // namespace

// Each block is found in two steps: the caller's offset leads to a 16-bit address, and that
// address plus kAddressBase leads to the block. The record is written only after all three blocks
// have been read and checked. The result still follows the source's conventions;
// CvtCustomerToCCaliParams brings it into the system's.
bool Transform::ExtractCustomerCaliData(const uint8_t* data, int size,
                                        const zq::ModuleParams* /*module*/, int mainAddrOffset,
                                        int auxAddrOffset, int extrinsicAddrOffset,
                                        CCaliParams* cali) {
  if (data == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] calib data is nullptr!\n", __LINE__);
    return false;
  }
  if (cali == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] output data is nullptr!\n", __LINE__);
    return false;
  }
  ZQ_LOGD(kTag, "[TF] cali data length %d\n", size);
  ZQ_LOGD(kTag, "[TF] offset's offset %d,%d,%d\n", mainAddrOffset, auxAddrOffset,
          extrinsicAddrOffset);
  // A size of zero or less becomes an empty area. Cast directly, a negative one would turn into an
  // enormous length.
  const zq::ByteReader area(data, size > 0 ? static_cast<size_t>(size) : 0);
  int16_t a1 = 0;
  int16_t a2 = 0;
  int16_t a3 = 0;
  if (!ReadAddress(area, mainAddrOffset, &a1) || !ReadAddress(area, auxAddrOffset, &a2) ||
      !ReadAddress(area, extrinsicAddrOffset, &a3)) {
    ZQ_LOGE(kTag, "[TF][%d] calib data ERROR!\n", __LINE__);
    return false;
  }
  ZQ_LOGD(kTag, "[TF] addr %hd,%hd,%hd\n", a1, a2, a3);

  CustomerCaliData::CameraValues main;
  CustomerCaliData::CameraValues aux;
  CustomerCaliData::ExtrinsicValues extrinsic;
  if (!ReadBlock(area, a1, CustomerCaliData::kCameraBlockBytes, CustomerCaliData::kCameraFields,
                 &main) ||
      !ReadBlock(area, a2, CustomerCaliData::kCameraBlockBytes, CustomerCaliData::kCameraFields,
                 &aux) ||
      !ReadBlock(area, a3, CustomerCaliData::kExtrinsicBlockBytes,
                 CustomerCaliData::kExtrinsicFields, &extrinsic)) {
    ZQ_LOGE(kTag, "[TF][%d] calib data ERROR!\n", __LINE__);
    return false;
  }
  // The pointers below are views into the local structs. The camera values must be in the order
  // BlockCameraMatrix and BlockDistortion expect.
  const float* m = main.reals;
  const float* x = aux.reals;
  const float* r = extrinsic.reals + CustomerCaliData::kRotationSlot;
  const float* t = extrinsic.reals + CustomerCaliData::kTranslationSlot;
  ZQ_LOGD(kTag, "[TF] fx1: %f, fy1: %f, cx1: %f, cy1: %f\n", m[0], m[1], m[2], m[3]);
  ZQ_LOGD(kTag, "[TF] fx2: %f, fy2: %f, cx2: %f, cy2: %f\n", x[0], x[1], x[2], x[3]);
  ZQ_LOGD(kTag, "[TF] TX: %f, TY: %f, TZ: %f\n", t[0], t[1], t[2]);
  // The values are logged before this test, so a refused record still shows its numbers. The focal
  // length is compared by magnitude, so a negative fx of sufficient size passes.
  if (!zq::internal::AllFinite(main.reals, CustomerCaliData::kCameraValues) ||
      !zq::internal::AllFinite(aux.reals, CustomerCaliData::kCameraValues) ||
      !zq::internal::AllFinite(extrinsic.reals, 6) ||
      std::fabs(m[CustomerCaliData::kFx]) < kMinFocal) {
    ZQ_LOGE(kTag, "[TF][%d] calib data ERROR!\n", __LINE__);
    return false;
  }
  cali->k_main = zq::internal::BlockCameraMatrix(m);
  cali->d_main = zq::internal::BlockDistortion(m);
  cali->k_aux = zq::internal::BlockCameraMatrix(x);
  cali->d_aux = zq::internal::BlockDistortion(x);
  // Expands the three stored angles to a 3x3 matrix, the form the later conversion requires for
  // inverting and turning it.
  cali->r_main_aux = zq::Mapper::EulerToMatrix((cv::Mat_<float>(3, 1) << r[0], r[1], r[2]), CV_32F);
  cali->t_main_aux = (cv::Mat_<float>(3, 1) << t[0], t[1], t[2]);
  return true;
}

// Works on local matrices in a fixed order: choose the main camera, set the extrinsic direction,
// turn to the module orientation, then scale to the module images. mainSize and auxSize are both
// input and output, because they are exchanged in the caller's memory when the cameras change
// places.
bool Transform::CvtCustomerToCCaliParams(const zq::ModuleParams* module, int32_t* mainSize,
                                         int32_t* auxSize, CCaliParams* cali,
                                         const int32_t* mainCropSize, const int32_t* auxCropSize,
                                         uint8_t exchangeOriginCenter) {
  if (cali == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] output data is nullptr!\n", __LINE__);
    return false;
  }
  if (module == nullptr || mainSize == nullptr || auxSize == nullptr || mainCropSize == nullptr ||
      auxCropSize == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] input data is nullptr!\n", __LINE__);
    return false;
  }
  // Crops must be landscape or square; the 0 x 0 that means no crop passes.
  if (mainCropSize[0] < mainCropSize[1] || auxCropSize[0] < auxCropSize[1]) {
    ZQ_LOGE(kTag, "[TF][%d] Crop size is invert!\n", __LINE__);
    return false;
  }
  // The camera matrices are scaled by the calibration sizes: a size below
  // one would give infinite matrices.
  if (mainSize[0] < 1 || mainSize[1] < 1 || auxSize[0] < 1 || auxSize[1] < 1) {
    ZQ_LOGE(kTag, "[TF][%d] input original size is error\n", __LINE__);
    return false;
  }
  cv::Mat kMain = zq::CvtToFloatMat(cali->k_main);
  cv::Mat kAux = zq::CvtToFloatMat(cali->k_aux);
  // Distortion becomes one row and translation a 3x1 column, whichever way they were stored. The
  // column is needed for the product with the 3x3 rotation in InvertExtrinsics.
  cv::Mat dMain = zq::CvtToFloatMat(cali->d_main).reshape(1, 1);
  cv::Mat dAux = zq::CvtToFloatMat(cali->d_aux).reshape(1, 1);
  cv::Mat r = zq::CvtToFloatMat(cali->r_main_aux);
  cv::Mat t = zq::CvtToFloatMat(cali->t_main_aux).reshape(1, 3);
  // Must come before the logging below, which reads fixed element positions without checking the
  // shapes.
  if (!ExtractedShapes(kMain, kAux, dMain, dAux, r, t)) {
    ZQ_LOGE(kTag, "[TF][%d] calib data ERROR!\n", __LINE__);
    return false;
  }

  LogMatrix("[TF][%d] Customer main_k : [%.3f,%.3f,%.3f] [%.3f,%.3f,%.3f] [%.3f,%.3f,%.3f]\n",
            __LINE__, kMain);
  LogMatrix("[TF][%d] Customer sub_k : [%.3f,%.3f,%.3f] [%.3f,%.3f,%.3f] [%.3f,%.3f,%.3f]\n",
            __LINE__, kAux);
  LogMatrix("[TF][%d] Customer R_lr : [%.3f,%.3f,%.3f] [%.3f,%.3f,%.3f] [%.3f,%.3f,%.3f]\n",
            __LINE__, r);
  LogVector3("[TF][%d] Customer T_lr : [%.3f,%.3f,%.3f] \n", __LINE__, t);
  LogVector8("[TF][%d] Customer main_distort : [%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f] \n",
             __LINE__, dMain);
  LogVector8("[TF][%d] Customer sub_distort : [%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f] \n",
             __LINE__, dAux);
  ZQ_LOGD(kTag, "[TF][%d] Customer size : [%d,%d,%d,%d][%d,%d,%d,%d] \n", __LINE__, mainSize[0],
          mainSize[1], auxSize[0], auxSize[1], mainCropSize[0], mainCropSize[1], auxCropSize[0],
          auxCropSize[1]);

  // The main camera of the result is the one of the smaller field of view.
  if (FieldMeasure(kMain) > FieldMeasure(kAux)) {
    ZQ_LOGD(kTag, "[TF][%d] Customer main and sub is changed!\n", __LINE__);
    std::swap(kMain, kAux);
    std::swap(dMain, dAux);
    std::swap(mainSize[0], auxSize[0]);
    std::swap(mainSize[1], auxSize[1]);
    // With the roles exchanged the transform must run the other way: from X2 = R X1 + T follows X1
    // = R' X2 - R' T, where R' is the inverse of R.
    InvertExtrinsics(&r, &t);
  }
  // Only the lowest bit counts, so 3 requests the exchange and 2 does not. If the cameras were
  // swapped as well, the two inversions cancel apart from rounding: with no rotation, a T of (10,
  // 0, 0) becomes (-10, 0, 0) and then (10, 0, 0) again.
  const int exchange = exchangeOriginCenter & 1;
  if (exchange != 0) InvertExtrinsics(&r, &t);

  const int turn = zq::internal::ModuleTurn(*module);
  ZQ_LOGD(kTag, "[TF][%d] exchange origin center %d, need rotation %d \n", __LINE__, exchange,
          turn);
  kMain = zq::Mapper::RotateIntrinsic(kMain, cv::Size(mainSize[0], mainSize[1]), turn);
  dMain = zq::Mapper::RotateDistortion(dMain, turn);
  kAux = zq::Mapper::RotateIntrinsic(kAux, cv::Size(auxSize[0], auxSize[1]), turn);
  dAux = zq::Mapper::RotateDistortion(dAux, turn);
  r = zq::Mapper::RotateEuler(r, turn, 2);
  t = zq::Mapper::RotateTranslation(t, turn);

  // Scaling follows the turn because the calibration sizes describe the unturned images.
  // Distortion needs no scaling, since it applies to normalised coordinates.
  kMain = ScaleToModule(kMain, mainSize, mainCropSize, module->IMG_WID_MAIN, module->IMG_HEI_MAIN);
  kAux = ScaleToModule(kAux, auxSize, auxCropSize, module->IMG_WID_AUX, module->IMG_HEI_AUX);

  LogMatrix("[TF][%d] Transformed main_k : [%.3f,%.3f,%.3f] [%.3f,%.3f,%.3f] [%.3f,%.3f,%.3f]\n",
            __LINE__, kMain);
  LogMatrix("[TF][%d] Transformed sub_k : [%.3f,%.3f,%.3f] [%.3f,%.3f,%.3f] [%.3f,%.3f,%.3f]\n",
            __LINE__, kAux);
  LogMatrix("[TF][%d] Transformed R_lr : [%.3f,%.3f,%.3f] [%.3f,%.3f,%.3f] [%.3f,%.3f,%.3f]\n",
            __LINE__, r);
  LogVector3("[TF][%d] Transformed T_lr : [%.3f,%.3f,%.3f] \n", __LINE__, t);
  LogVector8("[TF][%d] Transformed main_distort : [%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f] \n",
             __LINE__, dMain);
  LogVector8("[TF][%d] Transformed sub_distort : [%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f] \n",
             __LINE__, dAux);

  if (!cv::checkRange(kMain) || !cv::checkRange(kAux) || !cv::checkRange(r) || !cv::checkRange(t)) {
    // Sizes far apart scale finite values beyond the float range.
    ZQ_LOGE(kTag, "[TF][%d] calib data ERROR!\n", __LINE__);
    return false;
  }
  cali->k_main = kMain;
  cali->d_main = dMain;
  cali->k_aux = kAux;
  cali->d_aux = dAux;
  cali->r_main_aux = r;
  cali->t_main_aux = t;
  // A valid result has a zero or negative x translation. The six matrices are already stored when
  // this test refuses, so after a false from here the record holds new matrices with its former
  // module parameters and marks.
  if (t.at<float>(0) > 0.0f) {
    ZQ_LOGE(kTag, "[TF][%d] Converted result is wrong!\n", __LINE__);
    return false;
  }
  cali->module_params = *module;
  // Comes after the module copy, which would otherwise restore the module's own supplier id.
  zq::internal::MarkConverted(zq::internal::kConvertedTag, cali);
  return true;
}
