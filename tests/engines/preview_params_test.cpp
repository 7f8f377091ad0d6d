// KestrinPreviewParams: the depth and bokeh records from the built-in and the
// packed-buffer documents, the version 3.0 and 3.1 layouts, the image-ratio
// map, and the warnings of missing sections.
#include "engines/kestrin_preview_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/mecp_helper.h"
#include "config/mecp_test_util.h"
#include "engines/engine_params.h"
#include "engines/engine_records.h"
#include "support/mecp_writer.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using mecptest::AsBuffer;
using mecptest::CountExact;
using zq::KRTBokehInitParams;
using zq::rtdofparams::KestrinPreviewParams;

// A version 3.0 document: per-ratio sub-objects under "Coc" and "Refocus".
const char kV30[] = R"({
  "Product": "P", "id": "preview", "version": "VERSION", "Timestamp": "T",
  "IMAGE_RATIO_MAP": {"0.7500": "R43", "0.5625": "R169"},
  "Kestrin": {
    "RTDOF_Depth": {"qcom_perf_level": 0, "qcom_priority_level": 2, "pow_ratio_": 2.5,
                    "depth_erode_filter": 7, "mask_erode_filter": 9, "mask_score_thresh": 0.6},
    "RTDOF_Bokeh": {
      "Coc": {"max_blur_size": 100, "edge_filter_size": 3, "track_motion": 2, "b_blur_fg": 1,
              "R43": {"bg_cut_ratio": 0.25, "bg_pow_ratio": 0.5, "last_coc_ratio": 0.75,
                      "max_weight": 2.0, "b_smooth_coc": 1},
              "R169": {"bg_cut_ratio": 0.125, "bg_pow_ratio": 1.5, "last_coc_ratio": 0.5,
                       "max_weight": 3.0, "b_smooth_coc": 0}},
      "Refocus": {"erode_fg": 1, "blur_version": 4,
                  "R43": {"blur_level": 5, "downsample_ratio": 3, "sample_num": 40, "b_blur_uv": 1},
                  "R169": {"blur_level": 6, "downsample_ratio": 4, "sample_num": 50,
                           "b_blur_uv": 0}}
    }
  }
})";

// A version 3.1 document: every key directly in "Coc" and "Refocus".
const char kV31[] = R"({
  "version": "3.1.0",
  "Kestrin": {
    "RTDOF_Depth": {"qcom_perf_level": 1},
    "RTDOF_Bokeh": {
      "Coc": {"max_blur_size": 80, "edge_filter_size": 9, "track_motion": 0, "b_blur_fg": 1,
              "bg_cut_ratio": 0.5, "bg_pow_ratio": 0.25, "last_coc_ratio": 0.125,
              "max_weight": 4.0, "b_smooth_coc": 1},
      "Refocus": {"erode_fg": 0, "blur_version": 2, "blur_level": 7, "downsample_ratio": 2,
                  "sample_num": 16, "b_blur_uv": 1}
    }
  }
})";

// Changes the first match only, so the pattern must be long enough to hit the right place: a bare
// "R43" in quotes would hit the ratio map's value, while the same key followed by its "blur_level"
// hits the object in "Refocus". A pattern that isn't found fails the test but returns the text
// unchanged, so a later edit of the documents can't quietly turn a case into a plain read.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The search is case-sensitive, so it passes over the key "version" and lands on its placeholder
// value.
std::string V30(const std::string& version = "3.0.1") { return Replace(kV30, "VERSION", version); }

// A record whose fields all hold a value no document writes.
KRTBokehInitParams Sentinel() {
  KRTBokehInitParams p;
  p.max_blur_size = p.edge_filter_size = p.track_motion = 77;
  p.bg_cut_ratio = p.bg_pow_ratio = p.last_coc_ratio = p.max_weight = 77.0f;
  p.blur_level = p.downsample_ratio = p.sample_num = p.blur_version = 77;
  // A flag has no spare value like 77. True is used because a missing flag key reads as false, so
  // a write of that answer shows.
  p.b_smooth_coc = p.b_blur_fg = p.b_blur_uv = p.erode_fg = true;
  return p;
}

