// Extremes, min-max normalisation and a byte mask by value, with vector fast
// paths for the common float cases and OpenCV for the rest. Stateless and
// reentrant.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

namespace cvhpc {

// cv::minMaxIdx's argument list. A CV_32FC1 source without mask takes the
// fast path, which leaves minIdx and maxIdx untouched; other cases go to
// cv::minMaxIdx. An empty source writes nothing.
void minMaxIdx(cv::InputArray src, double* minVal, double* maxVal = nullptr, int* minIdx = nullptr,
               int* maxIdx = nullptr, cv::InputArray mask = cv::noArray());

// cv::normalize's argument list, except that dtype (when >= 0) is a whole
// type. NORM_MINMAX of a float source into a float, 16U or 8U result runs
// here: the mask only limits the search for the extremes, every element is
// written. Other cases go to cv::normalize.
void normalize(cv::InputArray src, cv::InputOutputArray dst, double alpha = 1, double beta = 0,
               int normType = cv::NORM_L2, int dtype = -1, cv::InputArray mask = cv::noArray());

// With flag 0: dst[i] = setValue where src[i] == value, else 0, for all count
// bytes. A non-zero flag writes nothing. False for a null src or dst.
bool maskEqualWithNeon(const uint8_t* src, uint8_t value, uint8_t setValue, int flag, size_t count,
                       uint8_t* dst);

}  // namespace cvhpc
