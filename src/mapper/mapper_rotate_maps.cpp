// Position maps and point lists of frames turned by quarter turns: the map as
// a whole, its grid only, its positions only, and the (x, y) columns of a
// point list.

#include <cmath>

#include <opencv2/core.hpp>

#include "base/logging.h"
#include "mapper/camera_model.h"
#include "mapper/mapper.h"

namespace zq {

using mapper_internal::kTag;

namespace {

// 0, 90, 180, 270 and 360: taken as unsigned, so every negative value fails.
bool AcceptedRotation(int rotation) {
  return static_cast<unsigned>(rotation) <= 360u && rotation % 90 == 0;
}

bool UsableMap(const cv::Mat& map) {
  return map.data != nullptr && !map.empty() && map.dims == 2 && map.type() == CV_32FC2;
}

// The grid turn shared by RotateMap and RotateMapGrid: T(r, c) = value(s, r,
// c, R, Q) with s the source element the turned grid takes there.
template <typename Value>
cv::Mat TurnGrid(const cv::Mat& s, int rotation, const Value& value) {
  const int rows = s.rows;
  const int cols = s.cols;
  const bool quarter = rotation == 90 || rotation == 270;
  cv::Mat t(quarter ? cols : rows, quarter ? rows : cols, CV_32FC2);
  for (int r = 0; r < t.rows; ++r) {
    cv::Vec2f* out = t.ptr<cv::Vec2f>(r);
    for (int c = 0; c < t.cols; ++c) {
      cv::Vec2f e;
      if (rotation == 90) {
        e = s.at<cv::Vec2f>(c, cols - 1 - r);
      } else if (rotation == 180) {
        e = s.at<cv::Vec2f>(rows - 1 - r, cols - 1 - c);
      } else {
        e = s.at<cv::Vec2f>(rows - 1 - c, r);
      }
      out[c] = value(e, rows, cols);
    }
  }
  return t;
}

}  // namespace

bool Mapper::RotateMap(const cv::Mat& src, cv::Mat& dst, int rotation) {
  if (!UsableMap(src)) {
    ZQ_LOGE(kTag, "[MAP][%d] src_map is NULL!\n", __LINE__);
    return false;
  }
  if (!AcceptedRotation(rotation)) {
    ZQ_LOGE(kTag, "[MAP][%d] rotation is %d error!\n", __LINE__, rotation);
    return false;
  }
  if (rotation % 360 == 0) {
    dst = src;
    return true;
  }
  // The positions turn with the grid, inside a frame of the map's own size.
  dst = TurnGrid(src, rotation, [rotation](const cv::Vec2f& s, int rows, int cols) {
    const float right = static_cast<float>(cols - 1);
    const float bottom = static_cast<float>(rows - 1);
    if (rotation == 90) return cv::Vec2f(s[1], right - s[0]);
    if (rotation == 180) return cv::Vec2f(right - s[0], bottom - s[1]);
    return cv::Vec2f(bottom - s[1], s[0]);
  });
  return true;
}

bool Mapper::RotateMapGrid(const cv::Mat& src, int rotation, cv::Mat& dst) {
  if (!UsableMap(src)) {
    ZQ_LOGE(kTag, "[MAP][%d]src_map is NULL!\n", __LINE__);
    return false;
  }
  if (!AcceptedRotation(rotation)) {
    ZQ_LOGE(kTag, "[MAP][%d] rotation is %d error!\n", __LINE__, rotation);
    return false;
  }
  if (rotation % 360 == 0) {
    dst = src;
    return true;
  }
  dst = TurnGrid(src, rotation, [](const cv::Vec2f& s, int, int) { return s; });
  return true;
}

bool Mapper::RotateMapValues(const cv::Mat& src, cv::Mat& dst, int rotation, float valueScale,
                             float widthScale, float heightScale) {
  if (!UsableMap(src)) {
    ZQ_LOGE(kTag, "[MAP][%d] src_map is NULL!\n", __LINE__);
    return false;
  }
  if (!AcceptedRotation(rotation)) {
    ZQ_LOGE(kTag, "[MAP][%d] rotation is %d error!\n", __LINE__, rotation);
    return false;
  }
  // The size of the source image the positions refer to, rounded to the
  // nearest; a product outside the int range (or not a number) is refused.
  const float w = static_cast<float>(src.cols) * widthScale;
  const float h = static_cast<float>(src.rows) * heightScale;
  const float limit = 2147483520.0f;  // the largest float below 2^31
  if (!(w >= -limit && w <= limit && h >= -limit && h <= limit)) {
    ZQ_LOGE(kTag, "[MAP][%d] map scale (%f, %f) error!\n", __LINE__, widthScale, heightScale);
    return false;
  }
  const float right = static_cast<float>(std::lrintf(w) - 1);
  const float bottom = static_cast<float>(std::lrintf(h) - 1);

  const cv::Mat s = src;
  dst.create(s.rows, s.cols, CV_32FC2);
  for (int r = 0; r < s.rows; ++r) {
    const cv::Vec2f* in = s.ptr<cv::Vec2f>(r);
    cv::Vec2f* out = dst.ptr<cv::Vec2f>(r);
    for (int c = 0; c < s.cols; ++c) {
      const float x = in[c][0] * valueScale;
      const float y = in[c][1] * valueScale;
      if (rotation == 90) {
        out[c] = cv::Vec2f(bottom - y, x);
      } else if (rotation == 180) {
        out[c] = cv::Vec2f(right - x, bottom - y);
      } else if (rotation == 270) {
        out[c] = cv::Vec2f(y, right - x);
      } else {
        out[c] = cv::Vec2f(x, y);
      }
    }
  }
  return true;
}

bool Mapper::RotatePoints(const cv::Size& size, int rotation, cv::Mat& pts) {
  if (!AcceptedRotation(rotation)) {
    ZQ_LOGE(kTag, "[MAP][%d] rotation is %d error!\n", __LINE__, rotation);
    return false;
  }
  // x and y are read as the first two values of each row.
  if (!pts.empty() && (pts.dims != 2 || pts.channels() != 1 || pts.cols < 2)) {
    ZQ_LOGE(kTag, "[MAP][%d] points (%d, %d) with %d channels error!\n", __LINE__, pts.cols,
            pts.rows, pts.channels());
    return false;
  }
  if (pts.type() != CV_32F) pts.convertTo(pts, CV_32F, 1.0, 0.0);
  const float w = static_cast<float>(size.width);
  const float h = static_cast<float>(size.height);
  for (int r = 0; r < pts.rows; ++r) {
    float* p = pts.ptr<float>(r);
    const float x = p[0];
    const float y = p[1];
    if (rotation == 90) {
      p[0] = y;
      p[1] = w - x;
    } else if (rotation == 180) {
      p[0] = w - x;
      p[1] = h - y;
    } else if (rotation == 270) {
      p[0] = h - y;
      p[1] = x;
    }
  }
  return true;
}

}  // namespace zq
