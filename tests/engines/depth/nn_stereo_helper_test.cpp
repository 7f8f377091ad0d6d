// zq::NNStereoHelper, the binding of the segmentation library, driven against
// the library with its test hooks: the codes and messages of Init and Run,
// the OpenCL hints, the model set loading, the records handed to the library
// on each path, and the conversion of the maps it reports.
#include "engines/depth/nn_stereo_helper.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"
#include "support/segment_standin.h"
#include "support/stereo_scenes.h"
#include "support/temp_dir.h"

namespace {

// Drives the binding through construction, Init and Run while hooks decide what the library
// answers, and reads the library's call record to see what was handed over. Hooks must be applied
// before the call they are to affect, construction included, because the function table and the
// handle are fetched there. Init loads the model set and reads its description; Run then prepares
// the images, calls the library and copies the reported maps into the caller's record. The
// library's counters and last-call record add up across calls and helpers, so tests that expect
// exact numbers reset them between cases.
constexpr int kError = 6;

// Builds the log tag to filter on. An empty module name drops its part together with the slash:
// "zqlog/dc_nnstereo_helper", or with a module named "cam", "zqlog/cam/dc_nnstereo_helper".
std::string Tag() {
  std::string tag = "zqlog";
  const std::string module = zq::logging::GetLogModuleName();
  if (!module.empty()) tag += "/" + module;
  return tag + "/dc_nnstereo_helper";
}

// The record keeps only the pointer to the directory text, so that text must outlive the Init
// call. The default levels of -1 mean no OpenCL hints.
NNDepthInitParams Params(const char* dir, int perf = -1, int priority = -1) {
  NNDepthInitParams p;
  p.model_dir = dir;
  p.qcom_perf_level = perf;
  p.qcom_priority_level = priority;
  return p;
}

// Init takes the mode by address, so an int32_t object is needed and the enumerator alone would
// not do.
const int32_t kPreview = NN_MODEL_PREVIEW;

// A model set of 160 x 120 (BGR left, grey right) and the hooks scope.
class NNStereoHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zqtest::WriteSegmentModel(dir_.path(), zqtest::SegmentSpec(160, 120)));
  }

  // A binding made after the hooks in force, initialised on the model set.
  std::unique_ptr<zq::NNStereoHelper> Ready() {
    // Held on the heap, so the helper can be handed to the test without being copied or moved. Its
    // checks use EXPECT because ASSERT cannot return from a function with a result.
    auto helper = std::make_unique<zq::NNStereoHelper>();
    const NNDepthInitParams p = Params(dir_.path().c_str());
    EXPECT_EQ(helper->Init(p, &kPreview, nullptr), 0);
    return helper;
  }

  // Maps the library reports instead of computing them: a ramp along x for
  // the mask and along y for the hole, at the model size.
  void ForceMaps(float score = 0.7f) {
    // Members, because the hooks keep pointers into these buffers during every later Run. One ramp
    // runs along x from 0 to 159 and the other along y from 0 to 1, so swapped, turned or mirrored
    // maps cannot look right by chance.
    mask_ = cv::Mat(120, 160, CV_32FC1);
    hole_ = cv::Mat(120, 160, CV_32FC1);
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 160; ++x) {
        mask_.at<float>(y, x) = static_cast<float>(x);
        hole_.at<float>(y, x) = static_cast<float>(y) / 119.0f;
      }
    }
    hooks_.hooks.mask_map = mask_.ptr<float>();
    hooks_.hooks.hole_map = hole_.ptr<float>();
    hooks_.hooks.override_scores = 1;
    hooks_.hooks.score = score;
    hooks_.hooks.saliency_score = 0.25f;
    hooks_.Apply();
  }

  static NNStereoInput Pair(int w, int h) {
    NNStereoInput in;
    in.left = cv::Mat(h, w, CV_8UC3, cv::Scalar(40, 90, 140));
    in.right = cv::Mat(h, w, CV_8UC1, cv::Scalar(90));
    return in;
  }

  // An output record whose every field a failed run must leave alone.
  static NNStereoOutput Sentinel() {
    // Each field has its own value, and the maps are 2 x 3, a size the 160 x 120 model does not
    // report.
    NNStereoOutput out;
    out.mask = cv::Mat(2, 3, CV_32FC1, cv::Scalar(5));
    out.hole = cv::Mat(2, 3, CV_32FC1, cv::Scalar(6));
    out.hair = cv::Mat(2, 3, CV_32FC1, cv::Scalar(7));
    out.hand = cv::Mat(2, 3, CV_32FC1, cv::Scalar(8));
    out.score = 5.0f;
    out.saliency_score = 6.0f;
    return out;
  }

  static void ExpectSentinel(const NNStereoOutput& out, const NNStereoOutput& sentinel) {
    // The two records share their Mat buffers, so an equal data pointer means that the slot was
    // never assigned. The sentinel's own reference keeps an old buffer from being freed and its
    // address used again.
    EXPECT_EQ(out.mask.data, sentinel.mask.data);
    EXPECT_EQ(out.hole.data, sentinel.hole.data);
    EXPECT_EQ(out.hair.data, sentinel.hair.data);
    EXPECT_EQ(out.hand.data, sentinel.hand.data);
    EXPECT_TRUE(out.mask_ref.empty());
    EXPECT_EQ(out.score, 5.0f);
    EXPECT_EQ(out.saliency_score, 6.0f);
  }

  zqtest::TempDir dir_;
  zqtest::ScopedSegmentHooks hooks_;
  cv::Mat mask_;
  cv::Mat hole_;
};

