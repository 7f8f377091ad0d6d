/*
 * Provides three independent helpers that keep no state between calls: a rotation table lookup, a
 * whole-file read into malloc memory and a string splitter.
 */
#include "base/util_tools.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/logging.h"

namespace zq {

namespace {

constexpr const char* kTag = "UtilTools";

}  // namespace

// An unlisted phone angle answers 0, which is also a regular rotation, while a bad direction
// answers -1. The angle is checked first, so it decides when both are wrong.
int32_t UtilTools::GetRotation(int32_t phoneAngle, const cv::Size& size, int32_t direction) {
  ZQ_LOGD(kTag, "Get rotation, angle(%d), direction(%d), size(%d, %d).", phoneAngle, direction,
          size.width, size.height);
  int column;
  switch (phoneAngle) {
    case 0:
      column = 0;
      break;
    case 90:
      column = 1;
      break;
    case 180:
      column = 2;
      break;
    case 270:
      column = 3;
      break;
    default:
      ZQ_LOGE(kTag, "Phone angle is invalid.");
      return 0;
  }
  if (direction != 0 && direction != 1) return -1;
  // [portrait (width < height) or landscape][direction][phone angle]
  static constexpr int32_t kRotation[2][2][4] = {
      {{0, 180, 180, 0}, {180, 0, 0, 180}},
      {{90, 270, 270, 90}, {270, 90, 90, 270}},
  };
  // A square counts as landscape. With direction 1 and angle 90, 480x640 reads kRotation[0][1][1],
  // which is 0, and 640x480 reads kRotation[1][1][1], which is 90.
  const int shape = size.width < size.height ? 0 : 1;
  return kRotation[shape][direction][column];
}

// On success the caller owns the buffer and must free() it; no terminator is appended. On failure
// *data and *size stay untouched.
bool ReadFile(const char* path, void** data, size_t* size) {
  if (path == nullptr) {
    ZQ_LOGE(kTag, "ReadFile failed, path invalid.");
    return false;
  }
  ZQ_LOGD(kTag, "ReadFile path(%s).", path);
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    ZQ_LOGE(kTag, "Failed to open file: %s", path);
    return false;
  }
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  // Catches a failed seek or ftell (-1) and also an empty file, so malloc is never asked for 0
  // bytes.
  if (length <= 0) {
    ZQ_LOGE(kTag, "Read file error: length(%ju).", static_cast<uintmax_t>(length));
    std::fclose(file);
    return false;
  }
  const size_t bytes = static_cast<size_t>(length);
  void* buffer = std::malloc(bytes);
  if (buffer == nullptr) {
    ZQ_LOGE(kTag, "ReadFile, malloc buffer failed.");
    std::fclose(file);
    return false;
  }
  // Finding the length left the position at the end of the file.
  std::fseek(file, 0, SEEK_SET);
  if (std::fread(buffer, 1, bytes, file) != bytes) {
    ZQ_LOGE(kTag, "Read file failed, size not matched(%ju).", static_cast<uintmax_t>(length));
    std::fclose(file);
    std::free(buffer);
    return false;
  }
  std::fclose(file);
  ZQ_LOGD(kTag, "Read file done, file len: %ju.", static_cast<uintmax_t>(length));
  *data = buffer;
  *size = bytes;
  return true;
}

// Each character of `delimiters` cuts on its own and empty pieces are kept: "a,;b" with ",;" gives
// "a", "" and "b".
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  while (true) {
    const size_t cut =
        delimiters.empty() ? std::string::npos : text.find_first_of(delimiters, start);
    if (cut == std::string::npos) break;
    pieces.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
  // The rest is added even when empty, so "a," gives "a" and ""; without a cut it is the whole
  // text.
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace zq
