// YUV 4:2:0 warps, full frame and rectangle, in the three frame layouts and
// the two transforms: destination set-up, checks of the frame's planes,
// matrix casts and the dispatch to the 8-bit and 16-bit warp templates.

#include <opencv2/core.hpp>

#include "base/logging.h"
#include "mapper/camera_model.h"
#include "mapper/image_checks.h"
#include "mapper/mapper.h"
#include "mapper/wapper.h"

namespace zq {

using mapper_internal::CreateCleared;
using mapper_internal::DistortionCopy;
using mapper_internal::Is3x3;
using mapper_internal::kTag;
using mapper_internal::Overlap;

namespace {

// One call: the frame's matrices in layout order (luma first; one, two or
// three of them), the destination sizes, and the transform (k null: h is the
// one matrix M).
struct YuvCall {
  // Sets how many leading entries of the three arrays are in use; the rest stay null or zero and
  // must not be read.
  int count;
  // These point at the caller's matrices and own nothing, so a YuvCall is good only while the
  // public method that built it runs.
  const cv::Mat* src[3];
  cv::Mat* dst[3];
  // Filled in before WarpYuv touches any destination, so a size taken from a source stays right
  // even if that same matrix is also the destination.
  cv::Size size[3];
  // Selects the transform. WarpYuv reads d only when k is set, so the two are given together or
  // both left null.
  const cv::Mat* k;
  const cv::Mat* d;
  const cv::Mat* h;
};

// The float matrices handed to the templates.
struct Cast {
  // In the one-matrix form k and d stay empty and only h may be used.
  cv::Mat k, d, h;
};

// Sets up the destinations, checks the frame and runs `run(u8, sources,
// destinations, cast)` on packed matrices that do not overlap.
template <typename Run>
bool WarpYuv(const YuvCall& c, const Run& run) {
  // Hold the source buffers before the destinations are (re)created: the
  // caller may pass one matrix as both.
  cv::Mat src[3];
  // Copying a cv::Mat copies the header and shares the pixels, so this costs little and keeps the
  // old buffer alive if a destination lets go of it.
  for (int i = 0; i < c.count; ++i) src[i] = *c.src[i];
  // The set-up comes before the checks, so a refused call has already changed the destinations.
  // The type is read from the held header, because the caller's matrix may be one of those being
  // recreated.
  for (int i = 0; i < c.count; ++i) {
    CreateCleared(*c.dst[i], c.size[i].height, c.size[i].width, src[i].type());
  }

  // The luma alone decides between the 8-bit and the 16-bit template.
  const int type = src[0].type();
  if (type != CV_8UC1 && type != CV_16UC1) {
    ZQ_LOGE(kTag, "[MAP][%d] the image format!\n", __LINE__);
    return false;
  }
  // The chroma is read with the luma's sample type, and V through U's size.
  for (int i = 1; i < c.count; ++i) {
    if (src[i].type() != type) {
      ZQ_LOGE(kTag, "[MAP][%d] the image format!\n", __LINE__);
      return false;
    }
  }
  if (c.count == 3 && src[1].size() != src[2].size()) {
    ZQ_LOGE(kTag, "[MAP][%d] u(%d, %d) and v(%d, %d) sizes differ!\n", __LINE__, src[1].cols,
            src[1].rows, src[2].cols, src[2].rows);
    return false;
  }
  // A null k is skipped here and logged as 3x3, so the message points at h.
  if ((c.k != nullptr && !Is3x3(*c.k)) || !Is3x3(*c.h)) {
    ZQ_LOGE(kTag, "[MAP][%d] k.size(%d, %d), h.size(%d, %d) error.\n", __LINE__,
            c.k != nullptr ? c.k->cols : 3, c.k != nullptr ? c.k->rows : 3, c.h->cols, c.h->rows);
    return false;
  }

  // The templates address packed planes and read the sources while the
  // destinations are written.
  for (int i = 0; i < c.count; ++i) {
    bool copy = !src[i].isContinuous();
    // Every source is compared with every destination, not just its own, since a chroma source may
    // share memory with the luma destination. A private copy then keeps later reads apart from
    // what has been written.
    for (int j = 0; j < c.count; ++j) copy = copy || Overlap(src[i], *c.dst[j]);
    if (copy) src[i] = src[i].clone();
  }
  cv::Mat work[3];
  for (int i = 0; i < c.count; ++i) {
    // A continuous destination is written directly. For one with gaps between its rows, such as a
    // view into a larger image, a packed clone stands in; it starts with the destination's
    // content, so pixels the warp leaves alone survive the copy back.
    work[i] = c.dst[i]->isContinuous() ? *c.dst[i] : c.dst[i]->clone();
  }

  Cast cast;
  cast.h = Mapper::ConvertType(*c.h, CV_32F);
  if (c.k != nullptr) {
    cast.k = Mapper::ConvertType(*c.k, CV_32F);
    cast.d = DistortionCopy(*c.d, CV_32F);
  }
  // After the type check above, anything that is not 8-bit is 16-bit.
  run(type == CV_8UC1, src, work, cast);
  for (int i = 0; i < c.count; ++i) {
    // The pointers differ only where a clone stood in. Size and type match, so copyTo fills the
    // existing buffer and a view's parent image receives the pixels.
    if (work[i].data != c.dst[i]->data) work[i].copyTo(*c.dst[i]);
  }
  return true;
}

// Destination sizes of the rectangle warps.
cv::Size OneBufferRect(const cv::Rect& r) { return cv::Size(r.width, (3 * r.height) / 2); }
// U and V samples alternate in one single-channel matrix, so two half-width planes fill the full
// width: a 640x480 rectangle needs 640x240.
cv::Size ChromaRect(const cv::Rect& r) { return cv::Size(r.width, r.height / 2); }
// Separate planes are halved both ways, so 640x480 gives 320x240. The division drops an odd last
// column or row: 641x481 gives 320x240 too.
cv::Size PlaneRect(const cv::Rect& r) { return cv::Size(r.width / 2, r.height / 2); }

}  // namespace

// ---- Full frame -------------------------------------------------------------------------

bool Mapper::WarpFullYUV(const cv::Mat& src, int format, const cv::Rect& rect, const cv::Mat& m,
                         cv::Mat& dst) {
  // The lone matrix m goes into the h slot, and the null k tells WarpYuv to leave f.k and f.d
  // empty. The destination takes the size of the whole buffer, chroma rows included.
  const YuvCall c{1, {&src}, {&dst}, {src.size()}, nullptr, nullptr, &m};
  // Capturing by reference is enough because WarpYuv runs the lambda before it returns. The format
  // is not examined here but handed on to the template.
  return WarpYuv(c, [&](bool u8, const cv::Mat* s, cv::Mat* t, const Cast& f) {
    return u8 ? Wapper::WarpFullYUV<uint8_t>(s[0], format, rect, f.h, t[0])
              : Wapper::WarpFullYUV<uint16_t>(s[0], format, rect, f.h, t[0]);
  });
}

bool Mapper::WarpFullYUV(const cv::Mat& src, int format, const cv::Rect& rect, const cv::Mat& k,
                         const cv::Mat& d, const cv::Mat& h, cv::Mat& dst) {
  // Setting k and d makes WarpYuv cast all three matrices, which selects the longer template
  // overload below.
  const YuvCall c{1, {&src}, {&dst}, {src.size()}, &k, &d, &h};
  return WarpYuv(c, [&](bool u8, const cv::Mat* s, cv::Mat* t, const Cast& f) {
    return u8 ? Wapper::WarpFullYUV<uint8_t>(s[0], format, rect, f.k, f.d, f.h, t[0])
              : Wapper::WarpFullYUV<uint16_t>(s[0], format, rect, f.k, f.d, f.h, t[0]);
  });
}

bool Mapper::WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format,
                         const cv::Rect& rect, const cv::Mat& m, cv::Mat& dstY, cv::Mat& dstUV) {
  // Each destination takes the size of its own source, luma and chroma separately.
  const YuvCall c{
      2, {&srcY, &srcUV}, {&dstY, &dstUV}, {srcY.size(), srcUV.size()}, nullptr, nullptr, &m};
  return WarpYuv(c, [&](bool u8, const cv::Mat* s, cv::Mat* t, const Cast& f) {
    return u8 ? Wapper::WarpFullYUV<uint8_t>(s[0], s[1], format, rect, f.h, t[0], t[1])
              : Wapper::WarpFullYUV<uint16_t>(s[0], s[1], format, rect, f.h, t[0], t[1]);
  });
}