TEST_F(NNStereoHelperTest, InitCodesAndMessages) {
  zqtest::TempDir empty;
  struct Case {
    const char* name;
    std::function<void(ZyrSegmentStandinHooks&)> hooks;
    const char* dir;  // null: the model set; "" a null directory; "empty" a directory without files
    int perf;
    int32_t want;
    const char* message;  // error message, or null for none
  };
  // The return code names the kind of failure, while the library's own result appears only in the
  // message, such as ret=9 inside a 2002. A failed size or channel query and an unusable size or
  // count all give 2009.
  const Case cases[] = {
      {"success", nullptr, nullptr, -1, 0, nullptr},
      {"null directory", nullptr, "", -1, 2002, "ERROR: model path error!"},
      {"no model set", nullptr, "empty", -1, 2002, "ERROR: SetModelPath error ret=3!"},
      {"model set refused", [](ZyrSegmentStandinHooks& h) { h.set_model_path_result = 9; }, nullptr,
       -1, 2002, "ERROR: SetModelPath error ret=9!"},
      {"no table", [](ZyrSegmentStandinHooks& h) { h.fail_get_apis = 1; }, nullptr, -1, 2004,
       "ERROR: ZYR Handle error!"},
      {"no handle", [](ZyrSegmentStandinHooks& h) { h.fail_create_handle = 1; }, nullptr, -1, 2004,
       "ERROR: ZYR Handle error!"},
      {"hints refused", [](ZyrSegmentStandinHooks& h) { h.performance_result = 6; }, nullptr, 1,
       2008, "ERROR: SetOpenclPerformanceOnQcom error ret=6!"},
      {"size query fails", [](ZyrSegmentStandinHooks& h) { h.model_size_result = 4; }, nullptr, -1,
       2009, nullptr},
      {"zero width",
       [](ZyrSegmentStandinHooks& h) {
         h.override_model_size = 1;
         h.model_width = 0;
         h.model_height = 120;
       },
       nullptr, -1, 2009, nullptr},
      {"negative width",
       [](ZyrSegmentStandinHooks& h) {
         h.override_model_size = 1;
         h.model_width = -160;
         h.model_height = 120;
       },
       nullptr, -1, 2009, nullptr},
      {"zero height",
       [](ZyrSegmentStandinHooks& h) {
         h.override_model_size = 1;
         h.model_width = 160;
         h.model_height = 0;
       },
       nullptr, -1, 2009, nullptr},
      {"channel query fails", [](ZyrSegmentStandinHooks& h) { h.model_channels_result = 5; },
       nullptr, -1, 2009, nullptr},
      {"two left channels",
       [](ZyrSegmentStandinHooks& h) {
         h.override_model_channels = 1;
         h.left_channels = 2;
         h.right_channels = 1;
       },
       nullptr, -1, 2009, nullptr},
      {"two right channels",
       [](ZyrSegmentStandinHooks& h) {
         h.override_model_channels = 1;
         h.left_channels = 3;
         h.right_channels = 2;
       },
       nullptr, -1, 2009, nullptr},
  };
  zqtest::LogLevelScope level(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hooks_.Clear();
    // An empty std::function tests false; the success and directory cases leave every hook at its
    // default.
    if (c.hooks) c.hooks(hooks_.hooks);
    hooks_.Apply();
    zqtest::ScopedLogCapture logs;
    zq::NNStereoHelper helper;
    // A named string, so the pointer stored in the parameters stays valid through Init.
    const std::string dir = c.dir == nullptr                ? dir_.path()
                            : std::string(c.dir) == "empty" ? empty.path()
                                                            : "";
    // The priority is always 1, which is in range, so the performance level alone decides whether
    // hints are sent. Only the refused-hints case passes a usable level and reaches that library
    // call.
    const NNDepthInitParams p =
        Params(c.dir != nullptr && c.dir[0] == '\0' ? nullptr : dir.c_str(), c.perf, 1);
    // The 7s show whether Init wrote to the record: it fills it on success and leaves it alone on
    // failure.
    NNModelInfo info{7, 7, 7, 7};
    EXPECT_EQ(helper.Init(p, &kPreview, &info), c.want);
    if (c.want == 0) {
      EXPECT_EQ(info.input_width, 160);
      EXPECT_EQ(info.input_height, 120);
      EXPECT_EQ(info.left_channels, 3);
      EXPECT_EQ(info.right_channels, 1);
      EXPECT_EQ(logs.Count("", kError, Tag().c_str()), 0u);
    } else {
      EXPECT_EQ(info.input_width, 7);
      EXPECT_EQ(info.right_channels, 7);
      const size_t errors = logs.Count("", kError, Tag().c_str());
      if (c.message != nullptr) {
        EXPECT_NE(logs.Find(c.message, kError, Tag().c_str()), nullptr);
      }
      // Construction logs its own failures; 2009 has no message.
      if (c.want == 2009) {
        EXPECT_EQ(errors, 0u);
      }
    }
    // The null directory is refused before the library hears of it.
    if (c.dir != nullptr && c.dir[0] == '\0') {
      const ZyrSegmentStandinRecord r = hooks_.Record();
      EXPECT_EQ(r.set_model_path_calls + r.performance_calls + r.model_size_calls, 0);
    }
    hooks_.Clear();
    // Clears the call counters for the next case. Otherwise the calls of the success case would
    // still count in the null directory case, which expects a sum of 0.
    zyr_segment_standin_reset();
  }
}

