// Conversion of 8-bit BGR into every image type, the chroma re-interleaving
// and splitting it needs, and conversion between any two types.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "cvhpc/rgb2yuv_neon.h"
#include "imagehelper/mat_utils.h"
#include "imagehelper/mat_utils_internal.h"
#include "imagehelper/plane_interleave.h"

namespace zq {
namespace {

using internal::byteSize;
using internal::clampByte;
using internal::continuousOf;
using internal::cvtColorChecked;

// Accepts the same set as the inputs of convertImageType: the enumerators from GRAY to VYUY, whose
// numeric order matters here, and P010.
bool knownOutputType(int type) {
  return (type >= Image::GRAY && type <= Image::VYUY) || type == Image::P010;
}

// The BGR input of every conversion is 8-bit with three channels.
bool bgrInputOk(const cv::Mat& bgr, const char* op) {
  if (bgr.type() == CV_8UC3 && !bgr.empty()) return true;
  internal::logInputRefused(op, bgr);
  return false;
}

// NV12, NV21, I420, YV12 on the vector converters: output planes of
// targetW x targetH (rows targetW apart) in one matrix of
// (targetH + targetH / 2) x targetW; stride and slice are handed on (0 for
// the input's own size).
bool vectorFromBGR(const cv::Mat& bgrIn, cv::Mat& dst, int type, int targetW, int targetH,
                   int stride, int slice) {
  // Luma rows plus half as many chroma rows: a target height of 1080 gives 1620.
  const int rows = targetH + targetH / 2;
  if (!dst.empty() &&
      (dst.type() != CV_8UC1 || dst.rows != rows || dst.cols != targetW || !dst.isContinuous())) {
    internal::logOutputRefused("bgr to", dst);
    return false;
  }
  // For the same reason the input must be continuous: only its address, width and height are
  // passed on.
  const cv::Mat bgr = continuousOf(bgrIn);
  if (dst.empty()) {
    // Parts of a target beyond the input stay zero rather than undefined.
    if (targetW > bgr.cols || targetH > bgr.rows) {
      dst = cv::Mat::zeros(rows, targetW, CV_8UC1);
    } else {
      dst.create(rows, targetW, CV_8UC1);
    }
  }
  if (type == Image::NV21 && (targetW != bgr.cols || targetH != bgr.rows)) {
    // The NV21 converter writes an unpadded frame of the input's own size;
    // another target is filled from a frame of the overlap.
    const int w = std::min(targetW, bgr.cols) & ~1;
    const int h = std::min(targetH, bgr.rows) & ~1;
    if (w < 2 || h < 2) return true;
    // A view into bgr keeps the row step of the full picture, so the clone is what makes the
    // overlap continuous for the converter.
    const cv::Mat part = bgr(cv::Rect(0, 0, w, h)).clone();
    cv::Mat frame(h + h / 2, w, CV_8UC1);
    bgr2nv21_neon_high_precision(part.data, w, h, frame.data, 0, 0);
    // Luma and chroma are copied row by row because the frame's rows are w bytes apart and those
    // of dst targetW. For a 640x480 overlap in a 704x576 target, the chroma is read from offset
    // 307200 of the frame and written from offset 405504 of dst, below the full target luma.
    internal::CopyPlan plan;
    const internal::CopyPlan::Out out = internal::CopyPlan::out(dst);
    const internal::CopyPlan::In in = internal::CopyPlan::in(frame);
    const size_t tw = static_cast<size_t>(targetW);
    const size_t pw = static_cast<size_t>(w);
    plan.copyRows(out, 0, tw, in, 0, pw, static_cast<size_t>(h), pw);
    plan.copyRows(out, tw * static_cast<size_t>(targetH), tw, in, pw * static_cast<size_t>(h), pw,
                  static_cast<size_t>(h / 2), pw);
    if (plan.valid()) plan.run();
    return true;
  }
  // NV21 gets here only when the target has the input's own size. The default stands for YV12, as
  // both callers pass just the four types named above.
  switch (type) {
    case Image::NV12:
      bgr2nv12_neon_high_precision(bgr.data, bgr.cols, bgr.rows, dst.data, stride, slice);
      break;
    case Image::NV21:
      bgr2nv21_neon_high_precision(bgr.data, bgr.cols, bgr.rows, dst.data, stride, slice);
      break;
    case Image::I420:
      bgr2I420_neon_high_precision(bgr.data, bgr.cols, bgr.rows, dst.data, stride, slice);
      break;
    default:
      bgr2YV12_neon_high_precision(bgr.data, bgr.cols, bgr.rows, dst.data, stride, slice);
      break;
  }
  return true;
}

// The packed 4:2:2 branches: dst of bgr's rows and columns, two channels.
bool yuv422FromBGR(const cv::Mat& bgr, cv::Mat& dst, int type) {
  // The writer below places rows 2 * cols bytes apart through a bare pointer, so the shape must
  // match and the rows must follow each other without gaps.
  if (!dst.empty() && (dst.type() != CV_8UC2 || dst.rows != bgr.rows || dst.cols != bgr.cols ||
                       !dst.isContinuous())) {
    internal::logOutputRefused("bgr to", dst);
    return false;
  }
  if (dst.empty()) dst.create(bgr.rows, bgr.cols, CV_8UC2);
  return MatUtils::bgrToYUV422_noCV(bgr, dst.data, type);
}

// Turns a YV12 frame into NV12 or NV21 by copying the luma unchanged and weaving the two chroma
// planes into pairs. uFirst puts U at the even positions, which is NV12; otherwise V comes first,
// which is NV21.
bool yv12ToSemiPlanar(const cv::Mat& srcIn, cv::Mat& dst, bool uFirst, const char* op) {
  if (srcIn.empty()) {
    ZQ_LOGE("", "Null input yuv mat!");
    return false;
  }
  if (srcIn.elemSize() != 1) {
    internal::logInputRefused(op, srcIn);
    return false;
  }
  cv::Mat src = continuousOf(srcIn);
  // Two thirds of the rows are luma. For 720 rows of 640 bytes, ySize is 307200 and chromaBytes
  // 153600, so the V plane starts at 307200 and the U plane at 384000.
  const size_t ySize = static_cast<size_t>((src.rows * 2) / 3) * src.cols;
  const size_t chromaBytes = ySize / 2;
  if (!dst.empty() &&
      (dst.elemSize() != 1 || !dst.isContinuous() || byteSize(dst) < ySize + chromaBytes)) {
    internal::logOutputRefused(op, dst);
    return false;
  }
  // Weaving in place would overwrite chroma bytes before they are read, so the source is copied
  // first.
  if (!dst.empty() && dst.data == src.data) src = src.clone();  // converted in place
  if (dst.empty()) dst.create(src.rows, src.cols, CV_8UC1);
  const uint8_t* s = src.data;
  uint8_t* d = dst.data;
  std::memmove(d, s, ySize);
  const uint8_t* vPlane = s + ySize;              // first plane of YV12
  const uint8_t* uPlane = s + ySize + ySize / 4;  // second plane
  const uint8_t* even = uFirst ? uPlane : vPlane;
  const uint8_t* odd = uFirst ? vPlane : uPlane;
  const size_t pairs = chromaBytes / 2;
  internal::interleavePairs8(even, odd, d + ySize, pairs);
  // With an odd number of chroma bytes one is left without a partner. In a 3x3 matrix ySize is 6
  // and chromaBytes 3, so after one pair the byte at offset 8 is taken from the first plane of the
  // pair order.
  if (chromaBytes & 1) d[ySize + chromaBytes - 1] = even[pairs];
  return true;
}

// The fitting step of bgrToWithAlign: the input cropped and / or zero-padded
// to the target (the overlap is kept at the top left).
cv::Mat fitted(const cv::Mat& bgr, int width, int height) {
  // A width or height below 1 means no target was asked for. The clone gives a continuous result
  // that shares no memory with the input.
  if (width < 1 || height < 1 || (bgr.cols == width && bgr.rows == height)) return bgr.clone();
  if (bgr.cols >= width && bgr.rows >= height) {
    return bgr(cv::Rect(0, 0, width, height)).clone();
  }
  // Zero is black in BGR. An input of 100x50 with a target of 80x60 keeps an overlap of 80x50 and
  // ends in 10 black rows.
  cv::Mat canvas = cv::Mat::zeros(height, width, CV_8UC3);
  const cv::Rect overlap(0, 0, std::min(width, bgr.cols), std::min(height, bgr.rows));
  bgr(overlap).copyTo(canvas(overlap));
  return canvas;
}

// Output matrix checks of uvSplit and uvMerge: a supplied one has the chroma
// matrix's element type and is continuous.
bool chromaOutOk(const cv::Mat& out, int type, const char* op) {
  if (out.empty() || (out.type() == type && out.isContinuous())) return true;
  internal::logOutputRefused(op, out);
  return false;
}

bool chromaDepthOk(const cv::Mat& m, int imageType, const char* op) {
  // P010 samples take two bytes and those of the other types one. A single channel is required
  // because interleaved chroma is handled as a plain row of samples, and the pair counts are
  // derived from that.
  const size_t want = imageType == Image::P010 ? 2 : 1;
  if (m.elemSize1() == want && m.channels() == 1) return true;
  internal::logInputRefused(op, m);
  return false;
}

// The checks bgrTo and bgrToByCV start with; op ("bgr to", "bgr to(cv)")
// names the conversion in the messages.
bool bgrToChecks(const cv::Mat& bgr, int imageType, const char* op) {
  // This call does not affect the result; the type and the input matrix decide whether the
  // conversion goes on.
  internal::warnOdd(bgr, op);
  if (!knownOutputType(imageType)) {
    ZQ_LOGE("", "Invalid output format type: %d", imageType);
    return false;
  }
  return bgrInputOk(bgr, op);
}

// The OpenCV path of bgrToByCV after its checks, which bgrTo shares for every
// type it does not convert otherwise.
bool cvFromBGR(const cv::Mat& bgr, cv::Mat& dst, int imageType) {
  switch (imageType) {
    case Image::GRAY:
      return cvtColorChecked(bgr, dst, cv::COLOR_BGR2GRAY);
    case Image::RGB:
      return cvtColorChecked(bgr, dst, cv::COLOR_BGR2RGB);
    case Image::BGR:
      // A clone and not an assignment, which would leave dst sharing its pixels with the input.
      dst = bgr.clone();
      return true;
    case Image::RGBA:
      return cvtColorChecked(bgr, dst, cv::COLOR_BGR2RGBA);
    case Image::BGRA:
      return cvtColorChecked(bgr, dst, cv::COLOR_BGR2BGRA);
    case Image::NV12:
    case Image::NV21: {
      cv::Mat yv12;
      if (!cvtColorChecked(bgr, yv12, cv::COLOR_BGR2YUV_YV12)) return false;
      // Both semi-planar types start from a YV12 frame, so just the order in which its chroma
      // planes are woven differs.
      if (imageType == Image::NV12) {
        MatUtils::yv12ToNV12(yv12, dst);
      } else {
        MatUtils::yv12ToNV21(yv12, dst);
      }
      return true;
    }
    case Image::I420:
      return cvtColorChecked(bgr, dst, cv::COLOR_BGR2YUV_I420);
    case Image::YV12:
      return cvtColorChecked(bgr, dst, cv::COLOR_BGR2YUV_YV12);
    case Image::P010: {
      cv::Mat yv12, nv12;
      if (!cvtColorChecked(bgr, yv12, cv::COLOR_BGR2YUV_YV12)) return false;
      MatUtils::yv12ToNV12(yv12, nv12);
      // Widens the samples to 16 bits before scaling, because in 8 bits the multiplication would
      // saturate. The factor 256 moves each value into the high byte: 200 becomes 51200, and the
      // largest, 255, becomes 65280, which still fits.
      nv12.convertTo(dst, CV_16U);
      dst.convertTo(dst, CV_16U, 256.0);
      return true;
    }
    default:
      // The checks have already refused unknown types, so what remains here is packed 4:2:2, which
      // bgrToYUV422_noCV verifies once more.
      return yuv422FromBGR(bgr, dst, imageType);
  }
}

}  // namespace

// The 8-bit 4:2:0 types go to the vector converters, with the input's own size as target, so no
// padding arises. The other types take the OpenCV path or, for packed 4:2:2, the hand-written
// loop.
bool MatUtils::bgrTo(const cv::Mat& bgr, cv::Mat& dst, int imageType) {
  if (!bgrToChecks(bgr, imageType, "bgr to")) return false;
  switch (imageType) {
    case Image::NV12:
    case Image::NV21:
    case Image::I420:
    case Image::YV12:
      return vectorFromBGR(bgr, dst, imageType, bgr.cols, bgr.rows, 0, 0);
    case Image::P010:
      bgrToByCV(bgr, dst, imageType);
      return true;
    default:
      return cvFromBGR(bgr, dst, imageType);
  }
}

// Accepts the same inputs as bgrTo but sends the 4:2:0 types through OpenCV too instead of the
// vector converters.
bool MatUtils::bgrToByCV(const cv::Mat& bgr, cv::Mat& dst, int imageType) {
  if (!bgrToChecks(bgr, imageType, "bgr to(cv)")) return false;
  return cvFromBGR(bgr, dst, imageType);
}

// Converts to a given target size, keeping the top left overlap. The 8-bit 4:2:0 types are padded
// or cropped on the way into dst, and all others are fitted as BGR before the conversion. A
// supplied dst must therefore suit the target size and not that of bgr.
bool MatUtils::bgrToWithAlign(const cv::Mat& bgr, cv::Mat& dst, int imageType, int width,
                              int height) {
  if (bgr.empty()) {
    ZQ_LOGE("", "Empty input image!");
    return false;
  }
  if (!knownOutputType(imageType)) {
    ZQ_LOGE("", "Invalid output format type: %d", imageType);
    return false;
  }
  if (!bgrInputOk(bgr, "bgr to")) return false;
  // Both dimensions must be at least 1; if either is smaller, the input's own size is used for
  // both.
  const bool sized = width >= 1 && height >= 1;
  const int targetW = sized ? width : bgr.cols;
  const int targetH = sized ? height : bgr.rows;
  switch (imageType) {
    case Image::NV12:
    case Image::NV21:
    case Image::I420:
    case Image::YV12:
      return vectorFromBGR(bgr, dst, imageType, targetW, targetH, targetW, targetH);
    case Image::YUYV:
    case Image::YVYU:
    case Image::UYVY:
    case Image::VYUY:
      return yuv422FromBGR(fitted(bgr, width, height), dst, imageType);
    default:
      bgrToByCV(fitted(bgr, width, height), dst, imageType);
      return true;
  }
}

// Writes two bytes per pixel, with rows packed together, so out must have room for 2 * rows * cols
// bytes; the pointer carries no size, and the caller has to ensure this. Chroma is taken from the
// even pixel of each pair and not averaged.
bool MatUtils::bgrToYUV422_noCV(const cv::Mat& bgr, unsigned char* out, int imageType) {
  if (out == nullptr) {
    ZQ_LOGE("", "Null output yuv422 data buffer!");
    return false;
  }
  if (!internal::isPacked422(imageType)) {
    ZQ_LOGE("", "Invalid color format: %d!", imageType);
    return false;
  }
  if (!bgrInputOk(bgr, "bgrToYUV422_noCV")) return false;
  // Two flags describe all four byte orders: YUYV sets both and gives Y U Y V for two pixels,
  // while VYUY sets neither and gives V Y U Y.
  const bool lumaFirst = imageType == Image::YUYV || imageType == Image::YVYU;
  const bool uFirst = imageType == Image::YUYV || imageType == Image::UYVY;
  const int cols = bgr.cols;
#pragma omp parallel for schedule(static)
  // Rows can run in parallel because each writes its own 2 * cols bytes, and the chroma value
  // carried between pixels is declared inside the loop.
  for (int row = 0; row < bgr.rows; ++row) {
    const uint8_t* p = bgr.ptr<uint8_t>(row);
    uint8_t* o = out + static_cast<size_t>(row) * 2 * static_cast<size_t>(cols);
    int kept = 0;  // second chroma value of the current pair, per row
    for (int x = 0; x < cols; ++x) {
      const double b = p[3 * x];
      const double g = p[3 * x + 1];
      const double r = p[3 * x + 2];
      // The added 0.5 makes the later truncation round to nearest. Pure blue (b = 255) gives 29.57
      // for luma, stored as 29.
      const double yv = ((r * 0.299 + g * 0.587) + b * 0.114) + 0.5;
      // Chroma is centred on 128 and can leave the byte range: pure blue reaches 127.5 + 128.5 =
      // 256, which would wrap to 0 if it were cast without the clamp.
      const double uv = (((r * -0.1687 + g * -0.3313) + b * 0.5) + 128) + 0.5;
      const double vv = (((r * 0.5 + g * -0.4187) + b * -0.0813) + 128) + 0.5;
      const uint8_t yb = clampByte(static_cast<int>(yv));
      const uint8_t ub = clampByte(static_cast<int>(uv));
      const uint8_t vb = clampByte(static_cast<int>(vv));
      // With luma first, pixel 3 has its luma at byte 6 and its chroma at byte 7; otherwise the
      // two change places.
      const size_t lumaOff =
          lumaFirst ? 2 * static_cast<size_t>(x) : 2 * static_cast<size_t>(x) + 1;
      const size_t chromaOff =
          lumaFirst ? 2 * static_cast<size_t>(x) + 1 : 2 * static_cast<size_t>(x);
      o[lumaOff] = yb;
      // An even pixel stores the first chroma value of the pair and keeps the second for its odd
      // neighbour, whose own chroma is not used. When cols is odd, the last pixel stores the first
      // value alone.
      if ((x & 1) == 0) {
        o[chromaOff] = uFirst ? ub : vb;
        kept = uFirst ? vb : ub;
      } else {
        o[chromaOff] = static_cast<uint8_t>(kept);
      }
    }
  }
  return true;
}

// Unlike the 4:2:2 writer, this one fills three separate planes, offsets luma by 16 and truncates
// without rounding. Empty outputs are allocated to fit.
bool MatUtils::bgrToYUVPlanes_noCV(const cv::Mat& bgr, cv::Mat& y, cv::Mat& u, cv::Mat& v) {
  if (bgr.channels() != 3) {
    ZQ_LOGE("", "ERROR: input bgr channels incorrect(%d)", bgr.channels());
    return false;
  }
  if (bgr.depth() != CV_8U) {
    internal::logInputRefused("bgrToYUVPlanes_noCV", bgr);
    return false;
  }
  // Halving rounds down, so a 5x5 input has 2x2 chroma samples.
  const int cRows = bgr.rows / 2;
  const int cCols = bgr.cols / 2;
  // A supplied plane may be larger than needed and need not be continuous, because rows are
  // reached through ptr; only its top left part is written.
  const auto outOk = [](const cv::Mat& m, int rows, int cols) {
    return m.empty() || (m.type() == CV_8UC1 && m.rows >= rows && m.cols >= cols);
  };
  if (!outOk(y, bgr.rows, bgr.cols) || !outOk(u, cRows, cCols) || !outOk(v, cRows, cCols)) {
    // Picks the first plane that failed the check, so that the message describes the one at fault.
    internal::logOutputRefused("bgrToYUVPlanes_noCV", !outOk(y, bgr.rows, bgr.cols) ? y
                                                      : !outOk(u, cRows, cCols)     ? u
                                                                                    : v);
    return false;
  }
  if (y.empty()) y.create(bgr.rows, bgr.cols, CV_8UC1);
  if (u.empty()) u.create(cRows, cCols, CV_8UC1);
  if (v.empty()) v.create(cRows, cCols, CV_8UC1);
  for (int row = 0; row < bgr.rows; ++row) {
    const uint8_t* p = bgr.ptr<uint8_t>(row);
    uint8_t* yRow = y.ptr<uint8_t>(row);
    // An odd last row or column has no chroma sample of its own.
    const bool chromaRow = row / 2 < cRows;
    uint8_t* uRow = chromaRow ? u.ptr<uint8_t>(row / 2) : nullptr;
    uint8_t* vRow = chromaRow ? v.ptr<uint8_t>(row / 2) : nullptr;
    for (int x = 0; x < bgr.cols; ++x) {
      const double p0 = p[3 * x];
      const double p1 = p[3 * x + 1];
      const double p2 = p[3 * x + 2];
      const double yv = ((p0 * 0.257 + p1 * 0.504) + p2 * 0.098) + 16;
      const double uv = ((p0 * -0.148 + p1 * -0.291) + p2 * 0.439) + 128;
      const double vv = ((p0 * 0.439 + p1 * -0.368) + p2 * -0.071) + 128;
      // No clamp is needed: the weights sum to 0.859, so luma stays between 16 and 235, and the
      // chroma sums stay between 16.055 and 239.945.
      yRow[x] = static_cast<uint8_t>(static_cast<int>(yv));
      // The four pixels of a 2x2 block write to the same chroma sample, so the last one visited,
      // at the lower right, is what remains. Changing the loop order, or running rows in parallel,
      // would change the result.
      if (chromaRow && x / 2 < cCols) {
        uRow[x / 2] = static_cast<uint8_t>(static_cast<int>(uv));
        vRow[x / 2] = static_cast<uint8_t>(static_cast<int>(vv));
      }
    }
  }
  return true;
}

bool MatUtils::yv12ToNV12(const cv::Mat& yv12, cv::Mat& dst) {
  return yv12ToSemiPlanar(yv12, dst, true, "yv12ToNV12");
}

bool MatUtils::yv12ToNV21(const cv::Mat& yv12, cv::Mat& dst) {
  return yv12ToSemiPlanar(yv12, dst, false, "yv12ToNV21");
}

// Separates a chroma matrix into U and V. Planar types hold the two as consecutive blocks, which
// are copied whole; the others hold alternating samples, which are picked apart. Supplied outputs
// are filled in place, so their byte counts are checked before any copy.
bool MatUtils::uvSplit(const cv::Mat& uvIn, cv::Mat* u, cv::Mat* v, int imageType) {
  if (u == nullptr || v == nullptr) {
    ZQ_LOGE("", "ERROR(uv split): out obj is null");
    return false;
  }
  if (!chromaOutOk(*u, uvIn.type(), "uv split") || !chromaOutOk(*v, uvIn.type(), "uv split")) {
    return false;
  }
  // Each output holds half the samples: 540 rows of 1920 split into two matrices of 540 rows by
  // 960.
  if (u->empty()) u->create(uvIn.rows, uvIn.cols / 2, uvIn.type());
  if (v->empty()) v->create(uvIn.rows, uvIn.cols / 2, uvIn.type());
  if (!internal::isYuv420(imageType)) {
    ZQ_LOGE("", "Invalid type: 0x%x !", static_cast<unsigned>(imageType));
    return false;
  }
  if (!chromaDepthOk(uvIn, imageType, "uv split")) return false;
  const cv::Mat uv = continuousOf(uvIn);
  const size_t n = uv.total() * uv.elemSize1();
  const uint8_t* s = uv.data;
  const size_t uBytes = byteSize(*u);
  const size_t vBytes = byteSize(*v);
  if (internal::isPlanar(imageType)) {
    // The size of v sets the length of both blocks. Elements equal bytes here, since chromaDepthOk
    // has let through only one-byte samples for the planar types.
    const size_t block = static_cast<size_t>(v->rows) * v->cols;
    if (2 * block > n || uBytes < block || vBytes < block) {
      internal::logOutputRefused("uv split", uBytes < block ? *u : *v);
      return false;
    }
    // I420 stores U before V and YV12 the reverse, so the flag only decides which output gets the
    // first block.
    const bool uFirst = imageType == Image::I420;
    std::memcpy((uFirst ? u : v)->data, s, block);
    std::memcpy((uFirst ? v : u)->data, s + block, block);
    return true;
  }
  const size_t unit = imageType == Image::P010 ? 2 : 1;
  // A pair is two samples of unit bytes. For P010, 540 rows of 1920 samples are 2073600 bytes,
  // which makes 518400 pairs.
  const size_t pairs = n / (2 * unit);
  if (uBytes < pairs * unit || vBytes < pairs * unit) {
    internal::logOutputRefused("uv split", uBytes < pairs * unit ? *u : *v);
    return false;
  }
  if (unit == 2) {
    internal::deinterleavePairs16(s, u->data, v->data, pairs);
  } else if (imageType == Image::NV12) {
    internal::deinterleavePairs8(s, u->data, v->data, pairs);
  } else {
    // The first byte of an NV21 pair is V, so passing the outputs in reverse order is enough.
    internal::deinterleavePairs8(s, v->data, u->data, pairs);
  }
  return true;
}

// The counterpart of uvSplit: joins U and V into one matrix twice as wide, either interleaved or
// as two consecutive blocks depending on imageType.
bool MatUtils::uvMerge(const cv::Mat& uIn, const cv::Mat& vIn, cv::Mat& uv, int imageType) {
  if (!chromaOutOk(uv, uIn.type(), "uv merge")) return false;
  // Bytes of both planes together: two 8-bit planes of 540 rows by 960 give 1036800. Each plane
  // supplies n / 2 of them.
  const size_t n = static_cast<size_t>(uIn.rows) * 2 * uIn.cols * uIn.elemSize1();
  if (!uv.empty() && byteSize(uv) < n) {
    internal::logOutputRefused("uv merge", uv);
    return false;
  }
  if (uv.empty()) uv.create(uIn.rows, 2 * uIn.cols, uIn.type());
  if (!internal::isYuv420(imageType)) {
    ZQ_LOGE("", "Invalid type: 0x%x !", static_cast<unsigned>(imageType));
    return false;
  }
  if (!chromaDepthOk(uIn, imageType, "uv merge")) return false;
  // The V plane must match U in type but is measured by byte count, not by shape; a shorter one
  // would be read past its end.
  if (vIn.type() != uIn.type() || byteSize(vIn) < n / 2) {
    internal::logInputRefused("uv merge", vIn);
    return false;
  }
  const cv::Mat u = continuousOf(uIn);
  const cv::Mat v = continuousOf(vIn);
  uint8_t* d = uv.data;
  switch (imageType) {
    case Image::NV12:
      // With one-byte samples a pair takes two bytes, so there are n / 2 pairs; the 16-bit case
      // below has four bytes per pair and therefore n / 4.
      internal::interleavePairs8(u.data, v.data, d, n / 2);
      break;
    case Image::NV21:
      internal::interleavePairs8(v.data, u.data, d, n / 2);
      break;
    case Image::I420:
      std::memcpy(d, u.data, n / 2);
      std::memcpy(d + n / 2, v.data, n / 2);
      break;
    case Image::YV12:
      std::memcpy(d, v.data, n / 2);
      std::memcpy(d + n / 2, u.data, n / 2);
      break;
    default:
      internal::interleavePairs16(u.data, v.data, d, n / 4);
      break;
  }
  return true;
}

// Every conversion goes through an 8-bit BGR matrix, even between equal types. The result tells
// whether srcType is known, not whether pixels were written: if toBGR or bgrTo fails, dst may be
// left as it was, so callers such as imageToMat3 also test dst for emptiness.
bool MatUtils::convertImageType(const cv::Mat& src, int srcType, cv::Mat& dst, int dstType) {
  if ((srcType >= Image::GRAY && srcType <= Image::VYUY) || srcType == Image::P010) {
    cv::Mat bgr;
    if (toBGR(src, srcType, bgr)) bgrTo(bgr, dst, dstType);
    return true;
  }
  // For an unknown source type dst becomes another header on src's pixels, unconverted, and the
  // result is false.
  if (&dst != &src) dst = src;
  ZQ_LOGE("", "Not support input type: %d to output type: %d", srcType, dstType);
  return false;
}

}  // namespace zq
