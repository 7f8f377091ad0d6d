// The rectification manager and its remap tables next to OpenCV:
//   zq::RectifyJacobianManager::run, one per frame, on views drawn through
//     the synthetic module of the rectification tests (a textured plane):
//     640x480 views with tables of 640x480, and 1920x1080 views with tables
//     of 640x480 (ratios 1/3 and 4/9); "cached" runs one initialised manager
//     frame after frame (the camera set-up and the inverse map of the main
//     view stand), "uncached" initialises it before every run (set-up,
//     inverse map and tables every frame); "no_features" runs the steps of a
//     cached run but the feature step (input check, image step, optimiser
//     and output stage on the points of a first run), so the difference to
//     "cached" is the feature step's share;
//   zq::CameraInfo::CreateRectifyMaps (both cameras, one per thread of its
//     team of two) vs two cv::initUndistortRectifyMap calls (CV_32FC2) with
//     the same camera models, on the camera pair calibrated from the
//     opencv-doc chessboards (tests/data), at 640x480 and 1920x1080.
// Each case runs with OpenMP's team and OpenCV's pool at one thread and at
// each side's default (OMP_NUM_THREADS sets OpenMP's); the label names the
// counts. CreateRectifyMaps always asks for two threads: run the binary with
// OMP_THREAD_LIMIT=1 for its one-thread figures.
#include <omp.h>

#include <string>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "bench_common.h"
#include "rectification/camera_info.h"
#include "rectification/rectify_jacobian_manager.h"
#include "rectification/rectify_rig.h"

namespace zq {

// The steps of a run before the feature step (bench only).
class RectifyJacobianManagerTestPeer {
 public:
  static int CheckAndProcess(RectifyJacobianManager& m, const RectifyInputImages& in,
                             const RectifyRunParams& params, RectifyOutputParams* out) {
    const int code = m.checkInput(&in, &params, out);
    if (code != 0) return code;
    m.processImage(&in, out);
    return 0;
  }
};

}  // namespace zq

namespace {

class Threads {
 public:
  explicit Threads(bool single) : omp_(omp_get_max_threads()), cv_(cv::getNumThreads()) {
    if (single) {
      omp_set_num_threads(1);
      cv::setNumThreads(1);
    } else {
      cv::setNumThreads(-1);
    }
  }
  ~Threads() {
    omp_set_num_threads(omp_);
    cv::setNumThreads(cv_);
  }
  static std::string Label(bool ours) {
    const std::string limit = "limit " + std::to_string(omp_get_thread_limit());
    return ours ? "omp " + std::to_string(omp_get_max_threads()) + " threads, " + limit
                : "opencv " + std::to_string(cv::getNumThreads()) + " threads";
  }

