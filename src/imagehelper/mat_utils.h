// Image conversion utilities: bridges between zq::Image and cv::Mat, plane
// alignment, merge and split of YUV planes, conversions to and from BGR
// (zq::MatUtils), and whole-image rotation and scaling (zq::MatTransformUtils).
//
// Layouts. A YUV 4:2:0 frame (NV12, NV21, I420, YV12, P010) is one
// single-channel matrix of luma rows x 3/2 rows: luma rows = (2 x rows) / 3,
// then the chroma rows (interleaved U V / V U rows for NV12 / NV21 / P010, or
// two planes back to back for I420 (U first) and YV12 (V first)). P010 uses
// 16-bit samples (CV_16UC1), every other layout 8-bit. A packed 4:2:2 frame
// (YUYV, YVYU, UYVY, VYUY) is one 8-bit two-channel matrix of h rows. The
// "byte width" of a matrix is its column count times the size of one channel
// element (the channel count does not enter).
//
// Image types are zq::Image::ImageType codes passed as int.
//
// Output rule. Outputs are taken by reference (or pointer) and allocated only
// when empty (no data or no elements). An output that already holds data is
// written in place and is never re-allocated behind the caller's back: when it
// is too small for what the operation writes, has another element type or is
// not continuous where the operation addresses it as one buffer, the operation
// refuses with false and writes nothing into it. This is how the bridges write
// straight into an image's planes through wrapper matrices.
//
// Sources that an operation addresses as one unpadded buffer are used through
// a continuous copy when they are a region of a larger matrix.
//
// Results. false means a refused call (a message is logged, severity 6 unless
// stated; size messages of the alignment family are debug messages). The
// bridges and the chained conversions answer true for every supported type
// whatever the operations they call report; their false means an unsupported
// type or layout, or planes that cannot hold what would be written.
//
// Messages go through the library log with an empty component tag.
//
// Thread-safety: every operation is stateless and reentrant. Two calls must
// not write the same output, and a matrix that wraps an image's planes is
// valid only while those planes are.
#pragma once

#include <opencv2/core.hpp>

#include "dc_base/image.h"

namespace zq {

class MatUtils {
 public:
  MatUtils() = delete;

  // ---- Image and matrix bridges -------------------------------------------

  // The image as one matrix. Without the aligned flag and with an empty out,
  // out becomes a header over the image's own memory (no copy); an out that
  // holds data receives the smaller of the two byte counts and keeps its shape.
  // With the aligned flag out holds the real size (RGBA and BGRA always keep
  // the stored size). layout (4:2:0 types only): 0 the whole frame, 1 the luma
  // plane alone, any other value leaves out untouched. False for a type
  // outside zq::Image::ImageType.
  static bool imageToMat(const Image& image, cv::Mat& out, bool aligned, int layout);

  // Writes src (one-matrix layout of imageType) into image, creating an empty
  // image at src's size (store mode 0). With the aligned flag the real-size
  // src is padded into the stored-size planes (only the real-size region of
  // each plane is written). False for an unsupported type, a packed type with
  // the aligned flag or an image of store mode 1 or 2, or planes too small for
  // what src would write.
  static bool matToImage(const cv::Mat& src, Image& image, int imageType, bool aligned);

  // The image as three planes Y, U, V (colour and grey images are converted
  // to YV12 first). False for packed 4:2:2 and unknown types.
  static bool imageToMat3(const Image& image, cv::Mat& y, cv::Mat& u, cv::Mat& v, bool aligned);

  // A GRAY (resized, one channel), NV12 or NV21 image (store mode 0 or 1,
  // 8-bit) as a BGR matrix of the given size (bilinear). False for any other
  // image, a size below 1 x 1, or an odd size for the colour frames.
  static bool imageToBGRResized(const Image& image, cv::Mat& out, const cv::Size& size);

  // Three planes into an image of imageType, created at y's size when empty.
  static bool mat3ToImage(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, Image& image,
                          int imageType, bool aligned);

  // ---- Plane alignment ----------------------------------------------------

  // dst becomes a continuous copy of src's top-left width x height region.
  // False (dst untouched) when src is empty or smaller than the target.
  static bool cropToReal(const cv::Mat& src, cv::Mat& dst, int width, int height);
  // The same, replacing mat by the copy.
  static bool cropToReal(cv::Mat& mat, int width, int height);

