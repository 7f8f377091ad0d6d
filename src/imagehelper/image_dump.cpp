#include "imagehelper/image_dump.h"

#include <errno.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "base/debug_dump.h"
#include "base/logging.h"
#include "base/time.h"
#include "imagehelper/mat_utils.h"

namespace zq {

namespace {

constexpr char kTag[] = "DUMP";

constexpr uint32_t kFeatureMask = 0x7FFFFFF0u;

constexpr size_t kPathSize = 512;
constexpr size_t kStampSize = 128;

// ---- File-name time stamp -----------------------------------------------------

std::mutex g_stampMutex;  // guards g_timeStamp
char g_timeStamp[kStampSize] = "";

void RefreshTimeStamp() {
  ZQ_LOGD(kTag, "refresh dump time buf.");
  const Time now;
  std::lock_guard<std::mutex> lock(g_stampMutex);
  memset(g_timeStamp, 0, sizeof(g_timeStamp));
  now.ToStampString(g_timeStamp, sizeof(g_timeStamp));
}

void CopyTimeStamp(char* out) {
  std::lock_guard<std::mutex> lock(g_stampMutex);
  memcpy(out, g_timeStamp, kStampSize);
}

// A caller's name text made safe as part of one file name: no "/" survives,
// so the name stays inside the dump directory (it always starts with the
// prefix, so it is never "." or "..").
std::string FileNamePart(const char* text) {
  std::string part(text);
  for (char& c : part) {
    if (c == '/') c = '_';
  }
  return part;
}

// Formats "<dir>/<prefix><stamp><rest>" into `out` (kPathSize bytes); false,
// with a message, when it does not fit.
bool FormatDumpName(char* out, const char* dir, const std::string& prefix, const char* stamp,
                    const std::string& rest) {
  const int n = snprintf(out, kPathSize, "%s/%s%s%s", dir, prefix.c_str(), stamp, rest.c_str());
  if (n < 0 || static_cast<size_t>(n) >= kPathSize) {
    ZQ_LOGE(kTag, "dump file name too long: %s", out);
    return false;
  }
  return true;
}

const char* ImageExtension(int imageType) {
  switch (imageType) {
    case Image::GRAY:
      return ".GRAY";
    case Image::RGB:
      return ".RGB";
    case Image::BGR:
      return ".BGR";
    case Image::RGBA:
      return ".RGBA";
    case Image::BGRA:
      return ".BGRA";
    case Image::NV12:
      return ".NV12";
    case Image::NV21:
      return ".NV21";
    case Image::I420:
      return ".I420";
    case Image::YV12:
      return ".YV12";
    case Image::YUYV:
      return ".YUYV";
    case Image::YVYU:
      return ".YVYU";
    case Image::UYVY:
      return ".UYVY";
    case Image::VYUY:
      return ".VYUY";
    case Image::P010:
      return ".P010";
    default:
      return ".data";
  }
}

// Whether the type has chroma planes of its own (the luma share k of the
// file layout: 4 for 4:2:0, 2 for 4:2:2).
bool HasChromaShare(int imageType) {
  switch (imageType) {
    case Image::NV12:
    case Image::NV21:
    case Image::I420:
    case Image::YV12:
    case Image::P010:
    case Image::YUYV:
    case Image::YVYU:
    case Image::UYVY:
    case Image::VYUY:
      return true;
    default:
      return false;
  }
}

// The picture DumpMat writes for `src` (continuous); false, with a message,
// for a type it cannot show.
bool MakeBgrPicture(const cv::Mat& src, int imageType, int dataType, cv::Mat& out) {
  switch (imageType) {
    case Image::GRAY:
      if (dataType == Image::DATA_F32 || dataType == Image::DATA_U16) {
        cv::Mat normalised;
        cv::normalize(src, normalised, 0, 255, cv::NORM_MINMAX, -1);
        normalised.convertTo(out, CV_8U, 1, 0);
      } else {
        out = src;
      }
      return true;
    case Image::RGB:
    case Image::RGBA:
      MatUtils::toBGR(src, imageType, out);
      return true;
    case Image::BGR:
    case Image::BGRA:
      out = src;
      return true;
    case Image::NV12:
    case Image::NV21:
    case Image::I420:
    case Image::YV12:
      // rows x 3/2 rows of luma and chroma; at most cols x rows bytes are read.
      MatUtils::yuvToBGR_noCV(src.data, imageType, src.cols, src.rows * 2 / 3, out);
      return true;
    case Image::YUYV:
    case Image::YVYU:
    case Image::UYVY:
    case Image::VYUY:
      // Two bytes per pixel are read: the matrix must hold them.
      if (src.elemSize() < 2) {
        ZQ_LOGE(kTag, "Packed YUV image needs 2 bytes per pixel, has %zu!", src.elemSize());
        return false;
      }
      MatUtils::yuvToBGR_noCV(src.data, imageType, src.cols, src.rows, out);
      return true;
    case Image::P010: {
      const cv::Mat scaled = src / 256.0;  // rounds to nearest
      cv::Mat eightBit;
      scaled.convertTo(eightBit, CV_8U, 1);
      MatUtils::yuvToBGR_noCV(eightBit.data, Image::NV12, eightBit.cols, eightBit.rows * 2 / 3,
                              out);
      return true;
    }
    default:
      ZQ_LOGE(kTag, "Not a supportted image type!");
      return false;
  }
}

// Writes `bytes` bytes from `data`; false on a short write.
bool WriteBlock(FILE* file, const void* data, size_t bytes) {
  if (bytes == 0) return true;
  return fwrite(data, 1, bytes, file) == bytes;
}

}  // namespace

bool DumpMat(const cv::Mat& mat, int featureId, const char* suffix, bool refreshTime, int rotation,
             int imageType, int dataType, bool withFrame, size_t frameIndex) {
  if (!IsDumpAllowed(featureId)) return false;
  if (!IsDumpEnabled(featureId)) {
    ZQ_LOGE(kTag, "Feature off to dump Mat");
    return false;
  }
  if (mat.data == nullptr || mat.dims == 0 || mat.total() == 0) {
    ZQ_LOGE(kTag, "Input image is empty!");
    return false;
  }
  char frameTag[32] = "";
  if (withFrame && frameIndex != 0) snprintf(frameTag, sizeof(frameTag), "_f%zu", frameIndex);
  ZQ_LOGD(kTag, "[START to dump]");

  const std::string dir = GetDumpPath();
  if (dir.empty()) {
    ZQ_LOGE(kTag, "undefine dump mat path");
    return false;
  }
  const std::string prefix =
      GetDumpPrefix(static_cast<int>(static_cast<uint32_t>(featureId) & kFeatureMask));
  char rotationTag[8];
  snprintf(rotationTag, sizeof(rotationTag), "_r%d", rotation);

  std::string tail = rotationTag;
  if (suffix != nullptr) {
    tail += "_";
    tail += FileNamePart(suffix);
  } else {
    ZQ_LOGI(kTag, "No path suffix set.");
  }
  tail += frameTag;
  tail += ".jpg";

  if (refreshTime) RefreshTimeStamp();
  char stamp[kStampSize];
  CopyTimeStamp(stamp);
  char fileName[kPathSize];
  if (!FormatDumpName(fileName, dir.c_str(), prefix, stamp, tail)) return false;
  ZQ_LOGI(kTag, "Dump path: %s", fileName);

  bool written = false;
  try {
    // The converters read the matrix as one buffer.
    const cv::Mat src = mat.isContinuous() ? mat : mat.clone();
    cv::Mat picture;
    if (!MakeBgrPicture(src, imageType, dataType, picture)) return false;
    written = cv::imwrite(fileName, picture);
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "fail to write dump image: %s", e.what());
    return false;
  }
  ZQ_LOGD(kTag, "[END dump]");
  return written;
}

