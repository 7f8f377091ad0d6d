/*
 * Translates image types into the matching cvhpc format codes through a small table whose
 * numbering is checked at compile time.
 */
#include "imagehelper/yuv_format_code.h"

#include "cvhpc/hpc_resize_yuv.h"
#include "dc_base/image.h"

namespace zq {
namespace {

struct FormatRow {
  int imageType;
  cvhpc::YuvFormatCode code;
};

constexpr FormatRow kFormats[] = {
    {Image::NV12, cvhpc::kYuvNV12},
    {Image::NV21, cvhpc::kYuvNV21},
    {Image::I420, cvhpc::kYuvI420},
    {Image::YV12, cvhpc::kYuvYV12},
};

// The codes are the image types plus 16.
static_assert(Image::NV12 + 16 == cvhpc::kYuvNV12 && Image::NV21 + 16 == cvhpc::kYuvNV21 &&
                  Image::I420 + 16 == cvhpc::kYuvI420 && Image::YV12 + 16 == cvhpc::kYuvYV12,
              "YUV format codes follow the image types");

}  // namespace

int YuvFormatCodeOf(int imageType) {
  for (const FormatRow& row : kFormats) {
    if (row.imageType == imageType) return row.code;
  }
  // An unlisted type is treated as NV21 without any error, so a caller that must refuse it has to
  // check beforehand.
  return cvhpc::kYuvNV21;
}

}  // namespace zq