  // Pads an 8-bit three-channel image to at least width x height (never
  // crops): a new zero canvas, or a dst that holds data and receives src in
  // its top-left corner. True at once when src is already large enough.
  static bool bgrAlign(const cv::Mat& src, cv::Mat* dst, int width, int height);
  // In place; false only for a matrix that needs padding and is not CV_8UC3.
  static bool bgrAlign(cv::Mat& mat, int width, int height);

  // Crops Y to height x width and U, V to (height >> 1) x (width >> 1). A
  // plane that is empty or not larger than its target leaves its output
  // untouched. Empty outputs receive copies; outputs that hold data receive
  // the packed target rows. False when a plane is larger in one dimension and
  // smaller in the other, or an output cannot hold the rows.
  static bool yuvPlanesAlign(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, cv::Mat& outY,
                             cv::Mat& outU, cv::Mat& outV, int width, int height);
  // In place: larger planes become views of their top-left target region.
  static bool yuvPlanesAlign(cv::Mat& y, cv::Mat& u, cv::Mat& v, int width, int height);

  // Pads three planes to the targets above: a plane larger than its target
  // (or empty) is shared into its output; otherwise it is copied into the
  // top-left of the output (a new zero plane of Y's element type when empty).
  static bool yuvPlanesPad(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, cv::Mat& outY,
                           cv::Mat& outU, cv::Mat& outV, int width, int height);

  // One-matrix frame from its size to width x height (the target width is
  // compared with src's byte width). An empty dst is created zero-filled at
  // (int)(height x 1.5) x width; a dst that holds data keeps its own geometry
  // and only the overlapping rows of each plane are written.
  static bool yuvAlign(const cv::Mat& src, int srcType, cv::Mat& dst, int dstType, int width,
                       int height);
  // Three planes in place (Y gives the source size): crop or zero-pad.
  static bool yuvAlign(cv::Mat& y, cv::Mat& u, cv::Mat& v, int width, int height);
  // One plane in place; luma gives the source size; splitChannel 3 luma,
  // 4 and 5 chroma.
  static bool yuvAlign(const cv::Mat& luma, cv::Mat& plane, int width, int height,
                       int splitChannel);

  // ---- Plane merge and split ----------------------------------------------

  // Merges y (a whole one-matrix frame when u is empty) and u, v (separate
  // planes) or u alone (a chroma matrix) into a frame of width x height: one
  // matrix (oneMatrix) or dst (luma) and dstChroma (chroma matrix).
  static bool yuvMergeWithAlign(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, int srcType,
                                cv::Mat& dst, cv::Mat& dstChroma, int dstType, int width,
                                int height, bool oneMatrix);
  // The one-matrix form.
  static bool yuvMergeWithAlign(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, int srcType,
                                cv::Mat& dst, int dstType, int width, int height);

  // Splits src (a whole frame, or luma with srcChroma) into outputs of
  // width x height by storeMode: 2 Y, U, V; 1 Y and the chroma matrix (in
  // outU); any other value one one-matrix frame (in outY). All three pointers
  // are required.
  static bool yuvSplitWithAlign(const cv::Mat& src, const cv::Mat& srcChroma, int srcType,
                                cv::Mat* outY, cv::Mat* outU, cv::Mat* outV, int dstType,
                                int storeMode, int width, int height);

  // Planes (as byte buffers) into one frame without alignment.
  static bool yuvMerge(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, cv::Mat& dst,
                       int type);
  // One frame into three planes.
  static bool yuvSplit(const cv::Mat& src, cv::Mat* y, cv::Mat* u, cv::Mat* v, int type);
  // One plane of a frame: splitChannel 3 luma, 4 U, 5 V.
  static bool yuvSplit(const cv::Mat& src, cv::Mat& out, int type, int splitChannel);
  // Luma and chroma matrix into one frame. 0 on success; -1 for a dst that
  // holds data but is not continuous or of another element size than y.
  static int yuvMergeYAndUV(const cv::Mat& y, const cv::Mat& uv, cv::Mat& dst);
  // One frame into luma and chroma matrix.
  static bool yuvSplitYAndUV(const cv::Mat& src, cv::Mat* y, cv::Mat* uv, int type);

  // ---- Conversion to BGR --------------------------------------------------