// Without a function table there is nothing to create a handle through, so create_calls stays 0
// although both errors are logged. The object is still usable in a limited way: Init and Run
// answer 2004.
TEST_F(NNStereoHelperTest, MissingTableIsLoggedAtConstructionAndRunIsSilent) {
  hooks_.hooks.fail_get_apis = 1;
  hooks_.Apply();
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  zq::NNStereoHelper helper;
  EXPECT_NE(logs.Find("ERROR: zyr_segment_get_apis error!", kError, Tag().c_str()), nullptr);
  EXPECT_NE(logs.Find("ERROR: CreateHandle error!", kError, Tag().c_str()), nullptr);
  EXPECT_EQ(hooks_.Record().create_calls, 0);
  logs.Clear();
  EXPECT_EQ(helper.Init(Params(dir_.path().c_str()), &kPreview, nullptr), 2004);
  // Init logs the requested levels even when it then fails for want of a handle.
  EXPECT_NE(logs.Find("Init: perf_value(-1), pror_value(-1).", 3, Tag().c_str()), nullptr);
  logs.Clear();
  const NNStereoOutput sentinel = Sentinel();
  NNStereoOutput out = sentinel;
  EXPECT_EQ(helper.Run(Pair(160, 120), NNStereoParams{}, out), 2004);
  // No tag is given, so an error from any other module would be counted as well.
  EXPECT_EQ(logs.Count("", kError), 0u);
  ExpectSentinel(out, sentinel);
}

