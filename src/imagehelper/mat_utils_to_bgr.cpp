// Conversion of every image type to 8-bit BGR.
#include <algorithm>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "cvhpc/yuv2rgb_neon.h"
#include "imagehelper/mat_utils.h"
#include "imagehelper/mat_utils_internal.h"

namespace zq {
namespace {

using internal::clampByte;
using internal::continuousOf;
using internal::cvtColorChecked;

// Full-range YCbCr to B, G, R; every product and sum rounded on its own
// (the library is built without floating-point contraction).
inline void yuvToBgrPixel(int y, int u, int v, uint8_t* out) {
  // Chroma is stored with 128 as its zero point, so u = v = 128 leaves all three channels equal to
  // y.
  const double ud = u - 128;
  const double vd = v - 128;
  const double yd = y;
  // The added 0.5 makes the later cast to int round to nearest for positive values. With y = 100
  // and u = 255, blue is 225.044 + 100 + 0.5 = 325.544 and becomes 325. That is beyond a byte, so
  // each result passes through clampByte as an int before it is stored.
  const double r = (vd * 1.402 + yd) + 0.5;
  const double g = ((yd + ud * -0.34414) + vd * -0.71414) + 0.5;
  const double b = (ud * 1.772 + yd) + 0.5;
  out[0] = clampByte(static_cast<int>(b));
  out[1] = clampByte(static_cast<int>(g));
  out[2] = clampByte(static_cast<int>(r));
}

// Converts planar or semi-planar 4:2:0 one pixel at a time. The caller must supply w * h * 3 / 2
// unpadded bytes and a three-channel 8-bit dst of at least width x height. Rows are found through
// dst.ptr, so dst may be larger or have padded rows.
void yuv420ToBgrPlain(const uint8_t* data, int type, int width, int height, cv::Mat& dst) {
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  const uint8_t* chroma = data + w * h;
  const uint8_t* plane1 = data + w * h;
  // The second chroma plane follows w * h luma bytes and a quarter as many bytes of the first
  // plane. In a 4 x 4 frame the planes start at bytes 16 and 20.
  const uint8_t* plane2 = data + (w * h * 5) / 4;
  for (size_t y = 0; y < h; ++y) {
    uint8_t* out = dst.ptr<uint8_t>(static_cast<int>(y));
    for (size_t x = 0; x < w; ++x) {
      const int luma = data[y * w + x];
      int u, v;
      if (type == Image::NV12 || type == Image::NV21) {
        // Two luma rows share one chroma row, and two neighbouring pixels share one byte pair.
        // Clearing or setting the lowest bit of c picks the two halves of the pair: with w = 4, y
        // = 2 and x = 3, c is 7, so bytes 6 and 7 are read.
        const size_t c = 2 * (y / 2) * (w / 2) + x;
        const int first = chroma[c & ~static_cast<size_t>(1)];
        const int second = chroma[c | 1];
        u = type == Image::NV12 ? first : second;
        v = type == Image::NV12 ? second : first;
      } else {
        const size_t idx = (w / 2) * (y / 2) + x / 2;
        // I420 stores U before V and YV12 stores V before U, so only the roles of the two planes
        // swap.
        u = type == Image::I420 ? plane1[idx] : plane2[idx];
        v = type == Image::I420 ? plane2[idx] : plane1[idx];
      }
      yuvToBgrPixel(luma, u, v, out + 3 * x);
    }
  }
}

// Converts packed 4:2:2, where two pixels share four bytes: two luma, one U and one V. The two
// flags below describe all four layouts, VYUY being the one for which both are false.
void yuv422ToBgrPlain(const uint8_t* data, int type, int width, int height, cv::Mat& dst) {
  const bool lumaFirst = type == Image::YUYV || type == Image::YVYU;
  const bool uFirst = type == Image::YUYV || type == Image::UYVY;
  // Signed, because the offset of the previous pair is negative for a one-pixel row and is tested
  // against zero.
  const long w = width;
#pragma omp parallel for schedule(static)
  // Rows can run in parallel because each iteration reads its own source row and writes its own
  // output row.
  for (int yy = 0; yy < height; ++yy) {
    const uint8_t* row = data + static_cast<size_t>(yy) * 2 * static_cast<size_t>(w);
    uint8_t* out = dst.ptr<uint8_t>(yy);
    for (long x = 0; x < w; ++x) {
      const long lumaOff = lumaFirst ? 2 * x : 2 * x + 1;
      long firstOff, secondOff;
      // Both pixels of a pair must resolve to the same chroma bytes. In YUYV, pixel 2 has its luma
      // at byte 4 and pixel 3 at byte 6, and both use bytes 5 and 7.
      if ((x & 1) == 0) {
        firstOff = lumaFirst ? 2 * x + 1 : 2 * x;
        secondOff = lumaFirst ? 2 * x + 3 : 2 * x + 2;
      } else {
        firstOff = lumaFirst ? 2 * x - 1 : 2 * x - 2;
        secondOff = lumaFirst ? 2 * x + 1 : 2 * x;
      }
      int second;
      // In a three-pixel YUYV row of 6 bytes, pixel 2 would need byte 7. It takes byte 3 instead,
      // the same component from the pair before.
      if (secondOff < 2 * w) {
        second = row[secondOff];
      } else {
        // The last pixel of an odd row has no partner: the second chroma
        // byte comes from the previous pair; a one-pixel row has none and
        // takes neutral chroma.
        const long prev = lumaFirst ? 2 * x - 1 : 2 * x - 2;
        second = prev >= 0 ? row[prev] : 128;
      }
      const int first = row[firstOff];
      yuvToBgrPixel(row[lumaOff], uFirst ? first : second, uFirst ? second : first, out + 3 * x);
    }
  }
}

// A P010 frame brought to 8 bits: divided by 256 (rounded by OpenCV), then
// saturated to 8 bits.
cv::Mat p010To8Bit(const cv::Mat& src) {
  // The division keeps the 16-bit type, so the largest sample, 65535, rounds to 256. The
  // saturating conversion below then brings it to 255 instead of wrapping to 0.
  const cv::Mat scaled = src / 256.0;
  cv::Mat eight;
  scaled.convertTo(eight, CV_8U);
  return eight;
}

bool p010Ok(const cv::Mat& src) {
  if (src.type() != CV_16UC1) {
    ZQ_LOGE("", "ERROR(P010): input obj is not 16bit");
    return false;
  }
  return true;
}

// NV21, I420, YV12 through the vector converters; the source is read as an
// unpadded frame of dst's size.
bool vectorToBGR(const cv::Mat& srcIn, int type, cv::Mat& dst) {
  // A 4:2:0 frame is held as one single-channel matrix with the chroma rows under the luma rows,
  // so 720 matrix rows hold a picture of 480. A matrix of one row gives 0 and is refused below.
  const int rows = (srcIn.rows * 2) / 3;
  if (srcIn.type() != CV_8UC1 || rows < 1) {
    internal::logInputRefused("to BGR", srcIn);
    return false;
  }
  // The vector converters get only a bare dst pointer and the picture size, with no row step, so a
  // supplied dst must match exactly and be continuous.
  if (!dst.empty() && (dst.type() != CV_8UC3 || dst.rows != rows || dst.cols != srcIn.cols ||
                       !dst.isContinuous())) {
    internal::logOutputRefused("to BGR", dst);
    return false;
  }
  const cv::Mat src = continuousOf(srcIn);
  if (dst.empty()) dst.create(rows, src.cols, CV_8UC3);
  switch (type) {
    case Image::NV21:
      // This converter takes the destination first, while the I420 and YV12 ones take the source
      // first.
      nv21_to_bgr_neon(dst.data, src.data, dst.cols, dst.rows, 0, 0);
      break;
    case Image::I420:
      i420_to_bgr_neon(src.data, dst.data, dst.cols, dst.rows, 0, 0);
      break;
    default:
      yv12_to_bgr_neon(src.data, dst.data, dst.cols, dst.rows, 0, 0);
      break;
  }
  return true;
}

// VYUY through the plain conversion; dst is created at src's size.
bool vyuyToBGR(const cv::Mat& srcIn, cv::Mat& dst) {
  if (srcIn.type() != CV_8UC2 || srcIn.empty()) {
    internal::logInputRefused("to BGR", srcIn);
    return false;
  }
  // A larger or padded dst is accepted here, unlike in vectorToBGR, because the plain conversion
  // addresses each output row through dst.ptr. Only the top-left corner is then written.
  if (!dst.empty() && (dst.type() != CV_8UC3 || dst.rows < srcIn.rows || dst.cols < srcIn.cols)) {
    internal::logOutputRefused("to BGR", dst);
    return false;
  }
  const cv::Mat src = continuousOf(srcIn);
  if (dst.empty()) dst.create(src.rows, src.cols, CV_8UC3);
  MatUtils::yuvToBGR_noCV(src.data, Image::VYUY, src.cols, src.rows, dst);
  return true;
}

// The fitting step of toBGRWithAlign: tmp cropped or zero-padded to
// width x height; a target wider but lower (or narrower but higher) than tmp
// leaves dst as it was.
void fitInto(cv::Mat& tmp, cv::Mat& dst, int width, int height) {
  if (tmp.empty()) return;  // the conversion failed and said so
  if (width < 1 || height < 1 || (tmp.cols == width && tmp.rows == height)) {
    // No copy is made: dst shares the pixels of tmp. A width or height below 1 means that no
    // target size was asked for.
    dst = tmp;
  } else if (tmp.cols >= width && tmp.rows >= height) {
    // The crop keeps the top-left corner. Cloning gives dst its own continuous pixels, where a
    // plain sub-matrix would keep the row step of tmp and its whole buffer.
    dst = tmp(cv::Rect(0, 0, width, height)).clone();
  } else if (tmp.cols <= width && tmp.rows <= height) {
    cv::Mat canvas = cv::Mat::zeros(height, width, CV_8UC3);
    tmp.copyTo(canvas(cv::Rect(0, 0, tmp.cols, tmp.rows)));
    dst = canvas;
  }
}

// The OpenCV path of toBGRByCV, which toBGR shares for every type it does not
// convert otherwise.
bool cvToBGR(const cv::Mat& src, int imageType, cv::Mat& dst) {
  switch (imageType) {
    case Image::GRAY:
      return cvtColorChecked(src, dst, cv::COLOR_GRAY2BGR);
    case Image::RGB:
      return cvtColorChecked(src, dst, cv::COLOR_RGB2BGR);
    case Image::BGR:
      // Cloned so that later writes to dst do not change src, as plain assignment would share the
      // pixels.
      dst = src.clone();
      return true;
    case Image::RGBA:
      return cvtColorChecked(src, dst, cv::COLOR_RGBA2BGR);
    case Image::BGRA:
      return cvtColorChecked(src, dst, cv::COLOR_BGRA2BGR);
    case Image::NV12:
      return cvtColorChecked(src, dst, cv::COLOR_YUV2BGR_NV12);
    case Image::NV21:
      return cvtColorChecked(src, dst, cv::COLOR_YUV2BGR_NV21);
    case Image::I420:
      return cvtColorChecked(src, dst, cv::COLOR_YUV2BGR_I420);
    case Image::YV12:
      return cvtColorChecked(src, dst, cv::COLOR_YUV2BGR_YV12);
    case Image::YUYV:
      return cvtColorChecked(src, dst, cv::COLOR_YUV2BGR_YUYV);
    case Image::YVYU:
      return cvtColorChecked(src, dst, cv::COLOR_YUV2BGR_YVYU);
    case Image::UYVY:
      return cvtColorChecked(src, dst, cv::COLOR_YUV2BGR_UYVY);
    case Image::VYUY:
      return vyuyToBGR(src, dst);
    case Image::P010:
      if (!p010Ok(src)) return false;
      // Once reduced to 8 bits, P010 has the NV12 layout: luma rows followed by interleaved U and
      // V.
      return cvtColorChecked(p010To8Bit(src), dst, cv::COLOR_YUV2BGR_NV12);
    default:
      ZQ_LOGE("", "Invalid type: %d for to BGR", imageType);
      return false;
  }
}

}  // namespace

// NV21, I420 and YV12 take the vector path, which demands a dst of exactly the result's shape. The
// other types, NV12 among them, go through cvToBGR.
bool MatUtils::toBGR(const cv::Mat& src, int imageType, cv::Mat& dst) {
  internal::warnOdd(src, "to bgr");
  switch (imageType) {
    case Image::NV21:
    case Image::I420:
    case Image::YV12:
      return vectorToBGR(src, imageType, dst);
    case Image::P010:
      if (!p010Ok(src)) return false;
      toBGRByCV(src, imageType, dst);
      return true;
    default:
      return cvToBGR(src, imageType, dst);
  }
}

bool MatUtils::toBGRByCV(const cv::Mat& src, int imageType, cv::Mat& dst) {
  internal::warnOdd(src, "to bgr(cv)");
  return cvToBGR(src, imageType, dst);
}

// Only a pointer arrives, so the buffer length cannot be checked. The caller must provide unpadded
// rows: width * height * 3 / 2 bytes for 8-bit 4:2:0, twice width * height for packed 4:2:2 and
// three times for P010.
bool MatUtils::yuvToBGR_noCV(const unsigned char* data, int imageType, int width, int height,
                             cv::Mat& dst) {
  if (width < 1 || height < 1) {
    ZQ_LOGE("", "Invalid width/height value: %d/%d!", width, height);
    return false;
  }
  if (data == nullptr) {
    ZQ_LOGE("", "ERROR: input yuv data is null!");
    return false;
  }
  if (!dst.empty() && (dst.type() != CV_8UC3 || dst.rows < height || dst.cols < width)) {
    internal::logOutputRefused("yuvToBGR_noCV", dst);
    return false;
  }
  if (dst.empty()) dst.create(height, width, CV_8UC3);
  switch (imageType) {
    case Image::NV12:
    case Image::NV21:
    case Image::I420:
    case Image::YV12:
      yuv420ToBgrPlain(data, imageType, width, height, dst);
      break;
    case Image::YUYV:
    case Image::YVYU:
    case Image::UYVY:
    case Image::VYUY:
      yuv422ToBgrPlain(data, imageType, width, height, dst);
      break;
    case Image::P010: {
      // Wraps the caller's memory without copying, so data must stay valid during the call. The
      // cast is there because the cv::Mat constructor takes a non-const pointer; the frame is only
      // read. The step is width * 2 because each sample has two bytes.
      const cv::Mat frame(static_cast<int>(height * 1.5), width, CV_16UC1,
                          const_cast<unsigned char*>(data), static_cast<size_t>(width) * 2);
      // Converted aside, so that a larger supplied dst is written in its
      // top-left corner as for the other layouts.
      cv::Mat bgr;
      toBGR(frame, Image::P010, bgr);
      if (!bgr.empty()) bgr.copyTo(dst(cv::Rect(0, 0, bgr.cols, bgr.rows)));
      break;
    }
    default:
      ZQ_LOGE("", "Invalid color format: %d!", imageType);
      return false;
  }
  return true;
}

// Two routes lead to the target size. Single-picture and packed types are converted whole and then
// fitted, which replaces dst whatever its shape. The 4:2:0 types are written straight at the
// target size, so a supplied dst must already match it.
bool MatUtils::toBGRWithAlign(const cv::Mat& src, int imageType, cv::Mat& dst, int width,
                              int height) {
  if (src.empty()) {
    ZQ_LOGE("", "Empty input image!");
    return false;
  }
  switch (imageType) {
    case Image::GRAY:
    case Image::RGB:
    case Image::BGR:
    case Image::RGBA:
    case Image::BGRA:
    case Image::YUYV:
    case Image::YVYU:
    case Image::UYVY: {
      cv::Mat tmp;
      toBGRByCV(src, imageType, tmp);
      fitInto(tmp, dst, width, height);
      return true;
    }
    case Image::VYUY: {
      cv::Mat tmp;
      if (!vyuyToBGR(src, tmp)) return false;
      fitInto(tmp, dst, width, height);
      return true;
    }
    case Image::NV12:
    case Image::NV21:
    case Image::I420:
    case Image::YV12:
    case Image::P010:
      break;
    default:
      ZQ_LOGE("", "Invalid type: %d for to BGR", imageType);
      return false;
  }

  // 4:2:0: read the real picture out of a stride-padded frame (the matrix
  // columns are the stride, two thirds of its rows the slice height).
  if (imageType == Image::P010 && !p010Ok(src)) return false;
  // Either way frame ends up as 8-bit data, so the type check below serves P010 as well.
  const cv::Mat frame = imageType == Image::P010 ? p010To8Bit(src) : continuousOf(src);
  // The chroma starts after the slice height, not after the visible height. A matrix of 1632 rows
  // gives a slice of 1088, so for a 1080-row target the converter must still skip 1088 luma rows
  // to reach the chroma.
  const int slice = (frame.rows * 2) / 3;
  if (frame.type() != CV_8UC1 || slice < 1) {
    internal::logInputRefused("to BGR", src);
    return false;
  }
  // The target size counts only when both values are positive; otherwise the full stride and slice
  // height are used.
  const int outW = (width >= 1 && height >= 1) ? width : frame.cols;
  const int outH = (width >= 1 && height >= 1) ? height : slice;
  if (!dst.empty() &&
      (dst.type() != CV_8UC3 || dst.cols != outW || dst.rows != outH || !dst.isContinuous())) {
    internal::logOutputRefused("to BGR", dst);
    return false;
  }
  if (dst.empty()) {
    // Parts of a target beyond the source stay black rather than undefined.
    if (outW > frame.cols || outH > slice) {
      dst = cv::Mat::zeros(outH, outW, CV_8UC3);
    } else {
      dst.create(outH, outW, CV_8UC3);
    }
  }
  switch (imageType) {
    case Image::NV12:
    case Image::P010:
      // The last two arguments give the stride and slice height of the source, which may differ
      // from the output size before them.
      nv12_to_bgr_neon_high_precision(dst.data, frame.data, outW, outH, frame.cols, slice);
      break;
    case Image::NV21:
      nv21_to_bgr_neon(dst.data, frame.data, outW, outH, frame.cols, slice);
      break;
    case Image::I420:
      i420_to_bgr_neon(frame.data, dst.data, outW, outH, frame.cols, slice);
      break;
    default:
      yv12_to_bgr_neon(frame.data, dst.data, outW, outH, frame.cols, slice);
      break;
  }
  return true;
}

bool MatUtils::yuvPlanesToBGR(const cv::Mat& yIn, const cv::Mat& uIn, const cv::Mat& vIn,
                              cv::Mat& dst, int mode) {
  const size_t chromaBytes = static_cast<size_t>(yIn.rows / 2) * static_cast<size_t>(yIn.cols / 2);
  // Chroma planes are judged by byte count and not by shape. For a 640 x 480 luma plane each needs
  // at least 320 * 240 = 76800 bytes, however they are split into rows.
  const auto planeOk = [&](const cv::Mat& p) {
    return p.type() == CV_8UC1 && internal::byteSize(p) >= chromaBytes;
  };
  if (yIn.empty() || yIn.type() != CV_8UC1 || !planeOk(uIn) || !planeOk(vIn)) {
    // Logs the first chroma plane that fails, U before V, and the luma plane when both chroma
    // planes pass.
    internal::logInputRefused("yuvPlanesToBGR", !planeOk(uIn) ? uIn : !planeOk(vIn) ? vIn : yIn);
    return false;
  }
  if (dst.empty()) dst.create(yIn.rows, yIn.cols, CV_8UC3);
  if (dst.channels() != 3) {
    ZQ_LOGE("", "ERROR: out channles incorrect(%d)", dst.channels());
    return false;
  }
  if (dst.type() != CV_8UC3 || dst.size() != yIn.size() || !dst.isContinuous()) {
    internal::logOutputRefused("yuvPlanesToBGR", dst);
    return false;
  }
  // The converter receives bare pointers, so these named matrices must live until it returns: they
  // hold the pixels it reads.
  const cv::Mat y = continuousOf(yIn);
  const cv::Mat u = continuousOf(uIn);
  const cv::Mat v = continuousOf(vIn);
  yuv_to_bgr_neon(dst.data, y.data, u.data, v.data, y.cols, y.rows, mode, 0, 0);
  return true;
}

}  // namespace zq
