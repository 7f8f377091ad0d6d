/*
 * Cuts a centred window out of an image and, when both are given, its half-size chroma planes. The
 * crop and origin sizes are first turned to the image's orientation, then reduced to one fraction
 * per image side, which becomes an even-sized window. All checks that can fail come before the
 * first header is replaced, so a false return leaves the planes as they were.
 */
#include "rectification/crop_input_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/logging.h"

namespace zq {

namespace {

constexpr char kTag[] = "dc_rectification";
constexpr float kAspectTolerance = 0.05f;

bool IsEmpty(const cv::Mat* m) { return m == nullptr || m->data == nullptr || m->empty(); }

// Sign of (a - b) x (c - d) without overflow.
bool OppositeOrientation(int a, int b, int c, int d) {
  // Widened to 64 bits before subtracting and multiplying. A square on either side makes the
  // product 0, which counts as no conflict.
  return static_cast<int64_t>(a - static_cast<int64_t>(b)) * (c - static_cast<int64_t>(d)) < 0;
}

// The integer part of fraction x side, cleared to an even number.
int EvenPart(float fraction, int side) {
  const int n = static_cast<int>(fraction * static_cast<float>(side));
  // Even sides let the chroma window be exactly half the luma one: 0.5 of 1002 is 501, cut to 500.
  return n & ~1;
}

}  // namespace

bool CropInputImage(const RatioParams& ratio, cv::Mat* image, cv::Mat* u, cv::Mat* v,
                    const cv::Size& originSize) {
  const int flag = ratio.RECT_CROP_FLAG;
  if (flag != -1 && flag != -2) {
    ZQ_LOGD(kTag, "[CROP][%d] do not crop image.", __LINE__);
    return true;
  }
  if (IsEmpty(image)) {
    ZQ_LOGE(kTag, "[ERROR][%d] input image buffer empty!", __LINE__);
    return false;
  }
  int originW = originSize.width;
  int originH = originSize.height;
  if (originW < 1 || originH < 1) {
    ZQ_LOGE(kTag, "[ERROR][%d] input aux origin size empty!", __LINE__);
    return false;
  }
  int cropW = ratio.CROP_IMG_WID_AUX;
  int cropH = ratio.CROP_IMG_HEI_AUX;
  // A crop without area has no aspect to fit; the entry is unusable.
  if (cropW < 1 || cropH < 1) {
    ZQ_LOGE(kTag, "[ERROR][%d] input crop size empty!", __LINE__);
    return false;
  }
  const int imageW = image->cols;
  const int imageH = image->rows;
  ZQ_LOGD(kTag, "[CROP][%d] input(%d, %d), crop(%d, %d), origin(%d, %d).", __LINE__, imageW, imageH,
          cropW, cropH, originW, originH);

  // Crop and origin must agree first, because the later swap for the image's orientation turns
  // both together.
  if (OppositeOrientation(cropW, cropH, originW, originH)) {
    ZQ_LOGD(kTag, "[CROP][%d] crop size direction exchange!", __LINE__);
    std::swap(cropW, cropH);
  }
  if (imageW == imageH) {
    if (cropW != cropH) {
      const int side = std::min(cropW, cropH);
      cropW = side;
      cropH = side;
      ZQ_LOGD(kTag, "[CROP][%d] (1:1) setting error, use min length = %d!", __LINE__, side);
    }
  } else if (OppositeOrientation(imageW, imageH, originW, originH)) {
    std::swap(cropW, cropH);
    std::swap(originW, originH);
  }

  const bool withChroma = u != nullptr && v != nullptr && !IsEmpty(u) && !IsEmpty(v);
  if (withChroma) {
    if (imageW != 2 * u->cols || imageH != 2 * u->rows) {
      ZQ_LOGE(kTag, "[ERROR][%d] input u buffer error!", __LINE__);
      return false;
    }
    if (imageW != 2 * v->cols || imageH != 2 * v->rows) {
      ZQ_LOGE(kTag, "[ERROR][%d] input v buffer error!", __LINE__);
      return false;
    }
  }

  const float imageAspect = static_cast<float>(imageW) / static_cast<float>(imageH);
  const float cropAspect = static_cast<float>(cropW) / static_cast<float>(cropH);
  // A mismatch is only logged; the fractions below trim the longer-aspect side to fit.
  if (std::fabs(imageAspect - cropAspect) > kAspectTolerance) {
    ZQ_LOGE(kTag, "[CROP][%d] please check crop size!!!", __LINE__);
  }

  float scale = 1.0f;
  if (flag == -1) {
    const int imageLong = std::max(imageW, imageH);
    const int cropLong = std::max(cropW, cropH);
    const int originLong = std::max(originW, originH);
    // Scale stays 1 when the crop's long side already equals the image's, or spans the whole
    // origin.
    if (imageLong == cropLong || cropLong == originLong) {
      scale = 1.0f;
    } else if (cropW == cropH) {
      // A square crop is measured against the origin's shorter side: 1500 in 4000 x 3000 gives
      // 0.5.
      scale = static_cast<float>(cropW) / static_cast<float>(std::min(originW, originH));
    } else {
      scale = static_cast<float>(cropLong) / static_cast<float>(originLong);
    }
  }

  float fractionW = scale;
  float fractionH = scale;
  // Only the side in excess shrinks: a 1600 x 800 image with a square crop at scale 1 has aspects
  // 2 and 1, so the width fraction is 0.5 and the result 800 x 800.
  if (imageAspect > cropAspect) {
    fractionW = scale * cropAspect / imageAspect;
  } else if (imageAspect < cropAspect) {
    fractionH = scale * imageAspect / cropAspect;
  }
  // A crop larger than the origin would otherwise ask for a window outside the image.
  fractionW = std::min(fractionW, 1.0f);
  fractionH = std::min(fractionH, 1.0f);

  const int outW = EvenPart(fractionW, imageW);
  const int outH = EvenPart(fractionH, imageH);
  const int left = (imageW - outW) / 2;
  const int top = (imageH - outH) / 2;
  *image = (*image)(cv::Rect(left, top, outW, outH));
  if (withChroma) {
    // Offsets are quartered because the planes are half size: 800 x 600 cut from 1600 x 1200
    // starts at (400, 300) in luma and (200, 150) in chroma.
    const cv::Rect chroma((imageW - outW) / 4, (imageH - outH) / 4, outW / 2, outH / 2);
    *u = (*u)(chroma);
    *v = (*v)(chroma);
  }
  ZQ_LOGD(kTag, "[CROP][%d] output(%d, %d).", __LINE__, outW, outH);
  return true;
}

}  // namespace zq