bool Mapper::WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format,
                         const cv::Rect& rect, const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                         cv::Mat& dstY, cv::Mat& dstUV) {
  const YuvCall c{2, {&srcY, &srcUV}, {&dstY, &dstUV}, {srcY.size(), srcUV.size()}, &k, &d, &h};
  // The order of s and t follows the order in YuvCall: index 0 is luma and index 1 the interleaved
  // chroma.
  return WarpYuv(c, [&](bool u8, const cv::Mat* s, cv::Mat* t, const Cast& f) {
    return u8 ? Wapper::WarpFullYUV<uint8_t>(s[0], s[1], format, rect, f.k, f.d, f.h, t[0], t[1])
              : Wapper::WarpFullYUV<uint16_t>(s[0], s[1], format, rect, f.k, f.d, f.h, t[0], t[1]);
  });
}

bool Mapper::WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                         const cv::Rect& rect, const cv::Mat& m, cv::Mat& dstY, cv::Mat& dstU,
                         cv::Mat& dstV) {
  // With U and V in matrices of their own there is no format to pass; their order comes from the
  // arguments alone, so sources and destinations must list them alike. This is the layout for
  // which WarpYuv compares the two chroma sizes.
  const YuvCall c{3,
                  {&srcY, &srcU, &srcV},
                  {&dstY, &dstU, &dstV},
                  {srcY.size(), srcU.size(), srcV.size()},
                  nullptr,
                  nullptr,
                  &m};
  return WarpYuv(c, [&](bool u8, const cv::Mat* s, cv::Mat* t, const Cast& f) {
    return u8 ? Wapper::WarpFullYUV<uint8_t>(s[0], s[1], s[2], rect, f.h, t[0], t[1], t[2])
              : Wapper::WarpFullYUV<uint16_t>(s[0], s[1], s[2], rect, f.h, t[0], t[1], t[2]);
  });
}