 private:
  int omp_;
  int cv_;
};

zq::RectifyRunParams FullHdRunParams() {
  zq::RectifyRunParams p = zqtest::rect::RunParams(1920, 1080);
  zq::RatioParams& r = p.ratio_params_;
  r.RECT_CROP_FLAG = -1;
  r.CROP_IMG_WID_MAIN = 4000;
  r.CROP_IMG_HEI_MAIN = 2250;
  r.CROP_IMG_WID_AUX = 1600;
  r.CROP_IMG_HEI_AUX = 900;
  r.RECT_IMG_WID_RATIO = 1.0f / 3.0f;
  r.RECT_IMG_HEI_RATIO = 4.0f / 9.0f;
  return p;
}

zq::RectifyRunParams RunParamsFor(const cv::Size& size) {
  return size.width == 1920 ? FullHdRunParams() : zqtest::rect::RunParams(size.width, size.height);
}

enum class RunKind { kCached, kUncached, kNoFeatures };

void ManagerRun(benchmark::State& state, cv::Size size, RunKind kind, bool single) {
  const Threads threads(single);
  state.SetLabel(Threads::Label(true));
  const zq::RectifyConfig config = zqtest::rect::Config();
  const zq::RectifyRunParams params = RunParamsFor(size);
  const zq::RectifyInputImages views = zqtest::rect::RenderFor(config, params);
  zq::RectifyJacobianManager manager;
  manager.init(&config);
  zq::RectifyOutputParams warm;
  if (manager.run(&views, &params, &warm) != 0 ||
      warm.map_table_.map_main_.size() != cv::Size(640, 480)) {
    state.SkipWithError("run failed");
    return;
  }
  // The points of the first run, as the feature step leaves them (the
  // output stage turns its own copy back).
  zq::RectifyOutputParams first;
  zq::RectifyJacobianManager probe;
  probe.init(&config);
  zq::RectifyJacobianManagerTestPeer::CheckAndProcess(probe, views, params, &first);
  probe.detectFeatures(&first);
  const cv::Mat pointsMain = first.points_main_.clone();
  const cv::Mat pointsAux = first.points_aux_.clone();
  for (auto _ : state) {
    if (kind == RunKind::kUncached) manager.init(&config);
    zq::RectifyOutputParams out;
    if (kind == RunKind::kNoFeatures) {
      zq::RectifyJacobianManagerTestPeer::CheckAndProcess(manager, views, params, &out);
      out.points_main_ = pointsMain;
      out.points_aux_ = pointsAux;
      benchmark::DoNotOptimize(manager.rectifyV2(&views, &out));
    } else {
      benchmark::DoNotOptimize(manager.run(&views, &params, &out));
    }
    benchmark::DoNotOptimize(out.map_table_.map_aux_.data);
  }
  state.counters["points"] = pointsMain.rows;
}

// The chessboard pair's engine (calibrated camera matrices, distortion in
// force) and its calibrated homographies, scaled for `size`.
struct MapCase {
  zq::CameraInfo info;
  cv::Mat hMain, hAux;               // ours
  cv::Mat km, dm, ka, da;            // the engine's camera models
  cv::Mat rMain, rAux, pMain, pAux;  // the same maps for OpenCV
};

bool MakeMapCase(const cv::Size& size, MapCase* c) {
  cv::FileStorage fs(std::string(ZQ_TEST_DATA_DIR) + "/stereo_calib_opencv_sample.yml",
                     cv::FileStorage::READ);
  cv::Mat k1, d1, k2, d2, r, t;
  fs["K_main"] >> k1;
  fs["D_main"] >> d1;
  fs["K_aux"] >> k2;
  fs["D_aux"] >> d2;
  fs["R"] >> r;
  fs["T"] >> t;
  if (k1.empty() || t.empty()) return false;
  zq::RectifyConfig config;
  zq::ModuleParams& m = config.module_params_;
  m.CCD_MAIN = m.CCD_AUX = 0.001f;
  m.FOCUS_MAIN = static_cast<float>(k1.at<double>(0, 0) * 0.001);
  m.FOCUS_AUX = static_cast<float>(k2.at<double>(0, 0) * 0.001);
  m.IMG_WID_MAIN = m.IMG_WID_AUX = 640;
  m.IMG_HEI_MAIN = m.IMG_HEI_AUX = 480;
  m.BASELINE_X = static_cast<float>(t.at<double>(0));
  CCaliParams& cali = config.cali_params_;
  k1.convertTo(cali.k_main, CV_32F);
  d1.convertTo(cali.d_main, CV_32F);
  k2.convertTo(cali.k_aux, CV_32F);
  d2.convertTo(cali.d_aux, CV_32F);
  r.convertTo(cali.r_main_aux, CV_32F);
  t.convertTo(cali.t_main_aux, CV_32F);
  cali.quality[CCaliParams::kQualityProjErr] = 0.6f;
  zq::RectifyRunParams params = zqtest::rect::RunParams();
  zq::RatioParams& ratio = params.ratio_params_;
  ratio.CROP_IMG_WID_MAIN = ratio.CROP_IMG_WID_AUX = 640;
  ratio.CROP_IMG_HEI_MAIN = ratio.CROP_IMG_HEI_AUX = 480;
  params.rectify_params_.RECT_CALIB_DATA_MODE = 1;
  params.rectify_params_.RECT_UNDISTORTED_MODE = 0;
  c->info.SetConfig(config);
  if (c->info.SwitchResolution(params) != 0 || c->info.CheckCalibration() != 0) return false;
  c->info.SetupCameras();
  c->info.GetCameraModels(&c->km, &c->dm, &c->ka, &c->da);
  const zq::CameraPairParams pair = c->info.GetCameraPair();
  const double s = static_cast<double>(size.width) / 640.0;
  const cv::Mat scale = (cv::Mat_<float>(3, 3) << s, 0, 0, 0, s, 0, 0, 0, 1);
  c->hMain = scale * pair.init_turn_aux_;
  c->hAux = scale * pair.init_calib_;
  // OpenCV's map of (K, D, R, P) samples K distort((P R)^-1 q): with P = K and
  // R = K^-1 H K that is our K distort(K^-1 H^-1 q).
  auto opencv = [](const cv::Mat& k, const cv::Mat& h, cv::Mat* rr, cv::Mat* pp) {
    cv::Mat kd, hd;
    k.convertTo(kd, CV_64F);
    h.convertTo(hd, CV_64F);
    *pp = kd;
    *rr = kd.inv() * hd * kd;
  };
  opencv(c->km, c->hMain, &c->rMain, &c->pMain);
  opencv(c->ka, c->hAux, &c->rAux, &c->pAux);
  return true;
}

void CreateMapsOurs(benchmark::State& state, cv::Size size, bool single) {
  const Threads threads(single);
  state.SetLabel(Threads::Label(true));
  MapCase c;
  if (!MakeMapCase(size, &c)) {
    state.SkipWithError("calibration fixture missing");
    return;
  }
  const cv::Mat zeros = cv::Mat::zeros(1, 8, CV_32F);
  for (auto _ : state) {
    cv::Mat mapMain, mapAux;
    c.info.CreateRectifyMaps(size, c.hMain, c.hAux, &mapMain, &mapAux, zeros, zeros);
    benchmark::DoNotOptimize(mapAux.data);
  }
  zqbench::SetBytes(state, static_cast<size_t>(size.area()) * 16);
}

void CreateMapsOpenCV(benchmark::State& state, cv::Size size, bool single) {
  const Threads threads(single);
  state.SetLabel(Threads::Label(false));
  MapCase c;
  if (!MakeMapCase(size, &c)) {
    state.SkipWithError("calibration fixture missing");
    return;
  }
  for (auto _ : state) {
    cv::Mat mapMain, mapAux, unused;
    cv::initUndistortRectifyMap(c.km, c.dm, c.rMain, c.pMain, size, CV_32FC2, mapMain, unused);
    cv::initUndistortRectifyMap(c.ka, c.da, c.rAux, c.pAux, size, CV_32FC2, mapAux, unused);
    benchmark::DoNotOptimize(mapAux.data);
  }
  zqbench::SetBytes(state, static_cast<size_t>(size.area()) * 16);
}

void Register() {
  for (const bool single : {true, false}) {
    const std::string t = single ? "1thread" : "default";
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(1920, 1080)}) {
      const std::string name = "ManagerRun/" + std::to_string(size.width) + "x" +
                               std::to_string(size.height) + "_to_640x480_" + t;
      for (const auto& k : {std::make_pair("/cached", RunKind::kCached),
                            std::make_pair("/uncached", RunKind::kUncached),
                            std::make_pair("/no_features", RunKind::kNoFeatures)}) {
        benchmark::RegisterBenchmark((name + k.first).c_str(), ManagerRun, size, k.second, single)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(1920, 1080)}) {
      const std::string name = "CreateRectifyMaps/" + std::to_string(size.width) + "x" +
                               std::to_string(size.height) + "_" + t;
      benchmark::RegisterBenchmark((name + "/ours").c_str(), CreateMapsOurs, size, single)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark((name + "/opencv").c_str(), CreateMapsOpenCV, size, single)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

const bool registered = (Register(), true);

}  // namespace

ZQ_BENCH_MAIN();
