// General resize entry with OpenCV's argument list.
//
// 8-bit images of 1 or 3 channels are resized bilinearly by the own vector path
// (Q14 weights, Q4 16-bit intermediate rows, destination rows split over the
// kernel team, cvhpc::parallelFor); area interpolation goes to resizeAreaWithNeon; every other case
// goes to cv::resize with the same arguments.
//
// Stateless, reentrant, no logging. Failures are raised as cv::Exception: the
// assertions below with code -215 in function "resize", and whatever OpenCV
// raises in allocation or in the cv::resize fall-backs.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace cvhpc {

// As cv::resize: dsize may be empty, then the size is (src.cols x fx, src.rows x fy)
// rounded to nearest (ties to even). Asserts "ssize.width > 0 && ssize.height > 0",
// "dsize.area() > 0 || (inv_scale_x > 0 && inv_scale_y > 0)" and "dsize.area() > 0".
// The destination is created with dsize and the source's type (cv::Mat::create).
//
// Own bilinear path: sources of at least 2 x 2 and at most 32767 x 32767. Block
// columns (whole groups of 8 pixels from column 0) and the remaining columns round
// differently, so a sample can differ by one between the two groups. Narrower or
// lower sources go to cv::resize.
void resize(cv::InputArray src, cv::OutputArray dst, cv::Size dsize, double fx = 0, double fy = 0,
            int interpolation = cv::INTER_LINEAR);

}  // namespace cvhpc
