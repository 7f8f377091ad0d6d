// Rectification maps, the rectangle warp and the YUV warp and remap next to
// OpenCV:
//   zq::Mapper::RectifyMap    vs cv::initUndistortRectifyMap (CV_32FC2),
//   zq::Mapper::WarpRectBGR   vs cv::remap with the same map (bilinear),
// on the calibrated sample pair's main camera (tests/data), at 1920x1080 (the
// 640x480 calibration cropped to 16:9 and scaled by 3) and at 640x480;
//   zq::Mapper::WarpFullYUV   (camera model, and the homography alone) and
//   zq::Mapper::RemapFullYUV  (by the camera model's map)
// on a 1920x1080 NV21 frame vs cv::remap of its two planes with the same
// maps: the Y plane bilinear with the map, the interleaved VU plane (CV_8UC2)
// nearest, as ours, with the map halved (zq::Mapper::ResizeMap). OpenCV's maps
// are made before the timed loop. These run at 1, 4 and 8 threads, the same
// count on every pool of both sides.
// The other cases run single-threaded (OpenMP and OpenCV limited to one thread)
// and with each side's own default team (OMP_NUM_THREADS sets OpenMP's); the
// label names the counts.
#include <omp.h>

#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "mapper/mapper.h"

namespace {

struct Camera {
  cv::Size size;
  cv::Mat k, d, h;  // for zq::Mapper
  cv::Mat r, p;     // for OpenCV
};

// The main camera at `size`: 640x480 as calibrated, 1920x1080 as its centred
// 16:9 crop scaled by 3.
Camera LoadCamera(cv::Size size) {
  cv::FileStorage fs(std::string(ZQ_TEST_DATA_DIR) + "/stereo_calib_opencv_sample.yml",
                     cv::FileStorage::READ);
  Camera c;
  c.size = size;
  cv::Mat k, p;
  fs["K_main"] >> k;
  fs["D_main"] >> c.d;
  fs["R1"] >> c.r;
  fs["P1"] >> p;
  if (k.empty() || c.d.empty() || c.r.empty() || p.empty()) return c;
  const cv::Size calib(static_cast<int>(fs["image_width"]), static_cast<int>(fs["image_height"]));
  const double scale = static_cast<double>(size.width) / calib.width;
  const double cropY = (calib.height - size.height / scale) * 0.5;
  const cv::Mat s = (cv::Mat_<double>(3, 3) << scale, 0, 0, 0, scale, -cropY * scale, 0, 0, 1);
  c.k = s * k;
  c.p = s * p.colRange(0, 3);
  c.h = c.p * c.r * c.k.inv();
  return c;
}

// OpenMP and OpenCV thread counts for one benchmark, restored afterwards:
// one thread each, or each side's default (OpenMP's team, which
// OMP_NUM_THREADS sets, and OpenCV's pool).
class Threads {
 public:
  explicit Threads(bool single) : omp_(omp_get_max_threads()), cv_(cv::getNumThreads()) {
    if (single) {
      omp_set_num_threads(1);
      cv::setNumThreads(1);
    } else {
      cv::setNumThreads(-1);  // OpenCV's default
    }
  }
  ~Threads() {
    omp_set_num_threads(omp_);
    cv::setNumThreads(cv_);
  }
  std::string Label(bool ours) const {
    return ours ? "omp " + std::to_string(omp_get_max_threads()) + " threads"
                : "opencv " + std::to_string(cv::getNumThreads()) + " threads";
  }

