// Conversion between YImage handles of the exported image table and the
// zq::Image frames of the base library, and the code converters behind it.
//
// Both conversions read and write handles only through the process-wide table
// of GetImageApis (image_api.h); neither copies pixels: the image describes
// the handle's planes, or the handle the image's planes, which must outlive
// the result.
//
// Strict converters answer false for a code they do not know, after logging
// their message (severity 6, empty tag), and leave *out alone; lenient ones
// map every unknown value to 0.
//
// Reentrant: no state of its own; a handle or image must not be changed by
// another thread during a conversion.
#pragma once

#include <cstdint>

#include <dc_base/image.h>

#include "zq/yimage_api.h"

namespace zq {

// YImage type codes (0..4, 100..103, 200..203, 300) <-> zq::Image::ImageType.
bool toImageType(int32_t code, Image::ImageType* out);
bool toYImageType(Image::ImageType type, int32_t* out);
// Data types: identity on 0, 1, 2.
bool toImageDataType(int32_t code, Image::DataType* out);
bool toYImageDataType(Image::DataType type, int32_t* out);
// Rotations: identity on 0, 90, 180, 270.
bool toImageRotation(int32_t rotation, Image::Rotation* out);
bool toYImageRotation(Image::Rotation rotation, int32_t* out);
// Role types: identity on 1..4, anything else 0.
Image::RoleType toImageRoleType(int32_t role);
int32_t toYImageRoleType(Image::RoleType role);
// Data type 1 and 2 kept, anything else 0.
int32_t clampDataType(int32_t dataType);
// Rotation 90, 180 and 270 kept, anything else 0; one per direction.
Image::Rotation clampRotation(int32_t rotation);
int32_t clampRotation(Image::Rotation rotation);

// Builds into `out` an image over the handle's planes at its stride size, with
// its real size, ion descriptors, EXIF module text and role. Answers YFAILED,
// leaving `out` untouched, for a null handle, an unsupported data type, type
// code or rotation, or when the table cannot be had; else 0.
int imageHandleToImage(YImage* handle, Image& out);

// Prepares `handle` over the image's planes (stride size, type, rotation, real
// size, ion descriptors, EXIF text and role; data type 2 for P010, else 0).
// Answers YFAILED with the handle untouched for an empty image, a null handle,
// an unsupported type or rotation, or when the table cannot be had; YFAILED
// also when the table refuses to prepare the handle. Else 0.
int imageToImageHandle(const Image& image, YImage* handle);

}  // namespace zq
