// The camera parameter document holder: loading (built-in document, a
// caller's text), the module, golden, board and control readers, the module
// name and ratio key helpers, and the readers of the older key names.
#include "calibration/dual_cam_params.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "calibration/cali_params.h"
#include "config/camera_params_wrapper.h"
#include "config/json_parser.h"
#include "config/wrapper_registry.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::DualCamParams;

// A holder that reads `text` instead of any built-in or packed document.
struct TextHolder {
  // The member `holder` is constructed before this body runs, so it has already taken the built-in
  // document when LoadConfigText puts `text` in its place. `loaded` keeps the result, so a test
  // can tell a refused text from a reader that failed later.
  explicit TextHolder(const std::string& text) { loaded = holder.LoadConfigText(text.c_str()); }
  DualCamParams holder;
  bool loaded = false;
};

// A bare member without outer braces, so that Document() can wrap it alone or joined to further
// sections by a comma. It has no FOCUS_AUX and no CROP_FLAG, and tests below rely on both gaps:
// the first must read as -1, the second must select the crop sizes. It also brings no
// Calib_Params, without which GetModuleParams fails.
const char kModuleSection[] = R"("Module_Params": {
    "MODULE_SUPPLIER_ID": 300, "MODULE_NAME": "TEST_MODULE",
    "FOCUS_MAIN": 4.0, "CCD_MAIN": 0.001, "ORDER_MAIN": 2, "SHARP_MAIN": 11.0,
    "IMG_WID_MAIN": 4000, "IMG_HEI_MAIN": 3000,
    "CCD_AUX": 0.002, "ORDER_AUX": 4, "SHARP_AUX": 10.0,
    "IMG_WID_AUX": 1600, "IMG_HEI_AUX": 1200, "MODULE_DIRCTION": 1,
    "BASELINE_X": 9.5, "BASELINE_Y": 0.5, "BASELINE_Z": -0.5,
    "FOCUS_L": 4.0, "CCD_L": 0.001, "FOCUS_R": 2.0, "CCD_R": 0.002,
    "IMG_L_WID": 4000, "IMG_L_HEI": 3000, "IMG_R_WID": 1600, "IMG_R_HEI": 1200,
    "IMG_L_CROP_WID": 3800, "IMG_L_CROP_HEI": 2850, "IMG_R_CROP_WID": 1500,
    "IMG_R_CROP_HEI": 1125
  })";

std::string Document(const std::string& members) { return "{" + members + "}"; }

// ---- Loading -----------------------------------------------------------------

TEST(DualCamParamsLoad, ConstructionLoadsTheBuiltInDefaultDocument) {
  // No load call follows: the document name must be set by construction alone, before any reader
  // runs.
  DualCamParams holder;
  EXPECT_EQ(holder.GetDocName(), "camera_params_v2");
  zq::ModuleParams m;
  ASSERT_TRUE(holder.GetModuleParams(&m, "default"));
  EXPECT_EQ(m.MODULE_SUPPLIER_ID, 0);
  EXPECT_EQ(m.MODULE_NAME, "S5K3L6XX03_GC2375H");
  EXPECT_EQ(m.IMG_WID_MAIN, 3000);
  EXPECT_EQ(m.IMG_HEI_MAIN, 4000);
  EXPECT_EQ(m.FOCUS_AUX, 2.2f);
  EXPECT_EQ(holder.GetCalibPath(), "/data/vendor/camera/dualcam_cali.bin");
  // The setting is static, so it belongs to the class and not to this holder; a later parse by
  // another holder replaces it.
  EXPECT_EQ(DualCamParams::GetCalibSaveToFile(), 0);

  // Another name reloads the same built-in text under that name.
  ASSERT_TRUE(holder.GetModuleParams(&m, "s9_OTHER_v2"));
  EXPECT_EQ(holder.GetDocName(), "s9_OTHER_v2");
  EXPECT_EQ(m.MODULE_NAME, "S5K3L6XX03_GC2375H");
}

TEST(DualCamParamsLoad, DefaultAndNullResolveToTheDefaultDocument) {
  // Locals are destroyed in reverse order, so the capture goes away before the level scope does.
  // Keep this order of declaration.
  zqtest::LogLevelScope debug;
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(DualCamParams::ResolveConfigName(nullptr), "camera_params_v2");
  EXPECT_EQ(DualCamParams::ResolveConfigName("default"), "camera_params_v2");
  EXPECT_EQ(DualCamParams::ResolveConfigName("s0_A_v2"), "s0_A_v2");
  // The null name and "default" log one line each, which makes two; the explicit name "s0_A_v2" is
  // returned as it came and logs none.
  EXPECT_EQ(logs.Count("Load default(camera_params_v2) config", 3), 2u);
}

