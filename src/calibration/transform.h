// Transform: the converters of calibration data into and out of CCaliParams.
// One header; the sources are split by format (transform_ours.cpp: the
// system's packed calibration record, zq::OursCaliData), each format's bytes
// read through zq::ByteReader.
//   transform_kovani.cpp           Kovani data (zq::KovaniCaliData), its
//                                  distortion table and result record
//   transform_crop.cpp             crop warps, rectangles between image sizes,
//                                  region zoom, interval map, transform sizes
//
// Stateless: static operations returning bool; construction and destruction
// do nothing. Reentrant; two threads must not convert into the same record at
// once. Messages go to the log under the tag "dc_common".
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "calibration/ours_cali_data.h"

class CCaliParams;

namespace zq {
struct CalibBoardParams;
struct ModuleParams;
}  // namespace zq

class Transform {
 public:
  Transform() = default;
  ~Transform() = default;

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
};