// Samples fields from both halves of the record: max_blur_size and bg_cut_ratio come from "Coc",
// sample_num and b_blur_uv from "Refocus". A failed read that had already stored one half would be
// caught here.
void ExpectSentinel(const KRTBokehInitParams& p) {
  EXPECT_EQ(p.max_blur_size, 77);
  EXPECT_EQ(p.sample_num, 77);
  EXPECT_FLOAT_EQ(p.bg_cut_ratio, 77.0f);
  EXPECT_TRUE(p.b_blur_uv);
}

// MecpHelper is one instance shared by the whole process, so a buffer handed over in one test
// would otherwise be seen by the next. Clearing it on both sides makes each test start without a
// buffer, whatever ran before, and leaves none behind for tests outside this fixture.
class PreviewParamsTest : public testing::Test {
 protected:
  void SetUp() override { MecpHelper::Instance().Reset(); }
  void TearDown() override { MecpHelper::Instance().Reset(); }

  // Packs the text as a buffer entry with the given name and gives it to the shared helper, not to
  // a reader. A KestrinPreviewParams that already exists therefore meets the new document at a
  // later Get call. Callers assert the result, since a refused buffer would make the checks after
  // it meaningless.
  static bool HandDocument(const std::string& text, const char* name = "preview_params") {
    const std::vector<uint8_t> bytes = zqtest::MecpWithEntry(18, name, text);
    const MecpBuffer buffer = AsBuffer(bytes);
    return MecpHelper::Instance().SetData(&buffer);
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the property holds for
  // the whole test. The tests count messages as low as level 3, which depend on the log level in
  // force.
  zqtest::ScopedProperty level_{"debug.zq.log.level", "2"};
};

TEST_F(PreviewParamsTest, BuiltinDocumentFillsEveryRecord) {
  KestrinPreviewParams params;
  NNDepthInitParams init;
  init.model_dir = "/models";
  ASSERT_TRUE(params.GetDepthInitParams(&init, "s0_S5K3L6XX03_GC2375H_v2"));
  EXPECT_EQ(init.qcom_perf_level, 2);
  EXPECT_EQ(init.qcom_priority_level, 1);
  EXPECT_STREQ(init.model_dir, "/models");

  NNDepthRuntimeParams runtime;
  // These three differ from the record's defaults of 0, 2 and 1, so a read that reset them would
  // show as clearly as one that filled them.
  runtime.frame_num = 5;
  runtime.input_num = 1;
  runtime.reserved = 8;
  ASSERT_TRUE(params.GetDepthRuntimeParams(&runtime));
  EXPECT_FLOAT_EQ(runtime.pow_ratio_, 1.4f);
  EXPECT_EQ(runtime.depth_erode_filter, 1);
  EXPECT_EQ(runtime.mask_erode_filter, 3);
  EXPECT_FLOAT_EQ(runtime.mask_score_thresh, 0.45f);
  EXPECT_EQ(runtime.frame_num, 5);  // the other three are left alone
  EXPECT_EQ(runtime.input_num, 1);
  EXPECT_EQ(runtime.reserved, 8);

  KRTBokehInitParams bokeh;
  ASSERT_TRUE(params.GetBlurInitParams(&bokeh, "default", "default"));
  EXPECT_EQ(bokeh.max_blur_size, 255);
  EXPECT_EQ(bokeh.edge_filter_size, 5);
  EXPECT_EQ(bokeh.track_motion, 1);
  EXPECT_FLOAT_EQ(bokeh.bg_cut_ratio, 0.88f);
  EXPECT_TRUE(bokeh.b_smooth_coc);
  EXPECT_FALSE(bokeh.b_blur_fg);
  EXPECT_EQ(bokeh.blur_level, 1);
  EXPECT_EQ(bokeh.downsample_ratio, 2);
  EXPECT_EQ(bokeh.sample_num, 30);
  EXPECT_TRUE(bokeh.b_blur_uv);
  EXPECT_TRUE(bokeh.erode_fg);
  EXPECT_EQ(bokeh.blur_version, 1);
  // The same record is filled again with another ratio. The change from 0.88 to 0.85 shows that
  // the ratio picks a different set of values and that a second read overwrites the first.
  ASSERT_TRUE(params.GetBlurInitParams(&bokeh, "default", "0.5625"));
  EXPECT_FLOAT_EQ(bokeh.bg_cut_ratio, 0.85f);
}

// Runs one document body under several version strings, so the differences in the results come
// from the choice of reader alone. The version is matched inside the string and not just at its
// start: "v3.1.0" is accepted, and "3.1.3.0.2", which contains both "3.1." and "3.0.", goes to the
// 3.0 reader.
TEST_F(PreviewParamsTest, VersionSelectsTheReader) {
  struct Case {
    std::string version;
    const char* message;  // the selection's log line
    bool ok;
    bool flat;  // the version 3.1 reader ran
  };
  const Case cases[] = {
      {"3.0.1", "Set Kestrin bokeh V3.0.x init params.", true, false},
      {"3.1.3.0.2", "Set Kestrin bokeh V3.0.x init params.", true, false},  // "3.0." wins
      {"v3.1.0", "Set Kestrin bokeh V3.1.x init params.", true, true},
      {"2.9.0",
       "WARNING: Set Kestrin bokeh init params failed! Not a supported params version: 2.9.0",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_TRUE(HandDocument(V30(c.version)));
    KestrinPreviewParams params;
    // Started after the document is handed over and anew for each case, so the count of one below
    // covers the read itself and not the set-up or an earlier case.
    zqtest::ScopedLogCapture logs;
    KRTBokehInitParams bokeh = Sentinel();
    EXPECT_EQ(params.GetBlurInitParams(&bokeh, "preview_params", "0.5625"), c.ok);
    EXPECT_EQ(CountExact(logs, c.message), 1u);
    if (!c.ok) {
      ExpectSentinel(bokeh);
    } else if (c.flat) {
      // The flat reader finds the per-ratio keys directly in "Coc" and
      // "Refocus", where a 3.0 document has none.
      EXPECT_EQ(bokeh.max_blur_size, 100);
      // A missing number reads as -1 and still counts as success. max_blur_size is 100 because
      // that key sits directly in "Coc" in both layouts.
      EXPECT_FLOAT_EQ(bokeh.bg_cut_ratio, -1.0f);
      EXPECT_EQ(bokeh.sample_num, -1);
    } else {
      // The map turns "0.5625" into "R169", whose values are 0.125 and 50; "R43" would have given
      // 0.25 and 40. The false b_smooth_coc also replaces the sentinel's true.
      EXPECT_FLOAT_EQ(bokeh.bg_cut_ratio, 0.125f);
      EXPECT_EQ(bokeh.sample_num, 50);
      EXPECT_FALSE(bokeh.b_smooth_coc);
      EXPECT_EQ(bokeh.blur_version, 4);
      // Pins the text of the logged record: floats have six decimals and flags appear as 0 or 1.
      // The four floats in the middle are the "R169" values 0.125, 1.5, 0.5 and 3.0, so a change
      // in field order or format breaks this check.
      EXPECT_EQ(CountExact(logs,
                           "Kestrin refocus init params: 100-3-2-1-0.125000-1.500000-0.500000-"
                           "3.000000-0-4-6-4-50-0-1",
                           3),
                1u);
    }
  }
  // Unsupported versions are errors, the missing version included.
  ASSERT_TRUE(HandDocument("{\"Kestrin\": {\"RTDOF_Bokeh\": {}}}"));
  KestrinPreviewParams params;
  zqtest::ScopedLogCapture logs;
  KRTBokehInitParams bokeh = Sentinel();
  EXPECT_FALSE(params.GetBlurInitParams(&bokeh, "x", "default"));
  // The absent version is printed as the text "(null)". "RTDOF_Bokeh" is present, though empty, so
  // the message reports the version and not a missing section.
  EXPECT_EQ(
      CountExact(logs,
                 "WARNING: Set Kestrin bokeh init params failed! Not a supported params version: "
                 "(null)",
                 6),
      1u);
  ExpectSentinel(bokeh);
}

TEST_F(PreviewParamsTest, Version31ReadsFlatObjects) {
  ASSERT_TRUE(HandDocument(kV31));
  KestrinPreviewParams params;
  KRTBokehInitParams bokeh;
  // This document has no ratio map and the ratio is no number, which the 3.0 reader would refuse.
  // Success shows that the flat reader needs neither.
  ASSERT_TRUE(params.GetBlurInitParams(&bokeh, "default", "ratio not consulted"));
  EXPECT_EQ(bokeh.max_blur_size, 80);
  EXPECT_EQ(bokeh.track_motion, 0);
  EXPECT_FLOAT_EQ(bokeh.bg_pow_ratio, 0.25f);
  EXPECT_FLOAT_EQ(bokeh.max_weight, 4.0f);
  EXPECT_TRUE(bokeh.b_smooth_coc);
  EXPECT_TRUE(bokeh.b_blur_fg);
  EXPECT_EQ(bokeh.blur_level, 7);
  EXPECT_EQ(bokeh.sample_num, 16);
  EXPECT_FALSE(bokeh.erode_fg);
  EXPECT_EQ(bokeh.blur_version, 2);
  // Depth keys the document lacks read as missing values.
  NNDepthInitParams init;
  ASSERT_TRUE(params.GetDepthInitParams(&init, "default"));
  EXPECT_EQ(init.qcom_perf_level, 1);
  EXPECT_EQ(init.qcom_priority_level, -1);
  NNDepthRuntimeParams runtime;
  ASSERT_TRUE(params.GetDepthRuntimeParams(&runtime));
  // The record began with 1.4 and 1. A key missing from a section that exists overwrites such
  // defaults with -1, whereas a missing section leaves them in place, as DepthSectionsMissing
  // checks.
  EXPECT_FLOAT_EQ(runtime.pow_ratio_, -1.0f);
  EXPECT_EQ(runtime.depth_erode_filter, -1);
}

TEST_F(PreviewParamsTest, MissingKeysTakeTheGettersAnswers) {
  // Each pattern includes the comma after the value, so that the document is still valid JSON once
  // the key is gone.
  std::string doc = Replace(kV31, "\"max_blur_size\": 80, ", "");
  doc = Replace(doc, "\"b_blur_fg\": 1,", "");
  doc = Replace(doc, "\"sample_num\": 16, ", "");
  ASSERT_TRUE(HandDocument(doc));
  KestrinPreviewParams params;
  KRTBokehInitParams bokeh = Sentinel();
  ASSERT_TRUE(params.GetBlurInitParams(&bokeh, "default", "default"));
  // Starting from the sentinel, -1 and false prove that the missing keys were written and not
  // skipped. The neighbouring edge_filter_size still gets its 9.
  EXPECT_EQ(bokeh.max_blur_size, -1);
  EXPECT_FALSE(bokeh.b_blur_fg);
  EXPECT_EQ(bokeh.sample_num, -1);
  EXPECT_EQ(bokeh.edge_filter_size, 9);
}

TEST_F(PreviewParamsTest, ImageRatioMapAndItsWarnings) {
  struct Case {
    const char* what;
    std::string doc;
    // May be null. Even "default" is looked up through the map, as the case without
    // IMAGE_RATIO_MAP shows by failing.
    const char* ratio;
    // Lists warnings that must each appear once. Other messages a case may log are not checked, so
    // a list need not be complete.
    std::vector<std::string> warnings;
  };
  // Replace works on its own copy, so each case damages this intact text in a single place, mostly
  // by renaming a key, and the JSON stays well formed.
  const std::string v30 = V30();
  const Case cases[] = {
      {"ratio absent from the map",
       v30,
       "0.6000",
       {"WARNING: real image ratio not be founded.",
        "WARNING: Kestrin coc ratio obj not be founded, use default one.",
        "WARNING: Set Kestrin bokeh init params failed!"}},
      {"no IMAGE_RATIO_MAP",
       Replace(v30, "\"IMAGE_RATIO_MAP\"", "\"OTHER_MAP\""),
       "default",
       {"WARNING: image ratio map not be founded.",
        "WARNING: Kestrin coc ratio obj not be founded, use default one."}},
      {"refocus lacks the ratio object",
       Replace(v30, "\"R43\": {\"blur_level\"", "\"X\": {\"b\""),
       nullptr,
       {"WARNING: Kestrin refocus ratio obj not be founded, use default one."}},
      {"no Coc",
       Replace(v30, "\"Coc\"", "\"Cxc\""),
       "default",
       {"WARNING: Kestrin coc params obj not be founded, use default one."}},
      {"no Refocus",
       Replace(v30, "\"Refocus\"", "\"Refxcus\""),
       "default",
       {"WARNING: Kestrin refocus params obj not be founded, use default one."}},
      {"no RTDOF_Bokeh",
       Replace(v30, "\"RTDOF_Bokeh\"", "\"RTDOF_Bxkeh\""),
       "default",
       {"WARNING: Kestrin bokeh params obj not be founded, use default one."}},
      {"no Kestrin",
       Replace(v30, "\"Kestrin\"", "\"Kxstrin\""),
       "default",
       {"WARNING: Kestrin params obj not be founded, use default one."}},
      {"v3.1 without Refocus",
       Replace(kV31, "\"Refocus\"", "\"Refxcus\""),
       "default",
       {"WARNING: Kestrin refocus params obj not be founded, use default one."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(HandDocument(c.doc));
    KestrinPreviewParams params;
    zqtest::ScopedLogCapture logs;
    KRTBokehInitParams bokeh = Sentinel();
    EXPECT_FALSE(params.GetBlurInitParams(&bokeh, "default", c.ratio));
    for (const std::string& w : c.warnings) EXPECT_EQ(CountExact(logs, w, 5), 1u) << w;
    // In the cases without "Refocus" the "Coc" values could be read, yet max_blur_size must still
    // be 77: the caller's record changes only once both sections have been found.
    ExpectSentinel(bokeh);
  }
}

TEST_F(PreviewParamsTest, DepthSectionsMissing) {
  const std::string v30 = V30();
  ASSERT_TRUE(HandDocument(Replace(v30, "\"RTDOF_Depth\"", "\"RTDOF_Dxpth\"")));
  KestrinPreviewParams params;
  zqtest::ScopedLogCapture logs;
  NNDepthInitParams init;
  init.qcom_perf_level = 66;
  EXPECT_FALSE(params.GetDepthInitParams(&init, "default"));
  NNDepthRuntimeParams runtime;
  EXPECT_FALSE(params.GetDepthRuntimeParams(&runtime));
  // One capture spans both getters, and each logs the warning once, hence two.
  EXPECT_EQ(CountExact(logs, "WARNING: depth params obj not be founded.", 5), 2u);
  EXPECT_EQ(init.qcom_perf_level, 66);
  EXPECT_EQ(runtime.depth_erode_filter, 1);  // the record's own default stays

  // Without a document held (after Reset) the runtime read answers like a
  // missing "Kestrin".
  params.Reset();
  // Drops the two warnings from above, so the next count covers the read after Reset alone.
  logs.Clear();
  // The helper still holds the buffer here, but this getter takes no module name and doesn't load
  // it. If it did, the warning would name the missing depth section instead. After Reset, a call
  // such as GetDepthInitParams has to come first.
  EXPECT_FALSE(params.GetDepthRuntimeParams(&runtime));
  EXPECT_EQ(CountExact(logs, "WARNING: Kestrin params obj not be founded, use default one.", 5),
            1u);
}

TEST_F(PreviewParamsTest, BufferSourceAndItsLife) {
  KestrinPreviewParams params;                         // built-in document
  ASSERT_TRUE(HandDocument(V30(), "vendor_preview"));  // fall-back to its only entry
  NNDepthInitParams init;
  ASSERT_TRUE(params.GetDepthInitParams(&init, "some_module_v2"));
  EXPECT_EQ(init.qcom_perf_level, 0);
  EXPECT_EQ(init.qcom_priority_level, 2);
  NNDepthRuntimeParams runtime;
  // Relies on the init read above having brought in the buffer's document; the built-in one would
  // give 1.4 and 3 here.
  ASSERT_TRUE(params.GetDepthRuntimeParams(&runtime));
  EXPECT_FLOAT_EQ(runtime.pow_ratio_, 2.5f);
  EXPECT_EQ(runtime.mask_erode_filter, 9);

  // A second buffer takes effect.
  ASSERT_TRUE(HandDocument(Replace(V30(), "\"qcom_perf_level\": 0", "\"qcom_perf_level\": 1")));
  // No Reset lies between the two buffers, so the init read has to notice the replacement by
  // itself.
  ASSERT_TRUE(params.GetDepthInitParams(&init, "some_module_v2"));
  EXPECT_EQ(init.qcom_perf_level, 1);

  // A cleared buffer keeps the document until Reset.
  MecpHelper::Instance().Reset();
  ASSERT_TRUE(params.GetDepthInitParams(&init, "some_module_v2"));
  EXPECT_EQ(init.qcom_perf_level, 1);
  params.Reset();
  ASSERT_TRUE(params.GetDepthInitParams(&init, "some_module_v2"));
  // The level tells the three sources apart: 0 is the first buffer, 1 the second and 2 the
  // built-in document. With the helper empty, the read after Reset therefore ends at the built-in
  // one.
  EXPECT_EQ(init.qcom_perf_level, 2);
}

TEST_F(PreviewParamsTest, BufferWithoutPreviewEntryDoesNotFallBack) {
  KestrinPreviewParams params;
  const std::vector<uint8_t> bytes = zqtest::MecpWithEntry(6, "rt_vur_config", "{}");
  const MecpBuffer buffer = AsBuffer(bytes);
  // The buffer itself is accepted; the failure comes later, when a read looks for a preview entry
  // in it.
  ASSERT_TRUE(MecpHelper::Instance().SetData(&buffer));
  zqtest::ScopedLogCapture logs;
  KRTBokehInitParams bokeh = Sentinel();
  EXPECT_FALSE(params.GetBlurInitParams(&bokeh, "default", "default"));
  ExpectSentinel(bokeh);
  // The messages name "preview_params" although the caller passed "default", so the bokeh read
  // searches under a name of its own.
  EXPECT_EQ(CountExact(logs, "[Parse] get mecp preview (preview_params) params failed!", 6), 1u);
  EXPECT_EQ(CountExact(logs, "Do not match params for module: preview_params", 6), 1u);
  EXPECT_EQ(CountExact(logs, "WARNING: find module(preview_params) config failure", 5), 1u);
  NNDepthInitParams init;
  init.qcom_perf_level = 66;
  EXPECT_FALSE(params.GetDepthInitParams(&init, "mod"));
  // The built-in document would have written 2, so 66 shows that this getter doesn't fall back
  // either.
  EXPECT_EQ(init.qcom_perf_level, 66);
}

TEST_F(PreviewParamsTest, NullRecordsAndRuntimeBokehRecord) {
  KestrinPreviewParams params;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(params.GetDepthInitParams(nullptr, "default"));
  EXPECT_FALSE(params.GetDepthRuntimeParams(nullptr));
  EXPECT_FALSE(params.GetBlurInitParams(nullptr, "default", "default"));
  EXPECT_FALSE(params.GetBlurRuntimeParams(nullptr));
  EXPECT_EQ(CountExact(logs, "ERROR: null depth init params obj.", 6), 1u);
  EXPECT_EQ(CountExact(logs, "ERROR: null depth runtime params obj.", 6), 1u);
  EXPECT_EQ(CountExact(logs, "ERROR: null blur init params obj.", 6), 1u);
  EXPECT_EQ(CountExact(logs, "ERROR: null blur runtime params obj.", 6), 1u);
  zq::KRTBokehRuntimeParams runtime;
  // Succeeds although no earlier call on this object did: there is nothing to parse, so the record
  // keeps its defaults.
  EXPECT_TRUE(params.GetBlurRuntimeParams(&runtime));
  EXPECT_EQ(CountExact(logs, "Kestrin version, no need parse refocus runtime params.", 4), 1u);
  EXPECT_EQ(runtime.tpos, cv::Point(0, 0));
  EXPECT_TRUE(runtime.valid_roi_y.empty());
}

TEST(EngineRecordsTest, DefaultsOfTheDepthRecords) {
  // A const object without an initialiser compiles only if its class has a default constructor of
  // its own or gives its members defaults, so this line guards those defaults too.
  const NNDepthRuntimeParams runtime;
  EXPECT_EQ(runtime.frame_num, 0);
  EXPECT_EQ(runtime.depth_erode_filter, 1);
  EXPECT_EQ(runtime.mask_erode_filter, 3);
  EXPECT_EQ(runtime.input_num, 2);
  EXPECT_EQ(runtime.reserved, 1);
  EXPECT_FLOAT_EQ(runtime.pow_ratio_, 1.4f);
  EXPECT_FLOAT_EQ(runtime.mask_score_thresh, 0.45f);
  const NNModelInfo info;
  EXPECT_EQ(info.input_width, -1);
  EXPECT_EQ(info.right_channels, -1);
  // The bokeh records are told apart by their dynamic type.
  const zq::KRTBokehInitParams init;
  const zq::RTBokehInitParams& base = init;
  // This form of dynamic_cast needs a base class with a virtual function; without one the line
  // wouldn't compile.
  EXPECT_NE(dynamic_cast<const zq::KRTBokehInitParams*>(&base), nullptr);
  const zq::KRTBokehInputImgs images;
  EXPECT_TRUE(images.src_img.empty() && images.mask_img.empty());
}

}  // namespace