TEST(DualCamParamsLoad, CallerTextReplacesEveryLoad) {
  DualCamParams holder;
  {
    zqtest::LogLevelScope level;
    zqtest::ScopedLogCapture logs;
    // A null text is refused with an error line. The inner block ends the capture here, so the
    // loads that follow are not part of it.
    EXPECT_FALSE(holder.LoadConfigText(nullptr));
    EXPECT_NE(logs.Find("null data for init", 6), nullptr);
  }
  // Text that does not parse is refused too, and the holder must still accept the good text right
  // after it.
  EXPECT_FALSE(holder.LoadConfigText("{ not json"));
  ASSERT_TRUE(holder.LoadConfigText(
      Document(std::string(kModuleSection) + R"(, "Calib_Params": {"CALIB_SAVE_TO_FILE": 2})")
          .c_str()));
  zq::ModuleParams m;
  // With a caller's text in place the requested name selects nothing: the values come from that
  // text and the document name does not become "any_module". Compare the built-in document, where
  // asking for another name changes the document name.
  ASSERT_TRUE(holder.GetModuleParams(&m, "any_module"));
  EXPECT_EQ(m.MODULE_NAME, "TEST_MODULE");
  EXPECT_EQ(holder.GetDocName(), "camera_params_v2");  // the load was skipped
  EXPECT_EQ(DualCamParams::GetCalibSaveToFile(), 2);
}

TEST(DualCamParamsLoad, ResetDropsTheDocumentUntilTheNextLoad) {
  DualCamParams holder;
  zq::RatioParams ratio;
  // Reading the ratio record is what gives the holder a rectification size. Without this call the
  // zero size expected after Reset() would prove nothing, hence the check on the next line.
  ASSERT_TRUE(holder.GetRatioParams(&ratio, nullptr, "0.7500", 1));
  ASSERT_NE(holder.GetRectSize(), cv::Size(0, 0));
  holder.Reset();
  EXPECT_EQ(holder.GetDocName(), "");
  EXPECT_EQ(holder.GetCalibPath(), "");
  EXPECT_EQ(holder.GetRectSize(), cv::Size(0, 0));
  // The cleared ratio is 1 by 1, the neutral factor, while the cleared sizes are 0 by 0.
  EXPECT_EQ(holder.GetRectRatio(), cv::Size2f(1.0f, 1.0f));
  EXPECT_TRUE(holder.GetFocalScaleMatrix().empty());
  EXPECT_EQ(holder.GetLeftImageSize(), cv::Size(0, 0));
  // With no document there is no direction to work from, and -1 is the same code that an unknown
  // direction gives in OrientationCodes.
  EXPECT_EQ(holder.GetModuleOrientation(), -1);
  {
    zqtest::LogLevelScope level;
    zqtest::ScopedLogCapture logs;
    // ParseCalibSettings does not load a document by itself: after Reset() it only warns.
    // GetModuleParams below behaves differently and brings the default document back, which is why
    // this call has to come first.
    holder.ParseCalibSettings();
    EXPECT_NE(logs.Find("WARNING: json data has not been loaded yet.", 5), nullptr);
  }
  zq::ModuleParams m;
  EXPECT_TRUE(holder.GetModuleParams(&m, nullptr));
  EXPECT_EQ(holder.GetDocName(), "camera_params_v2");
}

// ---- Section readers -------------------------------------------------------------

TEST(DualCamParamsReaders, NullRecordsAreRefused) {
  DualCamParams holder;
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  // Every reader gets a null record together with null names, so the record check has to come
  // before any use of the name or the ratio key.
  EXPECT_FALSE(holder.GetModuleParams(nullptr, nullptr));
  EXPECT_FALSE(holder.GetGoldenParams(nullptr, nullptr));
  EXPECT_FALSE(holder.GetCalibBoardParams(nullptr, nullptr));
  EXPECT_FALSE(holder.GetCalibControlParams(nullptr, nullptr));
  EXPECT_FALSE(holder.GetRectifyParams(nullptr, nullptr, 1));
  EXPECT_FALSE(holder.GetRatioParams(nullptr, nullptr, nullptr, 1));
  for (const char* text :
       {"ERROR: null module params obj.", "ERROR: null golden params obj.",
        "ERROR: null calib board params obj.", "ERROR: null calib control params obj."}) {
    EXPECT_EQ(logs.Count(text, 6), 1u) << text;
  }
  // The rectify and ratio readers share one message, so their two calls add up to a count of 2,
  // while the four texts above belong to one reader each.
  EXPECT_EQ(logs.Count("ERROR: null rectify params obj.", 6), 2u);
}