bool Mapper::WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                         const cv::Rect& rect, const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                         cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV) {
  const YuvCall c{3,
                  {&srcY, &srcU, &srcV},
                  {&dstY, &dstU, &dstV},
                  {srcY.size(), srcU.size(), srcV.size()},
                  &k,
                  &d,
                  &h};
  // The template arguments must keep the order k, d, h: all three are cv::Mat, so the compiler
  // would accept a swap.
  return WarpYuv(c, [&](bool u8, const cv::Mat* s, cv::Mat* t, const Cast& f) {
    return u8 ? Wapper::WarpFullYUV<uint8_t>(s[0], s[1], s[2], rect, f.k, f.d, f.h, t[0], t[1],
                                             t[2])
              : Wapper::WarpFullYUV<uint16_t>(s[0], s[1], s[2], rect, f.k, f.d, f.h, t[0], t[1],
                                              t[2]);
  });
}

// ---- Rectangle --------------------------------------------------------------------------

bool Mapper::WarpRectYUV(const cv::Mat& src, int format, const cv::Mat& m, const cv::Rect& rect,
                         cv::Mat& dst) {
  // The destination size comes from the rectangle, not the source: 640x480 gives one buffer of
  // 640x720, with 480 luma rows and 240 chroma rows.
  const YuvCall c{1, {&src}, {&dst}, {OneBufferRect(rect)}, nullptr, nullptr, &m};
  return WarpYuv(c, [&](bool u8, const cv::Mat* s, cv::Mat* t, const Cast& f) {
    return u8 ? Wapper::WarpRectYUV<uint8_t>(s[0], format, f.h, rect, t[0])
              : Wapper::WarpRectYUV<uint16_t>(s[0], format, f.h, rect, t[0]);
  });
}