TEST_F(NNStereoHelperTest, OpenclHintsAreAppliedOnlyWhenBothAreInRange) {
  struct Case {
    int perf, priority;
    bool applied;
  };
  // Both levels must lie in 0..2, with 0 and 2 included. A level out of range drops both hints but
  // is no error: Init still answers 0. The pair 1, 0 would expose swapped arguments.
  const Case cases[] = {{0, 0, true},   {2, 2, true},  {1, 0, true},  {3, 0, false},
                        {-1, 0, false}, {0, 3, false}, {1, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.perf << "," << c.priority);
    // The counters add up over helpers, so without a reset the second applied case would report 2
    // calls and not 1.
    zyr_segment_standin_reset();
    zq::NNStereoHelper helper;
    EXPECT_EQ(helper.Init(Params(dir_.path().c_str(), c.perf, c.priority), &kPreview, nullptr), 0);
    const ZyrSegmentStandinRecord r = hooks_.Record();
    EXPECT_EQ(r.performance_calls, c.applied ? 1 : 0);
    if (c.applied) {
      EXPECT_EQ(r.perf_level, c.perf);
      EXPECT_EQ(r.priority_level, c.priority);
    }
  }
}

TEST_F(NNStereoHelperTest, ModelSetIsLoadedOncePerDirectoryText) {
  zq::NNStereoHelper helper;
  EXPECT_EQ(helper.Init(Params(dir_.path().c_str()), &kPreview, nullptr), 0);
  EXPECT_EQ(helper.Init(Params(dir_.path().c_str()), &kPreview, nullptr), 0);
  ZyrSegmentStandinRecord r = hooks_.Record();
  EXPECT_EQ(r.set_model_path_calls, 1);
  // Only the loading is skipped for a known directory; its size and channels are asked for again
  // on every Init.
  EXPECT_EQ(r.model_size_calls, 2);
  EXPECT_EQ(r.model_channels_calls, 2);
  EXPECT_EQ(std::string(r.model_path), dir_.path() + "/preview_model");
  EXPECT_EQ(std::string(r.cache_path), dir_.path() + "/preview_cache");
  EXPECT_EQ(std::string(r.policy_path), dir_.path() + "/preview_policy");
  // With a trailing slash the text differs: loaded again, with two slashes.
  const std::string slash = dir_.path() + "/";
  EXPECT_EQ(helper.Init(Params(slash.c_str()), &kPreview, nullptr), 0);
  r = hooks_.Record();
  EXPECT_EQ(r.set_model_path_calls, 2);
  EXPECT_EQ(std::string(r.model_path), dir_.path() + "//preview_model");
  // A failed load keeps the directory: the next Init with it loads again.
  zqtest::TempDir empty;
  EXPECT_EQ(helper.Init(Params(empty.path().c_str()), &kPreview, nullptr), 2002);
  EXPECT_EQ(helper.Init(Params(empty.path().c_str()), &kPreview, nullptr), 2002);
  // One load for the first two calls, one for the slash spelling and one for each of the failed
  // attempts: 1 + 1 + 2 = 4.
  EXPECT_EQ(hooks_.Record().set_model_path_calls, 4);
}

TEST_F(NNStereoHelperTest, EachModeHasItsFileNames) {
  struct Case {
    int32_t mode;
    const char* model;
    const char* cache;
    const char* policy;
  };
  // Modes 0 to 4 share one pattern of prefix plus _model, _cache and _policy. Mode 5 breaks it
  // with names of its own, so the names cannot be built from a prefix alone.
  const Case cases[] = {
      {0, "capture_model", "capture_cache", "capture_policy"},
      {1, "preview_model", "preview_cache", "preview_policy"},
      {2, "fusion_model", "fusion_cache", "fusion_policy"},
      {3, "ldc_pre_model", "ldc_pre_cache", "ldc_pre_policy"},
      {4, "ldc_cap_model", "ldc_cap_cache", "ldc_cap_policy"},
      {5, "segment_model", "cache_data", "model_mdl_cache"},
  };
  zqtest::TempDir empty;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    zq::NNStereoHelper helper;
    // No files there: the paths reach the library, which refuses them.
    EXPECT_EQ(helper.Init(Params(empty.path().c_str()), &c.mode, nullptr), 2002);
    // No reset is needed in this loop: the paths of the latest load replace the earlier ones, and
    // no counter is checked.
    const ZyrSegmentStandinRecord r = hooks_.Record();
    EXPECT_EQ(std::string(r.model_path), empty.path() + "/" + c.model);
    EXPECT_EQ(std::string(r.cache_path), empty.path() + "/" + c.cache);
    EXPECT_EQ(std::string(r.policy_path), empty.path() + "/" + c.policy);
  }
  // The loads above would otherwise still be counted in the check for 0 below.
  zyr_segment_standin_reset();
  zq::NNStereoHelper helper;
  // One past the last known mode. It fails with 2002 like a missing model set, but before the
  // library is called.
  const int32_t unknown = 6;
  EXPECT_EQ(helper.Init(Params(dir_.path().c_str()), &unknown, nullptr), 2002);
  EXPECT_EQ(hooks_.Record().set_model_path_calls, 0);
}