TEST(DualCamParamsReaders, ModuleValueRules) {
  TextHolder t(Document(std::string(kModuleSection) + R"(, "Calib_Params": {
      "CALIB_SAVE_TO_FILE": -5, "CALIB_DUALCAM_DATA_PATH": "/tmp/cali.bin"})"));
  ASSERT_TRUE(t.loaded);
  zq::ModuleParams m;
  ASSERT_TRUE(t.holder.GetModuleParams(&m, "default"));
  // 300 is 256 + 44, so the record holds 44.
  EXPECT_EQ(m.MODULE_SUPPLIER_ID, 300 & 0xFF);  // low 8 bits
  EXPECT_EQ(m.MODULE_NAME, "TEST_MODULE");
  EXPECT_EQ(m.FOCUS_MAIN, 4.0f);
  EXPECT_EQ(m.ORDER_MAIN, 2);
  EXPECT_EQ(m.FOCUS_AUX, -1.0f);  // missing float: -1.0, not the record default
  EXPECT_EQ(m.ORDER_AUX, 4);
  EXPECT_EQ(m.IMG_HEI_AUX, 1200);
  EXPECT_EQ(m.MODULE_DIRCTION, 1);
  // Reading the module record also leaves the direction in the holder, where GetModuleDirection
  // finds it without a record being passed.
  EXPECT_EQ(t.holder.GetModuleDirection(), 1);
  EXPECT_EQ(m.BASELINE_Z, -0.5f);
  EXPECT_EQ(DualCamParams::GetCalibSaveToFile(), 0);  // -5 clamps to 0
  EXPECT_EQ(t.holder.GetCalibPath(), "/tmp/cali.bin");
}

TEST(DualCamParamsReaders, MissingModuleNameAndIdGetTheirStandIns) {
  // The empty Calib_Params object matters: the module reader refuses a document that lacks the
  // section, but accepts one whose section has no members.
  TextHolder t(Document(R"("Module_Params": {"FOCUS_MAIN": 3.0}, "Calib_Params": {})"));
  zq::ModuleParams m;
  ASSERT_TRUE(t.holder.GetModuleParams(&m, nullptr));
  EXPECT_EQ(m.MODULE_NAME, "phone(default)");
  EXPECT_EQ(m.MODULE_SUPPLIER_ID, 255);  // -1, low 8 bits
  // Missing integers read as -1, as missing floats do. The supplier id above starts from the same
  // -1 and becomes 255 through the 8-bit mask.
  EXPECT_EQ(m.IMG_WID_MAIN, -1);
  EXPECT_EQ(t.holder.GetCalibPath(), "");
}

