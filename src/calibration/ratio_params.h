// One entry of the image-ratio map of "Rectify_Params": crop and rectified
// sizes for the aspect ratio of the incoming frames. A crop flag of -1 marks a
// crop fitted to the frame's ratio ("Auto_Ratio" entries and four-board
// calibrations).
//
// Plain data. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

struct RatioParams {
  std::string name = "4:3";  // crop entry name, or "Auto_Ratio"
  float ratio = 0.75f;       // not written by the document reader
  int32_t RECT_CROP_FLAG = 0;
  int32_t CROP_IMG_WID_MAIN = 0;
  int32_t CROP_IMG_HEI_MAIN = 0;
  int32_t CROP_IMG_WID_AUX = 0;
  int32_t CROP_IMG_HEI_AUX = 0;
  int32_t RECT_IMG_WID = 0;  // rectified size
  int32_t RECT_IMG_HEI = 0;
  float RECT_IMG_WID_RATIO = 0.0f;
  float RECT_IMG_HEI_RATIO = 0.0f;
  int32_t DEPTH_DIVISOR_WID = 0;
  int32_t DEPTH_DIVISOR_HEI = 0;
};

}  // namespace zq
