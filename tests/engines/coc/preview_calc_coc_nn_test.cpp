// zq::PreviewCalcCocNN: the depth-to-CoC tables, the map and its smoothing,
// the input codes, the focus window, the running blend and the resize, the
// state kept across reloads and dropped on a new depth size, the choice and
// the fallback of the carry-forward paths, and the debug dumps.
#include "engines/coc/preview_calc_coc_nn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/debug_dump.h"
#include "engines/coc/coc_codes.h"
#include "engines/coc/coc_test_support.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"

namespace {

const std::string kTag = coctest::LogTag("RTCOCNN");

zq::KRTBokehInitParams Defaults() {
  zq::KRTBokehInitParams p;
  p.max_blur_size = 255;
  p.edge_filter_size = 5;
  p.track_motion = 0;
  p.bg_cut_ratio = 0.88f;
  p.bg_pow_ratio = 0.5f;
  p.last_coc_ratio = 0.75f;
  p.max_weight = 1.0f;
  p.b_smooth_coc = true;
  p.b_blur_fg = false;
  p.downsample_ratio = 2;
  return p;
}

struct Frame {
  zq::KRTBokehInputImgs in;
  zq::KRTBokehRuntimeParams rt;
};

// A frame of `depth` with the focus at `focus` and an output of `out` (the
// depth map's size when empty); the main images are a texture of the depth
// map's size.
Frame MakeFrame(const cv::Mat& depth, cv::Point focus, cv::Size out = {}) {
  Frame f;
  f.in.depth_img = depth;
  f.in.depth_main_img = coctest::Texture(depth.cols, depth.rows);
  f.in.cur_main_img = f.in.depth_main_img;
  f.rt.frame_idx = 7;
  f.rt.depth_frame_idx = 5;
  f.rt.tpos = focus;
  if (out.empty()) out = depth.size();
  f.rt.valid_roi_y = cv::Rect(0, 0, out.width, out.height);
  f.rt.disp_update = true;
  return f;
}

// Runs one frame; the CoC map (empty after a refusal).
cv::Mat RunFrame(zq::PreviewCalcCocNN& calc, const Frame& f, int* code = nullptr) {
  zq::KRTBokehOutputImgs out;
  out.coc_img = cv::Mat::zeros(1, 1, CV_8UC1);
  const int result = calc.Run(f.in, f.rt, out);
  if (code != nullptr) *code = result;
  return result == 0 ? out.coc_img : cv::Mat();
}

// Two regions: the left half at `near`, the right half at `far`.
cv::Mat TwoPlanes(int width, int height, int near, int far) {
  cv::Mat d(height, width, CV_8UC1, cv::Scalar(far));
  d.colRange(0, width / 2).setTo(near);
  return d;
}

// --- Tables -------------------------------------------------------------------

// A depth map whose row 0 is the ramp 0..255 (16 or 15 values in every
// histogram bin) and whose other rows hold the blocks: (value, rows).
cv::Mat HistogramMap(const std::vector<std::pair<int, int>>& blocks) {
  int rows = 1;
  for (const auto& b : blocks) rows += b.second;
  cv::Mat d(rows, 256, CV_8UC1);
  for (int j = 0; j < 256; ++j) d.at<uint8_t>(0, j) = static_cast<uint8_t>(j);
  int row = 1;
  for (const auto& [value, n] : blocks) {
    d.rowRange(row, row + n).setTo(value);
    row += n;
  }
  return d;
}

TEST(PreviewCalcCocNN, CocTables) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> blocks;  // decide the peak bin p
    int focus;
    bool blurFg;
    int maxBlur;
    float cut, pow, maxWeight;
    std::map<int, int> entries;  // depth -> CoC
  } cases[] = {
      // p = 6, G = 100 - 6 + 6 - 14 = 86, F = 255.
      {"defaults",
       {{100, 4}},
       100,
       false,
       255,
       0.88f,
       0.5f,
       1.0f,
       {{0, 255}, {43, 180}, {85, 27}, {86, 0}, {150, 0}, {254, 0}, {255, 0}}},
      // F = max(96, 100) = 100: in front of the band the curve rises again,
      // the cap before the exponent and the result rounded up.
      {"blur fg",
       {{100, 4}},
       100,
       true,
       255,
       0.88f,
       0.5f,
       1.0f,
       {{0, 255}, {86, 0}, {100, 0}, {101, 26}, {150, 181}, {200, 255}, {255, 255}}},
      // p = 7, F = max(112, 40) = 112: the sharp band reaches up to 16 p;
      // G = 40 - 2 + 7 - 14 = 31.
      {"band up to 16 p",
       {{120, 4}},
       40,
       true,
       255,
       0.88f,
       0.5f,
       1.0f,
       {{0, 255}, {15, 183}, {30, 45}, {31, 0}, {112, 0}, {113, 25}}},
      // Focus 0 and p = 0: only depth 0 is sharp; every other depth gets
      // ceil(200 x 0.25 ^ 0.5).
      {"focus 0",
       {{3, 4}},
       0,
       true,
       200,
       0.88f,
       0.5f,
       0.25f,
       {{0, 0}, {1, 100}, {128, 100}, {255, 100}}},
      // Entries above 255 saturate (the low 8 bits of 300 would be 44).
      {"saturation",
       {{100, 4}},
       100,
       false,
       300,
       0.88f,
       0.5f,
       1.0f,
       {{0, 255}, {10, 255}, {43, 212}, {70, 129}, {86, 0}}},
      // A linear curve and another cut: p = 8, G = 128 - 8 + 8 - 8 = 120.
      {"linear",
       {{128, 4}},
       128,
       false,
       255,
       0.5f,
       1.0f,
       1.0f,
       {{0, 255}, {60, 127}, {119, 2}, {120, 0}}},
      // The cap: behind the band after the exponent, in front before it.
      {"cap",
       {{100, 4}},
       100,
       true,
       255,
       0.88f,
       0.5f,
       0.5f,
       {{0, 127}, {43, 127}, {80, 67}, {200, 181}, {255, 181}}},
      // Equal bins: the first is the peak (p = 2, G = 176; p = 12 would give
      // G = 186).
      {"first of equal bins",
       {{40, 2}, {200, 2}},
       200,
       true,
       255,
       0.88f,
       0.5f,
       1.0f,
       {{175, 19}, {180, 0}, {200, 0}}},
      // Values of 255 fall outside the histogram: the ramp alone makes bin 0
      // the peak (p = 0, G = 211; counted in bin 15 they would give G = 226).
      {"255 outside the histogram",
       {{255, 8}},
       240,
       true,
       255,
       0.88f,
       0.5f,
       1.0f,
       {{210, 17}, {211, 0}, {220, 0}, {240, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zq::KRTBokehInitParams p = Defaults();
    p.bg_cut_ratio = c.cut;
    p.bg_pow_ratio = c.pow;
    p.max_weight = c.maxWeight;
    zq::PreviewCalcCocNN calc;
    calc.Init(p);
    const std::array<uint8_t, 256> table =
        calc.CocTable(HistogramMap(c.blocks), c.focus, c.blurFg, c.maxBlur);
    for (const auto& [depth, coc] : c.entries) {
      EXPECT_EQ(static_cast<int>(table[static_cast<size_t>(depth)]), coc) << "depth " << depth;
    }
    // Without the foreground blur every depth at or above the far edge is
    // sharp.
    if (!c.blurFg) {
      for (const auto& [depth, coc] : c.entries) {
        if (coc == 0) {
          for (int j = depth; j < 256; ++j) EXPECT_EQ(table[static_cast<size_t>(j)], 0) << j;
        }
      }
    }
  }
}

TEST(PreviewCalcCocNN, MapIsTheTableSmoothedByTheBox) {
  const cv::Mat depth = HistogramMap({{100, 40}});
  struct Case {
    int edge;
    bool smoothed;
  } cases[] = {{0, false}, {-3, false}, {1, false}, {5, true}, {4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    zq::KRTBokehInitParams p = Defaults();
    p.edge_filter_size = c.edge;
    zq::PreviewCalcCocNN calc;
    calc.Init(p);
    cv::Mat coc;
    ASSERT_EQ(calc.CalculateCoc(depth, 100, false, 255, coc), 0);
    const std::array<uint8_t, 256> table = calc.CocTable(depth, 100, false, 255);
    cv::Mat looked;
    cv::LUT(depth, cv::Mat(1, 256, CV_8UC1, const_cast<uint8_t*>(table.data())), looked);
    ASSERT_EQ(coc.size(), depth.size());
    ASSERT_EQ(coc.type(), CV_8UC1);
    if (!c.smoothed) {
      EXPECT_EQ(cv::norm(coc, looked, cv::NORM_INF), 0.0);
    } else {
      cv::Mat expected;
      cv::blur(looked, expected, cv::Size(c.edge, c.edge), cv::Point(-1, -1),
               cv::BORDER_REFLECT_101);
      EXPECT_EQ(cv::norm(coc, expected, cv::NORM_INF), 0.0);
      EXPECT_GT(cv::norm(coc, looked, cv::NORM_INF), 0.0);
    }
  }
}

// --- Input codes and the focus window ------------------------------------------

TEST(PreviewCalcCocNN, InputCodes) {
  zqtest::LogLevelScope level(3);
  const cv::Mat depth(48, 64, CV_8UC1, cv::Scalar(90));
  struct Case {
    const char* name;
    std::function<void(Frame&, zq::KRTBokehOutputImgs&)> spoil;
    int code;
    const char* extraLog;
  } cases[] = {
      {"empty depth", [](Frame& f, zq::KRTBokehOutputImgs&) { f.in.depth_img.release(); }, 1103,
       nullptr},
      {"16-bit depth",
       [](Frame& f, zq::KRTBokehOutputImgs&) { f.in.depth_img.convertTo(f.in.depth_img, CV_16U); },
       1104, nullptr},
      {"colour depth",
       [](Frame& f, zq::KRTBokehOutputImgs&) {
         cv::cvtColor(f.in.depth_img, f.in.depth_img, cv::COLOR_GRAY2BGR);
       },
       1104, nullptr},
      {"empty CoC map", [](Frame&, zq::KRTBokehOutputImgs& out) { out.coc_img.release(); }, 1114,
       "src_disp(64,48)"},
      {"no output size", [](Frame& f, zq::KRTBokehOutputImgs&) { f.rt.valid_roi_y = {}; }, 1114,
       nullptr},
      {"focus left",
       [](Frame& f, zq::KRTBokehOutputImgs&) {
         f.rt.tpos = {-1, 10};
       },
       1113, "[RTERROR] focus_pos(-1,10) error!, disp(64,48)"},
      {"focus right",
       [](Frame& f, zq::KRTBokehOutputImgs&) {
         f.rt.tpos = {65, 10};
       },
       1113, "[RTERROR] focus_pos(65,10) error!, disp(64,48)"},
      {"focus above",
       [](Frame& f, zq::KRTBokehOutputImgs&) {
         f.rt.tpos = {10, -1};
       },
       1113, nullptr},
      {"focus below",
       [](Frame& f, zq::KRTBokehOutputImgs&) {
         f.rt.tpos = {10, 49};
       },
       1113, nullptr},
      {"far corner",
       [](Frame& f, zq::KRTBokehOutputImgs&) {
         f.rt.tpos = {64, 48};
       },
       0, nullptr},
      {"origin",
       [](Frame& f, zq::KRTBokehOutputImgs&) {
         f.rt.tpos = {0, 0};
       },
       0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = MakeFrame(depth, {10, 10});
    zq::KRTBokehOutputImgs out;
    out.coc_img = cv::Mat(3, 3, CV_8UC1, cv::Scalar(9));
    c.spoil(f, out);
    zqtest::ScopedLogCapture logs;
    zq::PreviewCalcCocNN calc;
    calc.Init(Defaults());
    EXPECT_EQ(calc.Run(f.in, f.rt, out), c.code);
    if (c.code != 0) {
      EXPECT_NE(
          logs.Find("[RTERROR] input, errorCode=" + std::to_string(c.code) + "!", 6, kTag.c_str()),
          nullptr);
      // Nothing else happened: the output is as it came.
      if (!out.coc_img.empty()) {
        EXPECT_EQ(out.coc_img.size(), cv::Size(3, 3));
        EXPECT_EQ(out.coc_img.at<uint8_t>(0, 0), 9);
      }
    } else {
      EXPECT_EQ(out.coc_img.size(), depth.size());
    }
    if (c.extraLog != nullptr) {
      EXPECT_NE(logs.Find(c.extraLog, -1, kTag.c_str()), nullptr);
    }
  }
}

TEST(PreviewCalcCocNN, FocusWindow) {
  struct Case {
    int x, y, width, height;
    cv::Rect window;
  } cases[] = {
      {30, 20, 64, 48, {25, 15, 10, 10}}, {0, 0, 64, 48, {0, 0, 10, 10}},
      {3, 47, 64, 48, {0, 42, 10, 6}},    {64, 48, 64, 48, {59, 43, 5, 5}},
      {60, 2, 64, 48, {55, 0, 9, 10}},    {2, 2, 4, 4, {0, 0, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(zq::PreviewCalcCocNN::GetFocusRect({c.x, c.y}, c.width, c.height), c.window);
  }
}

TEST(PreviewCalcCocNN, FocusValueIsTheMeanInsideTheWindow) {
  // Left half 200, right half 60: whichever the focus is on is sharp.
  const cv::Mat depth = TwoPlanes(64, 48, 200, 60);
  zq::KRTBokehInitParams p = Defaults();
  p.b_blur_fg = true;
  p.edge_filter_size = 1;
  zq::PreviewCalcCocNN near;
  near.Init(p);
  const cv::Mat onNear = RunFrame(near, MakeFrame(depth, {10, 24}));
  ASSERT_FALSE(onNear.empty());
  EXPECT_EQ(onNear.at<uint8_t>(24, 5), 0);
  EXPECT_GT(onNear.at<uint8_t>(24, 60), 100);
  zq::PreviewCalcCocNN far;
  far.Init(p);
  const cv::Mat onFar = RunFrame(far, MakeFrame(depth, {64, 48}));
  ASSERT_FALSE(onFar.empty());
  EXPECT_EQ(onFar.at<uint8_t>(24, 60), 0);
  EXPECT_GT(onFar.at<uint8_t>(24, 5), 100);
  // A window across the edge: (5 x 200 + 5 x 60) / 10 = 130, truncated.
  zq::PreviewCalcCocNN across;
  across.Init(p);
  const cv::Mat onEdge = RunFrame(across, MakeFrame(depth, {32, 24}));
  const std::array<uint8_t, 256> table = across.CocTable(depth, 130, true, 255);
  EXPECT_EQ(onEdge.at<uint8_t>(24, 5), table[200]);
  EXPECT_EQ(onEdge.at<uint8_t>(24, 60), table[60]);
}

// --- Blend, resize and the kept state -------------------------------------------

TEST(PreviewCalcCocNN, RunningBlendOverFrames) {
  zq::KRTBokehInitParams p = Defaults();
  p.edge_filter_size = 1;
  const cv::Mat first = TwoPlanes(64, 48, 200, 60);
  const cv::Mat second = TwoPlanes(64, 48, 200, 120);
  const auto alone = [&](const cv::Mat& depth) {
    zq::PreviewCalcCocNN fresh;
    fresh.Init(p);
    return RunFrame(fresh, MakeFrame(depth, {10, 24}));
  };
  const cv::Mat c1 = alone(first);
  const cv::Mat c2 = alone(second);
  ASSERT_NE(c1.at<uint8_t>(24, 60), c2.at<uint8_t>(24, 60));

  zq::PreviewCalcCocNN calc;
  calc.Init(p);
  // The first frame blends nothing.
  EXPECT_EQ(cv::norm(RunFrame(calc, MakeFrame(first, {10, 24})), c1, cv::NORM_INF), 0.0);
  // Then 0.25 of the new map and 0.75 of the previous blended one.
  double expected = 0.25 * c2.at<uint8_t>(24, 60) + 0.75 * c1.at<uint8_t>(24, 60);
  for (int frame = 2; frame <= 5; ++frame) {
    SCOPED_TRACE(frame);
    const cv::Mat blended = RunFrame(calc, MakeFrame(second, {10, 24}));
    EXPECT_NEAR(blended.at<uint8_t>(24, 60), expected, 1.0);
    EXPECT_EQ(blended.at<uint8_t>(24, 5), 0);
    expected = 0.25 * c2.at<uint8_t>(24, 60) + 0.75 * blended.at<uint8_t>(24, 60);
  }

  // Without b_smooth_coc no frame blends.
  p.b_smooth_coc = false;
  zq::PreviewCalcCocNN plain;
  plain.Init(p);
  RunFrame(plain, MakeFrame(first, {10, 24}));
  EXPECT_EQ(cv::norm(RunFrame(plain, MakeFrame(second, {10, 24})), c2, cv::NORM_INF), 0.0);
}

TEST(PreviewCalcCocNN, ReloadKeepsTheStateUnlessTheDepthSizeChanges) {
  zq::KRTBokehInitParams p = Defaults();
  p.edge_filter_size = 1;
  const cv::Mat first = TwoPlanes(64, 48, 200, 60);
  const cv::Mat second = TwoPlanes(64, 48, 200, 120);
  zq::PreviewCalcCocNN fresh;
  fresh.Init(p);
  const cv::Mat c2 = RunFrame(fresh, MakeFrame(second, {10, 24}));

  // A reload that turns b_smooth_coc off: the map of the frame before still
  // blends once, then no more.
  zq::PreviewCalcCocNN calc;
  calc.Init(p);
  RunFrame(calc, MakeFrame(first, {10, 24}));
  p.b_smooth_coc = false;
  calc.Init(p);
  EXPECT_GT(cv::norm(RunFrame(calc, MakeFrame(second, {10, 24})), c2, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(RunFrame(calc, MakeFrame(second, {10, 24})), c2, cv::NORM_INF), 0.0);

  // A depth map of another size after a reload: nothing of the old size is
  // blended or carried on, on every carry-forward path.
  for (int trackMotion : {0, 1, 2}) {
    SCOPED_TRACE(trackMotion);
    zq::KRTBokehInitParams q = Defaults();
    q.edge_filter_size = 1;
    q.track_motion = trackMotion;
    zq::PreviewCalcCocNN sized;
    sized.Init(q);
    Frame small = MakeFrame(first, {10, 24});
    small.rt.baseline = 10.0f;
    small.in.main_k = coctest::Camera().K();
    ASSERT_FALSE(RunFrame(sized, small).empty());
    sized.Init(q);
    const cv::Mat bigger = TwoPlanes(80, 60, 200, 120);
    Frame large = MakeFrame(bigger, {10, 30});
    large.rt.baseline = 10.0f;
    large.in.main_k = coctest::Camera().K();
    large.rt.disp_update = false;  // the carried state alone would be used
    zq::PreviewCalcCocNN other;
    other.Init(q);
    const cv::Mat alone = RunFrame(other, large);
    const cv::Mat after = RunFrame(sized, large);
    ASSERT_EQ(after.size(), bigger.size());
    EXPECT_EQ(cv::norm(after, alone, cv::NORM_INF), 0.0);
  }
}

TEST(PreviewCalcCocNN, MapIsScaledToTheOutputRectangle) {
  zq::KRTBokehInitParams p = Defaults();
  const cv::Mat depth = TwoPlanes(64, 48, 200, 60);
  zq::PreviewCalcCocNN atDepthSize;
  atDepthSize.Init(p);
  const cv::Mat small = RunFrame(atDepthSize, MakeFrame(depth, {10, 24}));
  ASSERT_EQ(small.size(), depth.size());
  for (const cv::Size out : {cv::Size(128, 96), cv::Size(100, 30), cv::Size(32, 24)}) {
    SCOPED_TRACE(out);
    zq::PreviewCalcCocNN calc;
    calc.Init(p);
    const cv::Mat first = RunFrame(calc, MakeFrame(depth, {10, 24}, out));
    cv::Mat expected;
    cv::resize(small, expected, out, 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(first.size(), out);
    EXPECT_EQ(cv::norm(first, expected, cv::NORM_INF), 0.0);
    // The blend works at the depth map's size, before the resize.
    const cv::Mat second = RunFrame(calc, MakeFrame(depth, {10, 24}, out));
    EXPECT_EQ(cv::norm(second, expected, cv::NORM_INF), 0.0);
  }
}

// --- Carry-forward ---------------------------------------------------------------

TEST(PreviewCalcCocNN, CarryForwardPathOfTheSettings) {
  zqtest::LogLevelScope level(3);
  coctest::PlaneScene s = coctest::MakePlaneScene();
  s.Move({0.0f, 0.0f, 0.01f, 0.25f, 0.0f, 0.0f});
  struct Case {
    int trackMotion;
    float baseline;
    bool withK;
    const char* path;  // "none", "3d", "homography"
  } cases[] = {
      {0, 10.0f, true, "none"},       {-1, 10.0f, true, "none"},
      {1, 10.0f, true, "3d"},         {1, -10.0f, true, "3d"},
      {1, 1.0f, true, "homography"},  {1, 10.0f, false, "homography"},
      {2, 10.0f, true, "homography"}, {1, -1.0f, true, "homography"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "track " << c.trackMotion << " baseline " << c.baseline << " K " << c.withK);
    zq::KRTBokehInitParams p = Defaults();
    p.track_motion = c.trackMotion;
    zq::PreviewCalcCocNN calc(7u);
    calc.Init(p);
    Frame f = MakeFrame(s.disparity, {160, 120});
    f.in.depth_main_img = s.reference;
    f.in.cur_main_img = s.current;
    f.rt.baseline = c.baseline;
    if (c.withK) f.in.main_k = s.camera.K();
    zqtest::ScopedLogCapture logs;
    ASSERT_FALSE(RunFrame(calc, f).empty());
    const std::string path = c.path;
    EXPECT_EQ(logs.Find("run() - dtransfer_time", 3, kTag.c_str()) != nullptr, path == "3d");
    EXPECT_EQ(logs.Find("update depth! frame_count:5", 3, kTag.c_str()) != nullptr, path == "3d");
    EXPECT_EQ(logs.Find("[enter TrackMotion]", 3, kTag.c_str()) != nullptr, path == "homography");
    EXPECT_NE(logs.Find(path == "none" ? "RunDT bck=1309" : "RunDT bck=0 ", 3, kTag.c_str()),
              nullptr);
  }
}

TEST(PreviewCalcCocNN, CarriedDepthFollowsTheCameraMotion) {
  coctest::PlaneScene s = coctest::MakePlaneScene();
  s.Move({0.0f, 0.0f, 0.01f, 0.25f, -0.1f, 0.0f});
  cv::Mat moved;
  cv::warpPerspective(s.disparity, moved, s.homography, s.disparity.size(), cv::INTER_NEAREST,
                      cv::BORDER_REPLICATE);
  zq::KRTBokehInitParams p = Defaults();
  p.edge_filter_size = 1;
  p.b_smooth_coc = false;
  for (int trackMotion : {1, 2}) {
    SCOPED_TRACE(trackMotion);
    p.track_motion = trackMotion;
    zq::PreviewCalcCocNN calc(3u);
    calc.Init(p);
    Frame f = MakeFrame(s.disparity, {160, 120});
    f.in.depth_main_img = s.reference;
    f.in.cur_main_img = s.current;
    f.rt.baseline = 10.0f;
    f.in.main_k = s.camera.K();
    const cv::Mat coc = RunFrame(calc, f);
    // The map of the moved depth, up to one level of depth along the
    // quantisation edges.
    const std::array<uint8_t, 256> table = calc.CocTable(moved, 80, false, 255);
    int far = 0;
    for (int y = 0; y < coc.rows; ++y) {
      for (int x = 0; x < coc.cols; ++x) {
        const int d = moved.at<uint8_t>(y, x);
        const int c = coc.at<uint8_t>(y, x);
        const int lo = std::min(table[std::min(d + 1, 255)], table[d]);
        const int hi = std::max(table[std::max(d - 1, 0)], table[d]);
        if (c < lo - 1 || c > hi + 1) ++far;
      }
    }
    EXPECT_LE(far, coc.rows * coc.cols / 100);
  }
}

TEST(PreviewCalcCocNN, FailedCarryForwardKeepsThePreviousDepth) {
  zqtest::LogLevelScope level(3);
  coctest::PlaneScene s = coctest::MakePlaneScene();
  s.Move({0.0f, 0.0f, 0.0f, 0.3f, 0.0f, 0.0f});
  struct Case {
    const char* name;
    int trackMotion;
    std::function<void(Frame&)> spoil;
    const char* log;
  } cases[] = {
      {"camera matrix of doubles", 1, [](Frame& f) { f.in.main_k.convertTo(f.in.main_k, CV_64F); },
       "EstimateDepth error:1303, use last depth."},
      {"2 x 3 camera matrix", 1, [](Frame& f) { f.in.main_k = f.in.main_k.rowRange(0, 2); },
       "EstimateDepth error:1303, use last depth."},
      {"no reference texture", 1,
       [](Frame& f) { f.in.depth_main_img = cv::Mat(f.in.depth_img.size(), CV_8UC1, 90); },
       "EstimateDepth error:1305, use last depth."},
      {"few features", 2,
       [](Frame& f) { f.in.depth_main_img = cv::Mat(f.in.depth_img.size(), CV_8UC1, 90); },
       "featur too few: 0"},
      {"no current image", 2, [](Frame& f) { f.in.cur_main_img.release(); },
       "feature trace fail! pre(100), cur(0)"},
      {"current image of another size", 2,
       [](Frame& f) { f.in.cur_main_img = f.in.cur_main_img(cv::Rect(0, 0, 100, 100)); },
       "feature trace fail! pre(100), cur(0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zq::KRTBokehInitParams p = Defaults();
    p.track_motion = c.trackMotion;
    p.b_smooth_coc = false;
    Frame f = MakeFrame(s.disparity, {160, 120});
    f.in.depth_main_img = s.reference;
    f.in.cur_main_img = s.current;
    f.rt.baseline = 10.0f;
    f.in.main_k = s.camera.K();
    Frame spoilt = f;
    c.spoil(spoilt);

    // First frame: nothing carried yet, so the input depth map is used.
    zq::KRTBokehInitParams still = p;
    still.track_motion = 0;
    zq::PreviewCalcCocNN reference;
    reference.Init(still);
    const cv::Mat ofInput = RunFrame(reference, f);
    {
      zq::PreviewCalcCocNN calc(5u);
      calc.Init(p);
      zqtest::ScopedLogCapture logs;
      int code = -1;
      const cv::Mat coc = RunFrame(calc, spoilt, &code);
      EXPECT_EQ(code, 0);  // never fails the run
      EXPECT_NE(logs.Find(c.log, 3, kTag.c_str()), nullptr);
      EXPECT_EQ(logs.Find("RunDT bck=0 ", 3, kTag.c_str()), nullptr);
      EXPECT_EQ(cv::norm(coc, ofInput, cv::NORM_INF), 0.0);
    }
    // After a good frame: the depth it carried stays, the new depth map is
    // not taken.
    zq::PreviewCalcCocNN calc(5u);
    calc.Init(p);
    const cv::Mat good = RunFrame(calc, f);
    ASSERT_GT(cv::norm(good, ofInput, cv::NORM_INF), 0.0);
    spoilt.in.depth_img = TwoPlanes(320, 240, 30, 200);
    spoilt.rt.disp_update = true;
    const cv::Mat kept = RunFrame(calc, spoilt);
    EXPECT_EQ(cv::norm(kept, good, cv::NORM_INF), 0.0);
  }
}

// --- Dumps -------------------------------------------------------------------------

TEST(PreviewCalcCocNN, DumpsUnderFeature520) {
  zq::DisableDebugCache();
  zqtest::TempDir dir;
  {
    zqtest::ScopedProperty persist("persist.zq.dump", std::nullopt);
    zqtest::ScopedProperty debug("debug.zq.dump", "520");
    zqtest::ScopedProperty security("debug.zq.dump.security", "off");
    zqtest::ScopedProperty path("debug.zq.dump.path", dir.path());
    coctest::PlaneScene s = coctest::MakePlaneScene();
    s.Move({0.0f, 0.0f, 0.0f, 0.2f, 0.0f, 0.0f});
    zq::KRTBokehInitParams p = Defaults();
    p.track_motion = 2;
    zq::PreviewCalcCocNN calc;
    calc.Init(p);
    Frame f = MakeFrame(s.disparity, {160, 120});
    f.in.depth_main_img = s.reference;
    f.in.cur_main_img = s.current;
    ASSERT_FALSE(RunFrame(calc, f).empty());
  }
  zq::DisableDebugCache();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/zqDump")) {
    names.push_back(e.path().filename().string());
  }
  for (const char* name : {"7_coc_input_depth_", "7_coc_input_depth_main_5", "7_coc_input_cur_main",
                           "7_coc_depth_transfer_5", "7_coc_fg_mask", "7_coc_dst_coc"}) {
    bool found = false;
    for (const std::string& n : names) found |= n.find(name) != std::string::npos;
    EXPECT_TRUE(found) << name << " in " << testing::PrintToString(names);
  }
}

}  // namespace
