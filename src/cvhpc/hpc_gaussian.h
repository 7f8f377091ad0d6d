// Separable Gaussian blur with cv::GaussianBlur's argument list.
//
// 8UC1, 8UC3 and 32FC1 images are filtered here (edge samples repeated beyond
// the image whatever borderType says); every other type goes to
// cv::GaussianBlur. Stateless and reentrant; the row loop runs on the kernel
// team (cvhpc::parallelFor).
#pragma once

#include <opencv2/core.hpp>

namespace cvhpc {

// ksize (width, height) odd and positive, or 0 to derive it from the sigma;
// sigma2 <= 0 means sigma1. Raises cv::Exception (code -215) for kernel
// sizes that are not odd and positive.
void GaussianBlur(cv::InputArray src, cv::OutputArray dst, cv::Size ksize, double sigma1,
                  double sigma2 = 0, int borderType = cv::BORDER_DEFAULT);

}  // namespace cvhpc
