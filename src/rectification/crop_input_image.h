// zq::CropInputImage: cuts the centre out of the auxiliary camera's frame so
// that it covers the field of the main view, as the image-ratio entry asks.
// The crop is given in pixels of the auxiliary camera's full image size (the
// origin size) and carried over to the frame as received, whatever its
// resolution and orientation. Only matrix headers move; the cut views share
// the frame's pixels.
//
// Reentrant. Messages go to the tag "dc_rectification".
#pragma once

#include <opencv2/core.hpp>

#include "calibration/ratio_params.h"

namespace zq {

// Crop flag -1 scales the crop from the origin size to the image, -2 keeps
// only its aspect; any other flag leaves everything unchanged (true).
// `image` is 8-bit, one plane or the Y plane of a planar 4:2:0 frame; `u` and
// `v` (each may be null) are its chroma planes and are cropped with it when
// both are given and non-empty. Answers false, changing nothing, for an empty
// image, an origin or crop side below 1, or chroma planes that are not half
// the image's size.
bool CropInputImage(const RatioParams& ratio, cv::Mat* image, cv::Mat* u, cv::Mat* v,
                    const cv::Size& originSize);

}  // namespace zq
