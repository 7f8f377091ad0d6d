/*
 * Converts YUV frames between layouts, sizes and BGR, and disparity buffers between data types.
 * The 4:2:0 conversion and resize treat a frame as width x height luma bytes followed by chroma:
 * SplitChroma takes the chroma apart into U and V runs and MergeChroma joins them in the wanted
 * order. The packed 4:2:2 path picks its samples straight from the source instead. Methods given
 * raw pointers receive no buffer lengths, so the caller must size the buffers from the layout and
 * dimensions. No state is kept between calls.
 */
#include "imagehelper/mat_utils.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"

namespace zq {

namespace {

constexpr char kTag[] = "";

// zq::Image::ImageType codes of the layouts.
constexpr int kNV12 = 5;
constexpr int kNV21 = 6;
constexpr int kI420 = 7;
constexpr int kYV12 = 8;
constexpr int kYUYV = 9;
constexpr int kYVYU = 10;
constexpr int kUYVY = 11;
constexpr int kVYUY = 12;

// Relies on the four codes being contiguous; a 4:2:0 layout outside 5 to 8 would need this test
// changed along with both chroma switches.
bool IsYuv420Layout(int layout) { return layout >= kNV12 && layout <= kYV12; }

// Samples of one chroma component of a 4:2:0 frame.
size_t ChromaSamples(int width, int height) {
  // Each side is halved before multiplying, so an odd last column or row adds no sample: 5 x 4
  // gives 2 * 2 = 4.
  return static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
}

// Both sides are widened before the product, so a large frame does not overflow int.
size_t LumaBytes(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// Bytes of a whole 4:2:0 frame: width x height x 3 / 2.
size_t Yuv420Bytes(int width, int height) { return LumaBytes(width, height) * 3 / 2; }

// The U and V samples (`count` each) of the chroma bytes of a 4:2:0 layout.
void SplitChroma(const uint8_t* chroma, int layout, size_t count, uint8_t* u, uint8_t* v) {
  // An unknown layout leaves u and v untouched, so callers test it with IsYuv420Layout first.
  switch (layout) {
    case kNV12:
    case kNV21: {
      // NV12 and NV21 differ just in which component leads each pair, so choosing the target
      // pointers lets one loop serve both. With count 2, bytes 10 20 11 21 give first = 10 11 and
      // second = 20 21.
      uint8_t* first = layout == kNV12 ? u : v;
      uint8_t* second = layout == kNV12 ? v : u;
      for (size_t t = 0; t < count; ++t) {
        first[t] = chroma[2 * t];
        second[t] = chroma[2 * t + 1];
      }
      break;
    }
    case kI420:
      std::memcpy(u, chroma, count);
      std::memcpy(v, chroma + count, count);
      break;
    case kYV12:
      std::memcpy(v, chroma, count);
      std::memcpy(u, chroma + count, count);
      break;
    default:
      break;
  }
}

// The inverse of SplitChroma: 2 x count chroma bytes of the layout.
void MergeChroma(const uint8_t* u, const uint8_t* v, size_t count, int layout, uint8_t* chroma) {
  switch (layout) {
    case kNV12:
    case kNV21: {
      // Must mirror the pointer choice in SplitChroma: splitting and merging with one layout has
      // to give back the same bytes.
      const uint8_t* first = layout == kNV12 ? u : v;
      const uint8_t* second = layout == kNV12 ? v : u;
      for (size_t t = 0; t < count; ++t) {
        chroma[2 * t] = first[t];
        chroma[2 * t + 1] = second[t];
      }
      break;
    }
    case kI420:
      std::memcpy(chroma, u, count);
      std::memcpy(chroma + count, v, count);
      break;
    case kYV12:
      std::memcpy(chroma, v, count);
      std::memcpy(chroma + count, u, count);
      break;
    default:
      break;
  }
}

// Takes a sum scaled by 256 and drops the fraction. Clamping before the shift keeps the result
// within a byte: 70000 becomes 65535 >> 8 = 255, and -500 becomes 0.
uint8_t FixedToByte(int sum) {
  return static_cast<uint8_t>(std::min(std::max(sum, 0), 65535) >> 8);
}

// The cast drops the fraction before the clamp, so 254.9 gives 254 and -0.7 gives 0.
int TruncateToByte(double value) { return std::min(std::max(static_cast<int>(value), 0), 255); }

}  // namespace

bool MatUtils::i420ToBGR_noCV(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                    int height, uint8_t* bgr) {
  // Even sides give each 2 x 2 block of pixels its own chroma sample, which keeps row / 2 and col
  // / 2 inside the planes.
  if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 || y == nullptr ||
      u == nullptr || v == nullptr || bgr == nullptr) {
    return false;
  }
  const int chromaWidth = width / 2;
  for (int row = 0; row < height; ++row) {
    const uint8_t* yRow = y + static_cast<size_t>(row) * width;
    // Two successive rows share a chroma row: rows 4 and 5 both read chroma row 2.
    const uint8_t* uRow = u + static_cast<size_t>(row / 2) * chromaWidth;
    const uint8_t* vRow = v + static_cast<size_t>(row / 2) * chromaWidth;
    uint8_t* out = bgr + static_cast<size_t>(row) * width * 3;
    for (int col = 0; col < width; ++col) {
      // Factors are scaled by 256 to match the shift in FixedToByte, so 298 acts as about 1.164.
      // Luma below 16 is raised to 16 and contributes 0.
      const int luma = 298 * (std::max<int>(yRow[col], 16) - 16);
      const int du = uRow[col / 2] - 128;
      const int dv = vRow[col / 2] - 128;
      // The added 128 is half of 256 and makes the shift round to nearest. Luma 128 with chroma
      // 128 gives 298 * 112 + 128 = 33504, so all three channels become 130.
      out[3 * col + 0] = FixedToByte(luma + 516 * du + 128);
      out[3 * col + 1] = FixedToByte(luma - 100 * du - 208 * dv + 128);
      out[3 * col + 2] = FixedToByte(luma + 409 * dv + 128);
    }
  }
  return true;
}

void MatUtils::yuvPixelToRGB(uint8_t y, uint8_t u, uint8_t v, int& r, int& g, int& b) {
  const double du = static_cast<double>(u) - 128.0;
  const double dv = static_cast<double>(v) - 128.0;
  const double luma = static_cast<double>(y);
  // Luma is used without the offset of 16 that i420ToBGR_noCV subtracts, so the two conversions
  // are not interchangeable: with chroma 128, luma 16 stays 16 here but becomes 0 there.
  r = TruncateToByte(luma + 1.4075 * dv);
  g = TruncateToByte(luma - 0.3455 * du - 0.7169 * dv);
  b = TruncateToByte(luma + 1.779 * du);
}

cv::Mat MatUtils::nv21ToBGR(const cv::Mat& src) {
  try {
    // The pixels are addressed below as one run of bytes, which needs a matrix without gaps
    // between rows.
    if (src.empty() || src.type() != CV_8UC1 || !src.isContinuous()) {
      ZQ_LOGE(kTag, "nv21ToBGR: invalid input, rows: %d, cols: %d, type: %d", src.rows, src.cols,
              src.type());
      return cv::Mat();
    }
    const int cols = src.cols;
    // Luma and chroma rows are stacked in one matrix, so 720 rows mean 480 of luma and 240 of
    // chroma.
    const int lumaRows = 2 * src.rows / 3;
    // Step between chroma rows, rounded down to even so that each row starts on a whole pair.
    const int evenCols = cols & ~1;
    const size_t chromaBytes = static_cast<size_t>(src.rows - lumaRows) * cols;
    // The last chroma pair read belongs to the bottom-right pixel.
    if (lumaRows > 0) {
      // For 640 columns and 480 luma rows this is 239 * 640 + 638 = 153598; the pair's second
      // byte, 153599, just fits in the 240 * 640 = 153600 chroma bytes.
      const size_t lastPair =
          static_cast<size_t>((lumaRows - 1) / 2) * evenCols + ((cols - 1) & ~1);
      if (lastPair + 1 >= chromaBytes) {
        ZQ_LOGE(kTag, "nv21ToBGR: invalid input, rows: %d, cols: %d, type: %d", src.rows, src.cols,
                src.type());
        return cv::Mat();
      }
    }
    cv::Mat bgr(lumaRows, cols, CV_8UC3);
    const uint8_t* luma = src.ptr<uint8_t>();
    const uint8_t* chroma = luma + static_cast<size_t>(lumaRows) * cols;
    for (int r = 0; r < lumaRows; ++r) {
      uint8_t* out = bgr.ptr<uint8_t>(r);
      for (int c = 0; c < cols; ++c) {
        // Clearing the lowest bit takes an odd column back to the start of its pair, so columns 6
        // and 7 share one pair.
        const size_t p = (static_cast<size_t>(r / 2) * evenCols + c) & ~static_cast<size_t>(1);
        int red, green, blue;
        // NV21 stores V before U, hence p + 1 for the u argument and p for v.
        yuvPixelToRGB(luma[static_cast<size_t>(r) * cols + c], chroma[p + 1], chroma[p], red, green,
                      blue);
        out[3 * c + 0] = static_cast<uint8_t>(blue);
        out[3 * c + 1] = static_cast<uint8_t>(green);
        out[3 * c + 2] = static_cast<uint8_t>(red);
      }
    }
    return bgr;
  } catch (...) {
    return cv::Mat();
  }
}

void MatUtils::splitYUV420SP(const uint8_t* src, int width, int height, uint8_t* y,
                                   uint8_t* uv) {
  // The chroma bytes are copied in the order they come, so NV12 and NV21 both work. Bad arguments
  // return silently with the outputs untouched.
  if (src == nullptr || y == nullptr || uv == nullptr || width < 1 || height < 1) return;
  const size_t n = LumaBytes(width, height);
  std::memcpy(y, src, n);
  std::memcpy(uv, src + n, n / 2);
}

void MatUtils::mergeYUV420SP(const uint8_t* y, const uint8_t* uv, int width, int height,
                                   uint8_t* dst) {
  if (y == nullptr || uv == nullptr || dst == nullptr || width < 1 || height < 1) return;
  const size_t n = LumaBytes(width, height);
  // The copies need dst to be separate from y and uv, since memcpy does not allow overlap.
  std::memcpy(dst, y, n);
  std::memcpy(dst + n, uv, n / 2);
}

void MatUtils::yuvMergePlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                    int layout, int width, int height, uint8_t* dst) {
  ZQ_LOGD(kTag, "[START YUV Merge TIME]");
  // Null pointers and sizes below 1 are skipped without an error message, while an unknown layout
  // is logged; the caller gets no result in either case.
  if (y != nullptr && u != nullptr && v != nullptr && dst != nullptr && width >= 1 && height >= 1) {
    if (IsYuv420Layout(layout)) {
      const size_t n = LumaBytes(width, height);
      std::memcpy(dst, y, n);
      MergeChroma(u, v, ChromaSamples(width, height), layout, dst + n);
    } else {
      ZQ_LOGE(kTag, "Invalid format %d!", layout);
    }
  }
  ZQ_LOGD(kTag, "[END YUV Merge TIME]");
}