 private:
  int omp_;
  int cv_;
};

void RectifyMapOurs(benchmark::State& state, cv::Size size, bool single) {
  const Threads threads(single);
  const Camera c = LoadCamera(size);
  if (c.k.empty()) {
    state.SkipWithError("calibration fixture missing");
    return;
  }
  state.SetLabel(threads.Label(true));
  for (auto _ : state) {
    cv::Mat map = zq::Mapper::RectifyMap(size, c.k, c.d, c.h, true);
    benchmark::DoNotOptimize(map.data);
  }
  zqbench::SetBytes(state, static_cast<size_t>(size.area()) * 8);
}

void RectifyMapOpenCV(benchmark::State& state, cv::Size size, bool single) {
  const Threads threads(single);
  const Camera c = LoadCamera(size);
  if (c.k.empty()) {
    state.SkipWithError("calibration fixture missing");
    return;
  }
  state.SetLabel(threads.Label(false));
  for (auto _ : state) {
    // A new map per call, as RectifyMap returns one.
    cv::Mat map, unused;
    cv::initUndistortRectifyMap(c.k, c.d, c.r, c.p, size, CV_32FC2, map, unused);
    benchmark::DoNotOptimize(map.data);
  }
  zqbench::SetBytes(state, static_cast<size_t>(size.area()) * 8);
}

void WarpOurs(benchmark::State& state, cv::Size size, int type, bool single) {
  const Threads threads(single);
  const Camera c = LoadCamera(size);
  if (c.k.empty()) {
    state.SkipWithError("calibration fixture missing");
    return;
  }
  state.SetLabel(threads.Label(true));
  const cv::Mat src = zqbench::MakeTestImage(size.height, size.width, type);
  cv::Mat dst;
  const cv::Rect rect(0, 0, size.width, size.height);
  for (auto _ : state) {
    zq::Mapper::WarpRectBGR(src, c.k, c.d, c.h, rect, dst, 1);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

void WarpOpenCV(benchmark::State& state, cv::Size size, int type, bool single) {
  const Threads threads(single);
  const Camera c = LoadCamera(size);
  if (c.k.empty()) {
    state.SkipWithError("calibration fixture missing");
    return;
  }
  state.SetLabel(threads.Label(false));
  const cv::Mat src = zqbench::MakeTestImage(size.height, size.width, type);
  cv::Mat map, unused, dst;
  cv::initUndistortRectifyMap(c.k, c.d, c.r, c.p, size, CV_32FC2, map, unused);
  for (auto _ : state) {
    cv::remap(src, dst, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

// ---- YUV 4:2:0 frames ------------------------------------------------------------------

// A 1920x1080 NV21 frame as one buffer (1620 rows) and the views of its planes.
struct Nv21 {
  cv::Mat frame;
  cv::Mat y() const { return frame.rowRange(0, frame.rows * 2 / 3); }
  cv::Mat vu() const {
    return cv::Mat(frame.rows / 3, frame.cols / 2, CV_8UC2, frame.data + frame.total() * 2 / 3);
  }
};

Nv21 MakeNv21(cv::Size size) {
  return Nv21{zqbench::MakeTestImage(size.height * 3 / 2, size.width, CV_8UC1)};
}

// The map of the warp (camera model, or the homography alone) and its half.
struct Maps {
  cv::Mat full, half;
};

Maps MakeMaps(const Camera& c, bool camera) {
  Maps m;
  m.full = camera ? zq::Mapper::RectifyMap(c.size, c.k, c.d, c.h, true)
                  : zq::Mapper::RectifyMap(c.size, c.h, true);
  m.half.create(c.size.height / 2, c.size.width / 2, CV_32FC2);
  zq::Mapper::ResizeMap(m.full, m.half, 0);
  return m;
}

// The YUV cases run at the same stated thread count on both sides, every
// pool set to it (OpenCV's, the OpenMP team and the kernels' own bound), in
// zqbench::ForEachInSideOrder.
enum class YuvCase { kWarpCamera, kWarpMatrix, kRemap };

void YuvOurs(benchmark::State& state, YuvCase which, int threads) {
  zqbench::SetThreads(threads, zqbench::Side::kOurs);
  const cv::Size size(1920, 1080);
  const Camera c = LoadCamera(size);
  if (c.k.empty()) {
    state.SkipWithError("calibration fixture missing");
    return;
  }
  state.SetLabel(zqbench::KernelThreadsText());
  const Maps maps = MakeMaps(c, true);
  const Nv21 src = MakeNv21(size);
  cv::Mat dst;
  const cv::Rect rect(0, 0, size.width, size.height);
  for (auto _ : state) {
    if (which == YuvCase::kWarpCamera) {
      zq::Mapper::WarpFullYUV(src.frame, 22, rect, c.k, c.d, c.h, dst);
    } else if (which == YuvCase::kWarpMatrix) {
      zq::Mapper::WarpFullYUV(src.frame, 22, rect, c.h, dst);
    } else {
      zq::Mapper::RemapFullYUV(src.frame, 22, maps.full, dst);
    }
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, src.frame.total());
}

// cv::remap of the two planes with the maps of the case (the remap's is the
// camera model's map), made before the timed loop.
void YuvOpenCV(benchmark::State& state, YuvCase which, int threads) {
  zqbench::SetThreads(threads, zqbench::Side::kPeer);
  const cv::Size size(1920, 1080);
  const Camera c = LoadCamera(size);
  if (c.k.empty()) {
    state.SkipWithError("calibration fixture missing");
    return;
  }
  state.SetLabel(zqbench::KernelThreadsText());
  const Maps maps = MakeMaps(c, which != YuvCase::kWarpMatrix);
  const Nv21 src = MakeNv21(size);
  Nv21 dst{cv::Mat(src.frame.size(), CV_8UC1)};
  for (auto _ : state) {
    cv::Mat y = dst.y(), vu = dst.vu();
    cv::remap(src.y(), y, maps.full, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::remap(src.vu(), vu, maps.half, cv::noArray(), cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(dst.frame.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, src.frame.total());
}

void RegisterYuv() {
  struct Named {
    YuvCase which;
    const char* name;
  };
  static const Named cases[] = {{YuvCase::kWarpCamera, "WarpFullYUV/NV21_camera_1920x1080"},
                                {YuvCase::kWarpMatrix, "WarpFullYUV/NV21_matrix_1920x1080"},
                                {YuvCase::kRemap, "RemapFullYUV/NV21_1920x1080"}};
  zqbench::ForEachInSideOrder(3, 2, [](int i, int threads, int side) {
    const Named& c = cases[i];
    const bool ours = side == 0;
    const std::string name = zqbench::WithThreads(c.name, threads) + (ours ? "/ours" : "/opencv");
    benchmark::RegisterBenchmark(name.c_str(), ours ? YuvOurs : YuvOpenCV, c.which, threads)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  });
}

bool RegisterAll() {
  RegisterYuv();
  const cv::Size sizes[] = {{1920, 1080}, {640, 480}};
  for (const bool single : {true, false}) {
    const std::string threads = single ? "_1thread" : "_threads";
    for (const cv::Size& s : sizes) {
      const std::string dims = std::to_string(s.width) + "x" + std::to_string(s.height);
      const std::string map = "RectifyMap/" + dims + threads;
      benchmark::RegisterBenchmark((map + "/ours").c_str(), RectifyMapOurs, s, single)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark((map + "/opencv").c_str(), RectifyMapOpenCV, s, single)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      for (const int type : {CV_8UC1, CV_8UC3}) {
        const std::string warp =
            std::string("WarpRectBGR/") + (type == CV_8UC1 ? "8UC1_" : "8UC3_") + dims + threads;
        benchmark::RegisterBenchmark((warp + "/ours").c_str(), WarpOurs, s, type, single)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((warp + "/opencv").c_str(), WarpOpenCV, s, type, single)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
    }
  }
  return true;
}

const bool kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
