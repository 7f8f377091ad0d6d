// Remaps of images and YUV 4:2:0 frames by position maps: planes through
// cvhpc::remap (bilinear, constant border 0), the chroma of a shared chroma
// area through the nearest-sample copy of zq::Wapper::RemapUV.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "cvhpc/hpc_remap.h"
#include "mapper/camera_model.h"
#include "mapper/image_checks.h"
#include "mapper/mapper.h"
#include "mapper/wapper.h"

namespace zq {

using mapper_internal::Clip;
using mapper_internal::CreateCleared;
using mapper_internal::HalfUp;
using mapper_internal::kTag;
using mapper_internal::Overlap;

namespace {

bool UsableMap(const cv::Mat& map) {
  if (map.data != nullptr && !map.empty() && map.dims == 2 && map.type() == CV_32FC2) return true;
  ZQ_LOGE(kTag, "[MAP][%d] the map (%d, %d) type %d error!\n", __LINE__, map.cols, map.rows,
          map.type());
  return false;
}

// src remapped into dst (of the map's size and src's type; a sub-matrix that
// has them is written in place).
void RemapPlane(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map) {
  cvhpc::remap(src, dst, map, cv::Mat(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

// src remapped into the part of `plane` that the map, placed with its first
// element at `at`, covers; the rest of the map is not used.
void RemapInto(const cv::Mat& src, const cv::Mat& map, cv::Mat& plane, cv::Point at) {
  const cv::Rect inside =
      Clip(at.x, at.y, map.cols, map.rows, cv::Rect(0, 0, plane.cols, plane.rows));
  if (inside.empty()) return;
  cv::Mat part = plane(inside);
  RemapPlane(src, part, map(inside - at));
}

// The map halved by ResizeMap; empty when a side comes out empty.
cv::Mat HalfMap(const cv::Mat& map, int rows, int cols) {
  if (rows <= 0 || cols <= 0) return cv::Mat();
  cv::Mat half(rows, cols, map.type());
  if (!Mapper::ResizeMap(map, half, 0)) return cv::Mat();
  return half;
}

// A source read while the destinations are written, and read as packed
// rows: `src` itself, or a copy.
cv::Mat Readable(const cv::Mat& src, std::initializer_list<const cv::Mat*> dsts) {
  bool copy = !src.isContinuous();
  for (const cv::Mat* d : dsts) copy = copy || Overlap(src, *d);
  return copy ? src.clone() : src;
}

// The shared chroma through the 8-bit or 16-bit copy.
bool RemapChroma(int lumaType, const cv::Mat& src, bool hasLuma, int format, const cv::Mat& map,
                 cv::Mat& dst, int offsetX, int offsetY) {
  if ((lumaType != CV_8UC1 && lumaType != CV_16UC1) || src.type() != lumaType) {
    ZQ_LOGE(kTag, "[MAP][%d] the image format!\n", __LINE__);
    return false;
  }
  cv::Mat work = dst.isContinuous() ? dst : dst.clone();
  if (lumaType == CV_8UC1) {
    Wapper::RemapUV<uint8_t>(src, hasLuma, format, map, work, offsetX, offsetY);
  } else {
    Wapper::RemapUV<uint16_t>(src, hasLuma, format, map, work, offsetX, offsetY);
  }
  if (work.data != dst.data) work.copyTo(dst);
  return true;
}

cv::Mat LumaRows(const cv::Mat& frame) { return frame.rowRange(0, (frame.rows * 2) / 3); }

}  // namespace

bool Mapper::Remap(const cv::Mat& src, const cv::Mat& map, cv::Mat& dst, bool useMapAsIs) {
  if (!UsableMap(map)) return false;
  const cv::Mat source = src;
  cv::Mat use = map;
  if (!useMapAsIs && (map.rows != src.rows || map.cols != src.cols)) {
    if (src.rows <= 0 || src.cols <= 0) {
      ZQ_LOGE(kTag, "[MAP][%d] the image (%d, %d) is empty!\n", __LINE__, src.cols, src.rows);
      return false;
    }
    use = cv::Mat(src.rows, src.cols, map.type());
    if (!ResizeMap(map, use, 0)) return false;
  }
  RemapPlane(source, dst, use);
  // A source type the remap does not serve leaves no image.
  if (dst.empty()) {
    ZQ_LOGE(kTag, "[MAP][%d] the image format!\n", __LINE__);
    return false;
  }
  return true;
}

// ---- Full frame -------------------------------------------------------------------------

bool Mapper::RemapFullYUV(const cv::Mat& src, int format, const cv::Mat& map, cv::Mat& dst) {
  if (!UsableMap(map)) return false;
  cv::Mat source = src;
  CreateCleared(dst, (map.rows * 3) / 2, map.cols, source.type());
  source = Readable(source, {&dst});
  cv::Mat luma = dst.rowRange(0, map.rows);
  RemapPlane(LumaRows(source), luma, map);
  return RemapChroma(source.type(), source, true, format, map, dst, 0, 0);
}

bool Mapper::RemapFullYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format, const cv::Mat& map,
                          cv::Mat& dstY, cv::Mat& dstUV) {
  if (!UsableMap(map)) return false;
  cv::Mat y = srcY;
  cv::Mat uv = srcUV;
  CreateCleared(dstY, map.rows, map.cols, y.type());
  CreateCleared(dstUV, map.rows / 2, map.cols, uv.type());
  y = Readable(y, {&dstY, &dstUV});
  uv = Readable(uv, {&dstY, &dstUV});
  RemapPlane(y, dstY, map);
  return RemapChroma(y.type(), uv, false, format, map, dstUV, 0, 0);
}

bool Mapper::RemapFullYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                          const cv::Mat& map, cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV) {
  if (!UsableMap(map)) return false;
  cv::Mat y = srcY;
  cv::Mat u = srcU;
  cv::Mat v = srcV;
  CreateCleared(dstY, map.rows, map.cols, y.type());
  CreateCleared(dstU, map.rows / 2, map.cols / 2, u.type());
  CreateCleared(dstV, map.rows / 2, map.cols / 2, v.type());
  y = Readable(y, {&dstY, &dstU, &dstV});
  u = Readable(u, {&dstY, &dstU, &dstV});
  v = Readable(v, {&dstY, &dstU, &dstV});
  RemapPlane(y, dstY, map);
  const cv::Mat half = HalfMap(map, map.rows / 2, map.cols / 2);
  if (!half.empty()) {
    RemapPlane(u, dstU, half);
    RemapPlane(v, dstV, half);
  }
  return true;
}

// ---- Placed into a frame ----------------------------------------------------------------

bool Mapper::RemapRectYUV(const cv::Mat& src, int format, const cv::Mat& map, const cv::Rect& rect,
                          cv::Mat& dst) {
  if (!UsableMap(map)) return false;
  cv::Mat source = src;
  CreateCleared(dst, source.rows, source.cols, source.type());
  source = Readable(source, {&dst});
  cv::Mat luma = LumaRows(dst);
  RemapInto(LumaRows(source), map, luma, rect.tl());
  return RemapChroma(source.type(), source, true, format, map, dst, HalfUp(rect.x), HalfUp(rect.y));
}

bool Mapper::RemapRectYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format, const cv::Mat& map,
                          const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstUV) {
  if (!UsableMap(map)) return false;
  cv::Mat y = srcY;
  cv::Mat uv = srcUV;
  CreateCleared(dstY, y.rows, y.cols, y.type());
  CreateCleared(dstUV, uv.rows, uv.cols, uv.type());
  y = Readable(y, {&dstY, &dstUV});
  uv = Readable(uv, {&dstY, &dstUV});
  RemapInto(y, map, dstY, rect.tl());
  return RemapChroma(y.type(), uv, false, format, map, dstUV, HalfUp(rect.x), HalfUp(rect.y));
}

bool Mapper::RemapRectYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                          const cv::Mat& map, const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstU,
                          cv::Mat& dstV) {
  if (!UsableMap(map)) return false;
  cv::Mat y = srcY;
  cv::Mat u = srcU;
  cv::Mat v = srcV;
  CreateCleared(dstY, y.rows, y.cols, y.type());
  CreateCleared(dstU, u.rows, u.cols, u.type());
  CreateCleared(dstV, v.rows, v.cols, v.type());
  y = Readable(y, {&dstY, &dstU, &dstV});
  u = Readable(u, {&dstY, &dstU, &dstV});
  v = Readable(v, {&dstY, &dstU, &dstV});
  RemapInto(y, map, dstY, rect.tl());
  // Rounded up, where the full-frame form truncates.
  const cv::Mat half = HalfMap(map, (map.rows + 1) / 2, (map.cols + 1) / 2);
  if (!half.empty()) {
    const cv::Point at(HalfUp(rect.x), HalfUp(rect.y));
    RemapInto(u, half, dstU, at);
    RemapInto(v, half, dstV, at);
  }
  return true;
}

}  // namespace zq
