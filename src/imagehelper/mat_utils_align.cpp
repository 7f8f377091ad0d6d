// Plane alignment: moving pixel data between an image's stored size and its
// real size.
#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "imagehelper/mat_utils.h"
#include "imagehelper/mat_utils_internal.h"

namespace zq {

using internal::byteSize;
using internal::byteWidth;
using internal::CopyPlan;

namespace {

// Moves pixels between two frame geometries by cropping to, or zero-padding from, the top-left
// corner. The helpers work on one plane at a time, and the three-plane functions call them with
// the full size for Y and half of it for U and V. The one-matrix yuvAlign instead treats the frame
// as an unpadded byte buffer and describes its plane copies in a CopyPlan, which is checked before
// it runs. Several paths answer true without touching the output, so a true result does not mean
// that an output was filled.
void logEqual() { ZQ_LOGD("", "yuvAlign, target size is equal to src, do nothing."); }

// A plane larger in one dimension than its target and smaller in the other
// (or a target without area) cannot be cropped.
bool croppable(const cv::Mat& plane, int width, int height) {
  // An empty plane fails here too, since its 0 columns are below a width of at least 1.
  return width > 0 && height > 0 && plane.cols >= width && plane.rows >= height;
}

// One pair of the output form of yuvPlanesAlign.
bool cropPlaneInto(const cv::Mat& src, cv::Mat& out, int width, int height) {
  // Both dimensions must fit for this early way out. For a 640 x 480 target, a 640 x 400 plane
  // leaves out as it was, even empty, while a 1280 x 400 plane goes on and is refused below.
  if (src.empty() || (src.rows <= height && src.cols <= width)) return true;
  if (!croppable(src, width, height)) {
    internal::logInputRefused("yuvPlanesAlign", src);
    return false;
  }
  if (out.empty()) {
    out = src(cv::Rect(0, 0, width, height)).clone();
    return true;
  }
  // Packed target rows from the start of the output's buffer.
  const size_t rowBytes = static_cast<size_t>(width) * src.elemSize();
  // The rows are packed without regard to out's own row length, so only its total byte room
  // counts, not its shape.
  if (out.type() != src.type() || !out.isContinuous() ||
      byteSize(out) < rowBytes * static_cast<size_t>(height)) {
    internal::logOutputRefused("yuvPlanesAlign", out);
    return false;
  }
  // Ascending order and memmove let out start at src's own buffer: a packed row never lands behind
  // its source. With a source step of 1280 and rowBytes 1000, row 2 moves from offset 2560 to
  // 2000.
  for (int r = 0; r < height; ++r) {
    std::memmove(out.data + static_cast<size_t>(r) * rowBytes, src.ptr(r), rowBytes);
  }
  return true;
}

bool viewPlane(cv::Mat& plane, int width, int height) {
  if (plane.empty() || (plane.rows <= height && plane.cols <= width)) return true;
  if (!croppable(plane, width, height)) {
    internal::logInputRefused("yuvPlanesAlign", plane);
    return false;
  }
  // The view keeps the old row step, so a narrowed plane is no longer continuous, and writes to it
  // reach the original buffer.
  plane = plane(cv::Rect(0, 0, width, height));
  return true;
}

bool padPlaneInto(const cv::Mat& src, cv::Mat& out, int width, int height, int createType) {
  // One larger dimension is enough to share src instead of padding it; out is then a second header
  // on the same pixels.
  if (src.empty() || src.rows > height || src.cols > width) {
    out = src;
    return true;
  }
  if (out.empty()) {
    // createType is Y's type for the chroma planes as well, so a 16-bit U beside an 8-bit Y is
    // refused when its output has to be created.
    if (createType != src.type()) {
      internal::logInputRefused("yuvPlanesPad", src);
      return false;
    }
    out = cv::Mat::zeros(height, width, createType);
  } else if (out.type() != src.type() || out.rows < src.rows || out.cols < src.cols) {
    internal::logOutputRefused("yuvPlanesPad", out);
    return false;
  }
  // Pixels outside src's rectangle are zero only in a matrix created above; an out that already
  // held data keeps its old ones there.
  if (out.data != src.data) src.copyTo(out(cv::Rect(0, 0, src.cols, src.rows)));
  return true;
}

// src in the top-left corner of a new zero matrix of rows x cols.
cv::Mat padded(const cv::Mat& src, int rows, int cols, int type) {
  cv::Mat canvas = cv::Mat::zeros(rows, cols, type);
  // src must not exceed rows x cols, because OpenCV throws for a rectangle outside the canvas.
  // Callers check this or pass the larger of both sizes.
  if (!src.empty()) src.copyTo(canvas(cv::Rect(0, 0, src.cols, src.rows)));
  return canvas;
}

}  // namespace

bool MatUtils::cropToReal(const cv::Mat& src, cv::Mat& dst, int width, int height) {
  if (src.empty() || !croppable(src, width, height)) return false;
  // The clone is complete before dst is assigned, so dst may be src itself.
  dst = src(cv::Rect(0, 0, width, height)).clone();
  return true;
}

bool MatUtils::cropToReal(cv::Mat& mat, int width, int height) {
  if (mat.empty() || !croppable(mat, width, height)) return false;
  mat = mat(cv::Rect(0, 0, width, height)).clone();
  return true;
}

bool MatUtils::bgrAlign(const cv::Mat& src, cv::Mat* dst, int width, int height) {
  if (dst == nullptr) {
    ZQ_LOGE("", "ERROR(bgr align): output obj is null");
    return false;
  }
  // dst is not filled here: an empty one stays empty, and the caller has to go on with src.
  if (src.cols >= width && src.rows >= height) return true;
  if (!src.empty() && src.type() != CV_8UC3) {
    internal::logInputRefused("bgr align", src);
    return false;
  }
  if (!dst->empty()) {
    if (dst->type() != CV_8UC3 || dst->rows < src.rows || dst->cols < src.cols) {
      internal::logOutputRefused("bgr align", *dst);
      return false;
    }
    if (!src.empty() && dst->data != src.data) {
      src.copyTo((*dst)(cv::Rect(0, 0, src.cols, src.rows)));
    }
    return true;
  }
  *dst = padded(src, std::max(height, src.rows), std::max(width, src.cols), CV_8UC3);
  return true;
}

bool MatUtils::bgrAlign(cv::Mat& mat, int width, int height) {
  if (mat.cols >= width && mat.rows >= height) return true;
  if (!mat.empty() && mat.type() != CV_8UC3) {
    internal::logInputRefused("bgr align", mat);
    return false;
  }
  // The maximum is taken per dimension so that nothing is cropped: an 800 x 400 image with a 640 x
  // 480 target becomes 800 x 480.
  mat = padded(mat, std::max(height, mat.rows), std::max(width, mat.cols), CV_8UC3);
  return true;
}

bool MatUtils::yuvPlanesAlign(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, cv::Mat& outY,
                              cv::Mat& outU, cv::Mat& outV, int width, int height) {
  bool ok = cropPlaneInto(y, outY, width, height);
  // The call stands before "&& ok" so that U and V are still handled after a failure. A false
  // result can therefore leave some outputs written.
  ok = cropPlaneInto(u, outU, width >> 1, height >> 1) && ok;
  ok = cropPlaneInto(v, outV, width >> 1, height >> 1) && ok;
  return ok;
}

bool MatUtils::yuvPlanesAlign(cv::Mat& y, cv::Mat& u, cv::Mat& v, int width, int height) {
  bool ok = viewPlane(y, width, height);
  ok = viewPlane(u, width >> 1, height >> 1) && ok;
  ok = viewPlane(v, width >> 1, height >> 1) && ok;
  return ok;
}

bool MatUtils::yuvPlanesPad(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, cv::Mat& outY,
                            cv::Mat& outU, cv::Mat& outV, int width, int height) {
  const int type = y.type();
  bool ok = padPlaneInto(y, outY, width, height, type);
  ok = padPlaneInto(u, outU, width >> 1, height >> 1, type) && ok;
  ok = padPlaneInto(v, outV, width >> 1, height >> 1, type) && ok;
  return ok;
}

bool MatUtils::yuvAlign(const cv::Mat& srcIn, int srcType, cv::Mat& dst, int dstType, int width,
                        int height) {
  if (srcType != dstType) {
    ZQ_LOGE("", "Do not suport different type: in: %d, out: %d", srcType, dstType);
    return false;
  }
  if (!internal::alignTargetOk(width, height)) return false;
  const size_t srcBytes = byteWidth(srcIn);
  if (!internal::alignSourceOk(static_cast<long long>(srcBytes), srcIn.rows)) return false;

  if (srcIn.rows == height && srcBytes == static_cast<size_t>(width)) {
    logEqual();
    if (dst.empty()) {
      dst = srcIn;
      return true;
    }
    if (!dst.isContinuous() || dst.elemSize1() != srcIn.elemSize1() ||
        byteSize(dst) < byteSize(srcIn)) {
      internal::logOutputRefused("yuvAlign", dst);
      return false;
    }
    // The copy goes by bytes, so dst keeps its own shape.
    if (dst.data != srcIn.data) internal::copyRowsIntoBytes(srcIn, dst.data, byteSize(dst));
    return true;
  }

  bool created = false;
  if (dst.empty()) {
    dst = cv::Mat::zeros(static_cast<int>(height * 1.5), width, srcIn.type());
    created = true;
  } else if (dst.type() != srcIn.type() || !dst.isContinuous()) {
    internal::logOutputRefused("yuvAlign", dst);
    return false;
  }

  // The offsets below take the byte width as the row step, which holds only for a matrix without
  // row padding.
  const cv::Mat src = internal::continuousOf(srcIn);
  const size_t ys = static_cast<size_t>(2 * src.rows) / 3;
  const size_t yd = static_cast<size_t>(2 * dst.rows) / 3;
  const size_t bs = byteWidth(src);
  const size_t bd = byteWidth(dst);

  if (ys == yd && bs == bd) {
    logEqual();
    // Equal luma rows do not prove equal sizes: 720 and 721 rows both give 480. copyTo would then
    // re-allocate dst, which is acceptable only for a matrix created here, not for one wrapping
    // the caller's memory.
    if (!created && dst.size() != src.size()) {
      internal::logOutputRefused("yuvAlign", dst);
      return false;
    }
    src.copyTo(dst);
    return true;
  }

  if (!internal::isYuv420(srcType)) {
    ZQ_LOGE("", "MatUtils::yuvAlign, not support type: %d!", srcType);
    return false;
  }

  CopyPlan plan;
  const CopyPlan::Out out = CopyPlan::out(dst);
  const CopyPlan::In in = CopyPlan::in(src);
  const size_t rowBytes = std::min(bs, bd);
  // Example for NV12: a source of 1024 bytes x 816 rows has 544 luma rows, a target of 1000 x 810
  // has 540. This copies 540 rows of 1000 bytes; the chroma step then copies 270 rows, read from
  // 1024 x 544 = 557056 and written at 1000 x 540 = 540000.
  plan.copyRows(out, 0, bd, in, 0, bs, std::min(ys, yd), rowBytes);
  const size_t chromaRows = std::min(ys / 2, yd / 2);
  if (internal::isSemiPlanar(srcType)) {
    plan.copyRows(out, bd * yd, bd, in, bs * ys, bs, chromaRows, rowBytes);
  } else {
    // Planar chroma rows are half as wide, and the second plane follows ys / 2 such rows. In a
    // 1024 x 816 source it starts at 557056 + 512 x 272 = 696320. U and V need no distinction, as
    // both sides have the same layout.
    const size_t half = std::min(bs / 2, bd / 2);
    plan.copyRows(out, bd * yd, bd / 2, in, bs * ys, bs / 2, chromaRows, half);
    plan.copyRows(out, bd * yd + (bd / 2) * (yd / 2), bd / 2, in, bs * ys + (bs / 2) * (ys / 2),
                  bs / 2, chromaRows, half);
  }
  if (!plan.valid()) {
    internal::logOutputRefused("yuvAlign", dst);
    return false;
  }
  plan.run();
  return true;
}

bool MatUtils::yuvAlign(cv::Mat& y, cv::Mat& u, cv::Mat& v, int width, int height) {
  if (!internal::alignTargetOk(width, height)) return false;
  if (!internal::alignSourceOk(y.cols, y.rows)) return false;
  const int cw = width >> 1;
  const int ch = height >> 1;
  if (width < y.cols || height < y.rows) {
    // All three planes are tested before the first is replaced, so a refusal leaves them
    // unchanged. A target wider but shorter than Y also ends here.
    if (!croppable(y, width, height) || !croppable(u, cw, ch) || !croppable(v, cw, ch)) {
      internal::logInputRefused("yuvAlign", y);
      return false;
    }
    y = y(cv::Rect(0, 0, width, height)).clone();
    u = u(cv::Rect(0, 0, cw, ch)).clone();
    v = v(cv::Rect(0, 0, cw, ch)).clone();
  } else if (y.cols < width || y.rows < height) {
    // Chroma must fit its half-size canvas and share Y's type, since padded() creates that canvas
    // with Y's type.
    const auto fitsChroma = [&](const cv::Mat& p) {
      return !p.empty() && p.type() == y.type() && p.rows <= ch && p.cols <= cw;
    };
    if (!fitsChroma(u) || !fitsChroma(v)) {
      internal::logInputRefused("yuvAlign", fitsChroma(u) ? v : u);
      return false;
    }
    y = padded(y, height, width, y.type());
    u = padded(u, ch, cw, y.type());
    v = padded(v, ch, cw, y.type());
  } else {
    logEqual();
  }
  return true;
}

bool MatUtils::yuvAlign(const cv::Mat& luma, cv::Mat& plane, int width, int height,
                        int splitChannel) {
  if (!internal::alignTargetOk(width, height)) return false;
  if (!internal::alignSourceOk(luma.cols, luma.rows)) return false;
  // luma must still have its old size when the chroma planes are passed. If the caller aligns luma
  // first, this test succeeds and the chroma stays unaligned.
  if (luma.cols == width && luma.rows == height) {
    logEqual();
    return true;
  }
  int srcRows = luma.rows;
  int srcCols = luma.cols;
  int dstRows = height;
  int dstCols = width;
  switch (splitChannel) {
    case 3:
      break;
    case 4:
    case 5:
      srcRows >>= 1;
      srcCols >>= 1;
      dstRows >>= 1;
      dstCols >>= 1;
      break;
    default:
      ZQ_LOGE("", "yuvAlign: undefine split channel: %d!", splitChannel);
      return true;
  }
  if (luma.cols > width || luma.rows > height) {
    if (!croppable(plane, dstCols, dstRows)) {
      internal::logInputRefused("yuvAlign", plane);
      return false;
    }
    plane = plane(cv::Rect(0, 0, dstCols, dstRows)).clone();
    return true;
  }
  // The plane must match the size derived from luma exactly: 640 x 480 luma demands 320 x 240 for
  // channels 4 and 5. This also guarantees that it fits the padded canvas.
  if (plane.rows != srcRows || plane.cols != srcCols) {
    internal::logInputRefused("yuvAlign", plane);
    return false;
  }
  plane = padded(plane, dstRows, dstCols, plane.type());
  return true;
}

}  // namespace zq