  // Any image type into 8-bit BGR (NV21, I420, YV12 on the vector
  // converters, VYUY on yuvToBGR_noCV, P010 through toBGRByCV, the rest on
  // cv::cvtColor). The vector paths create an empty dst at (rows x 2) / 3 x
  // cols; a dst that holds data must be CV_8UC3 of exactly that size.
  static bool toBGR(const cv::Mat& src, int imageType, cv::Mat& dst);
  // The same with cv::cvtColor for every type but VYUY.
  static bool toBGRByCV(const cv::Mat& src, int imageType, cv::Mat& dst);
  // Double-precision conversion of a raw, unpadded frame of width x height
  // pixels (full-range coefficients). dst is created when empty; one that
  // holds data must be CV_8UC3 of at least height x width.
  static bool yuvToBGR_noCV(const unsigned char* data, int imageType, int width, int height,
                            cv::Mat& dst);
  // BGR of a stride-padded frame at width x height (below 1: the source size).
  static bool toBGRWithAlign(const cv::Mat& src, int imageType, cv::Mat& dst, int width,
                             int height);
  // Three 8-bit planes (U, V half size) to BGR on the vector converter.
  static bool yuvPlanesToBGR(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, cv::Mat& dst,
                             int mode);

  // ---- Conversion from BGR ------------------------------------------------

  // 8-bit BGR (CV_8UC3) into the one-matrix layout of imageType.
  static bool bgrTo(const cv::Mat& bgr, cv::Mat& dst, int imageType);
  // The same with cv::cvtColor (NV12, NV21 re-interleaved from YV12, P010 from
  // NV12 times 256).
  static bool bgrToByCV(const cv::Mat& bgr, cv::Mat& dst, int imageType);
  // BGR into imageType at width x height (below 1: the input size).
  static bool bgrToWithAlign(const cv::Mat& bgr, cv::Mat& dst, int imageType, int width,
                             int height);
  // BGR into a packed 4:2:2 buffer of rows x 2 x cols bytes (double precision).
  static bool bgrToYUV422_noCV(const cv::Mat& bgr, unsigned char* out, int imageType);
  // A three-channel 8-bit image (read as R, G, B) into Y, U, V planes
  // (video-range BT.601, chroma of the last pixel of each 2 x 2 block).
  static bool bgrToYUVPlanes_noCV(const cv::Mat& bgr, cv::Mat& y, cv::Mat& u, cv::Mat& v);
  // Re-interleave a one-matrix YV12 frame into NV12 / NV21.
  static bool yv12ToNV12(const cv::Mat& yv12, cv::Mat& dst);
  static bool yv12ToNV21(const cv::Mat& yv12, cv::Mat& dst);
  // A chroma matrix into U and V matrices (rows x cols / 2) and back.
  static bool uvSplit(const cv::Mat& uv, cv::Mat* u, cv::Mat* v, int imageType);
  static bool uvMerge(const cv::Mat& u, const cv::Mat& v, cv::Mat& uv, int imageType);
  // Any type to any type through BGR.
  static bool convertImageType(const cv::Mat& src, int srcType, cv::Mat& dst, int dstType);

  // ---- Plain buffers -----------------------------------------------------
  // Plain-buffer YUV utilities: split, merge and re-layout of YUV 4:2:0 and
  // packed 4:2:2 frames held in contiguous byte buffers, a 4:2:0 resize, a
  // fixed-point I420 to BGR conversion, a double-precision per-pixel YUV to RGB
  // and a one-matrix NV21 to BGR built on it, and the conversion of disparity
  // buffers between data types.
  //
  // Layouts are zq::Image::ImageType codes: 5 NV12, 6 NV21, 7 I420, 8 YV12 (Y
  // plane, then chroma; each chroma component (width / 2) x (height / 2)
  // samples, the frame width x height x 3 / 2 bytes) and 9 YUYV, 10 YVYU,
  // 11 UYVY, 12 VYUY (packed, width x height x 2 bytes). Buffers have no row
  // padding; the caller gives output buffers of the output layout's full size.
  // Widths and heights are expected even; for odd ones the results are not
  // meaningful but nothing outside those buffer sizes is read or written.
  // Disparity data types are zq::Image::DataType codes: 0 8-bit unsigned,
  // 1 32-bit float, 2 16-bit unsigned.

  // Planar 4:2:0 (Y, U, V planes) to packed B, G, R bytes (rows of width x 3)
  // in 8-bit fixed point. False, writing nothing, for a width or height below 2
  // or odd, or a null pointer.
  static bool i420ToBGR_noCV(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                             int height, uint8_t* bgr);

