// zq::MapAdjustParams: where a processed image sits inside the frame its
// calibration describes, for the maps and point mappings of zq::Mapper.
//
// A plain value record, passed by address and only read; the caller owns it.
// {0, 0, 1, 1} means "no adjustment".
#pragma once

namespace zq {

struct MapAdjustParams {
  // Offset of the processed image in the calibration frame: a processed-image
  // position p is p + (ox, oy) in that frame.
  float ox = 0.0f;
  float oy = 0.0f;
  // Scale of the principal point: the camera model uses (sx cx, sy cy).
  float sx = 1.0f;
  float sy = 1.0f;
};

}  // namespace zq
