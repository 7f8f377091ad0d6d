// Plane merge and split: separately stored planes into the one-matrix layout
// and back, with or without moving between stored and real size.
#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "imagehelper/mat_utils.h"
#include "imagehelper/mat_utils_internal.h"

namespace zq {

using internal::byteSize;
using internal::byteWidth;
using internal::continuousOf;
using internal::CopyPlan;

namespace {

// The aligned operations copy or regroup samples but do not convert between formats, so both types
// must agree. Equality alone does not make a type supported; the callers test that separately with
// isYuv420.
bool sameTypes(int srcType, int dstType) {
  if (srcType != dstType) {
    ZQ_LOGE("", "ERROR: Do not suport different type: in: %d, out: %d", srcType, dstType);
    return false;
  }
  return true;
}

// An output that holds data must be a continuous matrix of the element type
// the operation writes.
bool suppliedOk(const cv::Mat& out, int type, const char* op) {
  // The copy plans use the byte width of an output as its stride, which holds only without gaps
  // between rows. An empty output passes, because the caller creates it later.
  if (out.empty() || (out.type() == type && out.isContinuous())) return true;
  internal::logOutputRefused(op, out);
  return false;
}

// An output that holds data must be continuous with samples of es bytes.
bool suppliedBytesOk(const cv::Mat& out, size_t es, const char* op) {
  // Requiring elemSize as well as elemSize1 to equal es admits single-channel matrices only.
  // Unlike suppliedOk, the depth itself is not compared, so signed samples of the right size pass
  // too.
  if (out.empty() || (out.elemSize1() == es && out.elemSize() == es && out.isContinuous())) {
    return true;
  }
  internal::logOutputRefused(op, out);
  return false;
}

// Bytes an output will hold: its own when it has data, else those of the
// rows x cols matrix of elemBytes-byte elements it would be created as.
size_t capacityOf(const cv::Mat& out, int rows, int cols, size_t elemBytes) {
  // Knowing the size before the matrix exists lets callers refuse a request without having created
  // anything. For 720 rows, 640 columns and 1-byte elements it is 460800.
  if (!out.empty()) return byteSize(out);
  if (rows <= 0 || cols <= 0) return 0;
  return static_cast<size_t>(rows) * static_cast<size_t>(cols) * elemBytes;
}

void createIfEmpty(cv::Mat& m, int rows, int cols, int type) {
  // A supplied matrix keeps its size and content. Negative sizes become 0, which leaves m empty,
  // and create() does not clear the new memory, so the caller has to fill it.
  if (m.empty()) m.create(std::max(rows, 0), std::max(cols, 0), type);
}

// 8-bit single-channel (or 16-bit for P010) source of a one-matrix frame.
bool frameDepthOk(const cv::Mat& src, int type, const char* p010Message, const char* op) {
  if (type == Image::P010) {
    if (src.type() != CV_16UC1) {
      ZQ_LOGE("", "%s", p010Message);
      return false;
    }
    return true;
  }
  if (src.elemSize() != 1) {
    internal::logInputRefused(op, src);
    return false;
  }
  return true;
}

}  // namespace

// Works out rows, byte widths and chroma offsets for the source and for the target, then copies
// the smaller of the two in each direction. A larger target is thus padded at the right and bottom
// and a smaller one crops the source; nothing is scaled. width and height size the outputs created
// here, while a supplied output keeps its own size. A false return can come after empty outputs
// have been created.
bool MatUtils::yuvMergeWithAlign(const cv::Mat& yIn, const cv::Mat& uIn, const cv::Mat& vIn,
                                 int srcType, cv::Mat& dst, cv::Mat& dstChroma, int dstType,
                                 int width, int height, bool oneMatrix) {
  if (!sameTypes(srcType, dstType)) return false;
  // Three inputs are accepted: a whole frame in yIn, luma with all chroma in uIn, or three
  // separate planes. vIn without uIn has no meaning here.
  if (yIn.empty() || (uIn.empty() && !vIn.empty())) {
    ZQ_LOGE("", "ERROR: input main y  mat is empty or uv empty and v not empty");
    return false;
  }
  if (!internal::alignTargetOk(width, height)) return false;
  if (!internal::alignSourceOk(static_cast<long long>(byteWidth(yIn)), yIn.rows)) return false;
  // All sizes below are in bytes and one type is used for the outputs, so planes of mixed element
  // types cannot be combined.
  if ((!uIn.empty() && uIn.type() != yIn.type()) || (!vIn.empty() && vIn.type() != yIn.type())) {
    internal::logInputRefused("yuvMergeWithAlign", uIn.type() != yIn.type() ? uIn : vIn);
    return false;
  }
  // Regions of larger matrices are cloned here, so that from now on the byte width of a plane is
  // also its stride.
  const cv::Mat y = continuousOf(yIn);
  const cv::Mat u = continuousOf(uIn);
  const cv::Mat v = continuousOf(vIn);
  const int type = y.type();

  // Source geometry.
  const size_t bs = byteWidth(y);
  size_t ys, cs, cw, chromaOff;
  CopyPlan::In chroma;
  if (u.empty()) {
    // A whole frame has two thirds luma rows: 720 rows of 640 bytes give ys 480, chroma starting
    // at byte 307200 and cs 240. cw counts the bytes of one component per chroma row, here 320.
    ys = static_cast<size_t>(2 * y.rows) / 3;
    chroma = CopyPlan::in(y);
    chromaOff = bs * ys;
    cs = ys / 2;
    cw = bs / 2;
  } else {
    ys = static_cast<size_t>(y.rows);
    chroma = CopyPlan::in(u);
    chromaOff = 0;
    cs = static_cast<size_t>(u.rows);
    cw = byteWidth(u);
    // Without v, the matrix u carries both components, so one component takes half its width: 640
    // bytes become 320. With v present, the width of u already belongs to one component.
    if (v.empty()) cw /= 2;
  }

  // Targets.
  size_t yd, cd, dw, targetOff;
  if (oneMatrix) {
    if (!suppliedOk(dst, type, "yuvMergeWithAlign")) return false;
    // height is even, so 1.5 times it is a whole number, 480 giving 720. Zero filling matters
    // because the plan leaves the part beyond the source unwritten.
    if (dst.empty()) dst = cv::Mat::zeros(static_cast<int>(height * 1.5), width, type);
  } else {
    // Both outputs are checked before either is created, so a refusal here changes neither.
    if (!suppliedOk(dst, type, "yuvMergeWithAlign") ||
        !suppliedOk(dstChroma, type, "yuvMergeWithAlign")) {
      return false;
    }
    // The semi-planar steps below use the stride of dst for the chroma output too, so a supplied
    // dstChroma must have as many columns as dst has or will get.
    const int chromaCols = dst.empty() ? width : dst.cols;
    if (!dstChroma.empty() && dstChroma.cols != chromaCols) {
      internal::logOutputRefused("yuvMergeWithAlign", dstChroma);
      return false;
    }
    if (dst.empty()) dst = cv::Mat::zeros(height, width, type);
    if (dstChroma.empty()) dstChroma = cv::Mat::zeros(height >> 1, width, type);
  }
  const size_t bd = byteWidth(dst);
  CopyPlan::Out target;
  if (oneMatrix) {
    // The same geometry as on the source side, but taken from the actual dst, which may differ
    // from width and height when it was supplied.
    yd = static_cast<size_t>(2 * dst.rows) / 3;
    target = CopyPlan::out(dst);
    targetOff = bd * yd;
    cd = yd / 2;
    dw = bd / 2;
  } else {
    yd = static_cast<size_t>(dst.rows);
    target = CopyPlan::out(dstChroma);
    targetOff = 0;
    cd = static_cast<size_t>(dstChroma.rows);
    dw = byteWidth(dstChroma) / 2;
  }

  if (!internal::isYuv420(srcType)) {
    ZQ_LOGE("", "MatUtils::yuvMergeWithAlign, not support type: %d!", srcType);
    return false;
  }

  CopyPlan plan;
  // Each row moves on by its own stride on either side. From 640 to 600 bytes per row, 600 are
  // copied and the last 40 of each source row are passed over.
  plan.copyRows(CopyPlan::out(dst), 0, bd, CopyPlan::in(y), 0, bs, std::min(ys, yd),
                std::min(bs, bd));
  const size_t rows = std::min(cs, cd);
  // n is the bytes of one component per row, so interleaved rows copy 2 * n and planar rows copy
  // n.
  const size_t n = std::min(dw, cw);
  if (internal::isSemiPlanar(srcType)) {
    if (!v.empty()) {
      // NV21 stores V before U in each pair; the other semi-planar types start with U. P010 is
      // interleaved in units of 2 bytes so that its samples stay whole.
      const bool vFirst = srcType == Image::NV21;
      const int unit = srcType == Image::P010 ? 2 : 1;
      // Rows and stride of both sources come from u. A v with fewer bytes than that needs is
      // caught by valid().
      plan.interleaveRows(target, targetOff, bd, CopyPlan::in(vFirst ? v : u), 0,
                          CopyPlan::in(vFirst ? u : v), 0, cw, rows, n, unit);
    } else {
      // The chroma is already in pairs of the right order, so whole pairs are copied and the
      // stride is that of both components, 2 * cw.
      plan.copyRows(target, targetOff, bd, chroma, chromaOff, 2 * cw, rows, 2 * n);
    }
  } else {
    // One chroma plane takes a quarter of the luma bytes: for 640x480 the second plane starts
    // 76800 bytes after the first, which equals 240 rows of 320.
    const size_t secondTarget = targetOff + (bd * yd) / 4;
    if (!v.empty()) {
      const bool uFirst = srcType == Image::I420;
      plan.copyRows(target, targetOff, dw, CopyPlan::in(uFirst ? u : v), 0, cw, rows, n);
      plan.copyRows(target, secondTarget, dw, CopyPlan::in(uFirst ? v : u), 0, cw, rows, n);
    } else {
      plan.copyRows(target, targetOff, dw, chroma, chromaOff, cw, rows, n);
      // Both planes lie in one source buffer here, so the second is found by the same quarter
      // rule, using the source's own width and rows.
      plan.copyRows(target, secondTarget, dw, chroma, chromaOff + (bs * ys) / 4, cw, rows, n);
    }
  }
  // The whole plan is checked before the first byte moves, so a chroma matrix that is too small
  // does not leave a half-written frame.
  if (!plan.valid()) {
    internal::logInputRefused("yuvMergeWithAlign", u.empty() ? y : u);
    return false;
  }
  plan.run();
  return true;
}

bool MatUtils::yuvMergeWithAlign(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, int srcType,
                                 cv::Mat& dst, int dstType, int width, int height) {
  cv::Mat chroma;
  // With oneMatrix set, the chroma goes into dst as well and this local matrix stays empty.
  return yuvMergeWithAlign(y, u, v, srcType, dst, chroma, dstType, width, height, true);
}

// The counterpart of yuvMergeWithAlign, with the same crop or pad rule. storeMode picks the
// outputs: three planes, luma plus shared chroma in outU, or, for other modes, a whole frame in
// outY. All three pointers must be given even when the mode leaves some of them untouched.
bool MatUtils::yuvSplitWithAlign(const cv::Mat& srcIn, const cv::Mat& srcChromaIn, int srcType,
                                 cv::Mat* outY, cv::Mat* outU, cv::Mat* outV, int dstType,
                                 int storeMode, int width, int height) {
  if (!sameTypes(srcType, dstType)) return false;
  if (srcIn.empty()) {
    ZQ_LOGE("", "ERROR: input main mat is empty");
    return false;
  }
  if (outY == nullptr || outU == nullptr || outV == nullptr) {
    ZQ_LOGE("", "ERROR: output obj is null");
    return false;
  }
  if (!internal::alignTargetOk(width, height)) return false;
  if (!internal::alignSourceOk(srcIn.cols, srcIn.rows)) return false;
  if (!srcChromaIn.empty() && srcChromaIn.type() != srcIn.type()) {
    internal::logInputRefused("yuvSplitWithAlign", srcChromaIn);
    return false;
  }
  const cv::Mat src = continuousOf(srcIn);
  const cv::Mat srcChroma = continuousOf(srcChromaIn);
  const int type = src.type();

  // Source geometry.
  const size_t bs = byteWidth(src);
  size_t ys, cs, cw, chromaOff, secondOff;
  CopyPlan::In chroma;
  if (!srcChroma.empty()) {
    ys = static_cast<size_t>(src.rows);
    chroma = CopyPlan::in(srcChroma);
    chromaOff = 0;
    cs = static_cast<size_t>(srcChroma.rows);
    cw = byteWidth(srcChroma) / 2;
    // A separate chroma matrix holds both components. For planar types the second plane follows
    // after cs rows of cw bytes: 240 * 320 = 76800.
    secondOff = cs * cw;
  } else {
    ys = static_cast<size_t>(2 * src.rows) / 3;
    chroma = CopyPlan::in(src);
    chromaOff = bs * ys;
    cs = ys / 2;
    cw = bs / 2;
    secondOff = (bs * ys) / 4;
  }

  // Targets.
  const char* op = "yuvSplitWithAlign";
  size_t yd, cd, dw, targetOff = 0, targetSecond;
  CopyPlan::Out target;
  if (storeMode == Image::STORE_Y_U_V) {
    if (!suppliedOk(*outY, type, op) || !suppliedOk(*outU, type, op) ||
        !suppliedOk(*outV, type, op)) {
      return false;
    }
    // When both are supplied they are compared before anything is created. U and V share one row
    // count and one stride in the plan, so they must be of equal size.
    if (!outU->empty() && !outV->empty() && outU->size() != outV->size()) {
      internal::logOutputRefused(op, *outV);
      return false;
    }
    if (outY->empty()) *outY = cv::Mat::zeros(height, width, type);
    if (outU->empty()) *outU = cv::Mat::zeros(height >> 1, width >> 1, type);
    // V follows the size of U rather than width and height, so a supplied U decides for both.
    if (outV->empty()) *outV = cv::Mat::zeros(outU->rows, outU->cols, type);
    // Still needed when V was supplied and U was just created from width and height, a pair the
    // earlier comparison could not judge.
    if (outU->size() != outV->size()) {
      internal::logOutputRefused(op, *outV);
      return false;
    }
    // target stays unset in this mode, because the steps below address outU and outV directly.
    cd = static_cast<size_t>(outU->rows);
    dw = byteWidth(*outU);
    targetSecond = 0;
  } else if (storeMode == Image::STORE_Y_UV) {
    if (!suppliedOk(*outY, type, op) || !suppliedOk(*outU, type, op)) return false;
    if (outY->empty()) *outY = cv::Mat::zeros(height, width, type);
    if (outU->empty()) *outU = cv::Mat::zeros(height >> 1, width, type);
    target = CopyPlan::out(*outU);
    cd = static_cast<size_t>(outU->rows);
    dw = byteWidth(*outU) / 2;
    targetSecond = cd * dw;
  } else {
    if (!suppliedOk(*outY, type, op)) return false;
    if (outY->empty()) *outY = cv::Mat::zeros(static_cast<int>(height * 1.5), width, type);
  }
  // Read after the branches above, since outY may have been empty until one of them created it.
  const size_t bd = byteWidth(*outY);
  if (storeMode == Image::STORE_Y_U_V || storeMode == Image::STORE_Y_UV) {
    yd = static_cast<size_t>(outY->rows);
  } else {
    yd = static_cast<size_t>(2 * outY->rows) / 3;
    target = CopyPlan::out(*outY);
    targetOff = bd * yd;
    cd = yd / 2;
    dw = bd / 2;
    // The whole-frame layout replaces the target values: chroma starts behind the luma rows, and
    // the second planar component a quarter of the luma bytes later.
    targetSecond = (bd * yd) / 4;
  }

  if (!internal::isYuv420(srcType)) {
    ZQ_LOGE("", "MatUtils::yuvSplitWithAlign, not support type: %d!", srcType);
    return false;
  }

  CopyPlan plan;
  plan.copyRows(CopyPlan::out(*outY), 0, bd, CopyPlan::in(src), 0, bs, std::min(ys, yd),
                std::min(bs, bd));
  const size_t rows = std::min(cs, cd);
  const size_t n = std::min(cw, dw);
  if (internal::isSemiPlanar(srcType)) {
    if (storeMode == Image::STORE_Y_U_V) {
      const bool vFirst = srcType == Image::NV21;
      const int unit = srcType == Image::P010 ? 2 : 1;
      // The interleaved pairs are taken apart straight into the two planes. For NV21 the first
      // sample of a pair is V, so outV is passed as the first destination.
      plan.deinterleaveRows(chroma, chromaOff, 2 * cw, CopyPlan::out(vFirst ? *outV : *outU), 0,
                            CopyPlan::out(vFirst ? *outU : *outV), 0, dw, rows, n, unit);
    } else {
      // Source and target both keep pairs, so only the row length changes and the order of the
      // samples is left alone.
      plan.copyRows(target, targetOff, 2 * dw, chroma, chromaOff, 2 * cw, rows, 2 * n);
    }
  } else if (storeMode == Image::STORE_Y_U_V) {
    const bool uFirst = srcType == Image::I420;
    // I420 has the U plane first and YV12 the V plane, so the first source plane goes to a
    // different output for each.
    plan.copyRows(CopyPlan::out(uFirst ? *outU : *outV), 0, dw, chroma, chromaOff, cw, rows, n);
    plan.copyRows(CopyPlan::out(uFirst ? *outV : *outU), 0, dw, chroma, chromaOff + secondOff, cw,
                  rows, n);
  } else {
    plan.copyRows(target, targetOff, dw, chroma, chromaOff, cw, rows, n);
    plan.copyRows(target, targetOff + targetSecond, dw, chroma, chromaOff + secondOff, cw, rows, n);
  }
  if (!plan.valid()) {
    internal::logOutputRefused(op, *outY);
    return false;
  }
  plan.run();
  return true;
}

// Packs three planes without padding or cropping. The list of copies is built twice by the same
// lambda: once without data to test the sizes, then over the real output once that exists.
bool MatUtils::yuvMerge(const cv::Mat& yIn, const cv::Mat& uIn, const cv::Mat& vIn, cv::Mat& dst,
                        int type) {
  size_t es = 1;
  switch (type) {
    case Image::NV12:
    case Image::NV21:
    case Image::I420:
    case Image::YV12:
      if (yIn.elemSize() != 1 || uIn.elemSize() != 1 || vIn.elemSize() != 1) {
        internal::logInputRefused("yuvMerge", yIn.elemSize() != 1   ? yIn
                                              : uIn.elemSize() != 1 ? uIn
                                                                    : vIn);
        return false;
      }
      break;
    case Image::P010:
      if (yIn.type() != CV_16UC1 || uIn.type() != CV_16UC1 || vIn.type() != CV_16UC1) {
        ZQ_LOGE("", "ERROR(P010): input obj is not 16bit");
        return false;
      }
      es = 2;
      break;
    default:
      ZQ_LOGE("", "MatUtils::yuvMerge, not support type: %d!", type);
      return false;
  }
  const cv::Mat y = continuousOf(yIn);
  const cv::Mat u = continuousOf(uIn);
  const cv::Mat v = continuousOf(vIn);
  const size_t lumaBytes = static_cast<size_t>(y.rows) * y.cols * es;

  const bool planar = internal::isPlanar(type);
  // Both forms give the luma rows plus half of them, 480 becoming 720.
  const int rows = planar ? y.rows + y.rows / 2 : (y.rows * 3) >> 1;
  const int matType = es == 2 ? CV_16UC1 : CV_8UC1;
  if (!suppliedBytesOk(dst, es, "yuvMerge")) return false;
  const size_t capacity = capacityOf(dst, rows, y.cols, es);

  // The copies, checked against the output's size before it is created.
  const auto build = [&](CopyPlan& plan, uint8_t* data) {
    const CopyPlan::Out out{data, capacity};
    // A plane without gaps is one run, so it is entered as a single row and its stride of 0 is not
    // used.
    plan.copyRows(out, 0, 0, CopyPlan::in(y), 0, 0, 1, lumaBytes);
    if (planar) {
      // The size of u stands for both planes; a smaller v makes the check fail.
      const size_t plane = static_cast<size_t>(u.rows) * u.cols;
      const bool uFirst = type == Image::I420;
      plan.copyRows(out, lumaBytes, 0, CopyPlan::in(uFirst ? u : v), 0, 0, 1, plane);
      plan.copyRows(out, lumaBytes + plane, 0, CopyPlan::in(uFirst ? v : u), 0, 0, 1, plane);
    } else {
      // One pair covers four luma samples: 640 * 480 / 4 = 76800 pairs. Each source gives pairs *
      // es bytes, so the output grows by twice that.
      const size_t pairs = static_cast<size_t>(y.rows) * y.cols / 4;
      const bool vFirst = type == Image::NV21;
      plan.interleaveRows(out, lumaBytes, 0, CopyPlan::in(vFirst ? v : u), 0,
                          CopyPlan::in(vFirst ? u : v), 0, 0, 1, pairs * es, static_cast<int>(es));
    }
  };
  CopyPlan check;
  // Null data is fine here, because valid() compares sizes and does not touch the pointers.
  build(check, nullptr);
  if (!check.valid()) {
    internal::logInputRefused("yuvMerge", y);
    return false;
  }
  // Created after the check, so a refused merge leaves an empty dst empty. Its size then matches
  // the capacity that was tested.
  createIfEmpty(dst, rows, y.cols, matType);
  CopyPlan plan;
  // Steps keep the pointer they were built with, so the plan has to be made again now that dst has
  // data.
  build(plan, dst.data);
  plan.run();
  return true;
}

// Splits a whole frame by its own size, with no target width or height. Supplied outputs keep
// their size, and luma is cut to what y can hold.
bool MatUtils::yuvSplit(const cv::Mat& srcIn, cv::Mat* y, cv::Mat* u, cv::Mat* v, int type) {
  if (y == nullptr || u == nullptr || v == nullptr) {
    ZQ_LOGE("", "ERROR(yuv split): out obj is null");
    return false;
  }
  if (!internal::isYuv420(type)) {
    ZQ_LOGE("", "MatUtils::yuvSplit, not support type: %d!", type);
    return false;
  }
  if (!frameDepthOk(srcIn, type, "ERROR(P010 split): input obj is not 16bit", "yuv split")) {
    return false;
  }
  const size_t es = type == Image::P010 ? 2 : 1;
  const int matType = es == 2 ? CV_16UC1 : CV_8UC1;
  if (!suppliedBytesOk(*y, es, "yuv split") || !suppliedBytesOk(*u, es, "yuv split") ||
      !suppliedBytesOk(*v, es, "yuv split")) {
    return false;
  }
  const cv::Mat src = continuousOf(srcIn);
  const int ys = (2 * src.rows) / 3;
  const size_t total = src.total();                                      // samples
  const size_t luma = static_cast<size_t>(2) * src.rows * src.cols / 3;  // samples

  size_t chromaSamples;  // samples each of u and v receive
  if (internal::isPlanar(type)) {
    chromaSamples = luma / 4;
  } else {
    // For 720 rows of 640 samples, total is 460800 and luma 307200, which leaves 76800 samples for
    // each component.
    chromaSamples = (total - luma) / 2;
  }
  const int cRows = ys >> 1;
  const int cCols = src.cols >> 1;
  // Semi-planar chroma must fit u and v whole; planar planes are cut to them.
  if (!internal::isPlanar(type) && (capacityOf(*u, cRows, cCols, es) < chromaSamples * es ||
                                    capacityOf(*v, cRows, cCols, es) < chromaSamples * es)) {
    internal::logOutputRefused("yuv split",
                               capacityOf(*u, cRows, cCols, es) < chromaSamples * es ? *u : *v);
    return false;
  }
  createIfEmpty(*y, ys, src.cols, matType);
  createIfEmpty(*u, cRows, cCols, matType);
  createIfEmpty(*v, cRows, cCols, matType);

  const uint8_t* s = src.data;
  if (type == Image::NV12 || type == Image::NV21) {
    internal::boundedCopy(y->data, byteSize(*y), s, static_cast<size_t>(ys) * src.cols);
    const bool vFirst = type == Image::NV21;
    CopyPlan plan;
    // All chroma is handled as one row, so the strides can be 0. The destinations swap for NV21,
    // whose pairs begin with V.
    plan.deinterleaveRows(CopyPlan::in(src), luma, 0, CopyPlan::out(vFirst ? *v : *u), 0,
                          CopyPlan::out(vFirst ? *u : *v), 0, 0, 1, chromaSamples, 1);
    if (plan.valid()) plan.run();
  } else if (internal::isPlanar(type)) {
    internal::boundedCopy(y->data, byteSize(*y), s, luma);
    const bool uFirst = type == Image::I420;
    internal::boundedCopy((uFirst ? u : v)->data, byteSize(uFirst ? *u : *v), s + luma,
                          chromaSamples);
    internal::boundedCopy((uFirst ? v : u)->data, byteSize(uFirst ? *v : *u),
                          s + luma + chromaSamples, chromaSamples);
  } else {
    internal::boundedCopy(y->data, byteSize(*y), s, luma * 2);
    CopyPlan plan;
    // luma and chromaSamples count samples, while the plan wants bytes, so both are doubled for
    // the 16-bit format.
    plan.deinterleaveRows(CopyPlan::in(src), luma * 2, 0, CopyPlan::out(*u), 0, CopyPlan::out(*v),
                          0, 0, 1, chromaSamples * 2, 2);
    if (plan.valid()) plan.run();
  }
  return true;
}

// Extracts one component: channel 3 is Y, 4 is U and 5 is V. Any other channel is logged, leaves
// out untouched and still returns true.
bool MatUtils::yuvSplit(const cv::Mat& srcIn, cv::Mat& out, int type, int splitChannel) {
  if (!internal::isYuv420(type)) {
    ZQ_LOGE("", "MatUtils::yuvSplit, not support type: %d!", type);
    return false;
  }
  if (splitChannel < 3 || splitChannel > 5) {
    switch (type) {
      case Image::NV21:
        ZQ_LOGE("", "NV21: undefine split channel: %d!", splitChannel);
        break;
      case Image::I420:
        ZQ_LOGE("", "I420: undefine split channel: %d!", splitChannel);
        break;
      case Image::YV12:
        ZQ_LOGE("", "YV12: undefine split channel: %d!", splitChannel);
        break;
      default:
        ZQ_LOGE("", "NV12: undefine split channel: %d!", splitChannel);
        break;
    }
    return true;
  }
  if (!frameDepthOk(srcIn, type, "ERROR(P010 split): input obj is not 16bit", "yuv split")) {
    return false;
  }
  const size_t es = type == Image::P010 ? 2 : 1;
  if (!suppliedBytesOk(out, es, "yuv split")) return false;
  const cv::Mat src = continuousOf(srcIn);
  const int ys = (2 * src.rows) / 3;
  const size_t luma = static_cast<size_t>(2) * src.rows * src.cols / 3;  // samples
  const uint8_t* s = src.data;

  if (splitChannel == 3) {
    createIfEmpty(out, ys, src.cols, src.type());
    internal::boundedCopy(out.data, byteSize(out), s, luma * es);
    return true;
  }
  createIfEmpty(out, ys >> 1, src.cols >> 1, src.type());
  const size_t room = byteSize(out) / es;  // samples out can take
  const bool wantU = splitChannel == 4;
  if (internal::isPlanar(type)) {
    // True for U of I420 and for V of YV12, the two cases where the wanted plane comes first.
    // Otherwise the read starts one plane later.
    const bool firstPlane = (type == Image::I420) == wantU;
    const size_t plane = luma / 4;
    // room counts samples, but the planar types have 1-byte samples here, so it serves as a byte
    // size.
    internal::boundedCopy(out.data, room, s + luma + (firstPlane ? 0 : plane), plane);
    return true;
  }
  const size_t pairs = std::min((src.total() - luma) / 2, room);
  // True for U of NV12 or P010 and for V of NV21. Otherwise c starts one sample further, on the
  // second of each pair.
  const bool firstOfPair = (type == Image::NV21) != wantU;
  const uint8_t* c = s + luma * es + (firstOfPair ? 0 : es);
  for (size_t i = 0; i < pairs; ++i) {
    // Reads advance by a pair and writes by one sample: with es 2, i 3 reads at byte 12 and writes
    // at byte 6.
    std::memcpy(out.data + i * es, c + 2 * i * es, es);
  }
  return true;
}

// Returns 0 on success and -1 when a supplied dst is refused. The chroma is appended in its stored
// order, and y and uv may be regions of larger matrices.
int MatUtils::yuvMergeYAndUV(const cv::Mat& y, const cv::Mat& uv, cv::Mat& dst) {
  if (dst.empty()) {
    createIfEmpty(dst, y.rows + y.rows / 2, y.cols, y.type());
  } else if (!dst.isContinuous() || dst.elemSize1() != y.elemSize1()) {
    internal::logOutputRefused("yuvMergeYAndUV", dst);
    return -1;
  }
  // Still empty after creation means that y has no area, so there is nothing to copy and the call
  // succeeds.
  if (dst.empty()) return 0;
  const size_t room = byteSize(dst);
  internal::copyRowsIntoBytes(y, dst.data, room);
  // The chroma starts right behind the luma. For 640x480 bytes, 307200 of 460800 are used and
  // 153600 remain; if y alone fills dst, uv gets no bytes.
  const size_t used = std::min(room, byteSize(y));
  internal::copyRowsIntoBytes(uv, dst.data + used, room - used);
  return 0;
}

bool MatUtils::yuvSplitYAndUV(const cv::Mat& srcIn, cv::Mat* y, cv::Mat* uv, int type) {
  if (y == nullptr || uv == nullptr) {
    ZQ_LOGE("", "ERROR(y uv split): out obj is null");
    return false;
  }
  if (!internal::isYuv420(type)) {
    ZQ_LOGE("", "Not support format: %d", type);
    return false;
  }
  if (!frameDepthOk(srcIn, type, "ERROR(P010 split): input obj is not 16bit", "y uv split")) {
    return false;
  }
  const size_t es = type == Image::P010 ? 2 : 1;
  if (!suppliedBytesOk(*y, es, "y uv split") || !suppliedBytesOk(*uv, es, "y uv split")) {
    return false;
  }
  const int matType = es == 2 ? CV_16UC1 : CV_8UC1;
  createIfEmpty(*y, (2 * srcIn.rows) / 3, srcIn.cols, matType);
  // The rows come from y as it now stands, so a supplied y also decides the height of a new uv.
  createIfEmpty(*uv, y->rows >> 1, srcIn.cols, matType);
  const cv::Mat src = continuousOf(srcIn);
  const size_t srcBytes = byteSize(src);
  // The luma length follows the size of y, and the limit to srcBytes keeps the chroma start inside
  // the source and the subtraction below from wrapping.
  const size_t luma = std::min(static_cast<size_t>(y->rows) * y->cols * y->elemSize(), srcBytes);
  internal::boundedCopy(y->data, byteSize(*y), src.data, luma);
  // Chroma is half the luma bytes, 153600 for 307200, or what is left of a shorter source. Its
  // order is kept, so for planar types uv receives both planes one after the other.
  internal::boundedCopy(uv->data, byteSize(*uv), src.data + luma,
                        std::min(luma / 2, srcBytes - luma));
  return true;
}

}  // namespace zq
