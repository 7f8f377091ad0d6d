// The rectification and image-ratio settings of "Rectify_Params": reading
// rules, the ratio map with its fall-back to "0.7500", automatic ratios, the
// size fitting and four-board calibrations.
#include <string>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/dual_cam_params.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::DualCamParams;
using zq::RatioParams;
using zq::RectifyParams;

// Loads a settings document while being constructed. Tests that depend on a parsed document check
// `loaded` first, so that a typing error in the JSON isn't mistaken for a reader result.
struct TextHolder {
  explicit TextHolder(const std::string& text) { loaded = holder.LoadConfigText(text.c_str()); }
  DualCamParams holder;
  bool loaded = false;
};

// A document whose "RTDOF_Rectify" section holds `section` (rectification keys
// and crop objects) and whose ratio map is `map`.
std::string RectifyDocument(const std::string& map, const std::string& section) {
  // Both arguments are pasted in as they are, so they must be key/value pairs separated by commas,
  // without outer braces; an empty argument gives an empty object. The tests read this section
  // with algorithm type 1.
  return R"({"Rectify_Params": {"IMAGE_RATIO_MAP": {)" + map + R"(}, "RTDOF_Rectify": {)" +
         section + "}}}";
}

const char kCrop43[] = R"("4:3": {"RECT_CROP_FLAG": 0, "CROP_IMG_WID_MAIN": 3000,
    "CROP_IMG_HEI_MAIN": 4000, "CROP_IMG_WID_AUX": 1200, "CROP_IMG_HEI_AUX": 1600,
    "RECT_IMG_WID": 480, "RECT_IMG_HEI": 640, "RECT_IMG_WID_RATIO": 1.5,
    "RECT_IMG_HEI_RATIO": 2.0, "DEPTH_DIVISOR_WID": 4, "DEPTH_DIVISOR_HEI": 8})";

// ---- Rectification settings ----------------------------------------------------