TEST_F(NNStereoHelperTest, RunWithoutASuccessfulInitAnswers2004) {
  const NNStereoOutput sentinel = Sentinel();
  NNStereoOutput out = sentinel;
  zq::NNStereoHelper fresh;
  EXPECT_EQ(fresh.Run(Pair(160, 120), NNStereoParams{}, out), 2004);
  // An Init that read an unusable model description.
  auto helper = Ready();
  hooks_.hooks.override_model_channels = 1;
  hooks_.hooks.left_channels = 2;
  hooks_.hooks.right_channels = 1;
  hooks_.Apply();
  EXPECT_EQ(helper->Init(Params(dir_.path().c_str()), &kPreview, nullptr), 2009);
  EXPECT_EQ(helper->Run(Pair(160, 120), NNStereoParams{}, out), 2004);
  // Covers both refused runs: neither reached the library.
  EXPECT_EQ(hooks_.Record().run_calls, 0);
  ExpectSentinel(out, sentinel);
  // A later successful Init makes it usable again.
  hooks_.Clear();
  EXPECT_EQ(helper->Init(Params(dir_.path().c_str()), &kPreview, nullptr), 0);
  EXPECT_EQ(helper->Run(Pair(160, 120), NNStereoParams{}, out), 0);
}

TEST_F(NNStereoHelperTest, RunFailuresLeaveTheOutputAlone) {
  auto helper = Ready();
  struct Case {
    const char* name;
    int count;
    bool left, right, guide;
    int32_t runResult;
    int32_t want;
    const char* message;
  };
  // The cases follow the order of the checks. A count outside 1..3 gives -1 even with every image
  // present; then the images that count needs must be there, or 2006; a failure of the library
  // itself gives 2005 and its result in the message.
  const Case cases[] = {
      {"input count 0", 0, true, true, false, 0, -1, "ERROR: input_count error!"},
      {"input count 4", 4, true, true, true, 0, -1, "ERROR: input_count error!"},
      {"two images, no left", 2, false, true, false, 0, 2006, "ERROR: input empty!"},
      {"two images, no right", 2, true, false, false, 0, 2006, "ERROR: input empty!"},
      {"one image, none", 1, false, true, false, 0, 2006, "ERROR: input empty!"},
      {"three images, no guide", 3, true, true, false, 0, 2006, "ERROR: input empty!"},
      {"library run fails, two images", 2, true, true, false, 7, 2005,
       "ERROR: API run result error ret:7"},
      {"library run fails, one image", 1, true, false, false, 8, 2005,
       "ERROR: API run result error ret:8"},
      {"library run fails, three images", 3, true, true, true, 9, 2005,
       "ERROR: API run result error ret:9"},
  };
  zqtest::LogLevelScope level(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, also back to 0. One helper serves all cases, so a failed run must not
    // spoil the next.
    hooks_.hooks.run_result = c.runResult;
    hooks_.Apply();
    NNStereoInput in = Pair(200, 150);
    if (!c.left) in.left.release();
    if (!c.right) in.right.release();
    if (c.guide) in.guide = cv::Mat(150, 200, CV_8UC1, cv::Scalar(3));
    NNStereoParams params;
    params.input_count = c.count;
    zqtest::ScopedLogCapture logs;
    const NNStereoOutput sentinel = Sentinel();
    NNStereoOutput out = sentinel;
    EXPECT_EQ(helper->Run(in, params, out), c.want);
    EXPECT_NE(logs.Find(c.message, kError, Tag().c_str()), nullptr);
    ExpectSentinel(out, sentinel);
  }
}