bool Mapper::WarpRectYUV(const cv::Mat& src, int format, const cv::Mat& k, const cv::Mat& d,
                         const cv::Mat& h, const cv::Rect& rect, cv::Mat& dst) {
  const YuvCall c{1, {&src}, {&dst}, {OneBufferRect(rect)}, &k, &d, &h};
  // The rectangle templates take the matrices before the rectangle, while the full-frame ones take
  // the rectangle first.
  return WarpYuv(c, [&](bool u8, const cv::Mat* s, cv::Mat* t, const Cast& f) {
    return u8 ? Wapper::WarpRectYUV<uint8_t>(s[0], format, f.k, f.d, f.h, rect, t[0])
              : Wapper::WarpRectYUV<uint16_t>(s[0], format, f.k, f.d, f.h, rect, t[0]);
  });
}

bool Mapper::WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format, const cv::Mat& m,
                         const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstUV) {
  // Luma gets the rectangle's size and chroma the full width at half the height. If a matrix is
  // both source and destination, its size usually changes here, which is when the header held by
  // WarpYuv matters.
  const YuvCall c{
      2, {&srcY, &srcUV}, {&dstY, &dstUV}, {rect.size(), ChromaRect(rect)}, nullptr, nullptr, &m};
  return WarpYuv(c, [&](bool u8, const cv::Mat* s, cv::Mat* t, const Cast& f) {
    return u8 ? Wapper::WarpRectYUV<uint8_t>(s[0], s[1], format, f.h, rect, t[0], t[1])
              : Wapper::WarpRectYUV<uint16_t>(s[0], s[1], format, f.h, rect, t[0], t[1]);
  });
}

bool Mapper::WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format, const cv::Mat& k,
                         const cv::Mat& d, const cv::Mat& h, const cv::Rect& rect, cv::Mat& dstY,
                         cv::Mat& dstUV) {
  // The same sizes as in the one-matrix form, as the transform changes where pixels are read and
  // not how many are written.
  const YuvCall c{2, {&srcY, &srcUV}, {&dstY, &dstUV}, {rect.size(), ChromaRect(rect)}, &k, &d, &h};
  return WarpYuv(c, [&](bool u8, const cv::Mat* s, cv::Mat* t, const Cast& f) {
    return u8 ? Wapper::WarpRectYUV<uint8_t>(s[0], s[1], format, f.k, f.d, f.h, rect, t[0], t[1])
              : Wapper::WarpRectYUV<uint16_t>(s[0], s[1], format, f.k, f.d, f.h, rect, t[0], t[1]);
  });
}

bool Mapper::WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                         const cv::Mat& m, const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstU,
                         cv::Mat& dstV) {
  // Both chroma destinations get the same size, so the template can treat U and V alike.
  const YuvCall c{3,
                  {&srcY, &srcU, &srcV},
                  {&dstY, &dstU, &dstV},
                  {rect.size(), PlaneRect(rect), PlaneRect(rect)},
                  nullptr,
                  nullptr,
                  &m};
  return WarpYuv(c, [&](bool u8, const cv::Mat* s, cv::Mat* t, const Cast& f) {
    return u8 ? Wapper::WarpRectYUV<uint8_t>(s[0], s[1], s[2], f.h, rect, t[0], t[1], t[2])
              : Wapper::WarpRectYUV<uint16_t>(s[0], s[1], s[2], f.h, rect, t[0], t[1], t[2]);
  });
}

bool Mapper::WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                         const cv::Mat& k, const cv::Mat& d, const cv::Mat& h, const cv::Rect& rect,
                         cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV) {
  // The arrays are filled by position, so the entries of src, dst and size at one index must
  // belong to the same plane.
  const YuvCall c{3,
                  {&srcY, &srcU, &srcV},
                  {&dstY, &dstU, &dstV},
                  {rect.size(), PlaneRect(rect), PlaneRect(rect)},
                  &k,
                  &d,
                  &h};
  return WarpYuv(c, [&](bool u8, const cv::Mat* s, cv::Mat* t, const Cast& f) {
    return u8 ? Wapper::WarpRectYUV<uint8_t>(s[0], s[1], s[2], f.k, f.d, f.h, rect, t[0], t[1],
                                             t[2])
              : Wapper::WarpRectYUV<uint16_t>(s[0], s[1], s[2], f.k, f.d, f.h, rect, t[0], t[1],
                                              t[2]);
  });
}

}  // namespace zq
