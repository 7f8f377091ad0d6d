// Transform: the converters of calibration data into and out of CCaliParams.
// One header; the sources are split by converter family:
//   transform_ours.cpp             the system's packed record (zq::OursCaliData)
//   transform_zeft.cpp             ZEFT data (zq::ZeftCaliData) and its distortion map
//   transform_raxo.cpp             RAXO data (zq::RaxoCaliData)
//   transform_offset_table.cpp     the customer offset table (zq::CustomerCaliData)
//   transform_nominal.cpp          nominal calibration from module values, golden values
//   transform_rotate.cpp           records turned by quarter turns, crops and scales
//   transform_combine.cpp          two records sharing a camera into one
//   transform_distortion_fit.cpp   smaller distortion models fitted to a given one
//   transform_kovani.cpp           Kovani data (zq::KovaniCaliData), its
//                                  distortion table and result record
//   transform_crop.cpp             crop warps, rectangles between image sizes,
//                                  region zoom, interval map, transform sizes
// Outside bytes are read through zq::ByteReader and the field tables of
// calibration/format_fields.h; a short or corrupted block is refused before
// the output record is touched.
//
// Stateless: static operations returning bool (the fits a float residual);
// construction and destruction do nothing. Reentrant; two threads must not
// convert into the same record at once. Messages go to the log under the tag
// "dc_common".
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "calibration/ours_cali_data.h"
#include "solver/solve_error_record.h"

class CCaliParams;

namespace zq {
struct CalibBoardParams;
struct GoldenParams;
struct ModuleParams;
}  // namespace zq

class Transform {
 public:
  Transform() = default;
  ~Transform() = default;

  // ---- The system's packed record -------------------------------------------

  // Packed record -> `dst`. The record is only read; a record tagged "1x..." is
  // deciphered first. A record of initial numbers only is refused unless
  // `acceptInitial` is set; checksum and value ranges are checked before `dst`
  // is touched.
  static bool CvtOursToCCaliParams(const zq::OursCaliData* record, CCaliParams* dst,
                                   bool acceptInitial);
  // `src` -> packed record tagged "1x201911" with both blocks enciphered.
  static bool CvtCCaliParamsToOurs(const CCaliParams* src, zq::OursCaliData* record,
                                   bool acceptInitial);

  // ---- Kovani data ------------------------------------------------------------

  // The 288-byte record (zq::KovaniCaliData) of a calibration made on images
  // of `calibSize` -> `cali`: turned by the module's orientation (180 for a
  // MODULE_DIRCTION other than 0, plus 90 for a portrait main image), the
  // camera matrices scaled to the module's image sizes, the module block
  // copied, tagged "0x201909". Refused, with `cali` untouched: a length other
  // than 288, a value that is not finite or beyond float, a focal length
  // below 10, a principal point more than 500 pixels from the centre.
  static bool CvtKovaniToCCaliParams(const double* data, int length, const zq::ModuleParams* module,
                                     CCaliParams* cali, const cv::Size* calibSize);
  // The 11-entry distortion table (percent at the radii 0, 0.1, ..., 1 of
  // half the diagonal) as a CV_32FC2 position map for cv::remap of
  // 2 (W / 2) x 2 (H / 2) pixels; the top-left quadrant is computed, the
  // others mirror it. Refused: another count, a side below 2.
  static bool CvtKovaniDistortToMap(const float* table, cv::Mat* map, const cv::Size* size,
                                    int count);
  // The 13 floats of zq::KovaniResultData from a record and a board block.
  static bool CvtCCaliParamsToKovaniData(const CCaliParams* cali, const zq::CalibBoardParams* board,
                                         float* out);

  // ---- Crop and rectangle geometry ----------------------------------------------
  // Rectangles come as int (cv::Rect) and float (cv::Rect2f) versions with
  // the same rule; the int versions round to nearest. An aspect size with
  // both sides above 0 fixes a result's height to its width x h / w.