TEST_F(NNStereoHelperTest, PairIsTurnedForTheModelAndTheCodeSaysSo) {
  auto helper = Ready();
  ForceMaps();
  struct Case {
    const char* name;
    cv::Size left;
    int32_t code;
    // The code the library receives. A landscape pair passes it on unchanged. A pair no wider than
    // it is tall, squares included, is turned first: the thousands digit goes back by one within
    // 0..3, the rest stays, and 10000 marks the turn. So 3090 becomes 12090, and 90 becomes 13000
    // + 90 = 13090.
    int32_t passed;
  };
  const Case cases[] = {
      {"landscape", cv::Size(320, 240), 0, 0},
      {"landscape keeps any code", cv::Size(320, 240), 2090, 2090},
      {"portrait", cv::Size(120, 160), 0, 13000},
      {"portrait, code 1000", cv::Size(120, 160), 1000, 10000},
      {"portrait, code 2000", cv::Size(120, 160), 2000, 11000},
      {"portrait, code 3090", cv::Size(120, 160), 3090, 12090},
      {"square", cv::Size(120, 120), 90, 13090},
  };
  zqtest::LogLevelScope level(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NNStereoParams params;
    params.rotation_angle = c.code;
    zqtest::ScopedLogCapture logs;
    NNStereoOutput out;
    ASSERT_EQ(helper->Run(Pair(c.left.width, c.left.height), params, out), 0);
    const ZyrSegmentStandinRecord r = hooks_.Record();
    EXPECT_EQ(r.run_params.rotation, c.passed);
    EXPECT_EQ(r.run_params.channels, 3);
    EXPECT_EQ(r.run_params.stereo, 1);
    EXPECT_NE(logs.Find("rotation_angle: " + std::to_string(c.passed), 3, Tag().c_str()), nullptr);
    ASSERT_EQ(r.input_count, 2);
    const ZyrSegmentImage& l = r.inputs[0];
    const ZyrSegmentImage& rt = r.inputs[1];
    // The record shows the model's size and not the image's: a 320 x 240 pair is shrunk, and a 120
    // x 160 pair fits after the turn alone.
    EXPECT_EQ(l.width, 160);
    EXPECT_EQ(l.height, 120);
    EXPECT_EQ(l.format, 1);  // BGR
    EXPECT_EQ(l.type, 0);
    EXPECT_EQ(rt.width, 160);
    EXPECT_EQ(rt.format, 0);  // grey
    EXPECT_EQ(rt.type, 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r.outputs[i].width, 160);
      EXPECT_EQ(r.outputs[i].height, 120);
      EXPECT_EQ(r.outputs[i].format, 0);
      EXPECT_EQ(r.outputs[i].type, 2);
    }
    EXPECT_EQ(r.outputs[4].type, 0);  // only the single-image path prepares it
    // Maps at the model size, turned back when the pair was turned.
    const bool turned = c.passed >= 10000;
    EXPECT_EQ(out.mask.size(), turned ? cv::Size(120, 160) : cv::Size(160, 120));
  }
}