TEST(RectifyParamsReader, BuiltInSectionsByAlgorithmType) {
  // No text is loaded, so the values come from the built-in document. Types 2 and -1 aren't
  // refused: the call succeeds with the "dof" section and logs a warning, while type 0 selects the
  // same section silently.
  DualCamParams holder;
  struct Case {
    int type;
    const char* version;
    int mode;
    bool warned;
  } cases[] = {
      {1, "rtdof", 2, false}, {0, "dof", 0, false}, {2, "dof", 0, true}, {-1, "dof", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    RectifyParams r;
    // A marker value: if the reader ever wrote this field, the 9 would be lost.
    r.epipolar_flag = 9;
    zqtest::LogLevelScope level;
    zqtest::ScopedLogCapture logs;
    ASSERT_TRUE(holder.GetRectifyParams(&r, nullptr, c.type));
    EXPECT_EQ(r.VERSION_NAME, c.version);
    EXPECT_EQ(r.RECT_RECTIFY_MODE, c.mode);
    EXPECT_EQ(r.RECT_DISFLOW_SIZE, 480);
    EXPECT_EQ(r.RECT_RANSAC_HPOLAR, 3.0f);
    EXPECT_EQ(r.RECT_MAIN_UNDISTORT_ADJUSTMANT, -1);
    EXPECT_EQ(r.epipolar_flag, 9);  // no document key
    EXPECT_EQ(r.spare_flag, 1);
    EXPECT_EQ(logs.Find("WARNING: not a support rectify algo type, use default one.", 5) != nullptr,
              c.warned);
  }
}

TEST(RectifyParamsReader, MissingKeysAndNumberRules) {
  // Integers are cut toward zero, not rounded: 480.9 gives 480 and -1.7 gives -1. Keys left out
  // are still written, as -1 for integers and -1.0 for floats, so the defaults of the struct don't
  // survive a successful read.
  TextHolder t(RectifyDocument("", R"("RECT_RECTIFY_MODE": 1, "RECT_DISFLOW_SIZE": 480.9,
      "RECT_MAIN_UNDISTORT_ADJUSTMANT": -1.7, "RECT_RANSAC_FPOLAR": 0.25)"));
  ASSERT_TRUE(t.loaded);
  RectifyParams r;
  ASSERT_TRUE(t.holder.GetRectifyParams(&r, "default", 1));
  // The name used when a section was found without a version key. It differs from "dof", which an
  // untouched struct holds, and from "rtdof" of the built-in section.
  EXPECT_EQ(r.VERSION_NAME, "rectify");
  EXPECT_EQ(r.RECT_RECTIFY_MODE, 1);
  EXPECT_EQ(r.RECT_DISFLOW_SIZE, 480);
  EXPECT_EQ(r.RECT_MAIN_UNDISTORT_ADJUSTMANT, -1);
  EXPECT_EQ(r.RECT_RANSAC_FPOLAR, 0.25f);
  EXPECT_EQ(r.RECT_ERROR, -1.0f);
  EXPECT_EQ(r.RECT_CORRECTION_MODE, -1);
  EXPECT_EQ(r.RECT_CALIB_DATA_MODE, -1);
  EXPECT_EQ(r.RECT_CHECK_SALES, -1.0f);
}

TEST(RectifyParamsReader, MissingSections) {
  // The first document lacks the outer object. The second has it, but holds only the section of
  // another algorithm, and type 1 doesn't borrow that one.
  struct Case {
    const char* text;
    const char* warning;
  } cases[] = {
      {R"({"Other": {}})", "WARNING: rectify params not be founded, use default one."},
      {R"({"Rectify_Params": {"DOF_Rectify": {}}})",
       "WARNING: child rect params not be founded, use default one."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    TextHolder t(c.text);
    RectifyParams r;
    RatioParams ratio;
    zqtest::LogLevelScope level;
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(t.holder.GetRectifyParams(&r, nullptr, 1));
    EXPECT_FALSE(t.holder.GetRatioParams(&ratio, nullptr, "0.7500", 1));
    // Two, because both readers look up the section in the same way and each logs the warning
    // once.
    EXPECT_EQ(logs.Count(c.warning, 5), 2u);
    // These are the initial values of the structs, so a failed lookup leaves the names alone.
    EXPECT_EQ(r.VERSION_NAME, "dof");
    EXPECT_EQ(ratio.name, "4:3");
  }
}

// ---- Ratio settings ----------------------------------------------------------------

TEST(RatioParamsReader, BuiltInEntriesInNormalMode) {
  DualCamParams holder;
  // A null key and "default" give the same result as "0.7500". "0.5625" has an entry of its own,
  // so it keeps the name "16:9" instead of being fitted from the default entry.
  struct Case {
    const char* key;
    const char* name;
    int flag;
    cv::Size mainCrop, auxCrop, rect;
  } cases[] = {
      {"0.7500", "4:3", 0, {3000, 4000}, {1200, 1600}, {480, 640}},
      {nullptr, "4:3", 0, {3000, 4000}, {1200, 1600}, {480, 640}},
      {"default", "4:3", 0, {3000, 4000}, {1200, 1600}, {480, 640}},
      {"0.5625", "16:9", -1, {2250, 4000}, {900, 1600}, {360, 640}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key != nullptr ? c.key : "null");
    RatioParams r;
    ASSERT_TRUE(holder.GetRatioParams(&r, nullptr, c.key, 1));
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.ratio, 0.75f);  // not written by the reader
    EXPECT_EQ(r.RECT_CROP_FLAG, c.flag);
    EXPECT_EQ(cv::Size(r.CROP_IMG_WID_MAIN, r.CROP_IMG_HEI_MAIN), c.mainCrop);
    EXPECT_EQ(cv::Size(r.CROP_IMG_WID_AUX, r.CROP_IMG_HEI_AUX), c.auxCrop);
    EXPECT_EQ(cv::Size(r.RECT_IMG_WID, r.RECT_IMG_HEI), c.rect);
    // Reading also updates the holder: the size and ratio getters report the entry read last, so
    // they have to be called after GetRatioParams.
    EXPECT_EQ(holder.GetRectSize(), c.rect);
    EXPECT_EQ(holder.GetRectRatio(), cv::Size2f(1.0f, 1.0f));
  }
  // Each algorithm section has its own sizes.
  RatioParams sat;
  // Type 2 has ratio sizes of its own here, although GetRectifyParams warns about that type and
  // uses the "dof" section. The 720 x 960 result differs from the 960 x 1280 of type 0, which
  // rules out such a fall-back.
  ASSERT_TRUE(holder.GetRatioParams(&sat, nullptr, "0.7500", 2));
  EXPECT_EQ(cv::Size(sat.RECT_IMG_WID, sat.RECT_IMG_HEI), cv::Size(720, 960));
  RatioParams dof;
  ASSERT_TRUE(holder.GetRatioParams(&dof, nullptr, "0.7500", 0));
  EXPECT_EQ(cv::Size(dof.RECT_IMG_WID, dof.RECT_IMG_HEI), cv::Size(960, 1280));
}

TEST(RatioParamsReader, UnknownKeyFallsBackToTheFittedDefaultEntry) {
  zqtest::LogLevelScope debug;
  DualCamParams holder;
  RatioParams r;
  zqtest::ScopedLogCapture logs;
  ASSERT_TRUE(holder.GetRatioParams(&r, nullptr, "0.6000", 1));
  EXPECT_NE(logs.Find("WARNING: ratio params not be founded, find the default ratio params.", 5),
            nullptr);
  EXPECT_EQ(r.name, "Auto_Ratio");
  EXPECT_EQ(r.RECT_CROP_FLAG, -1);
  // The fall-back entry keeps its long sides, and the short ones are computed from the key: 4000 *
  // 0.6 = 2400, 1600 * 0.6 = 960 and 640 * 0.6 = 384. A fitted entry is recognised by the flag -1
  // and the name "Auto_Ratio".
  EXPECT_EQ(cv::Size(r.CROP_IMG_WID_MAIN, r.CROP_IMG_HEI_MAIN), cv::Size(2400, 4000));
  EXPECT_EQ(cv::Size(r.CROP_IMG_WID_AUX, r.CROP_IMG_HEI_AUX), cv::Size(960, 1600));
  EXPECT_EQ(cv::Size(r.RECT_IMG_WID, r.RECT_IMG_HEI), cv::Size(384, 640));
  EXPECT_EQ(holder.GetRectSize(), cv::Size(384, 640));
  EXPECT_NE(logs.Find("auto ratio calculate. update crop size with ratio(0.6000), flag(-1), "
                      "main(2400/4000), aux(960/1600), rect size(384/640).",
                      3),
            nullptr);
}

TEST(RatioParamsReader, KeyAbsentFromTheMapUsesTheDefaultEntryFitted) {
  TextHolder t(RectifyDocument(R"("0.7500": "4:3")", kCrop43));
  RatioParams r;
  ASSERT_TRUE(t.holder.GetRatioParams(&r, nullptr, "0.5625", 1));
  EXPECT_EQ(r.name, "Auto_Ratio");
  EXPECT_EQ(r.RECT_CROP_FLAG, -1);
  // 0.5625: long side 4000, short min(trunc(2250), 3000) = 2250, odd -> 2250 is even.
  EXPECT_EQ(cv::Size(r.CROP_IMG_WID_MAIN, r.CROP_IMG_HEI_MAIN), cv::Size(2250, 4000));
  EXPECT_EQ(cv::Size(r.CROP_IMG_WID_AUX, r.CROP_IMG_HEI_AUX), cv::Size(900, 1600));
  EXPECT_EQ(cv::Size(r.RECT_IMG_WID, r.RECT_IMG_HEI), cv::Size(360, 640));
  // Fitting changes only the sizes, the flag and the name. The ratios and depth divisors are
  // carried over from the "4:3" object.
  EXPECT_EQ(r.RECT_IMG_WID_RATIO, 1.5f);
  EXPECT_EQ(t.holder.GetRectRatio(), cv::Size2f(1.5f, 2.0f));
  EXPECT_EQ(r.DEPTH_DIVISOR_HEI, 8);
}

TEST(RatioParamsReader, EntryNamingAMissingObjectUsesTheFallbackFitted) {
  // The map knows "0.5625", but the section has no "16:9" object. The reader then takes the
  // "0.7500" entry and fits it to the requested ratio: 640 * 0.5625 = 360.
  TextHolder t(RectifyDocument(R"("0.7500": "4:3", "0.5625": "16:9")", kCrop43));
  RatioParams r;
  ASSERT_TRUE(t.holder.GetRatioParams(&r, nullptr, "0.5625", 1));
  EXPECT_EQ(r.name, "Auto_Ratio");
  EXPECT_EQ(r.RECT_IMG_WID, 360);
}

TEST(RatioParamsReader, Failures) {
  // The rows follow the lookup in order: the map, then the requested key or "0.7500" in it, then
  // the object that the entry names. "0.5000" in the second row shows that no nearest ratio is
  // chosen. In the last row the requested key is the fall-back itself, so there is nothing further
  // to try.
  struct Case {
    const char* what;
    // Owns its text, because the documents are built at run time; a plain pointer would dangle
    // once the temporary string was gone.
    std::string text;
    const char* key;
    const char* warning;
  } cases[] = {
      {"no map", std::string(R"({"Rectify_Params": {"RTDOF_Rectify": {)") + kCrop43 + "}}}",
       "0.7500", "WARNING: image ratio map not be founded."},
      {"neither key", RectifyDocument(R"("0.5000": "4:3")", kCrop43), "0.6000",
       "WARNING: real and default image ratio not be founded, use default one."},
      {"fallback object missing", RectifyDocument(R"("0.7500": "none")", kCrop43), "0.6000",
       "WARNING: default ratio params not be founded too, use default one."},
      {"default entry object missing", RectifyDocument(R"("0.7500": "none")", kCrop43), "0.7500",
       "WARNING: default ratio params not be founded too, use default one."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextHolder t(c.text);
    ASSERT_TRUE(t.loaded);
    RatioParams r;
    zqtest::LogLevelScope level;
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(t.holder.GetRatioParams(&r, nullptr, c.key, 1));
    EXPECT_NE(logs.Find(c.warning, 5), nullptr);
    EXPECT_EQ(r.name, "4:3");
    // Zero is the initial value, whereas a key missing from an object that was read would give -1.
    // The struct was therefore not filled at all.
    EXPECT_EQ(r.RECT_IMG_WID, 0);
  }
}

TEST(RatioParamsReader, RectifiedRatiosNeedBothAboveZero) {
  // One bad value discards the pair: 0.5 is dropped along with a 0, a missing or a negative
  // partner, and both become 1. Zero itself doesn't count as usable.
  struct Case {
    const char* ratios;
    cv::Size2f want;
  } cases[] = {
      {R"("RECT_IMG_WID_RATIO": 0.5, "RECT_IMG_HEI_RATIO": 0)", {1.0f, 1.0f}},
      {R"("RECT_IMG_WID_RATIO": 0.5)", {1.0f, 1.0f}},
      {R"("RECT_IMG_WID_RATIO": -2, "RECT_IMG_HEI_RATIO": 0.5)", {1.0f, 1.0f}},
      {R"("RECT_IMG_WID_RATIO": 0.5, "RECT_IMG_HEI_RATIO": 0.25)", {0.5f, 0.25f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratios);
    TextHolder t(RectifyDocument(R"("0.7500": "4:3")",
                                 std::string(R"("4:3": {"RECT_IMG_WID": 4, )") + c.ratios + "}"));
    RatioParams r;
    ASSERT_TRUE(t.holder.GetRatioParams(&r, nullptr, "0.7500", 1));
    EXPECT_EQ(cv::Size2f(r.RECT_IMG_WID_RATIO, r.RECT_IMG_HEI_RATIO), c.want);
    EXPECT_EQ(t.holder.GetRectRatio(), c.want);
    EXPECT_EQ(r.RECT_IMG_HEI, -1);  // missing int
  }
}

TEST(RatioParamsReader, FourBoardCalibrationTakesTheCropFromTheCalibration) {
  CCaliParams calib;
  calib.board_params.BOARD_TYPE = 4;
  calib.rotation = 90;
  // The stored crops are upright (3000 x 4000) while the calibration image is landscape. With the
  // rotation of 90, width and height of both crops have to be exchanged before use.
  calib.module_params.IMG_WID_MAIN = 4000;  // landscape calibration
  calib.module_params.IMG_HEI_MAIN = 3000;
  calib.control_params.CALIB_CROP_FLAG = 3;
  calib.control_params.CROP_IMG_WID_MAIN = 3000;
  calib.control_params.CROP_IMG_HEI_MAIN = 4000;
  // Odd on purpose: fitting gives even sides, so 1601 x 1201 in the result means that no fitting
  // took place. Fitted to 0.75, the long side drops to 1600 and the short one is 1200.
  calib.control_params.CROP_IMG_WID_AUX = 1201;
  calib.control_params.CROP_IMG_HEI_AUX = 1601;

  zqtest::LogLevelScope debug;
  struct Case {
    const char* key;
    int flag;
    // A null key differs from "0.7500" here, unlike in normal mode: only an explicit ratio starts
    // the fitting, which also replaces the calibration's flag 3 by -1. For 0.5625 the short sides
    // are 4000 * 0.5625 = 2250 and 1601 * 0.5625, cut to 900.
    cv::Size mainCrop, auxCrop;
  } cases[] = {
      {nullptr, 3, {4000, 3000}, {1601, 1201}},    // exchanged for the rotation, not fitted
      {"0.7500", -1, {4000, 3000}, {1600, 1200}},  // then fitted to 0.75
      {"0.5625", -1, {4000, 2250}, {1600, 900}},   // (the map's own 16:9 entry is replaced)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key != nullptr ? c.key : "null");
    DualCamParams holder;
    // The calibration must be handed over before the ratio is read, since the reader decides on
    // four-board mode from what the holder has. A new holder for each row keeps the rectified size
    // of an earlier read out of the check.
    holder.TakeCalibrationIn(calib);
    RatioParams r;
    zqtest::ScopedLogCapture logs;
    ASSERT_TRUE(holder.GetRatioParams(&r, nullptr, c.key, 1));
    EXPECT_EQ(r.RECT_CROP_FLAG, c.flag);
    EXPECT_EQ(cv::Size(r.CROP_IMG_WID_MAIN, r.CROP_IMG_HEI_MAIN), c.mainCrop);
    EXPECT_EQ(cv::Size(r.CROP_IMG_WID_AUX, r.CROP_IMG_HEI_AUX), c.auxCrop);
    // The upright rectified size follows the landscape calibration.
    EXPECT_GT(r.RECT_IMG_WID, r.RECT_IMG_HEI);
    EXPECT_EQ(holder.GetRectSize(), cv::Size(r.RECT_IMG_WID, r.RECT_IMG_HEI));
    EXPECT_NE(logs.Find("4 board calib, org main(4000/3000), out rect size(", 3), nullptr);
    EXPECT_NE(
        logs.Find("4 board calib, use crop params stored in calib data. r(90), crop flag(3)", 3),
        nullptr);
  }
}

TEST(RatioParamsReader, FourBoardWithoutRotationOrUsableCropsIsNotFitted) {
  CCaliParams calib;
  calib.board_params.BOARD_TYPE = 4;
  // Upright like the crops below, and the rotation isn't set, so no sides are exchanged and the
  // rectified size stays 480 x 640.
  calib.module_params.IMG_WID_MAIN = 3000;
  calib.module_params.IMG_HEI_MAIN = 4000;
  calib.control_params.CALIB_CROP_FLAG = 0;
  calib.control_params.CROP_IMG_WID_MAIN = 3000;
  calib.control_params.CROP_IMG_HEI_MAIN = 4000;  // aux crop 0 x 0: no fitting
  DualCamParams holder;
  holder.TakeCalibrationIn(calib);
  RatioParams r;
  ASSERT_TRUE(holder.GetRatioParams(&r, nullptr, "0.7500", 1));
  // The explicit key "0.7500" would normally start the fitting and give -1. With an unusable
  // auxiliary crop the calibration's own flag stays, and the main crop is passed on as stored.
  EXPECT_EQ(r.RECT_CROP_FLAG, 0);
  EXPECT_EQ(cv::Size(r.CROP_IMG_WID_MAIN, r.CROP_IMG_HEI_MAIN), cv::Size(3000, 4000));
  EXPECT_EQ(cv::Size(r.CROP_IMG_WID_AUX, r.CROP_IMG_HEI_AUX), cv::Size(0, 0));
  EXPECT_EQ(cv::Size(r.RECT_IMG_WID, r.RECT_IMG_HEI), cv::Size(480, 640));
}

// ---- Size fitting -------------------------------------------------------------------

TEST(FitSizeToRatio, Table) {
  // The ratio is short side over long side and must lie above 0 and at most at 1; both sides must
  // be positive. Otherwise the input is returned unchanged with a warning. Accepted sizes keep
  // their orientation and get even sides: 1999 x 1500 at 0.75 has a short side of 1499.25 and ends
  // as 1998 x 1498. Evening can also go up: 2999 becomes 3000, and 500 * 0.75 = 375 becomes 376. A
  // square input is treated as upright, so its width is the side that shrinks.
  struct Case {
    cv::Size in;
    double ratio;
    cv::Size out;
    bool warned;
  } cases[] = {
      {{4000, 3000}, 0.75, {4000, 3000}, false}, {{3001, 4001}, 0.75, {3000, 4000}, false},
      {{1999, 1500}, 0.75, {1998, 1498}, false}, {{4000, 2999}, 0.75, {4000, 3000}, false},
      {{640, 480}, 1.0, {480, 480}, false},      {{480, 640}, 1.0, {480, 480}, false},
      {{500, 500}, 0.75, {376, 500}, false},     {{1920, 1080}, 0.5625, {1920, 1080}, false},
      {{640, 480}, 0.0, {640, 480}, true},       {{640, 480}, 1.5, {640, 480}, true},
      {{640, 480}, -0.5, {640, 480}, true},      {{0, 480}, 0.75, {0, 480}, true},
      {{640, -1}, 0.75, {640, -1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " r " << c.ratio);
    zqtest::LogLevelScope level;
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(DualCamParams::FitSizeToRatio(c.in, c.ratio), c.out);
    EXPECT_EQ(logs.Find("WARNING: size or ratio invalid.", 5) != nullptr, c.warned);
  }
}

}  // namespace