  // out = (a - b) (e - d) / (c - b) + d; false, out = a, when b equals c.
  static bool LinearMap(float* out, float a, float b, float c, float d, float e);
  // The 3x3 CV_32F warp that maps `crop` onto the whole image; false when
  // the crop's aspect differs from the image's by more than `tolerance`
  // pixels of width.
  static bool CvtCropRectToWarpH(const cv::Size& imageSize, const cv::Rect& crop, float tolerance,
                                 cv::Mat* out);
  // `size` in the orientation (landscape or portrait) of `reference`.
  static cv::Size OrientSize(const cv::Size& reference, const cv::Size& size);
  // A rectangle of a `source` image carried into a `target` image: scaled by
  // the width ratio (heights by the height ratio or the aspect), its centre
  // kept at its offset from the image centre, then moved inside. The int
  // version lands one pixel further right and down.
  static cv::Rect MapRectToSize(const cv::Size& target, const cv::Size& source,
                                const cv::Rect& rect, const cv::Size& aspect);
  static cv::Rect2f MapRectToSize(const cv::Size& target, const cv::Size& source,
                                  const cv::Rect2f& rect, const cv::Size& aspect);
  // WarpRect with the zoom by `scale` about the image centre.
  static cv::Rect ScaleRectAboutCenter(const cv::Rect& rect, const cv::Size& image,
                                       const cv::Size& aspect, float scale);
  static cv::Rect2f ScaleRectAboutCenter(const cv::Rect2f& rect, const cv::Size& image,
                                         const cv::Size& aspect, float scale);
  // The axis-aligned box of the rectangle's corners through `m` (mean
  // widths and heights about the corners' centre), moved inside `bounds` and
  // cut to them; returns the shift the moving applied.
  static cv::Point WarpRect(const cv::Rect& rect, const cv::Mat& m, const cv::Size& bounds,
                            const cv::Size& aspect, cv::Rect* out);
  static cv::Point2f WarpRect(const cv::Rect2f& rect, const cv::Mat& m, const cv::Size& bounds,
                              const cv::Size& aspect, cv::Rect2f* out);
  // Origin and size times `factor`.
  static cv::Rect ScaleRect(const cv::Rect& rect, float factor);
  static cv::Rect2f ScaleRect(const cv::Rect2f& rect, float factor);
  // The rectangle moved by `offset`, then inside `bounds` (size kept; one
  // larger than the bounds starts at 0).
  static cv::Rect ShiftRectInside(const cv::Point2f& offset, const cv::Rect& rect,
                                  const cv::Size& bounds);
  static cv::Rect2f ShiftRectInside(const cv::Point2f& offset, const cv::Rect2f& rect,
                                    const cv::Size& bounds);
  // The largest axis-aligned rectangle inside the rectangle warped by `m`
  // and inside the bounds.
  static cv::Rect InnerWarpedRect(const cv::Rect& rect, const cv::Mat& m, float left, float top,
                                  float right, float bottom);
  // Zoom (W x scale / w) and offset (centre offset / scale) of a region of
  // interest. Refused: an empty region or one outside the image, a scale
  // that is not above 0.
  static bool CvtRoiToScaleOffset(const cv::Size& image, const cv::Rect& roi, float* outScale,
                                  cv::Point2f* outOffset, float scale);
  // The smallest 2^a 3^b 5^c (b at most 14) not below n, as
  // cv::getOptimalDFTSize; -1 for a negative n and from 2125764000 on. The
  // 16 version uses only the multiples of 16.
  static int GetOptimalDFTSize(int n);
  static int GetOptimalDFTSize16(int n);
  // ---- Other makers' formats ----------------------------------------------------
  // Each ends with module id 255, after-sales 0, quality elements 2 and 3 at
  // 0.1 and its version tag; the other fields keep their values.

