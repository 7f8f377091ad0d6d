// aloe_bokeh: refocuses the opencv-doc stereo pair aloeL.jpg / aloeR.jpg with
// the library's engines run one after the other, as the pipeline's stages
// run them on a rectified pair: the NN depth engine (on the model set of
// --model), the CoC engine and the blur engine of --blur-version, made by
// the pipeline's engine factory (1 the Poisson-sample blur, luma on OpenCL;
// 2 the Poisson down-sample blur, luma on OpenGL ES 3; any other version the
// CPU blur), once focused on the plant and once on the cloth behind it.
//
// It writes into --out, <v> being "" for blur version 1 and "_v<version>"
// for the others:
//   aloe_bokeh<v>_plant.png, aloe_bokeh<v>_cloth.png   original | refocused
//   aloe_bokeh<v>_side_by_side.png                      original | plant | cloth
//   aloe_bokeh<v>.txt                                   the figures printed below
// and prints, for each focus, the detail kept in the plant and in the cloth:
// the variance of the Laplacian of the luma over the region (the ground
// truth aloeGT.png marks the regions: plant disparity >= 84, cloth 40..60,
// each shrunk by 4 pixels), refocused over sharp.
//
// Bokeh parameters come from the built-in preview parameters (4:3 entry);
// for the focus on the cloth the foreground blur is switched on, so that the
// plant in front of the focus is blurred too.
//
// Exit status: 0 when both refocused frames were written, 1 when an engine
// failed, 2 for bad arguments or unreadable input.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

#include "engines/coc/preview_compute_coc_nn_engine.h"
#include "engines/depth/rt_nn_depth_engine.h"
#include "engines/kestrin_preview_params.h"
#include "rtdof/pipeline/kestrin_engine_factory.h"