TEST_F(NNStereoHelperTest, MapsComeBackTurnedAndScaledToTheRequestedSize) {
  auto helper = Ready();
  ForceMaps(0.7f);
  cv::Mat upMask, upHole;
  // The portrait pair goes in turned clockwise, so its maps have to come back turned the other
  // way, from 160 x 120 to 120 x 160.
  cv::rotate(mask_, upMask, cv::ROTATE_90_COUNTERCLOCKWISE);
  cv::rotate(hole_, upHole, cv::ROTATE_90_COUNTERCLOCKWISE);
  struct Case {
    const char* name;
    cv::Size left;
    cv::Size requested;  // (-1, -1): the model size
    bool turned;
  };
  const Case cases[] = {
      {"landscape, model size", cv::Size(320, 240), cv::Size(-1, -1), false},
      {"landscape, twice the model", cv::Size(320, 240), cv::Size(320, 240), false},
      {"portrait, model size", cv::Size(120, 160), cv::Size(-1, -1), true},
      {"portrait, half the model", cv::Size(120, 160), cv::Size(60, 80), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NNStereoParams params;
    params.width = c.requested.width;
    params.height = c.requested.height;
    NNStereoOutput out;
    out.hair = cv::Mat(1, 1, CV_32FC1, cv::Scalar(3));
    ASSERT_EQ(helper->Run(Pair(c.left.width, c.left.height), params, out), 0);
    const cv::Mat& mask = c.turned ? upMask : mask_;
    const cv::Mat& hole = c.turned ? upHole : hole_;
    // These share the source buffers. The resize below asks for a size that differs from the map,
    // so it allocates a new buffer and does not write into the forced maps.
    cv::Mat wantMask = mask;
    cv::Mat wantHole = hole;
    if (c.requested.width != -1) {
      // Only the mask values follow the height ratio.
      const cv::Mat scaled = mask * (static_cast<double>(c.requested.height) / 120.0);
      cv::resize(scaled, wantMask, c.requested, 0, 0, cv::INTER_LINEAR);
      cv::resize(hole, wantHole, c.requested, 0, 0, cv::INTER_LINEAR);
    }
    ASSERT_EQ(out.mask.size(), wantMask.size());
    EXPECT_EQ(cv::norm(out.mask, wantMask, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(out.hole, wantHole, cv::NORM_INF), 0.0);
    // The ref fields are second headers on the same buffer and not copies, so writing through one
    // changes the other.
    EXPECT_EQ(out.mask_ref.data, out.mask.data);
    EXPECT_EQ(out.hole_ref.data, out.hole.data);
    // Maps the library does not report keep their slots.
    EXPECT_EQ(out.hair.at<float>(0, 0), 3.0f);
    EXPECT_TRUE(out.hand.empty());
    EXPECT_TRUE(out.hair_ref.empty());
    EXPECT_EQ(out.score, 0.7f);
    EXPECT_EQ(out.saliency_score, 0.25f);
  }
}

TEST_F(NNStereoHelperTest, FlagsDecideWhichMapsAreWritten) {
  auto helper = Ready();
  ForceMaps(0.4f);
  struct Case {
    const char* name;
    uint8_t flags[4];  // mask, hair, hole, hand
    bool nullMask;
    bool mask, hole;
  };
  // A map is written only if its flag is set and it has data. Failing either leaves the caller's
  // slot as it was, and the run still answers 0, so a caller that needs the mask has to check for
  // it.
  const Case cases[] = {
      {"both valid", {1, 0, 1, 0}, false, true, true},
      {"mask flagged off", {0, 0, 1, 0}, false, false, true},
      {"hole flagged off", {1, 0, 0, 0}, false, true, false},
      {"mask valid without data", {1, 0, 1, 0}, true, false, true},
      {"hair and hand flagged without data", {1, 1, 1, 1}, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes all of these settings in full, so nothing carries over and the forced maps
    // stay in place without a Clear.
    hooks_.hooks.override_flags = 1;
    std::memcpy(hooks_.hooks.flags, c.flags, 4);
    hooks_.hooks.null_mask_data = c.nullMask ? 1 : 0;
    hooks_.Apply();
    const NNStereoOutput sentinel = Sentinel();
    NNStereoOutput out = sentinel;
    ASSERT_EQ(helper->Run(Pair(160, 120), NNStereoParams{}, out), 0);
    EXPECT_EQ(out.mask.data == sentinel.mask.data, !c.mask);
    EXPECT_EQ(out.hole.data == sentinel.hole.data, !c.hole);
    EXPECT_EQ(out.hair.data, sentinel.hair.data);
    EXPECT_EQ(out.hand.data, sentinel.hand.data);
    // The scores are copied whatever the flags say.
    EXPECT_EQ(out.score, 0.4f);
    EXPECT_EQ(out.saliency_score, 0.25f);
  }
}

TEST_F(NNStereoHelperTest, SingleImageRecordsAndNoTurn) {
  // No right view is set: a count of 1 does not need one. The record differs from that of a pair
  // in its input type, the stereo flag and the fifth output.
  auto helper = Ready();
  ForceMaps();
  NNStereoInput in;
  // Portrait and grey: resized to the model size and made BGR, never turned.
  in.left = cv::Mat(160, 120, CV_8UC1, cv::Scalar(70));
  NNStereoParams params;
  params.input_count = 1;
  params.width = 120;
  params.height = 160;
  // Given to show that it is ignored: this path hands on a rotation of 0.
  params.rotation_angle = 3000;
  NNStereoOutput out;
  ASSERT_EQ(helper->Run(in, params, out), 0);
  const ZyrSegmentStandinRecord r = hooks_.Record();
  EXPECT_EQ(r.input_count, 1);
  EXPECT_EQ(r.inputs[0].width, 160);
  EXPECT_EQ(r.inputs[0].height, 120);
  EXPECT_EQ(r.inputs[0].format, 1);
  EXPECT_EQ(r.inputs[0].type, 2);
  EXPECT_EQ(r.run_params.channels, 3);
  EXPECT_EQ(r.run_params.stereo, 0);
  EXPECT_EQ(r.run_params.rotation, 0);
  EXPECT_EQ(r.outputs[4].width, 160);
  EXPECT_EQ(r.outputs[4].type, 2);
  cv::Mat want;
  // The ramp still runs along x, so nothing was turned, although the requested size is portrait.
  // Its values grow by 160 / 120, from a peak of 159 to 212.
  cv::resize(mask_ * (160.0 / 120.0), want, cv::Size(120, 160), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(out.mask, want, cv::NORM_INF), 0.0);
}

TEST_F(NNStereoHelperTest, ImagesTheLibraryCannotReadWhollyAreRefused) {
  auto helper = Ready();
  struct Case {
    const char* name;
    int count;
    int type;
  };
  const Case cases[] = {
      {"one image of two channels", 1, CV_8UC2},
      {"one image of 16-bit samples", 1, CV_16UC3},
      {"a pair of four channels", 2, CV_8UC4},
      {"a pair of float samples", 2, CV_32FC1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NNStereoInput in;
    // Already landscape and of the model's size, so only the sample type or the channel count can
    // be the reason for the 2006, the code that missing images get too.
    in.left = cv::Mat(120, 160, c.type, cv::Scalar::all(1));
    in.right = in.left;
    NNStereoParams params;
    params.input_count = c.count;
    NNStereoOutput out;
    EXPECT_EQ(helper->Run(in, params, out), 2006);
  }
  EXPECT_EQ(hooks_.Record().run_calls, 0);
}

TEST_F(NNStereoHelperTest, ThreeImagesGiveTheGuideItsOwnFormat) {
  auto helper = Ready();
  ForceMaps();
  NNStereoInput in = Pair(120, 160);
  in.guide = cv::Mat(160, 120, CV_8UC1, cv::Scalar(9));
  NNStereoParams params;
  params.input_count = 3;
  // The portrait rule for pairs holds here as well: the thousands digit 1 goes back to 0 and the
  // turn adds 10000, which is the value checked below.
  params.rotation_angle = 1000;  // mask angle 90
  NNStereoOutput out;
  ASSERT_EQ(helper->Run(in, params, out), 0);
  const ZyrSegmentStandinRecord r = hooks_.Record();
  ASSERT_EQ(r.input_count, 3);
  EXPECT_EQ(r.inputs[0].format, 1);
  EXPECT_EQ(r.inputs[2].format, 0);
  EXPECT_EQ(r.inputs[2].width, 160);
  EXPECT_EQ(r.inputs[2].height, 120);
  EXPECT_EQ(r.run_params.rotation, 10000);
  // Mask reinterpreted back as 160 rows; hole turned by 360 - 90.
  const cv::Mat wantMask = mask_.reshape(0, 160);
  ASSERT_EQ(out.mask.size(), wantMask.size());
  EXPECT_EQ(cv::norm(out.mask, wantMask, cv::NORM_INF), 0.0);
  // A reshape on its own would still point into the library's buffer, so the binding has to copy.
  EXPECT_NE(out.mask.data, mask_.data);
  cv::Mat wantHole;
  cv::rotate(hole_, wantHole, cv::ROTATE_90_COUNTERCLOCKWISE);
  ASSERT_EQ(out.hole.size(), wantHole.size());
  EXPECT_EQ(cv::norm(out.hole, wantHole, cv::NORM_INF), 0.0);
}

TEST_F(NNStereoHelperTest, OutputNeverSharesTheLibrarysMemory) {
  auto helper = Ready();
  ForceMaps();
  NNStereoParams keep;  // -1 x -1: a plain copy
  NNStereoOutput first;
  ASSERT_EQ(helper->Run(Pair(320, 240), keep, first), 0);
  const cv::Mat firstMask = first.mask.clone();
  // The next run replaces the library's maps.
  mask_.setTo(1.0f);
  NNStereoOutput second;
  ASSERT_EQ(helper->Run(Pair(320, 240), keep, second), 0);
  // A first result that pointed into the library's buffer would now read 1 everywhere. The check
  // on the second result proves that the change did reach the library.
  EXPECT_EQ(cv::norm(first.mask, firstMask, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(second.mask, cv::Mat(120, 160, CV_32FC1, cv::Scalar(1)), cv::NORM_INF), 0.0);
}

}  // namespace