  // ZEFT data (exactly 3946 bytes) -> `cali`, tagged "0x201905". Refused: any
  // other size, a main fx below 100 in magnitude, a value that is not finite.
  static bool CvtZeftToCCaliParams(const uint8_t* data, int size, CCaliParams* cali);
  // ZEFT distortion map of a 4000 x 3000 image (two planes of 3000 rows of
  // 4000 floats each; the caller guarantees their size) -> `camera`, 12 floats
  // in golden order (fx fy u v k1..k6 p1 p2) with the nominal camera matrix
  // and the eight-coefficient model fitted to the map. False when a plane is
  // null or the fit fails (`camera` untouched).
  static bool CvtZeftMapToGolden(const float* mapX, const float* mapY, float* camera);

  // RAXO data (exactly 768 bytes) -> `cali`, turned into the orientation of
  // `module` and moved to its image sizes, tagged "0x201909". Refused: any
  // other size, a value that is not finite, an image size below 1. The
  // matrices of `cali` are replaced.
  static bool CvtRaxoToCCaliParams(const uint8_t* data, int size, const zq::ModuleParams* module,
                                   CCaliParams* cali);

  // Customer offset table: follows the int16 addresses at the three offsets
  // and copies the camera and extrinsic blocks into the six matrices of
  // `cali`. Refused, with `cali` untouched: an offset or block outside the
  // `size` bytes, a main fx below 100 in magnitude, a value that is not
  // finite. `module` is not read.
  static bool ExtractCustomerCaliData(const uint8_t* data, int size, const zq::ModuleParams* module,
                                      int mainAddrOffset, int auxAddrOffset,
                                      int extrinsicAddrOffset, CCaliParams* cali);
  // Brings an extracted record into the system's conventions in place: the
  // camera of the smaller field of view becomes main (the two size pairs
  // follow), the extrinsics are inverted once more when bit 0 of
  // `exchangeOriginCenter` is set, the record is turned to the module's
  // orientation and scaled to the crop (centred in the module image) or module
  // image sizes. Sizes are {width, height}; a crop of {0, 0} is none. Refused:
  // a crop narrower than high, a calibration size below 1 (nothing changed);
  // a converted translation x above 0 (matrices converted, nothing else).
  static bool CvtCustomerToCCaliParams(const zq::ModuleParams* module, int32_t* mainSize,
                                       int32_t* auxSize, CCaliParams* cali,
                                       const int32_t* mainCropSize, const int32_t* auxCropSize,
                                       uint8_t exchangeOriginCenter);

  // ---- Nominal and golden calibration -------------------------------------------

  // A complete nominal calibration from the module record: focal length over
  // pixel size, principal points at the image centres, no distortion, identity
  // rotation, the baseline as translation; tagged "0x000000".
  static bool CvtModuleToCCaliParams(const zq::ModuleParams* module, CCaliParams* cali);
  // The golden intrinsics and distortion of both cameras into the existing
  // matrices of `cali` (skew and last rows kept), identity rotation, module
  // baseline; marks the record after-sales (1). The version tag is kept.
  static bool CvtGoldenToCCaliParams(const zq::ModuleParams* module, const zq::GoldenParams* golden,
                                     CCaliParams* cali);
  // As CvtGoldenToCCaliParams for an after-sales record only (false for
  // after_sales 0); the camera matrices only when after_sales is 1.
  static bool CvtGoldenToCCaliParamsAfterSale(const zq::ModuleParams* module,
                                              const zq::GoldenParams* golden, CCaliParams* cali);
  // The golden main camera into K (3x3 CV_32F) and D (1x8 or 8x1 CV_32F), in
  // place; false when there is no golden main fx (0.1 or less).
  static bool CvtGoldenToCCaliParamsUltra(const zq::GoldenParams* golden, cv::Mat* K, cv::Mat* D);

  // ---- Rotation of records -------------------------------------------------------
  // A turn of 90 is a quarter turn counter-clockwise: pixel (u, v) of a W x H
  // image goes to (v, W - u); camera coordinates (x, y, z) to (y, -x, z).

