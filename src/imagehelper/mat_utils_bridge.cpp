// Bridges between zq::Image and cv::Mat.
#include <algorithm>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "imagehelper/mat_utils.h"
#include "imagehelper/mat_utils_internal.h"

namespace zq {
namespace {

using internal::byteSize;
using internal::wrapPlane;

// Gives the channel count for wrapping an image's memory as a matrix. Packed 4:2:2 counts as 2
// because each pixel takes one luma and one chroma sample; gray and the 4:2:0 types fall to 1,
// since their planes are wrapped as plain rows of single samples.
int channelsOfType(int type) {
  switch (type) {
    case Image::RGB:
    case Image::BGR:
      return 3;
    case Image::RGBA:
    case Image::BGRA:
      return 4;
    case Image::YUYV:
    case Image::YVYU:
    case Image::UYVY:
    case Image::VYUY:
      return 2;
    default:
      return 1;
  }
}

// Delivery into an output: an empty out becomes the wrapper itself; one that
// holds data receives the smaller of the two byte counts and keeps its shape.
void deliver(const cv::Mat& wrapper, cv::Mat& out) {
  if (out.empty()) {
    // Assigning a cv::Mat copies the header and not the pixels, so out then points into the
    // image's own memory and must not be used after that memory is gone.
    out = wrapper;
    return;
  }
  // An out that already points at this memory, for example from an earlier call on the same image,
  // has nothing to receive.
  if (wrapper.empty() || out.data == wrapper.data) return;
  const cv::Mat src = internal::continuousOf(wrapper);
  internal::copyBytesIntoRows(src.data, byteSize(src), out);
}

// Whether a wrapper of rows x cols elements of type fits plane p of image.
bool fitsPlane(const Image& image, int plane, int rows, int cols, int type) {
  // Negative sizes are raised to 0 before the cast, because a negative int turned into size_t
  // would become a huge count. As an example, 1080 rows of 1920 CV_8UC1 elements need 2073600
  // bytes.
  const size_t need = static_cast<size_t>(std::max(rows, 0)) *
                      static_cast<size_t>(std::max(cols, 0)) * CV_ELEM_SIZE(type);
  return need <= internal::imagePlaneCapacity(image, plane);
}

void logPlanesTooSmall(const Image& image, const cv::Mat& src) {
  ZQ_LOGE("", "ERROR: image %dx%d type %d sm %d cannot hold mat %dx%d type %d for m to i",
          image.width(), image.height(), image.imageType(), image.storeMode(), src.cols, src.rows,
          src.type());
}

// Relies on the numeric order of the enumerators: every value from GRAY to VYUY counts as known,
// and P010 is tested by name. A type added to the enum between those two would be accepted here at
// once.
bool isKnownImageType(int type) {
  return (type >= Image::GRAY && type <= Image::VYUY) || type == Image::P010;
}

}  // namespace

// Types other than 4:2:0 sit in one plane and ignore layout. For 4:2:0, layout 0 delivers the full
// frame and layout 1 the luma only, while another value leaves out untouched. With aligned set,
// the helpers get the real size as target instead of the stored one. An unknown type is what makes
// the result false.
bool MatUtils::imageToMat(const Image& image, cv::Mat& out, bool aligned, int layout) {
  const int type = image.imageType();
  if (!isKnownImageType(type)) {
    ZQ_LOGE("", "Invalid type: %d for i to m", type);
    return false;
  }
  const int depth = internal::depthOfImage(image);
  // Joins sample depth and channel count, so an 8-bit RGBA image gives CV_8UC4. For 4:2:0 the
  // result is single-channel and serves for luma and chroma planes alike.
  const int matType = CV_MAKETYPE(depth, channelsOfType(type));
  const int w = image.width();
  const int h = image.height();
  const int realW = image.realWidth();
  const int realH = image.realHeight();

  if (!internal::isYuv420(type)) {
    const cv::Mat whole = wrapPlane(image.data1(), h, w, matType);
    // Four-channel images are delivered at their stored width and height even when aligned is set.
    if (type == Image::RGBA || type == Image::BGRA || !aligned) {
      deliver(whole, out);
    } else if (internal::isPacked422(type)) {
      // A frame already at its real size is shared; a padded one is cropped
      // (the one-matrix alignment has no 4:2:2 path).
      if (whole.rows == realH && whole.cols == realW) {
        yuvAlign(whole, type, out, type, realW, realH);
      } else {
        cropToReal(whole, out, realW, realH);
      }
    } else {
      cropToReal(whole, out, realW, realH);
    }
    return true;
  }

  const int storeMode = image.storeMode();
  if (layout == 0) {
    if (storeMode == Image::STORE_Y_U_V) {
      const cv::Mat y = wrapPlane(image.data1(), h, w, matType);
      // Each chroma plane has half the luma size both ways: a 1920x1080 image gives two planes of
      // 960x540.
      const cv::Mat u = wrapPlane(image.data2(), h >> 1, w >> 1, matType);
      const cv::Mat v = wrapPlane(image.data3(), h >> 1, w >> 1, matType);
      if (aligned) {
        yuvMergeWithAlign(y, u, v, type, out, type, realW, realH);
      } else {
        yuvMerge(y, u, v, out, type);
      }
    } else if (storeMode == Image::STORE_Y_UV) {
      const cv::Mat y = wrapPlane(image.data1(), h, w, matType);
      // Interleaved chroma has half the rows but the full width, since each row holds w / 2 pairs
      // of two samples. A 1920x1080 image gives 540 rows of 1920 elements.
      const cv::Mat uv = wrapPlane(image.data2(), h >> 1, w, matType);
      if (aligned) {
        yuvMergeWithAlign(y, uv, cv::Mat(), type, out, type, realW, realH);
      } else {
        yuvMergeYAndUV(y, uv, out);
      }
    } else {
      // In one buffer the chroma follows the luma as extra rows of the same width, so 1080 luma
      // rows make a matrix of 1620 rows.
      const cv::Mat whole = wrapPlane(image.data1(), static_cast<int>(h * 1.5), w, matType);
      if (aligned) {
        yuvAlign(whole, type, out, type, realW, realH);
      } else {
        deliver(whole, out);
      }
    }
    return true;
  }
  if (layout == 1) {
    if (storeMode != Image::STORE_ONE_BUFFER) {
      const cv::Mat y = wrapPlane(image.data1(), h, w, matType);
      if (aligned) {
        cv::Mat emptyU, emptyV;
        yuvPlanesAlign(y, cv::Mat(), cv::Mat(), out, emptyU, emptyV, realW, realH);
      }
      // A plane already at the real size is not copied by the alignment.
      if (!aligned || out.empty()) deliver(y, out);
    } else {
      const cv::Mat whole = wrapPlane(image.data1(), static_cast<int>(h * 1.5), w, matType);
      // The luma goes to a local matrix first, so that the final deliver can still apply its rule
      // for an out that already holds data.
      cv::Mat plane;
      yuvSplit(whole, plane, type, 3);
      if (aligned) {
        cv::Mat emptyU, emptyV;
        yuvPlanesAlign(plane, emptyU, emptyV, realW, realH);
      }
      deliver(plane, out);
    }
  }
  return true;
}

// Writes src into the image's own memory. An empty image is created from src as one buffer; for
// 4:2:0, the store mode of an existing one decides how the frame is taken apart. The wrappers over
// the image's planes are handed to the split and align helpers as outputs, so those write straight
// into the image.
bool MatUtils::matToImage(const cv::Mat& src, Image& image, int imageType, bool aligned) {
  if (internal::isPackedColour(imageType) || internal::isPacked422(imageType)) {
    // Packed types have neither separate planes nor an aligned path here. An empty image passes
    // the store mode test because it is created as one buffer just below.
    if ((!image.empty() && image.storeMode() != Image::STORE_ONE_BUFFER) || aligned) {
      ZQ_LOGE("", "ERROR: type: %d not support aligned: %d or sm: %d", imageType, aligned ? 1 : 0,
              static_cast<int>(image.storeMode()));
      return false;
    }
    if (image.empty()) {
      image.create(src.cols, src.rows, static_cast<Image::ImageType>(imageType),
                   internal::dataTypeOf(src, imageType), Image::STORE_ONE_BUFFER);
    }
    // An image still empty after create has no memory to write into.
    if (image.empty()) return false;
    internal::copyRowsIntoBytes(src, static_cast<uint8_t*>(image.data1()), image.total());
    return true;
  }
  if (!internal::isYuv420(imageType)) {
    ZQ_LOGE("", "Invalid type: %d for m to i", imageType);
    return false;
  }
  if (image.empty()) {
    // A 4:2:0 matrix carries its chroma as extra rows, so the picture height is the row count
    // divided by 1.5: 1620 rows give 1080.
    image.create(src.cols, static_cast<int>(src.rows / 1.5),
                 static_cast<Image::ImageType>(imageType), internal::dataTypeOf(src, imageType),
                 Image::STORE_ONE_BUFFER);
  }
  if (image.empty()) return false;

  const int type = src.type();
  const int w = image.width();
  const int h = image.height();
  const int ownType = image.imageType();
  const int storeMode = image.storeMode();
  if (storeMode == Image::STORE_Y_U_V) {
    // Without alignment the sizes come from src, whose luma fills two thirds of the rows: 1620
    // rows give 1080.
    const int yRows = aligned ? h : (2 * src.rows) / 3;
    const int yCols = aligned ? w : src.cols;
    // Unaligned chroma is wrapped at full width with a quarter of the luma rows. For 1920x1080
    // that is 270 rows of 1920, the same 518400 elements as 540 rows of 960, so the plane's memory
    // is covered exactly.
    const int cRows = aligned ? (h >> 1) : yRows / 4;
    const int cCols = aligned ? (w >> 1) : src.cols;
    // All three planes are measured before the first write, so a refused matrix leaves the image's
    // pixels as they were.
    if (!fitsPlane(image, 0, yRows, yCols, type) || !fitsPlane(image, 1, cRows, cCols, type) ||
        !fitsPlane(image, 2, cRows, cCols, type)) {
      logPlanesTooSmall(image, src);
      return false;
    }
    // These headers point into the image and are not empty, so a helper has to fill them in place.
    // If it gave one of them new memory, the image would never receive the data.
    cv::Mat y = wrapPlane(image.data1(), yRows, yCols, type);
    cv::Mat u = wrapPlane(image.data2(), cRows, cCols, type);
    cv::Mat v = wrapPlane(image.data3(), cRows, cCols, type);
    if (aligned) {
      yuvSplitWithAlign(src, cv::Mat(), imageType, &y, &u, &v, imageType, Image::STORE_Y_U_V, w, h);
    } else {
      yuvSplit(src, &y, &u, &v, ownType);
    }
  } else if (storeMode == Image::STORE_Y_UV) {
    const int yRows = aligned ? h : (2 * src.rows) / 3;
    const int yCols = aligned ? w : src.cols;
    // The interleaved plane keeps the full width, so it takes half the luma rows: 540 for 1080.
    const int cRows = aligned ? h / 2 : yRows / 2;
    if (!fitsPlane(image, 0, yRows, yCols, type) || !fitsPlane(image, 1, cRows, yCols, type)) {
      logPlanesTooSmall(image, src);
      return false;
    }
    cv::Mat y = wrapPlane(image.data1(), yRows, yCols, type);
    cv::Mat uv = wrapPlane(image.data2(), cRows, yCols, type);
    if (aligned) {
      // The split takes three outputs, but the interleaved layout fills two, so this one just
      // takes the third place.
      cv::Mat unused;
      yuvSplitWithAlign(src, cv::Mat(), imageType, &y, &uv, &unused, imageType, Image::STORE_Y_UV,
                        w, h);
    } else {
      yuvSplitYAndUV(src, &y, &uv, imageType);
    }
  } else if (aligned) {
    // The target size comes from the image and not from src, because the aligned copy fits the
    // frame to the image's dimensions.
    const int rows = static_cast<int>(h * 1.5);
    if (!fitsPlane(image, 0, rows, w, type)) {
      logPlanesTooSmall(image, src);
      return false;
    }
    cv::Mat whole = wrapPlane(image.data1(), rows, w, type);
    yuvAlign(src, imageType, whole, ownType, w, h);
  } else {
    internal::copyRowsIntoBytes(src, static_cast<uint8_t*>(image.data1()), image.total());
  }
  return true;
}

// Delivers luma, U and V as three single-channel matrices. Gray and packed colour images are first
// turned into a YV12 frame and then follow the one-buffer path, while 4:2:0 images are split
// according to their store mode. Packed 4:2:2 is refused.
bool MatUtils::imageToMat3(const Image& image, cv::Mat& y, cv::Mat& u, cv::Mat& v, bool aligned) {
  int type = image.imageType();
  cv::Mat converted;
  bool wasConverted = false;
  if (type == Image::GRAY) {
    const cv::Mat luma = wrapPlane(image.data1(), image.height(), image.width(), CV_8UC1);
    // The emptiness test is needed besides the result, because convertImageType returns true for a
    // known source type even when a step inside it failed and wrote nothing.
    if (!convertImageType(luma, Image::GRAY, converted, Image::YV12) || converted.empty()) {
      ZQ_LOGE("", "ERROR: GRAY convert failed!");
      return false;
    }
    wasConverted = true;
  } else if (type >= Image::RGB && type <= Image::BGRA) {
    cv::Mat packed;
    // Since packed starts empty, it becomes a wrapper over the image and no pixels are copied
    // before the conversion.
    imageToMat(image, packed, false, 0);
    if (!convertImageType(packed, type, converted, Image::YV12) || converted.empty()) {
      ZQ_LOGE("", "ERROR: BGR convert failed!");
      return false;
    }
    wasConverted = true;
  } else if (internal::isPacked422(type)) {
    ZQ_LOGE("", "ERROR: Invalid YUV422");
    return false;
  } else if (!internal::isYuv420(type)) {
    ZQ_LOGE("", "Invalid type: %d for i to m3", type);
    return false;
  }
  // From here on type describes the converted frame, so the splits below use the plane order of
  // YV12 and not that of the original image.
  if (wasConverted) type = Image::YV12;

  const int depth = internal::depthOfImage(image);
  const int w = image.width();
  const int h = image.height();
  const int realW = image.realWidth();
  const int realH = image.realHeight();
  // The converted frame is one matrix, whatever the store mode of the image it came from.
  const int storeMode = wasConverted ? Image::STORE_ONE_BUFFER : image.storeMode();
  if (storeMode == Image::STORE_Y_U_V) {
    // A bare depth serves as the matrix type here, since in OpenCV the single-channel type has the
    // same value as its depth.
    const cv::Mat py = wrapPlane(image.data1(), h, w, depth);
    const cv::Mat pu = wrapPlane(image.data2(), h / 2, w / 2, depth);
    const cv::Mat pv = wrapPlane(image.data3(), h / 2, w / 2, depth);
    if (aligned) {
      yuvPlanesAlign(py, pu, pv, y, u, v, realW, realH);
      // Planes already at the real size are not copied by the alignment.
      if (y.empty()) deliver(py, y);
      if (u.empty()) deliver(pu, u);
      if (v.empty()) deliver(pv, v);
    } else if (y.empty()) {
      // An empty y turns all three outputs into wrappers over the image's memory, whatever u and v
      // held before.
      y = py;
      u = pu;
      v = pv;
    } else {
      deliver(py, y);
      deliver(pu, u);
      deliver(pv, v);
    }
  } else if (storeMode == Image::STORE_Y_UV) {
    const cv::Mat py = wrapPlane(image.data1(), h, w, depth);
    const cv::Mat chroma = wrapPlane(image.data2(), h / 2, w, depth);
    if (aligned) {
      yuvSplitWithAlign(py, chroma, type, &y, &u, &v, type, Image::STORE_Y_U_V, realW, realH);
    } else {
      // uvSplit gives empty u and v memory of their own, whereas an empty y becomes a wrapper that
      // depends on the image staying alive.
      uvSplit(chroma, &u, &v, type);
      deliver(py, y);
    }
  } else {
    // Without a conversion this matrix is empty, so the next call makes it a wrapper over the
    // image's single buffer.
    cv::Mat source = converted;
    if (!wasConverted) imageToMat(image, source, false, 0);
    if (aligned) {
      yuvSplitWithAlign(source, cv::Mat(), type, &y, &u, &v, type, Image::STORE_Y_U_V, realW,
                        realH);
    } else {
      yuvSplit(source, &y, &u, &v, type);
    }
  }
  return true;
}

// Scales luma and chroma separately within the 4:2:0 layout and converts to colour once, at the
// target size. A gray image gives a single-channel result, not three channels. Only 8-bit NV12 and
// NV21 are taken otherwise.
bool MatUtils::imageToBGRResized(const Image& image, cv::Mat& out, const cv::Size& size) {
  const int type = image.imageType();
  const int w = image.width();
  const int h = image.height();
  if (size.width < 1 || size.height < 1 || image.empty()) return false;
  if (type == Image::GRAY) {
    const cv::Mat luma = wrapPlane(image.data1(), h, w, CV_8UC1);
    cv::resize(luma, out, size, 0, 0, cv::INTER_LINEAR);
    return true;
  }
  if (type != Image::NV12 && type != Image::NV21) return false;
  if (image.storeMode() != Image::STORE_ONE_BUFFER && image.storeMode() != Image::STORE_Y_UV) {
    return false;
  }
  if (internal::depthOfImage(image) != CV_8U) return false;
  // The one-matrix layout needs an even size.
  if ((size.width & 1) || (size.height & 1)) {
    ZQ_LOGE("", "ERROR: imageToBGRResized, target w/h(%d/%d) not even", size.width, size.height);
    return false;
  }
  const cv::Mat luma = wrapPlane(image.data1(), h, w, CV_8UC1);
  // With one buffer the chroma begins right after the w * h luma bytes, at offset 307200 for
  // 640x480.
  uint8_t* chromaStart = image.storeMode() == Image::STORE_Y_UV
                             ? static_cast<uint8_t*>(image.data2())
                             : static_cast<uint8_t*>(image.data1()) + static_cast<size_t>(w) * h;
  // Two channels per element keep each chroma pair together, so the interpolation blends U with U
  // and V with V. As single bytes, neighbouring U and V values would be mixed.
  const cv::Mat chroma = wrapPlane(chromaStart, h / 2, w / 2, CV_8UC2);
  if (luma.empty() || chroma.empty()) return false;

  const int outW = size.width;
  const int outH = size.height;
  cv::Mat frame(3 * (outH / 2), outW, CV_8UC1);
  // This view shares frame's memory. Its size and type already match what cv::resize wants, so the
  // result lands in frame without a new allocation.
  cv::Mat lumaPart = frame(cv::Rect(0, 0, outW, outH));
  cv::resize(luma, lumaPart, cv::Size(outW, outH), 0, 0, cv::INTER_LINEAR);
  // Lays a two-channel header over the rows below the luma. Its outW / 2 elements of two bytes
  // fill exactly one frame row, and passing frame's step keeps the rows lined up.
  cv::Mat chromaPart(outH / 2, outW / 2, CV_8UC2, frame.ptr(outH), frame.step[0]);
  cv::resize(chroma, chromaPart, cv::Size(outW / 2, outH / 2), 0, 0, cv::INTER_LINEAR);
  // The resize left the order within the chroma pairs alone, so the source type still describes
  // the frame.
  toBGRWithAlign(frame, type, out, outW, outH);
  return true;
}

// Joins three planes into an image. Types other than 4:2:0 are built in a temporary frame and
// copied into the single buffer; 4:2:0 data goes into the planes the image's store mode calls for.
// An empty image is created from the size of y.
bool MatUtils::mat3ToImage(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, Image& image,
                           int imageType, bool aligned) {
  // The cast makes a negative type a very large number, so one comparison refuses values below 0
  // and above 12. P010 is let through by name.
  if (static_cast<unsigned>(imageType) > 12u && imageType != Image::P010) {
    ZQ_LOGE("", "Invalid type: %d for m to i", imageType);
    return false;
  }
  const auto create = [&]() {
    image.create(y.cols, y.rows, static_cast<Image::ImageType>(imageType),
                 internal::dataTypeOf(y, imageType), Image::STORE_ONE_BUFFER);
  };
  if (!internal::isYuv420(imageType)) {
    if (!image.empty() && image.storeMode() != Image::STORE_ONE_BUFFER) return false;
    if (image.empty()) create();
    if (image.empty()) return false;
    cv::Mat frame;
    if (internal::isPackedColour(imageType)) {
      // The colour conversion takes a single matrix, so the three planes are first joined as YV12.
      cv::Mat yv12;
      yuvMerge(y, u, v, yv12, Image::YV12);
      convertImageType(yv12, Image::YV12, frame, imageType);
    } else {
      yuvMerge(y, u, v, frame, imageType);
    }
    internal::copyRowsIntoBytes(frame, static_cast<uint8_t*>(image.data1()), image.total());
    return true;
  }

  if (image.empty()) create();
  if (image.empty()) return false;
  const int depth = internal::depthOfImage(image);
  const int w = image.width();
  const int h = image.height();
  // Byte count of the luma, from which the chroma limits follow: for 1920x1080 in 8 bits n is
  // 2073600, each separate chroma plane gets n / 4 = 518400 and an interleaved one n / 2 =
  // 1036800.
  const size_t n = static_cast<size_t>(y.rows) * y.cols * y.elemSize();
  const int storeMode = image.storeMode();
  uint8_t* d1 = static_cast<uint8_t*>(image.data1());
  uint8_t* d2 = static_cast<uint8_t*>(image.data2());
  uint8_t* d3 = static_cast<uint8_t*>(image.data3());
  const auto copyPlane = [&](const cv::Mat& plane, uint8_t* dst, int index, size_t bytes) {
    // The copy runs over one flat range of bytes, so a matrix with gaps between its rows has to be
    // made continuous first.
    const cv::Mat src = internal::continuousOf(plane);
    internal::boundedCopy(dst, std::min(internal::imagePlaneCapacity(image, index), bytes),
                          src.data, byteSize(src));
  };
  if (storeMode == Image::STORE_Y_U_V) {
    if (aligned) {
      cv::Mat py = wrapPlane(d1, h, w, depth);
      cv::Mat pu = wrapPlane(d2, h >> 1, w >> 1, depth);
      cv::Mat pv = wrapPlane(d3, h >> 1, w >> 1, depth);
      yuvPlanesPad(y, u, v, py, pu, pv, w, h);
    } else {
      copyPlane(y, d1, 0, n);
      copyPlane(u, d2, 1, n / 4);
      copyPlane(v, d3, 2, n / 4);
    }
  } else if (storeMode == Image::STORE_Y_UV) {
    if (aligned) {
      cv::Mat py = wrapPlane(d1, h, w, depth);
      cv::Mat chroma = wrapPlane(d2, h >> 1, w, depth);
      yuvMergeWithAlign(y, u, v, imageType, py, chroma, image.imageType(), w, h, false);
    } else {
      // Left empty so that uvMerge allocates it, with U and V in the order imageType asks for.
      cv::Mat chroma;
      uvMerge(u, v, chroma, imageType);
      copyPlane(y, d1, 0, n);
      copyPlane(chroma, d2, 1, n / 2);
    }
  } else {
    const int rows = static_cast<int>(h * 1.5);
    if (!fitsPlane(image, 0, rows, w, depth)) {
      logPlanesTooSmall(image, y);
      return false;
    }
    cv::Mat whole = wrapPlane(d1, rows, w, depth);
    if (aligned) {
      yuvMergeWithAlign(y, u, v, imageType, whole, image.imageType(), w, h);
    } else {
      yuvMerge(y, u, v, whole, imageType);
    }
  }
  return true;
}

}  // namespace zq