void MatUtils::yuv420PlanarToSemiPlanar(const uint8_t* src, int width, int height,
                                              uint8_t* dst) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return;
  const size_t n = LumaBytes(width, height);
  std::memcpy(dst, src, n);
  const uint8_t* first = src + n;
  // Each chroma plane takes n / 4 bytes: for 4 x 4, n is 16 and the planes start at 16 and 20.
  const uint8_t* second = src + n + n / 4;
  for (size_t i = 0; i < n / 2; ++i) {
    // Even chroma bytes come from the first plane and odd ones from the second, whichever
    // component each holds; i = 5 takes second[2]. Working in place would overwrite chroma not yet
    // read.
    dst[n + i] = (i % 2 == 0) ? first[i / 2] : second[i / 2];
  }
}

bool MatUtils::yuv422ToYuv420(const uint8_t* src, int inLayout, int width, int height,
                                    uint8_t* dst, int outLayout) {
  ZQ_LOGD(kTag, "[START yuv422 convert to yuv420 TIME]");
  if (src == nullptr) {
    ZQ_LOGE(kTag, "Null input yuv data!");
    return false;
  }
  if (width < 1 || height < 1) {
    ZQ_LOGE(kTag, "Invalid input image width/height %d/%d!", width, height);
    return false;
  }
  if (dst == nullptr) {
    ZQ_LOGE(kTag, "Null output yuv data!");
    return false;
  }
  ZQ_LOGD(kTag, "input format: %d, output format: %d, width/height: %d/%d.", inLayout, outLayout,
          width, height);

  // Byte positions inside a 4-byte group of two pixels.
  int lumaOffset, uOffset, vOffset;
  // The packed layouts differ just in these offsets, so the sampling loops below need no branch on
  // the input layout.
  switch (inLayout) {
    case kYUYV:  // Y0 U Y1 V
      lumaOffset = 0, uOffset = 1, vOffset = 3;
      break;
    case kYVYU:  // Y0 V Y1 U
      lumaOffset = 0, uOffset = 3, vOffset = 1;
      break;
    case kUYVY:  // U Y0 V Y1
      lumaOffset = 1, uOffset = 0, vOffset = 2;
      break;
    case kVYUY:  // V Y0 U Y1
      lumaOffset = 1, uOffset = 2, vOffset = 0;
      break;
    default:
      ZQ_LOGE(kTag, "Invalid input yuv422 format: %d!", inLayout);
      return false;
  }

  const size_t n = LumaBytes(width, height);
  // Luma is every second source byte: for UYVY, pixels 0 and 1 come from bytes 1 and 3.
  for (size_t i = 0; i < n; ++i) dst[i] = src[2 * i + lumaOffset];
  if (!IsYuv420Layout(outLayout)) {
    ZQ_LOGE(kTag, "Invalid output yuv420 format %d!", outLayout);
    return false;
  }

  const size_t srcRowBytes = static_cast<size_t>(width) * 2;
  const size_t groups = static_cast<size_t>(width / 2);
  const size_t planeRowBytes = groups;
  uint8_t* chroma = dst + n;
  // These pointers serve the planar outputs; YV12 swaps them because its V plane comes first.
  uint8_t* uPlane = outLayout == kYV12 ? chroma + n / 4 : chroma;
  uint8_t* vPlane = outLayout == kYV12 ? chroma : chroma + n / 4;
  // Each pass takes two source rows and yields one chroma row.
  for (size_t k = 0; k < static_cast<size_t>(height / 2); ++k) {
    const uint8_t* evenRow = src + 2 * k * srcRowBytes;
    const uint8_t* oddRow = evenRow + srcRowBytes;
    for (size_t t = 0; t < groups; ++t) {
      // The source has U and V on both rows but 4:2:0 keeps one of each per 2 x 2 pixels. For YUYV
      // with k = 1 and t = 2, U is byte 9 of row 2 and V is byte 11 of row 3.
      const uint8_t uSample = evenRow[4 * t + uOffset];
      const uint8_t vSample = oddRow[4 * t + vOffset];
      switch (outLayout) {
        case kNV12:
          // A row of pairs is as long as a luma row, hence the step of width; a planar chroma row
          // is half that.
          chroma[k * width + 2 * t] = uSample;
          chroma[k * width + 2 * t + 1] = vSample;
          break;
        case kNV21:
          chroma[k * width + 2 * t] = vSample;
          chroma[k * width + 2 * t + 1] = uSample;
          break;
        default:  // I420, YV12
          uPlane[k * planeRowBytes + t] = uSample;
          vPlane[k * planeRowBytes + t] = vSample;
          break;
      }
    }
  }
  ZQ_LOGD(kTag, "[END yuv422 convert to yuv420 TIME]");
  return true;
}

