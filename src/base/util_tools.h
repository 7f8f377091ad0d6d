// Small utilities that no component of the library calls: the image rotation
// for a phone angle, reading a whole file, and splitting a text.
//
// Thread-safety: all reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

namespace zq {

class UtilTools {
 public:
  // The rotation of an image, in degrees, for the phone angle (0, 90, 180 or
  // 270) and the camera direction (0 or 1); a square image counts as
  // landscape. An invalid angle logs "Phone angle is invalid." and answers 0;
  // an invalid direction answers -1.
  static int32_t GetRotation(int32_t phoneAngle, const cv::Size& size, int32_t direction);
};

// Reads the whole file into a new malloc'ed buffer (no terminating zero) that
// the caller frees with free(). Answers false, with a logged reason and
// nothing left allocated or open, for a null path, a file that cannot be
// opened, an empty file or a short read.
bool ReadFile(const char* path, void** data, size_t* size);

// Cuts the text at every occurrence of any character of `delimiters` (an
// empty delimiter text never cuts). Empty pieces are kept, including the one
// after a trailing delimiter; an empty text gives an empty list.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters);

}  // namespace zq