  // One pixel, double precision, each result truncated toward zero and clamped
  // to 0..255.
  static void yuvPixelToRGB(uint8_t y, uint8_t u, uint8_t v, int& r, int& g, int& b);

  // A one-matrix 8-bit NV21 frame (3h/2 rows) to a new 8-bit BGR matrix of h
  // rows. An empty matrix for a source that is not continuous 8-bit
  // single-channel or too small to hold the chroma it needs.
  static cv::Mat nv21ToBGR(const cv::Mat& src);

  // Semi-planar frame <-> Y plane and chroma bytes (n = width x height bytes of
  // Y, n / 2 of chroma).
  static void splitYUV420SP(const uint8_t* src, int width, int height, uint8_t* y, uint8_t* uv);
  static void mergeYUV420SP(const uint8_t* y, const uint8_t* uv, int width, int height,
                            uint8_t* dst);

  // Y, U and V planes into one 4:2:0 frame of the layout (5 to 8); any other
  // layout writes nothing.
  static void yuvMergePlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int layout,
                             int width, int height, uint8_t* dst);

  // Planar to semi-planar: I420 becomes NV12, YV12 becomes NV21.
  static void yuv420PlanarToSemiPlanar(const uint8_t* src, int width, int height, uint8_t* dst);

  // Packed 4:2:2 (9 to 12) to 4:2:0 (5 to 8): even rows give U, odd rows V, no
  // averaging. A refused output layout leaves the Y plane written.
  static bool yuv422ToYuv420(const uint8_t* src, int inLayout, int width, int height, uint8_t* dst,
                             int outLayout);

  // Between the 4:2:0 layouts 5 to 8; equal layouts copy the frame.
  static bool yuv420Convert(const uint8_t* src, int inLayout, int width, int height, uint8_t* dst,
                            int outLayout);

  // Resizes a 4:2:0 frame (layouts 5 to 8): bilinear when the output is at
  // least as wide and as high as the input, else area averaging. Equal sizes
  // copy the frame. A refused layout writes nothing.
  static bool yuv420Resize(const uint8_t* src, int layout, int inWidth, int inHeight, uint8_t* dst,
                           int outWidth, int outHeight);

  // A disparity buffer of one data type to another: to 16-bit with saturation,
  // to float exactly, to 8-bit after a min-max normalisation to 0..255 (of a
  // copy: the source is only read). False, writing nothing, for equal types,
  // unknown types, null buffers or a size below 1 x 1.
  static bool dispDataTypeConvert(const void* src, int inType, int width, int height, void* dst,
                                  int outType);

};

class MatTransformUtils {
 public:
  MatTransformUtils() = delete;

  // Quarter turns of one matrix, clockwise (0, 90, 180, 270 or 360 degrees).
  // Angle 0 makes dst a second header on src; dst may be src itself.
  static bool rotateClockwise(const cv::Mat& src, int angle, cv::Mat& dst);
  static bool rotateAntiClockwise(const cv::Mat& src, int angle, cv::Mat& dst);

  // Quarter turns of planar I420 planes (8-bit, U and V of ((h + 1) / 2) x
  // ((w + 1) / 2)) through libyuv, clockwise. Empty destinations are created
  // with the result's shape; ones that hold data must have it exactly.
  static bool rotateI420Angle(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                              int angle, cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV);
  // The same with 90 and 270 turning the other way and 360 taken as 0 (the
  // destinations then share the sources).
  static bool rotateI420Multi(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                              int angle, cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV);

  // 1 for the ratio 3:4, 2 for 9:16, 3 for 1:2 (short side over long side,
  // exact in single precision), else 0.
  static int aspectClass(const cv::Mat& image);
  static int aspectClass(int a, int b);

  // Centred crop or zero padding to the aspect class, keeping the longer side.
  static void scaleWithRadio(cv::Mat& image, int aspectClass);
  // Logs the image's size and ratio.
  static void scaleWithRadio(const cv::Mat& image);

  // src centred in a width x height result: cropped where the target is
  // smaller, zero-padded where it is larger (both at once for a mixed target).
  // An empty matrix for a target below 1 x 1.
  static cv::Mat centerCropOrPad(const cv::Mat& src, int width, int height);

  // Area resize through the library's resize entry; dst may be src.
  static void resizeArea(const cv::Mat& src, cv::Mat& dst, const cv::Size& size);
};

}  // namespace zq
