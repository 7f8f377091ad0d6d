// Occlusion tests by the flattest region of the auxiliary view and by the
// statistics of border cells of both views (serial and OpenMP forms).

#include "imgproc/img_judge.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "base/saturate_trunc.h"
#include "imgproc/imgproc_internal.h"

namespace zq {

using internal::BorderCells;
using internal::IsEmptyImage;
using internal::RegionStats;
using internal::SaturateTrunc;
using internal::Stats;

namespace {

// Decides whether a camera is covered by comparing brightness statistics of matching parts of two
// views. The region test first compares the deviations of the whole images, then crops the
// auxiliary view, finds its cell with the fewest edge pixels and compares that cell with the same
// part of the main view. The border-cell tests crop the sub image, lay one grid over each view and
// pass the cells pair by pair to a common judge. Their serial and parallel forms share validation,
// crop and judge, and both report the first hit in cell order. Nothing is kept between calls.
constexpr char kTag[] = "dc_common";

// ---- Region test ----------------------------------------------------------------

constexpr double kEdgeGradient = 50.0;
constexpr float kRegionDevGap = 20.0f;

// ---- Border-cell tests --------------------------------------------------------

bool IsSatImage(const cv::Mat& image) {
  // The smaller side decides, so a long but narrow frame is refused as well.
  return image.channels() == 1 && std::min(image.rows, image.cols) >= internal::kBorderMinSide;
}

// The centred crop of the sub image that sees what the main image sees.
cv::Mat SubCrop(const cv::Mat& sub, float a, float b, float c, float d) {
  // The lower bound of 1 means the crop never grows beyond the sub image. With c / d = 1 and a / b
  // = 2, k is 2 and margin 0.5, so a 640 x 480 image yields 320 x 240 at (160, 120).
  const float k = std::max(1.0f, (c / d) * a / b);
  const float margin = 1.0f - 1.0f / k;
  cv::Rect rect(static_cast<int>(std::lrint(margin * static_cast<float>(sub.cols) * 0.5)),
                static_cast<int>(std::lrint(margin * static_cast<float>(sub.rows) * 0.5)),
                static_cast<int>(std::lrint(static_cast<float>(sub.cols) / k)),
                static_cast<int>(std::lrint(static_cast<float>(sub.rows) / k)));
  // The intersection holds the rectangle inside the image whatever the rounding did. The result is
  // a view on the sub image's pixels, not a copy.
  return sub(rect & cv::Rect(0, 0, sub.cols, sub.rows));
}

// Checks shared by both border-cell tests once at least one image is present.
bool SatImagesValid(const cv::Mat& mainImage, const cv::Mat& subImage) {
  // An empty image passes here, because the one-image form relies on it; callers that need both
  // images check for emptiness themselves.
  if (!IsEmptyImage(mainImage) && !IsSatImage(mainImage)) {
    ZQ_LOGE(kTag, "[ERROR][%d] SATOcclusionDetect()- input main image is error.\n", __LINE__);
    return false;
  }
  if (!IsEmptyImage(subImage) && !IsSatImage(subImage)) {
    ZQ_LOGE(kTag, "[ERROR][%d] SATOcclusionDetect()- input sub image is error.\n", __LINE__);
    return false;
  }
  return true;
}

// Very elongated frames, or a sub crop of a few pixels, leave the inset cells
// without area: such input cannot be judged.
bool SatGridsValid(const BorderCells& mainGrid, const BorderCells& subGrid) {
  if (!mainGrid.HasArea()) {
    ZQ_LOGE(kTag, "[ERROR][%d] SATOcclusionDetect()- input main image is error.\n", __LINE__);
    return false;
  }
  if (!subGrid.HasArea()) {
    ZQ_LOGE(kTag, "[ERROR][%d] SATOcclusionDetect()- input sub image is error.\n", __LINE__);
    return false;
  }
  return true;
}

void LogNoOcclusion() {
  ZQ_LOGD(kTag, "[%d]SATOcclusionDetect()- single camera occlusion detection end and no occlusion.",
          __LINE__);
}

}  // namespace

// ---- Region test ----------------------------------------------------------------

bool ImgJudge::CheckDevRatio(const cv::Mat& a, const cv::Mat& b) {
  // The test is symmetric: deviations of 10 and 4 pass because 4 is below 5, whichever image is
  // the flatter one. Two images of zero deviation do not pass, as the comparison is strict.
  const double devA = Stats(a).deviation;
  const double devB = Stats(b).deviation;
  return devB < 0.5 * devA || devA < 0.5 * devB;
}

void ImgJudge::CropScaledRegion(const cv::Mat& mainImage, const cv::Mat& auxImage, cv::Mat& view,
                                float a, float b, float c, float d) {
  // The crop keeps the auxiliary image's aspect ratio. With a 640 x 480 pair and c b / (a d) =
  // 0.5, the long side is 320, the short side 320 x 0.75 = 240, and the view starts at (160, 120).
  const float longSide =
      static_cast<float>(std::max(mainImage.rows, mainImage.cols)) * c * b / (a * d);
  const float rows = static_cast<float>(auxImage.rows);
  const float cols = static_cast<float>(auxImage.cols);
  const float shortSide = longSide * std::min(rows / cols, cols / rows);
  const float w = auxImage.rows <= auxImage.cols ? longSide : shortSide;
  const float h = auxImage.rows <= auxImage.cols ? shortSide : longSide;
  // Nothing is clipped here, unlike in SubCrop: a factor above 1 gives a negative origin, and
  // taking the view then throws.
  const cv::Rect rect(SaturateTrunc(std::floor((cols - w) / 2.0f)),
                      SaturateTrunc(std::floor((rows - h) / 2.0f)), SaturateTrunc(std::floor(w)),
                      SaturateTrunc(std::floor(h)));
  view = auxImage(rect);
}

int ImgJudge::GetEdgeMap(const cv::Mat& image, cv::Mat& edges) {
  // Edges start at zero because the masked setTo below writes only the edge pixels.
  edges = cv::Mat::zeros(image.size(), CV_8UC1);
  cv::Mat gray;
  if (image.channels() == 3) {
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  } else {
    gray = image;
  }
  cv::Mat gx;
  cv::Mat gy;
  // Depth -1 keeps the input's depth, so on 8-bit images a negative gradient saturates to 0 and
  // only brightness rising to the right or downwards counts. A rising vertical step of 20 gives 4
  // x 20 = 80 and is an edge, one of 12 gives 48 and is not.
  cv::Sobel(gray, gx, -1, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
  cv::Sobel(gray, gy, -1, 0, 1, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
  cv::Mat ax;
  cv::Mat ay;
  cv::convertScaleAbs(gx, ax, 1.0, 0.0);
  cv::convertScaleAbs(gy, ay, 1.0, 0.0);
  cv::Mat grad;
  cv::addWeighted(ax, 1.0, ay, 1.0, 0.0, grad);
  edges.setTo(255, grad >= kEdgeGradient);
  return cv::countNonZero(edges);
}

void ImgJudge::GetGridRects(const cv::Mat& edges, std::vector<cv::Rect>& rects, int& area) {
  // Integer division leaves remainder pixels at the right and bottom outside every cell. The
  // rectangles are appended, so the caller passes an empty vector to get just these six.
  int w;
  int h;
  int columns;
  int rowsOfCells;
  if (edges.cols > edges.rows) {
    w = edges.cols / 3;
    h = edges.rows / 2;
    columns = 3;
    rowsOfCells = 2;
  } else {
    w = edges.cols / 2;
    h = edges.rows / 3;
    columns = 2;
    rowsOfCells = 3;
  }
  // Neighbouring cells overlap by one pixel.
  for (int r = 0; r < rowsOfCells; ++r) {
    for (int c = 0; c < columns; ++c) {
      // Cells after the first start one pixel early, which keeps the last one inside the image. A
      // width of 300 gives w = 100 and starts 0, 99 and 199, so the first two share column 99 and
      // the last ends at column 298.
      rects.emplace_back(c == 0 ? 0 : c * w - 1, r == 0 ? 0 : r * h - 1, w, h);
    }
  }
  area = w * h;
}

int ImgJudge::RegionOcclusionDetect(const cv::Mat& mainImage, const cv::Mat& auxImage, float a,
                                    float b, float c, float d) {
  if (IsEmptyImage(mainImage) || IsEmptyImage(auxImage) || mainImage.size() != auxImage.size()) {
    ZQ_LOGE(kTag, "[JUDGE][%d] input images error.\n", __LINE__);
    return -1;
  }
  // This shortcut comes before the crop, so a, b, c and d play no part in it, and a main view that
  // is much the flatter one also answers 1.
  if (CheckDevRatio(mainImage, auxImage)) return 1;

  cv::Mat crop;
  CropScaledRegion(mainImage, auxImage, crop, a, b, c, d);
  // A crop too small for six cells of at least one pixel cannot be judged.
  const bool wide = crop.cols > crop.rows;
  // These minimums match the divisors in GetGridRects, so w and h there are at least 1.
  if (crop.cols < (wide ? 3 : 2) || crop.rows < (wide ? 2 : 3)) {
    ZQ_LOGE(kTag, "[JUDGE][%d] input images too small.\n", __LINE__);
    return -1;
  }
  cv::Mat edges;
  GetEdgeMap(crop, edges);
  const cv::Mat kernel =
      cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2, 2), cv::Point(-1, -1));
  // Erosion followed by dilation with a 2 x 2 kernel removes isolated edge pixels and lines one
  // pixel thick, so that noise does not make a flat cell look textured.
  cv::erode(edges, edges, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
            cv::morphologyDefaultBorderValue());
  cv::dilate(edges, edges, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());

  std::vector<cv::Rect> cells;
  int best = 0;
  // The running minimum starts at the cell area, the highest count a cell can reach.
  GetGridRects(edges, cells, best);
  // A cell never holds more edge pixels than its area, so one is always
  // chosen; among equal counts the later one.
  cv::Rect chosen = cells.front();
  for (const cv::Rect& cell : cells) {
    const int n = cv::countNonZero(edges(cell));
    if (n <= best) {
      best = n;
      chosen = cell;
    }
  }

  // The crop stands for the main camera's whole view, so a cell is carried over by plain scaling.
  // With a 320 x 240 crop and a 640 x 480 main image, a cell at x = 105 of width 106 becomes x =
  // 210, width 212.
  const float sx = static_cast<float>(mainImage.cols) / static_cast<float>(crop.cols);
  const float sy = static_cast<float>(mainImage.rows) / static_cast<float>(crop.rows);
  cv::Rect mainRect(SaturateTrunc(std::floor(sx * static_cast<float>(chosen.x))),
                    SaturateTrunc(std::floor(sy * static_cast<float>(chosen.y))),
                    SaturateTrunc(sx * static_cast<float>(chosen.width)),
                    SaturateTrunc(sy * static_cast<float>(chosen.height)));
  // Position and size are truncated separately, so the size is cut to what remains of the main
  // image.
  mainRect.width = std::min(mainRect.width, mainImage.cols - mainRect.x);
  mainRect.height = std::min(mainRect.height, mainImage.rows - mainRect.y);

  const float mainDev = static_cast<float>(Stats(mainImage(mainRect)).deviation);
  const float subDev = static_cast<float>(Stats(crop(chosen)).deviation);
  ZQ_LOGD(kTag, "[JUDGE][%d] occ main_var = %.2f, sub_var = %.2f", __LINE__,
          static_cast<double>(mainDev), static_cast<double>(subDev));
  // The difference is signed: only a main region more textured by over 20 reports occlusion, and a
  // scene flat in both views gives 0.
  return mainDev - subDev > kRegionDevGap ? 1 : 0;
}

// ---- Border-cell tests --------------------------------------------------------

int ImgJudge::JudgeCellPair(const cv::Mat& mainImage, const cv::Mat& subImage,
                            const cv::Rect& mainRect, const cv::Rect& subRect) {
  RegionStats m = Stats(mainImage(mainRect));
  RegionStats s = Stats(subImage(subRect));
  // The main image's type decides the scaling for both cells. The limits below are on the 8-bit
  // scale: a 16-bit mean of 2560 is judged as 10.
  if (mainImage.type() == CV_16UC1) {
    // Back to the 8-bit scale.
    m.mean /= 256.0;
    m.deviation /= 256.0;
    s.mean /= 256.0;
    s.deviation /= 256.0;
  }
  ZQ_LOGD(kTag,
          "[%d]SATOcclusionDetect()- main mean: %.1f, main dev: %.1f, sub mean: %.1f, sub dev: "
          "%.1f.",
          __LINE__, m.mean, m.deviation, s.mean, s.deviation);

  // A flat sub cell counts as covered only against a clearly textured main cell, and a bright one
  // needs stronger proof. With a sub deviation of 4 and mean of 180, a main deviation of 20 is not
  // enough (gap 16), while 30 is (gap 26).
  if (s.deviation < 13.0 && m.deviation - s.deviation > 15.0 &&
      ((s.deviation < 5.0 && m.deviation - s.deviation > 25.0) || s.mean < 150.0)) {
    ZQ_LOGE(kTag, "[ERROR][%d] SATOcclusionDetect()- sub camera is occlusion(1).\n", __LINE__);
    return kSatSubOccluded;
  }
  // A textured main cell rules out a covered main camera, so the mirrored test below runs only for
  // a flat one.
  if (m.deviation >= 13.0) return kSatNone;
  if (s.deviation - m.deviation > 15.0 &&
      ((m.deviation < 5.0 && s.deviation - m.deviation > 25.0) || m.mean < 150.0)) {
    ZQ_LOGE(kTag, "[ERROR][%d] SATOcclusionDetect()- main camera is occlusion(1).\n", __LINE__);
    return kSatMainOccluded;
  }
  if (s.deviation >= 13.0) return kSatNone;
  // Both cells flat: the clearly darker camera is the covered one.
  if (std::fabs(m.mean - s.mean) <= 30.0) return kSatNone;
  // Equal means cannot get here, since the gap is above 30. Flat cells with means 120 (main) and
  // 60 (sub) give kSatSubOccluded.
  if (m.mean >= s.mean) {
    ZQ_LOGE(kTag, "[ERROR][%d] SATOcclusionDetect()- sub camera is occlusion(2).\n", __LINE__);
    return kSatSubOccluded;
  }
  ZQ_LOGE(kTag, "[ERROR][%d] SATOcclusionDetect()- main camera is occlusion(2).\n", __LINE__);
  return kSatMainOccluded;
}

int ImgJudge::SATOcclusionDetect(const cv::Mat& mainImage, const cv::Mat& subImage, float a,
                                 float b, float c, float d) {
  const bool mainEmpty = IsEmptyImage(mainImage);
  const bool subEmpty = IsEmptyImage(subImage);
  if (mainEmpty && subEmpty) {
    ZQ_LOGE(kTag, "[ERROR][%d] input images are empty.\n", __LINE__);
    return kSatInvalid;
  }
  if (!SatImagesValid(mainImage, subImage)) return kSatInvalid;
  const bool dual = !mainEmpty && !subEmpty;
  ZQ_LOGD(kTag, "[%d]SATOcclusionDetect()- Is dual camera : %d, main_empty : %d, sub_empty : %d.",
          __LINE__, dual ? 1 : 0, mainEmpty ? 1 : 0, subEmpty ? 1 : 0);

  if (!dual) {
    const RegionStats s = Stats(mainEmpty ? subImage : mainImage);
    // With no second view to compare against, the frame must be both flat and dark, so a bright
    // plain wall is not reported.
    if (s.deviation < 5.0 && s.mean < 30.0) {
      ZQ_LOGD(kTag, "[%d]SATOcclusionDetect()- single camera occlusion detection success.",
              __LINE__);
      return mainEmpty ? kSatSubOccluded : kSatMainOccluded;
    }
    LogNoOcclusion();
    return kSatNone;
  }

  const cv::Mat crop = SubCrop(subImage, a, b, c, d);
  const BorderCells mainGrid(mainImage);
  // The grid is built on the crop, not on the sub image, so that cell i lies at the same relative
  // place in both views.
  const BorderCells subGrid(crop);
  if (!SatGridsValid(mainGrid, subGrid)) return kSatInvalid;
  for (int i = 0; i < internal::kBorderCellCount; ++i) {
    const int r = JudgeCellPair(mainImage, crop, mainGrid.Cell(i), subGrid.Cell(i));
    // The lowest cell index decides, even if a later cell would name the other camera.
    if (r != kSatNone) return r;
  }
  LogNoOcclusion();
  return kSatNone;
}

int ImgJudge::SATOcclusionDetectOmp(const cv::Mat& mainImage, const cv::Mat& subImage, float a,
                                    float b, float c, float d) {
  if (IsEmptyImage(mainImage) || IsEmptyImage(subImage)) {
    ZQ_LOGE(kTag, "[ERROR][%d] input images are empty.\n", __LINE__);
    return kSatInvalid;
  }
  if (!SatImagesValid(mainImage, subImage)) return kSatInvalid;

  const cv::Mat crop = SubCrop(subImage, a, b, c, d);
  const BorderCells mainGrid(mainImage);
  const BorderCells subGrid(crop);
  if (!SatGridsValid(mainGrid, subGrid)) return kSatInvalid;

  // Every cell is judged; each iteration writes only its own entry.
  int results[internal::kBorderCellCount] = {};
#pragma omp parallel for schedule(static)
  // An OpenMP loop cannot be left by a return, so the verdicts are collected first. Cells after
  // the first hit are therefore judged and logged too.
  for (int i = 0; i < internal::kBorderCellCount; ++i) {
    const int r = JudgeCellPair(mainImage, crop, mainGrid.Cell(i), subGrid.Cell(i));
    if (r != kSatNone) results[i] = r;
  }
  // Scanning in index order makes the answer independent of thread timing and equal to that of the
  // serial form.
  for (int r : results) {
    if (r != kSatNone) return r;
  }
  LogNoOcclusion();
  return kSatNone;
}

}  // namespace zq
