/*
 * Forwards the image type to the shared layout code table.
 */
#include "rectification/rectify_yuv_format.h"

#include "imagehelper/yuv_format_code.h"

namespace zq {

int ToRectifyYuvFormat(int imageType) { return YuvFormatCodeOf(imageType); }

}  // namespace zq