bool MatUtils::yuv420Convert(const uint8_t* src, int inLayout, int width, int height,
                                   uint8_t* dst, int outLayout) {
  ZQ_LOGD(kTag, "[START yuv420 convert TIME]");
  if (src == nullptr) {
    ZQ_LOGE(kTag, "Null input yuv data!");
    return false;
  }
  if (width < 1 || height < 1) return false;
  if (dst == nullptr) {
    ZQ_LOGE(kTag, "Null output yuv data!");
    return false;
  }
  ZQ_LOGD(kTag, "Input format: %d, output format: %d.", inLayout, outLayout);
  if (inLayout == outLayout) {
    ZQ_LOGI(kTag, "input&output format are same!");
    std::memcpy(dst, src, Yuv420Bytes(width, height));
    return true;
  }

  const size_t n = LumaBytes(width, height);
  const size_t count = ChromaSamples(width, height);
  // Going through separate U and V runs lets one split and one merge cover each pair of layouts.
  std::vector<uint8_t> u, v;
  try {
    // Allocation comes before the first write to dst, so running out of memory leaves the output
    // untouched.
    u.resize(count);
    v.resize(count);
  } catch (...) {
    ZQ_LOGE(kTag, "yuv420 convert: no memory for the chroma planes!");
    return false;
  }
  if (!IsYuv420Layout(inLayout)) {
    ZQ_LOGE(kTag, "Invalid input yuv420 format 0x%x!", static_cast<unsigned>(inLayout));
    return false;
  }
  SplitChroma(src + n, inLayout, count, u.data(), v.data());

  // Luma has the same place and order in the four layouts, so it is copied as it is.
  std::memcpy(dst, src, n);
  if (!IsYuv420Layout(outLayout)) {
    ZQ_LOGE(kTag, "Invalid output yuv420 format %d!", outLayout);
    return false;
  }
  MergeChroma(u.data(), v.data(), count, outLayout, dst + n);
  ZQ_LOGD(kTag, "[END yuv420 convert TIME]");
  return true;
}