namespace {

const char kUsage[] =
    "Usage: aloe_bokeh --data DIR --model DIR [--out DIR] [--fnum F] [--blur-version N]\n"
    "  --data DIR          folder of aloeL.jpg, aloeR.jpg and aloeGT.png\n"
    "  --model DIR         model set of the depth engine (\"preview\" set)\n"
    "  --out DIR           output folder (default out)\n"
    "  --fnum F            f-number, 1 to 16 (default 2.0)\n"
    "  --blur-version N    blur engine: 1 Poisson sample (OpenCL), 2 Poisson down-sample\n"
    "                      (OpenGL ES 3), any other value the CPU blur (default 1)\n";

// The frame: the centred 4:3 region of the pair, 1280 x 960.
const cv::Size kFrame(1280, 960);
constexpr int kPlantMin = 84;
constexpr int kClothMin = 40;
constexpr int kClothMax = 60;
// Focus points in the frame: a leaf of the plant and the cloth behind it.
const cv::Point kLeaf(759, 425);
const cv::Point kCloth(199, 225);

cv::Mat CentreCrop(const cv::Mat& m) {
  const cv::Rect r((m.cols - kFrame.width) / 2, (m.rows - kFrame.height) / 2, kFrame.width,
                   kFrame.height);
  return m(r).clone();
}

// NV21 in one matrix of 3/2 rows.
cv::Mat ToNv21(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols;
  const int h = bgr.rows;
  cv::Mat nv21(h * 3 / 2, w, CV_8UC1);
  i420.rowRange(0, h).copyTo(nv21.rowRange(0, h));
  const uint8_t* u = i420.ptr<uint8_t>(h);
  const uint8_t* v = u + (w / 2) * (h / 2);
  uint8_t* vu = nv21.ptr<uint8_t>(h);
  for (int i = 0; i < (w / 2) * (h / 2); ++i) {
    vu[2 * i] = v[i];
    vu[2 * i + 1] = u[i];
  }
  return nv21;
}

cv::Mat Region(const cv::Mat& gt, int lo, int hi) {
  cv::Mat region;
  cv::inRange(gt, lo, hi, region);
  cv::erode(region, region, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
  return region;
}

double LaplacianVariance(const cv::Mat& luma, const cv::Mat& region) {
  cv::Mat lap;
  cv::Laplacian(luma, lap, CV_64F, 3);
  cv::Scalar mean, dev;
  cv::meanStdDev(lap, mean, dev, region);
  return dev[0] * dev[0];
}

// Refocuses `nv21` at `focus`; answers the refocused NV21 frame (empty on a
// failure, reported on stderr).
cv::Mat Refocus(const cv::Mat& nv21, const cv::Mat& depth, const cv::Mat& depthLuma,
                cv::Point focus, float fNumber, bool blurForeground, int blurVersion) {
  zq::KRTBokehInitParams bokeh;
  zq::rtdofparams::KestrinPreviewParams& preview =
      zq::rtdofparams::KestrinPreviewParams::Instance();
  if (!preview.GetBlurInitParams(&bokeh, "default", "0.7500")) {
    std::fprintf(stderr, "aloe_bokeh: no bokeh parameters\n");
    return cv::Mat();
  }
  bokeh.b_blur_fg = blurForeground;
  // The GPU blurs take a down-sampled CoC map, the CPU blur one of the
  // frame's size.
  const bool downsampled = (blurVersion == 1 || blurVersion == 2) && bokeh.downsample_ratio >= 1;
  const int ratio = downsampled ? bokeh.downsample_ratio : 1;
  const cv::Size cocSize(kFrame.width / ratio, kFrame.height / ratio);

  zq::PreviewComputeCocNNEngine coc;
  if (coc.Init(&bokeh) != 0) {
    std::fprintf(stderr, "aloe_bokeh: CoC engine init failed\n");
    return cv::Mat();
  }
  zq::KRTBokehInputImgs cocIn;
  cocIn.depth_img = depth;
  cocIn.cur_main_img = depthLuma;
  cocIn.depth_main_img = depthLuma;
  zq::KRTBokehRuntimeParams cocRt;
  cocRt.baseline = 10.0f;
  cocRt.f_number = fNumber;
  cocRt.tpos = cv::Point(focus.x * depth.cols / kFrame.width, focus.y * depth.rows / kFrame.height);
  cocRt.valid_roi_y = cv::Rect(0, 0, cocSize.width, cocSize.height);
  zq::KRTBokehOutputImgs cocOut;
  cocOut.coc_img = cv::Mat::zeros(cocSize, CV_8UC1);
  // A few frames of the still scene: the running blend settles.
  for (int frame = 0; frame < 3; ++frame) {
    cocRt.frame_idx = frame;
    cocRt.disp_update = frame == 0;
    const int code = coc.Run(&cocIn, &cocRt, &cocOut);
    if (code != 0) {
      std::fprintf(stderr, "aloe_bokeh: CoC engine failed (%d)\n", code);
      return cv::Mat();
    }
  }

  std::unique_ptr<zq::IRealtimeBokehEngine> blur(
      zq::factory::KestrinEngineFactory().createBlurEngine(&blurVersion));
  if (!blur || blur->Init(&bokeh) != 0) {
    std::fprintf(stderr, "aloe_bokeh: blur engine init failed\n");
    return cv::Mat();
  }
  zq::KRTBokehInputImgs in;
  in.src_img = nv21;
  in.coc_img = cocOut.coc_img;
  zq::KRTBokehRuntimeParams rt;
  rt.f_number = fNumber;
  rt.yuv_format = 1;  // NV21
  rt.valid_roi_y = cv::Rect(0, 0, kFrame.width, kFrame.height);
  zq::KRTBokehOutputImgs out;
  out.dst_img = cv::Mat::zeros(nv21.size(), CV_8UC1);
  const int code = blur->Run(&in, &rt, &out);
  if (code != 0) {
    std::fprintf(stderr, "aloe_bokeh: blur engine failed (%d)\n", code);
    return cv::Mat();
  }
  return out.dst_img;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data;
  std::string model;
  std::string outDir = "out";
  float fNumber = 2.0f;
  int blurVersion = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "aloe_bokeh: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    const char* v = argv[++i];
    if (a == "--data") {
      data = v;
    } else if (a == "--model") {
      model = v;
    } else if (a == "--out") {
      outDir = v;
    } else if (a == "--fnum") {
      char* end = nullptr;
      fNumber = std::strtof(v, &end);
      if (end == v || *end != '\0' || !(fNumber >= 1.0f && fNumber <= 16.0f)) {
        std::fprintf(stderr, "aloe_bokeh: bad f-number %s\n", v);
        return 2;
      }
    } else if (a == "--blur-version") {
      char* end = nullptr;
      const long version = std::strtol(v, &end, 10);
      if (end == v || *end != '\0' || version < -1000 || version > 1000) {
        std::fprintf(stderr, "aloe_bokeh: bad blur version %s\n", v);
        return 2;
      }
      blurVersion = static_cast<int>(version);
    } else {
      std::fprintf(stderr, "aloe_bokeh: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (data.empty() || model.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const cv::Mat left = cv::imread(data + "/aloeL.jpg", cv::IMREAD_COLOR);
  const cv::Mat right = cv::imread(data + "/aloeR.jpg", cv::IMREAD_COLOR);
  const cv::Mat gtFull = cv::imread(data + "/aloeGT.png", cv::IMREAD_GRAYSCALE);
  if (left.empty() || right.empty() || gtFull.empty() || left.size() != gtFull.size() ||
      left.cols < kFrame.width || left.rows < kFrame.height) {
    std::fprintf(stderr, "aloe_bokeh: cannot read the aloe pair under %s\n", data.c_str());
    return 2;
  }
  mkdir(outDir.c_str(), 0755);
  const cv::Mat main = CentreCrop(left);
  const cv::Mat aux = CentreCrop(right);
  const cv::Mat gt = CentreCrop(gtFull);

  // Depth of the rectified pair.
  zq::RTNNdepthEngine depthEngine;
  NNDepthInitParams init{model.c_str(), 2, 1};
  if (depthEngine.Init(&init) != 0) {
    std::fprintf(stderr, "aloe_bokeh: depth engine init failed on %s\n", model.c_str());
    return 1;
  }
  NNModelInfo info{};
  depthEngine.GetModelInfo(&info);
  const cv::Size modelSize(info.input_width, info.input_height);
  NNDepthInputImgs depthIn;
  cv::resize(main, depthIn.left_img, modelSize, 0, 0, cv::INTER_AREA);
  cv::Mat auxSmall;
  cv::resize(aux, auxSmall, modelSize, 0, 0, cv::INTER_AREA);
  cv::cvtColor(auxSmall, depthIn.right_img, cv::COLOR_BGR2GRAY);
  NNDepthRuntimeParams depthRt;
  NNDepthOutputImgs depthOut;
  const int depthCode = depthEngine.Run(&depthIn, &depthRt, &depthOut);
  if (depthCode != 0 || depthOut.depth_img.empty()) {
    std::fprintf(stderr, "aloe_bokeh: depth engine failed (%d)\n", depthCode);
    return 1;
  }
  cv::Mat depthLuma;
  cv::cvtColor(depthIn.left_img, depthLuma, cv::COLOR_BGR2GRAY);

  const cv::Mat nv21 = ToNv21(main);
  const cv::Mat sharpLuma = nv21.rowRange(0, kFrame.height);
  const cv::Mat plant = Region(gt, kPlantMin, 255);
  const cv::Mat cloth = Region(gt, kClothMin, kClothMax);
  const double sharpPlant = LaplacianVariance(sharpLuma, plant);
  const double sharpCloth = LaplacianVariance(sharpLuma, cloth);

  struct Focus {
    const char* name;
    cv::Point point;
    bool blurForeground;
  } focuses[] = {{"plant", kLeaf, false}, {"cloth", kCloth, true}};
  std::string report;
  char line[256];
  std::snprintf(line, sizeof(line),
                "aloe pair %dx%d, depth model %dx%d, f/%.1f, blur version %d; Laplacian variance "
                "sharp: plant %.1f, cloth %.1f\n",
                kFrame.width, kFrame.height, modelSize.width, modelSize.height, fNumber,
                blurVersion, sharpPlant, sharpCloth);
  report += line;
  const std::string suffix = blurVersion == 1 ? "" : "_v" + std::to_string(blurVersion);
  std::vector<cv::Mat> row = {main};
  for (const Focus& f : focuses) {
    const cv::Mat refocused = Refocus(nv21, depthOut.depth_img, depthLuma, f.point, fNumber,
                                      f.blurForeground, blurVersion);
    if (refocused.empty()) return 1;
    const cv::Mat luma = refocused.rowRange(0, kFrame.height);
    const double keptPlant = LaplacianVariance(luma, plant) / sharpPlant;
    const double keptCloth = LaplacianVariance(luma, cloth) / sharpCloth;
    std::snprintf(line, sizeof(line),
                  "focus on the %s: detail kept (refocused / sharp) plant %.3f, cloth %.3f\n",
                  f.name, keptPlant, keptCloth);
    report += line;
    cv::Mat bgr;
    cv::cvtColor(refocused, bgr, cv::COLOR_YUV2BGR_NV21);
    cv::circle(bgr, f.point, 12, cv::Scalar(0, 255, 255), 2);
    cv::Mat pair;
    cv::hconcat(main, bgr, pair);
    const std::string path = outDir + "/aloe_bokeh" + suffix + "_" + f.name + ".png";
    if (!cv::imwrite(path, pair)) {
      std::fprintf(stderr, "aloe_bokeh: cannot write %s\n", path.c_str());
      return 2;
    }
    row.push_back(bgr);
  }
  cv::Mat all;
  cv::hconcat(row, all);
  cv::Mat small;
  cv::resize(all, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  const std::string sideBySide = outDir + "/aloe_bokeh" + suffix + "_side_by_side.png";
  if (!cv::imwrite(sideBySide, small)) {
    std::fprintf(stderr, "aloe_bokeh: cannot write %s\n", sideBySide.c_str());
    return 2;
  }
  std::fputs(report.c_str(), stdout);
  FILE* text = std::fopen((outDir + "/aloe_bokeh" + suffix + ".txt").c_str(), "w");
  if (text != nullptr) {
    std::fputs(report.c_str(), text);
    std::fclose(text);
  }
  return 0;
}
