#include "rectification/rectify_yuv_format.h"

#include <dc_base/image.h>

namespace zq {

int ToRectifyYuvFormat(int imageType) {
  switch (imageType) {
    case Image::NV12:
      return 21;
    case Image::NV21:
      return 22;
    case Image::I420:
      return 23;
    case Image::YV12:
      return 24;
    default:
      return 22;
  }
}

}  // namespace zq