bool MatUtils::yuv420Resize(const uint8_t* src, int layout, int inWidth, int inHeight,
                                  uint8_t* dst, int outWidth, int outHeight) {
  ZQ_LOGD(kTag, "[START yuv420 resize TIME]");
  if (src == nullptr) {
    ZQ_LOGE(kTag, "Null input yuv data!");
    return false;
  }
  if (inWidth < 1 || inHeight < 1) {
    ZQ_LOGE(kTag, "Invalid input width/height(%d/%d)!", inWidth, inHeight);
    return false;
  }
  if (dst == nullptr) {
    ZQ_LOGE(kTag, "Null output yuv data!");
    return false;
  }
  if (outWidth < 1 || outHeight < 1) {
    ZQ_LOGE(kTag, "Invalid output width/height(%d/%d)!", outWidth, outHeight);
    return false;
  }
  if (inWidth == outWidth && inHeight == outHeight) {
    ZQ_LOGI(kTag, "No need to resize, same input/output size!");
    std::memcpy(dst, src, Yuv420Bytes(inWidth, inHeight));
    return true;
  }
  if (!IsYuv420Layout(layout)) {
    ZQ_LOGE(kTag, "Invalid type: 0x%x !", static_cast<unsigned>(layout));
    return false;
  }

  // One shrinking side is enough to choose area averaging: 640 x 480 to 800 x 400 uses it for both
  // directions, and for chroma as well as luma.
  const int interpolation =
      (outWidth >= inWidth && outHeight >= inHeight) ? cv::INTER_LINEAR : cv::INTER_AREA;
  try {
    uint8_t* input = const_cast<uint8_t*>(src);  // only read: the wrappers below are inputs
    const cv::Mat yIn(inHeight, inWidth, CV_8UC1, input);
    cv::Mat yOut;
    cv::resize(yIn, yOut, cv::Size(outWidth, outHeight), 0, 0, interpolation);

    // Chroma planes of (h / 2) x (w / 2) samples each; a side of 0 (a frame
    // one pixel wide or high) has no chroma to resize.
    const cv::Size inChroma(inWidth / 2, inHeight / 2);
    const cv::Size outChroma(outWidth / 2, outHeight / 2);
    // Without this test cv::resize would throw on an empty size, and a frame one pixel wide would
    // fail instead of having its luma resized.
    const bool withChroma = !inChroma.empty() && !outChroma.empty();
    cv::Mat uOut, vOut;
    if (withChroma) {
      // U and V are resized apart because interleaved bytes treated as one channel would blend the
      // two components. Newly allocated matrices have no row gaps, so SplitChroma can fill them as
      // plain runs.
      cv::Mat uIn(inChroma, CV_8UC1), vIn(inChroma, CV_8UC1);
      SplitChroma(src + LumaBytes(inWidth, inHeight), layout, inChroma.area(), uIn.data, vIn.data);
      cv::resize(uIn, uOut, outChroma, 0, 0, interpolation);
      cv::resize(vIn, vOut, outChroma, 0, 0, interpolation);
    }

    const size_t n = LumaBytes(outWidth, outHeight);
    // The matrix allocated by cv::resize has its rows back to back, so one copy takes the whole
    // plane.
    std::memcpy(dst, yOut.data, n);
    if (withChroma) MergeChroma(uOut.data, vOut.data, outChroma.area(), layout, dst + n);
  } catch (...) {
    ZQ_LOGE(kTag, "yuv420 resize failed, %d/%d to %d/%d!", inWidth, inHeight, outWidth, outHeight);
    return false;
  }
  ZQ_LOGD(kTag, "[END yuv420 resize TIME]");
  return true;
}