  // `size` with width and height exchanged when rotation / 90 is odd.
  static cv::Size RotateSize(const cv::Size* size, int rotation);
  // `src` turned by 0, 90, 180 or 270 (360 reads as 0) into `dst`: camera
  // matrices (with the unturned image sizes given), distortion, rotation,
  // translation, baseline and every stored image size. src and dst may be the
  // same record. Other rotations are refused with dst untouched. The
  // `rotation` field of dst and the checksum are not recomputed.
  static bool RotateCCaliParams(const CCaliParams* src, int rotation, const cv::Size* mainSize,
                                const cv::Size* auxSize, CCaliParams* dst);
  // RotateCCaliParams with the image sizes of src's module block.
  static bool RotateCCaliParamsByModule(const CCaliParams* src, int rotation, CCaliParams* dst);
  // RotateCCaliParams, then the principal points moved for the centred crop
  // or pad to each camera's input size and both camera matrices scaled to the
  // output size (all sizes unturned; a size below 1 skips its step). Refused:
  // null dst, a calibration size below 1, a rotation other than 0, 90, 180,
  // 270.
  static bool RotateCropResizeCCaliParams(const CCaliParams* src, const cv::Size* mainSize,
                                          const cv::Size* auxSize, int rotation,
                                          const cv::Size* mainInputSize,
                                          const cv::Size* auxInputSize, const cv::Size* outputSize,
                                          CCaliParams* dst);

  // ---- Combination of records ------------------------------------------------------

  // Two records sharing one camera -> the record of the other two cameras.
  // `type` 0..7 says which cameras are shared and which becomes main (see
  // transform_combine.cpp); each input is first turned by its rotation. The
  // output may be one of the inputs; it is written only on success.
  static bool CombineCCaliParams(const CCaliParams* first, const CCaliParams* second,
                                 CCaliParams* out, int type, int rotationFirst, int rotationSecond);
  // (BASELINE_X, BASELINE_Y, BASELINE_Z) of the module block, 3x1 CV_32F.
  static cv::Mat GetBaselineMat(const CCaliParams* cali);
  // Qa' Qb' with Q = K_main K_aux^-1 of a record, inverted where the flag is
  // false (CV_32F 3x3).
  static cv::Mat CombineIntrinsicRatio(const CCaliParams* a, bool fa, const CCaliParams* b,
                                       bool fb);
  // Main slot of `out` (matrix, distortion, _MAIN module camera block) from
  // a's main camera (fa) or aux camera; aux slot from b's main camera (fb) or
  // aux camera. Deep copies; returns 0.
  static int SelectCombinedCameras(const CCaliParams* a, bool fa, const CCaliParams* b, bool fb,
                                   CCaliParams* out);

  // ---- Distortion model fit ------------------------------------------------------------
  // The fits express a distortion with `order` 2, 3 or 6 radial terms (the
  // first order + 2 entries of k1 k2 p1 p2 k3 k4 k5 k6, the rest 0) by least
  // squares over a grid of about 20 points along the longer side. They return
  // the remaining mean residual in pixels, or 100 on refusal with `out`
  // untouched.

  // Fits the 1x8 distortion vector D of camera matrix K on an image of `size`
  // (both sides at least 129 and the shorter one at least a twentieth of the
  // longer). The result has D's type.
  static float FitDistortionModel(const cv::Size* size, const cv::Mat& K, const cv::Mat& D,
                                  int order, cv::Mat* out);
  // Fits a distortion map (two channels of 32- or 64-bit float: the distorted
  // position of every undistorted pixel; sides as above). The result has K's
  // type.
  static float FitDistortionMap(const cv::Mat& map, const cv::Mat& K, int order, cv::Mat* out);
  // The residual function of both fits (zq::ResidualCallback). user3: three
  // ints (m, n, points); user4: the 3x3 CV_64F identity's data; user5: the
  // target points; user6: unused; user7: the source points (pairs of doubles).
  static void DistortionFitResidual(int* m, int* n, double* x, double* fvec, int* iflag,
                                    zq::SolveErrorRecord* record, void* lower, void* upper,
                                    void* dims, void* identity, void* targets, void* unused,
                                    void* sources);
};