// Runs the save setting through a positive, a negative, a zero and a missing value. Negative and
// missing both end as 0, and 2 is kept as it is, so the setting is not cut down to a plain yes or
// no.
TEST(DualCamParamsReaders, CalibSaveToFileValues) {
  struct Case {
    const char* member;
    int want;
  } cases[] = {{R"("CALIB_SAVE_TO_FILE": 2)", 2},
               {R"("CALIB_SAVE_TO_FILE": -5)", 0},
               {R"("CALIB_SAVE_TO_FILE": 0)", 0},
               {R"("OTHER": 1)", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    TextHolder t(Document(std::string(R"("Calib_Params": {)") + c.member + "}"));
    // The result is static and outlives `t`, so each case has to parse its own document before the
    // check reads the value.
    t.holder.ParseCalibSettings();
    EXPECT_EQ(DualCamParams::GetCalibSaveToFile(), c.want);
  }
  // Here the whole section is missing, not just the key: the parser warns, and the setting still
  // reads 0 afterwards.
  TextHolder none(Document(R"("Module_Params": {})"));
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  none.holder.ParseCalibSettings();
  EXPECT_NE(logs.Find("WARNING: calib params not be found, use default one.", 5), nullptr);
  none.holder.ResetRectInfo();
  EXPECT_EQ(DualCamParams::GetCalibSaveToFile(), 0);
}

TEST(DualCamParamsReaders, ModuleReaderNeedsBothSections) {
  TextHolder t(Document(kModuleSection));
  zq::ModuleParams m;
  // A marker value. If the reader filled the record before finding that Calib_Params is missing,
  // this name would be overwritten.
  m.MODULE_NAME = "untouched";
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(t.holder.GetModuleParams(&m, nullptr));
  EXPECT_NE(logs.Find("WARNING: module/calib params not be found, use default one.", 5), nullptr);
  EXPECT_EQ(m.MODULE_NAME, "untouched");
  // 0.1 is the record's own default and not the 4.0 of the text, so the module section was not
  // copied even though it is present.
  EXPECT_EQ(m.FOCUS_MAIN, 0.1f);
}

TEST(DualCamParamsReaders, BuiltInGoldenBoardAndControlRecords) {
  DualCamParams holder;
  zq::GoldenParams g;
  ASSERT_TRUE(holder.GetGoldenParams(&g, nullptr));
  EXPECT_EQ(g.GOLDEN_MAIN_FX, 3178.57f);
  EXPECT_EQ(g.GOLDEN_MAIN_V, 2001.4f);
  EXPECT_EQ(g.GOLDEN_MAIN_P2, 0.0003f);
  EXPECT_EQ(g.GOLDEN_AUX_FX, 1257.14f);
  EXPECT_EQ(g.GOLDEN_AUX_P2, -0.0004f);

  zq::CalibBoardParams b;
  ASSERT_TRUE(holder.GetCalibBoardParams(&b, nullptr));
  EXPECT_EQ(b.BOARD_TYPE, 1);
  EXPECT_EQ(b.BOARD_COL, 23);
  EXPECT_EQ(b.CALIB_IMG_WID, 3000);
  EXPECT_EQ(b.CALIB_IMG_HEI, 4000);
  EXPECT_EQ(b.SPACE_C, -1.0f);

  zq::CalibControlParams c;
  // Both fields are set to values the document does not give. The reader must bring after_sales
  // back to 0 but leave `reserved` alone, which shows that it fills the record field by field and
  // does not clear it first.
  c.after_sales = 1;
  c.reserved = 7.5f;
  ASSERT_TRUE(holder.GetCalibControlParams(&c, nullptr));
  EXPECT_EQ(c.after_sales, 0);
  EXPECT_EQ(c.reserved, 7.5f);  // no document key
  EXPECT_EQ(c.SPACE_D, -1);
  EXPECT_EQ(c.CROP_IMG_WID_MAIN, 3000);
  EXPECT_EQ(c.CROP_IMG_HEI_AUX, 1600);
  EXPECT_EQ(c.BLIND_AREAS, 0.08f);
  EXPECT_EQ(c.BOARD_RATIO_CONTROL, 0.4f);
}

// Lookups ignore case, so "Calib_params" resolves to the first of the two
// calibration objects; the built-in document keeps the two in step.
TEST(DualCamParamsReaders, BuiltInCalibrationObjectsAgree) {
  const char* text =
      zq::internal::GetConfig(zq::internal::WrapperRegistry(), GetCameraParamsConfigTag(), "");
  ASSERT_NE(text, nullptr);
  // The parser writes into its input and the built-in text is const, so it gets a copy. The + 1
  // takes the terminating zero along, which both parsers need to find the end.
  std::vector<char> copy(text, text + std::strlen(text) + 1);
  zq::JsonParser blank;
  ASSERT_TRUE(blank.Parse(copy.data()));  // blanks the comments in place
  // A second parse of the blanked text gives the test a tree of its own to walk. The exact-case
  // lookups below are needed because a lookup that ignores case would return the first object for
  // both names and compare it with itself.
  cJSON* root = cJSON_Parse(copy.data());
  ASSERT_NE(root, nullptr);
  const cJSON* first = cJSON_GetObjectItemCaseSensitive(root, "Calib_Params");
  const cJSON* second = cJSON_GetObjectItemCaseSensitive(root, "Calib_params");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  int compared = 0;
  for (const cJSON* item = second->child; item != nullptr; item = item->next) {
    const cJSON* twin = cJSON_GetObjectItemCaseSensitive(first, item->string);
    ASSERT_NE(twin, nullptr) << item->string;
    EXPECT_EQ(twin->valuedouble, item->valuedouble) << item->string;
    ++compared;
  }
  // The fixed count keeps the loop from passing on an empty object. A key added to or taken from
  // "Calib_params" in the built-in document has to be matched here.
  EXPECT_EQ(compared, 31);
  // `first`, `second` and the items point into this tree, so it is freed after their last use.
  cJSON_Delete(root);
}

TEST(DualCamParamsReaders, MissingSectionsFail) {
  TextHolder t(Document(R"("Other": {})"));
  zq::GoldenParams g;
  // A marker: the record must still hold 5 after the golden reader has failed.
  g.GOLDEN_MAIN_FX = 5.0f;
  zq::CalibBoardParams b;
  zq::CalibControlParams c;
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(t.holder.GetGoldenParams(&g, nullptr));
  EXPECT_FALSE(t.holder.GetCalibBoardParams(&b, nullptr));
  EXPECT_FALSE(t.holder.GetCalibControlParams(&c, nullptr));
  EXPECT_NE(logs.Find("WARNING: golden params not found", 5), nullptr);
  // The board and control readers read the same section and log the same text, hence two lines
  // from two calls.
  EXPECT_EQ(logs.Count("WARNING: calib params not be founded, use default one.", 5), 2u);
  EXPECT_EQ(g.GOLDEN_MAIN_FX, 5.0f);
  EXPECT_EQ(b.BOARD_TYPE, 1);
}

TEST(DualCamParamsReaders, FourBoardCalibrationReplacesModuleAndGolden) {
  TextHolder t(
      Document(std::string(kModuleSection) + R"(, "Golden_Params": {"GOLDEN_MAIN_FX": 100.0})"));
  CCaliParams calib;
  // Board type 4 is what makes the readers prefer the calibration taken in below to the document.
  calib.board_params.BOARD_TYPE = 4;
  calib.rotation = 90;
  calib.module_params.MODULE_NAME = "FROM_CALIB";
  calib.module_params.MODULE_DIRCTION = 1;
  calib.module_params.IMG_WID_MAIN = 4000;
  calib.module_params.IMG_HEI_MAIN = 3000;
  t.holder.TakeCalibrationIn(calib);

  zq::ModuleParams m;
  // The text has no Calib_Params, so reading from the document would fail as in
  // ModuleReaderNeedsBothSections. Success together with the name FROM_CALIB shows that the record
  // came from the calibration.
  ASSERT_TRUE(t.holder.GetModuleParams(&m, "whatever"));
  EXPECT_EQ(m.MODULE_NAME, "FROM_CALIB");
  EXPECT_EQ(m.IMG_WID_MAIN, 4000);
  EXPECT_EQ(t.holder.GetModuleDirection(), 1);
  zq::GoldenParams g;
  // The document says 100 and the caller 7. In the four-board case the reader reports success
  // without touching the record, so callers must fill it beforehand.
  g.GOLDEN_MAIN_FX = 7.0f;
  ASSERT_TRUE(t.holder.GetGoldenParams(&g, nullptr));
  EXPECT_EQ(g.GOLDEN_MAIN_FX, 7.0f);  // the caller's record as it was

  // The board and control readers have no four-board shortcut.
  zq::CalibBoardParams b;
  EXPECT_FALSE(t.holder.GetCalibBoardParams(&b, nullptr));
}

// ---- Module helpers ----------------------------------------------------------------

TEST(DualCamParamsModules, ModuleIdMatching) {
  // The returned name is the text after the underscore less its last three characters, whatever
  // they are: "A_v2" gives "A", "FGH_v22" gives "FGH_" and "abc" gives an empty name that still
  // counts as a match. Entries that do not start with "s", such as "x1_B_v2", and ids of three
  // digits, such as "s123_D_v2", do not match.
  const std::vector<std::string> names = {"s0_A_v2",   "x1_B_v2", "s12_C_v2",  "s7_abc",
                                          "s123_D_v2", "sx_E_v2", "s3_FGH_v22"};
  struct Case {
    int id;
    bool matched;
    const char* name;
  } cases[] = {{0, true, "A"},   {12, true, "C"},   {1, false, ""},  {7, true, ""},
               {123, false, ""}, {3, true, "FGH_"}, {255, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::string name = "unset";
    EXPECT_EQ(DualCamParams::MatchModuleName(c.id, names, &name), c.matched);
    if (c.matched) {
      EXPECT_EQ(name, c.name);
    }
  }
  // "sx_": no digits read as 0, so the first well-formed s0 entry wins.
  std::string name;
  EXPECT_TRUE(DualCamParams::MatchModuleName(0, {"sx_E_v2", "s0_A_v2"}, &name));
  EXPECT_EQ(name, "E");
  // Fewer than three characters after the underscore: the whole rest.
  EXPECT_TRUE(DualCamParams::MatchModuleName(5, {"s5_ab"}, &name));
  EXPECT_EQ(name, "ab");
}

TEST(DualCamParamsModules, BuiltInModuleName) {
  DualCamParams holder;
  EXPECT_EQ(holder.GetModuleName(0), "S5K3L6XX03_GC2375H");
  // No built-in entry carries id 7, and that comes back as an empty name.
  EXPECT_EQ(holder.GetModuleName(7), "");
}

// The key is the shorter side over the longer with four decimals, so portrait and landscape share
// one key: 3000 / 4000 gives "0.7500" either way round. A side of zero or less gives an empty key.
// The last case has sides whose product, 2e12, does not fit in 32 bits.
TEST(DualCamParamsModules, ImageRatioKeys) {
  struct Case {
    int w, h;
    const char* key;
  } cases[] = {{4000, 3000, "0.7500"},
               {3000, 4000, "0.7500"},
               {1920, 1080, "0.5625"},
               {1080, 1920, "0.5625"},
               {500, 500, "1.0000"},
               {0, 480, ""},
               {640, 0, ""},
               {-4, 3, ""},
               {1600, 1200, "0.7500"},
               {1000, 3, "0.0030"},
               {2000000, 1000000, "0.5000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(DualCamParams::FormatImageRatio(c.w, c.h), c.key);
  }
}

// ---- Readers of the older key names ---------------------------------------------------

TEST(DualCamParamsOlderKeys, FocalScaleSizesAndOrientation) {
  DualCamParams builtin;
  const cv::Mat scale = builtin.GetFocalScaleMatrix();
  ASSERT_EQ(scale.size(), cv::Size(3, 3));
  ASSERT_EQ(scale.type(), CV_32F);
  // Focal length over pixel size gives the focal length in pixels: about 3178.57 for the main
  // camera, brought to the auxiliary width by 1200 / 3000 = 0.4, which is 1271.43. Over the
  // auxiliary 1257.14 the expected scale is about 1.01136.
  const float a = static_cast<float>(3.56 / 0.00112) * (1200.0f / 3000.0f);
  const float b = static_cast<float>(2.2 / 0.00175);
  EXPECT_NEAR(scale.at<float>(0, 0), a / b, 1e-5);
  EXPECT_NEAR(scale.at<float>(1, 1), a / b, 1e-5);
  EXPECT_EQ(scale.at<float>(2, 2), 1.0f);
  EXPECT_EQ(scale.at<float>(0, 1), 0.0f);
  EXPECT_EQ(builtin.GetLeftImageSize(), cv::Size(3000, 4000));
  EXPECT_EQ(builtin.GetRightImageSize(), cv::Size(1200, 1600));
  EXPECT_EQ(builtin.GetModuleOrientation(), 0);

  // CROP_FLAG missing reads -1: the crop sizes.
  TextHolder t(Document(kModuleSection));
  EXPECT_EQ(t.holder.GetLeftImageSize(), cv::Size(3800, 2850));
  EXPECT_EQ(t.holder.GetRightImageSize(), cv::Size(1500, 1125));
  EXPECT_EQ(t.holder.GetModuleOrientation(), 3);  // direction 1, landscape
  // The scale uses the full widths even where the sizes above are the crops: 4000 * 1600 / 4000 =
  // 1600, over 1000, is 1.6. The crop widths 1500 / 3800 would give about 1.58.
  EXPECT_NEAR(t.holder.GetFocalScaleMatrix().at<float>(0, 0), (4000.0f * 0.4f) / 1000.0f, 1e-5);
}

TEST(DualCamParamsOlderKeys, OrientationCodes) {
  struct Case {
    // The code is the direction, 0 or 1, plus 2 when the image is wider than high: direction 1 at
    // 4000x3000 gives 3. A square image counts as portrait, so 100x100 gives 0, and a direction
    // outside 0 and 1 gives -1.
    int direction, w, h, code;
  } cases[] = {{0, 4000, 3000, 2}, {0, 3000, 4000, 0}, {1, 4000, 3000, 3},
               {1, 3000, 4000, 1}, {0, 100, 100, 0},   {2, 4000, 3000, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction << " " << c.w << "x" << c.h);
    TextHolder t(Document("\"Module_Params\": {\"MODULE_DIRCTION\": " +
                          std::to_string(c.direction) + ", \"IMG_L_WID\": " + std::to_string(c.w) +
                          ", \"IMG_L_HEI\": " + std::to_string(c.h) + "}"));
    EXPECT_EQ(t.holder.GetModuleOrientation(), c.code);
  }
}

}  // namespace