bool MatUtils::dispDataTypeConvert(const void* src, int inType, int width, int height,
                                         void* dst, int outType) {
  // Unlike yuv420Convert, equal types copy nothing, so the caller must not treat dst as filled.
  if (inType == outType) {
    ZQ_LOGI(kTag, "Same input and output type, do nothing.");
    return false;
  }
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) {
    ZQ_LOGE(kTag, "Invalid disp data: src(%p)/dst(%p), width/height: %d/%d!", src, dst, width,
            height);
    return false;
  }
  // Indexed by the type code, so the order of the entries matters; the range checks below guard
  // the index.
  static constexpr int kDepths[] = {CV_8U, CV_32F, CV_16U};
  if (inType < 0 || inType > 2) {
    ZQ_LOGE(kTag, "Invalid input disp data type: %d!", inType);
    return false;
  }
  if (outType < 0 || outType > 2) {
    ZQ_LOGE(kTag, "Invalid output disp data type: %d!", outType);
    return false;
  }
  try {
    const cv::Mat source(height, width, CV_MAKETYPE(kDepths[inType], 1), const_cast<void*>(src));
    cv::Mat converted;
    if (outType == 0) {
      cv::Mat normalised;
      // The range comes from the values in this buffer, so equal disparities can map to different
      // bytes in different frames: with values from 100 to 300, 100 becomes 0 and 300 becomes 255.
      // The separate output matrix keeps the caller's source unchanged.
      cv::normalize(source, normalised, 0, 255, cv::NORM_MINMAX);
      normalised.convertTo(converted, CV_8U);
    } else {
      // Values are converted without scaling: to 16-bit, a float of 1.6 rounds to 2 and 70000
      // saturates to 65535.
      source.convertTo(converted, kDepths[outType]);
    }
    // The size follows the output type: 640 x 480 as float is 307200 * 4 = 1228800 bytes.
    std::memcpy(dst, converted.data, converted.total() * converted.elemSize());
  } catch (...) {
    ZQ_LOGE(kTag, "disp data convert failed, %d to %d!", inType, outType);
    return false;
  }
  return true;
}

}  // namespace zq