bool DumpImage(const Image& image, int featureId, const char* suffix, bool refreshTime,
               bool withFrame) {
  if (!IsDumpAllowed(featureId)) return false;
  if (!IsDumpEnabled(featureId)) {
    ZQ_LOGE(kTag, "Feature off to dump image");
    return false;
  }
  const Image img(image);
  if (img.empty()) {
    ZQ_LOGE(kTag, "Input image is empty!");
    return false;
  }
  char frameTag[32] = "";
  if (withFrame && img.exifTimestamp() != 0) {
    snprintf(frameTag, sizeof(frameTag), "_f%" PRIu64, img.exifTimestamp());
  }
  ZQ_LOGD(kTag, "[START to dump]");

  const std::string dir = GetDumpPath();
  if (dir.empty()) {
    ZQ_LOGE(kTag, "undefine dump image path");
    return false;
  }
  const std::string prefix =
      GetDumpPrefix(static_cast<int>(static_cast<uint32_t>(featureId) & kFeatureMask));
  if (refreshTime) RefreshTimeStamp();

  std::string suffixPart;
  if (suffix != nullptr) {
    suffixPart = FileNamePart(suffix);
  } else {
    ZQ_LOGI(kTag, "No path suffix set.");
  }
  suffixPart += frameTag;

  char sizeTag[96];
  snprintf(sizeTag, sizeof(sizeTag), "_%dx%d_%dx%d_r%d_", img.realWidth(), img.realHeight(),
           img.width(), img.height(), static_cast<int>(img.rotation()));
  const int type = img.imageType();
  const std::string rest = std::string(sizeTag) + suffixPart + ImageExtension(type);

  char stamp[kStampSize];
  CopyTimeStamp(stamp);
  char fileName[kPathSize];
  if (!FormatDumpName(fileName, dir.c_str(), prefix, stamp, rest)) return false;
  ZQ_LOGI(kTag, "Dump path: %s", fileName);

  FILE* file = fopen(fileName, "wb+");
  if (file == nullptr) {
    const int error = errno;
    ZQ_LOGE(kTag, "fail to dump data to file, file not accessable! details: %s", strerror(error));
    return false;
  }

  // Each plane is written with the bytes the image holds in it. For the even
  // frame sizes of the pipeline, with T the total and k the luma share (4 for
  // 4:2:0), these are T*k/(k+2) luma bytes and T*2/(k+2) chroma bytes (T/(k+2)
  // per chroma plane); for odd sizes the planes' own sizes keep every read
  // inside them.
  const int storeMode = img.storeMode();
  bool ok = true;
  if (storeMode == Image::STORE_Y_U_V || storeMode == Image::STORE_Y_UV) {
    if (HasChromaShare(type)) {
      ok = WriteBlock(file, img.data1(), img.planeBytes(0));
      if (storeMode == Image::STORE_Y_U_V) {
        const bool vFirst = type == Image::YV12;
        if (ok)
          ok = WriteBlock(file, vFirst ? img.data3() : img.data2(), img.planeBytes(vFirst ? 2 : 1));
        if (ok)
          ok = WriteBlock(file, vFirst ? img.data2() : img.data3(), img.planeBytes(vFirst ? 1 : 2));
      } else if (ok) {
        ok = WriteBlock(file, img.data2(), img.planeBytes(1));
      }
    } else if (type == Image::GRAY) {
      const size_t bytes = static_cast<size_t>(img.width()) * static_cast<size_t>(img.height()) *
                           static_cast<size_t>(img.elemSize());
      ok = WriteBlock(file, img.data1(), bytes);
      if (!ok) ZQ_LOGE(kTag, "fail to write dump data, details: %s", strerror(errno));
      fclose(file);
      return ok;
    } else {
      ZQ_LOGE(kTag, "not a correct storeMode under this image type.");
    }
  } else {
    ok = WriteBlock(file, img.data1(), img.total());
  }
  if (!ok) {
    const int error = errno;
    ZQ_LOGE(kTag, "fail to write dump data, details: %s", strerror(error));
    fclose(file);
    return false;
  }
  fclose(file);
  ZQ_LOGD(kTag, "[END dump]");
  return true;
}

}  // namespace zq
