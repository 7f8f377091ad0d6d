// The section readers of the camera parameter document: a document with a
// distinct value under every key of every section, read by every reader, puts
// each value in its own field by the key's number rule. The list below is
// written apart from the readers' tables, so a key read into a neighbour's
// field, a key left out or a wrong rule fails here.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/dual_cam_params.h"

namespace {

using zq::DualCamParams;

// One record for each reader, gathered in one object so that every getter in the table has the
// same signature. "Calib_Params" is spread over two of them, b and c, as two readers share that
// section.
struct Records {
  zq::ModuleParams m;
  zq::GoldenParams g;
  zq::CalibBoardParams b;
  zq::CalibControlParams c;
  zq::RectifyParams r;
  zq::RatioParams q;
};

// One key of the document with the text written for it and the number expected in its field. The
// same rows build the document and check the result, so a key added here is tested on both sides.
struct KeyCase {
  const char* section;  // "crop": the crop entry "4:3" of "DOF_Rectify"
  const char* key;
  // Kept as text so that a row decides how the number is spelled, such as "67.75" for a field that
  // ends up whole.
  const char* value;  // JSON text
  // The value after the field's own conversion, which may differ from the text. It is compared
  // exactly, which works because the fractions used are halves and quarters, exact in both float
  // and double.
  double want;
  // Reads the one field this row is about, so the checking loop needs no knowledge of the record
  // types.
  std::function<double(const Records&)> get;
};

// A macro because a field name can't be passed as a function argument. The cast brings integer and
// floating fields to one type, so a single comparison serves them all.
#define GET(part, field) [](const Records& r) { return static_cast<double>(r.part.field); }

// The expected values all differ, so a value landing in the wrong field shows up. Three rows pin
// down conversions: 300 becomes 44, as only the low eight bits are kept (300 - 256); 67.75 becomes
// 67; and -75.75 becomes -75, cut toward zero where rounding down would give -76. Keys such as
// CROP_IMG_WID_MAIN occur in two sections with different values, 39 and 82, so reading the wrong
// section fails as well.
std::vector<KeyCase> Cases() {
  std::vector<KeyCase> cases = {
      {"Module_Params", "MODULE_SUPPLIER_ID", "300", 44, GET(m, MODULE_SUPPLIER_ID)},
      {"Module_Params", "FOCUS_MAIN", "1.5", 1.5, GET(m, FOCUS_MAIN)},
      {"Module_Params", "CCD_MAIN", "2.5", 2.5, GET(m, CCD_MAIN)},
      {"Module_Params", "ORDER_MAIN", "3", 3, GET(m, ORDER_MAIN)},
      {"Module_Params", "SHARP_MAIN", "4.5", 4.5, GET(m, SHARP_MAIN)},
      {"Module_Params", "IMG_WID_MAIN", "5", 5, GET(m, IMG_WID_MAIN)},
      {"Module_Params", "IMG_HEI_MAIN", "6", 6, GET(m, IMG_HEI_MAIN)},
      {"Module_Params", "FOCUS_AUX", "7.5", 7.5, GET(m, FOCUS_AUX)},
      {"Module_Params", "CCD_AUX", "8.5", 8.5, GET(m, CCD_AUX)},
      {"Module_Params", "ORDER_AUX", "9", 9, GET(m, ORDER_AUX)},
      {"Module_Params", "SHARP_AUX", "10.5", 10.5, GET(m, SHARP_AUX)},
      {"Module_Params", "IMG_WID_AUX", "11", 11, GET(m, IMG_WID_AUX)},
      {"Module_Params", "IMG_HEI_AUX", "12", 12, GET(m, IMG_HEI_AUX)},
      {"Module_Params", "MODULE_DIRCTION", "13", 13, GET(m, MODULE_DIRCTION)},
      {"Module_Params", "BASELINE_X", "14.5", 14.5, GET(m, BASELINE_X)},
      {"Module_Params", "BASELINE_Y", "15.5", 15.5, GET(m, BASELINE_Y)},
      {"Module_Params", "BASELINE_Z", "16.5", 16.5, GET(m, BASELINE_Z)},
      {"Calib_Params", "BOARD_TYPE", "21", 21, GET(b, BOARD_TYPE)},
      {"Calib_Params", "BOARD_LEN", "22.5", 22.5, GET(b, BOARD_LEN)},
      {"Calib_Params", "BOARD_COL", "23", 23, GET(b, BOARD_COL)},
      {"Calib_Params", "BOARD_ROW", "24", 24, GET(b, BOARD_ROW)},
      {"Calib_Params", "CALIB_DIST", "25.5", 25.5, GET(b, CALIB_DIST)},
      {"Calib_Params", "CALIB_IMG_WID", "26", 26, GET(b, CALIB_IMG_WID)},
      {"Calib_Params", "CALIB_IMG_HEI", "27", 27, GET(b, CALIB_IMG_HEI)},
      {"Calib_Params", "SPACE_A", "28.5", 28.5, GET(b, SPACE_A)},
      {"Calib_Params", "SPACE_B", "29.5", 29.5, GET(b, SPACE_B)},
      {"Calib_Params", "SPACE_C", "30.5", 30.5, GET(b, SPACE_C)},
      {"Calib_Params", "ROTATION_FLAG", "31", 31, GET(c, ROTATION_FLAG)},
      {"Calib_Params", "SPACE_D", "32", 32, GET(c, SPACE_D)},
      {"Calib_Params", "CALIB_IMG_SIZE_FLAG", "33", 33, GET(c, CALIB_IMG_SIZE_FLAG)},
      {"Calib_Params", "INPUT_CALIB_IMG_WID_MAIN", "34", 34, GET(c, INPUT_CALIB_IMG_WID_MAIN)},
      {"Calib_Params", "INPUT_CALIB_IMG_HEI_MAIN", "35", 35, GET(c, INPUT_CALIB_IMG_HEI_MAIN)},
      {"Calib_Params", "INPUT_CALIB_IMG_WID_AUX", "36", 36, GET(c, INPUT_CALIB_IMG_WID_AUX)},
      {"Calib_Params", "INPUT_CALIB_IMG_HEI_AUX", "37", 37, GET(c, INPUT_CALIB_IMG_HEI_AUX)},
      {"Calib_Params", "CALIB_CROP_FLAG", "38", 38, GET(c, CALIB_CROP_FLAG)},
      {"Calib_Params", "CROP_IMG_WID_MAIN", "39", 39, GET(c, CROP_IMG_WID_MAIN)},
      {"Calib_Params", "CROP_IMG_HEI_MAIN", "40", 40, GET(c, CROP_IMG_HEI_MAIN)},
      {"Calib_Params", "CROP_IMG_WID_AUX", "41", 41, GET(c, CROP_IMG_WID_AUX)},
      {"Calib_Params", "CROP_IMG_HEI_AUX", "42", 42, GET(c, CROP_IMG_HEI_AUX)},
      {"Calib_Params", "OPTICAL_ANGLE", "43.5", 43.5, GET(c, OPTICAL_ANGLE)},
      {"Calib_Params", "BLIND_AREAS", "44.5", 44.5, GET(c, BLIND_AREAS)},
      {"Calib_Params", "OC_SHIFT", "45.5", 45.5, GET(c, OC_SHIFT)},
      {"Calib_Params", "PHONE_SLANT_ANGLE", "46.5", 46.5, GET(c, PHONE_SLANT_ANGLE)},
      {"Calib_Params", "PROJECT_RESID", "47.5", 47.5, GET(c, PROJECT_RESID)},
      {"Calib_Params", "DIST_RANGE", "48.5", 48.5, GET(c, DIST_RANGE)},
      {"Calib_Params", "LINEAR_CONTROL", "49.5", 49.5, GET(c, LINEAR_CONTROL)},
      {"Calib_Params", "LINE_POLAR_CONTROL", "50.5", 50.5, GET(c, LINE_POLAR_CONTROL)},
      {"Calib_Params", "BOARD_RATIO_CONTROL", "51.5", 51.5, GET(c, BOARD_RATIO_CONTROL)},
      {"DOF_Rectify", "RECT_RECTIFY_MODE", "61", 61, GET(r, RECT_RECTIFY_MODE)},
      {"DOF_Rectify", "RECT_CORRECTION_MODE", "62", 62, GET(r, RECT_CORRECTION_MODE)},
      {"DOF_Rectify", "RECT_UNDISTORTED_MODE", "63", 63, GET(r, RECT_UNDISTORTED_MODE)},
      {"DOF_Rectify", "RECT_CALIB_DATA_MODE", "64", 64, GET(r, RECT_CALIB_DATA_MODE)},
      {"DOF_Rectify", "RECT_LKFLOW_MODE", "65", 65, GET(r, RECT_LKFLOW_MODE)},
      {"DOF_Rectify", "RECT_TEXTURE_MODE", "66", 66, GET(r, RECT_TEXTURE_MODE)},
      {"DOF_Rectify", "RECT_DISFLOW_SIZE", "67.75", 67, GET(r, RECT_DISFLOW_SIZE)},
      {"DOF_Rectify", "RECT_RANSAC_FPOLAR", "68.5", 68.5, GET(r, RECT_RANSAC_FPOLAR)},
      {"DOF_Rectify", "RECT_RANSAC_HPOLAR", "69.5", 69.5, GET(r, RECT_RANSAC_HPOLAR)},
      {"DOF_Rectify", "RECT_ERROR", "70.5", 70.5, GET(r, RECT_ERROR)},
      {"DOF_Rectify", "RECT_OUTPUT_MAPS", "71.5", 71.5, GET(r, RECT_OUTPUT_MAPS)},
      {"DOF_Rectify", "RECT_LAST_PARAMS", "72.5", 72.5, GET(r, RECT_LAST_PARAMS)},
      {"DOF_Rectify", "RECT_CHECK_SALES", "73.5", 73.5, GET(r, RECT_CHECK_SALES)},
      {"DOF_Rectify", "RECT_MODEL_ANGLE", "74.5", 74.5, GET(r, RECT_MODEL_ANGLE)},
      {"DOF_Rectify", "RECT_MAIN_UNDISTORT_ADJUSTMANT", "-75.75", -75,
       GET(r, RECT_MAIN_UNDISTORT_ADJUSTMANT)},
      {"crop", "RECT_CROP_FLAG", "81", 81, GET(q, RECT_CROP_FLAG)},
      {"crop", "CROP_IMG_WID_MAIN", "82", 82, GET(q, CROP_IMG_WID_MAIN)},
      {"crop", "CROP_IMG_HEI_MAIN", "83", 83, GET(q, CROP_IMG_HEI_MAIN)},
      {"crop", "CROP_IMG_WID_AUX", "84", 84, GET(q, CROP_IMG_WID_AUX)},
      {"crop", "CROP_IMG_HEI_AUX", "85", 85, GET(q, CROP_IMG_HEI_AUX)},
      {"crop", "RECT_IMG_WID", "86", 86, GET(q, RECT_IMG_WID)},
      {"crop", "RECT_IMG_HEI", "87", 87, GET(q, RECT_IMG_HEI)},
      {"crop", "RECT_IMG_WID_RATIO", "0.25", 0.25, GET(q, RECT_IMG_WID_RATIO)},
      {"crop", "RECT_IMG_HEI_RATIO", "0.75", 0.75, GET(q, RECT_IMG_HEI_RATIO)},
      {"crop", "DEPTH_DIVISOR_WID", "88", 88, GET(q, DEPTH_DIVISOR_WID)},
      {"crop", "DEPTH_DIVISOR_HEI", "89", 89, GET(q, DEPTH_DIVISOR_HEI)},
      {"Golden_Params", "GOLDEN_MAIN_FX", "100.5", 100.5, GET(g, GOLDEN_MAIN_FX)},
      {"Golden_Params", "GOLDEN_MAIN_FY", "101.5", 101.5, GET(g, GOLDEN_MAIN_FY)},
      {"Golden_Params", "GOLDEN_MAIN_U", "102.5", 102.5, GET(g, GOLDEN_MAIN_U)},
      {"Golden_Params", "GOLDEN_MAIN_V", "103.5", 103.5, GET(g, GOLDEN_MAIN_V)},
      {"Golden_Params", "GOLDEN_MAIN_K1", "104.5", 104.5, GET(g, GOLDEN_MAIN_K1)},
      {"Golden_Params", "GOLDEN_MAIN_K2", "105.5", 105.5, GET(g, GOLDEN_MAIN_K2)},
      {"Golden_Params", "GOLDEN_MAIN_K3", "106.5", 106.5, GET(g, GOLDEN_MAIN_K3)},
      {"Golden_Params", "GOLDEN_MAIN_K4", "107.5", 107.5, GET(g, GOLDEN_MAIN_K4)},
      {"Golden_Params", "GOLDEN_MAIN_K5", "108.5", 108.5, GET(g, GOLDEN_MAIN_K5)},
      {"Golden_Params", "GOLDEN_MAIN_K6", "109.5", 109.5, GET(g, GOLDEN_MAIN_K6)},
      {"Golden_Params", "GOLDEN_MAIN_P1", "110.5", 110.5, GET(g, GOLDEN_MAIN_P1)},
      {"Golden_Params", "GOLDEN_MAIN_P2", "111.5", 111.5, GET(g, GOLDEN_MAIN_P2)},
      {"Golden_Params", "GOLDEN_AUX_FX", "112.5", 112.5, GET(g, GOLDEN_AUX_FX)},
      {"Golden_Params", "GOLDEN_AUX_FY", "113.5", 113.5, GET(g, GOLDEN_AUX_FY)},
      {"Golden_Params", "GOLDEN_AUX_U", "114.5", 114.5, GET(g, GOLDEN_AUX_U)},
      {"Golden_Params", "GOLDEN_AUX_V", "115.5", 115.5, GET(g, GOLDEN_AUX_V)},
      {"Golden_Params", "GOLDEN_AUX_K1", "116.5", 116.5, GET(g, GOLDEN_AUX_K1)},
      {"Golden_Params", "GOLDEN_AUX_K2", "117.5", 117.5, GET(g, GOLDEN_AUX_K2)},
      {"Golden_Params", "GOLDEN_AUX_K3", "118.5", 118.5, GET(g, GOLDEN_AUX_K3)},
      {"Golden_Params", "GOLDEN_AUX_K4", "119.5", 119.5, GET(g, GOLDEN_AUX_K4)},
      {"Golden_Params", "GOLDEN_AUX_K5", "120.5", 120.5, GET(g, GOLDEN_AUX_K5)},
      {"Golden_Params", "GOLDEN_AUX_K6", "121.5", 121.5, GET(g, GOLDEN_AUX_K6)},
      {"Golden_Params", "GOLDEN_AUX_P1", "122.5", 122.5, GET(g, GOLDEN_AUX_P1)},
      {"Golden_Params", "GOLDEN_AUX_P2", "123.5", 123.5, GET(g, GOLDEN_AUX_P2)},
  };
  return cases;
}

#undef GET

// Joins the rows of one section into the inside of a JSON object, without the braces: "crop"
// starts with "RECT_CROP_FLAG": 81, "CROP_IMG_WID_MAIN": 82. Keys and values go in unescaped, so
// they must already be valid JSON text.
std::string Members(const std::vector<KeyCase>& cases, const std::string& section) {
  std::string text;
  for (const KeyCase& c : cases) {
    // One side is a std::string, so this compares the characters and not the pointers.
    if (section != c.section) continue;
    // The comma goes before each member except the first, which leaves none trailing; JSON doesn't
    // allow one.
    text += (text.empty() ? "\"" : ", \"") + std::string(c.key) + "\": " + c.value;
  }
  return text;
}

// Builds one document from the table, loads it once, runs the six readers on it and then checks
// every row against the filled records.
TEST(DocSectionsTest, EveryKeyFillsItsOwnField) {
  const std::vector<KeyCase> cases = Cases();
  // The string members are added by hand, since the table holds only numbers. They follow a comma,
  // so the section before them must have at least one row. The crop entry "4:3" is nested in
  // "DOF_Rectify", and IMAGE_RATIO_MAP ties the ratio text "0.7500" to that name.
  const std::string doc =
      "{\"Module_Params\": {" + Members(cases, "Module_Params") +
      ", \"MODULE_NAME\": \"KEYED\"}, \"Calib_Params\": {" + Members(cases, "Calib_Params") +
      "}, \"Golden_Params\": {" + Members(cases, "Golden_Params") +
      "}, \"Rectify_Params\": {\"IMAGE_RATIO_MAP\": {\"0.7500\": \"4:3\"}, \"DOF_Rectify\": {" +
      Members(cases, "DOF_Rectify") + ", \"VERSION_NAME\": \"v9\", \"4:3\": {" +
      Members(cases, "crop") + "}}}}";
  DualCamParams holder;
  // The document is printed on failure because it is put together at run time and can't be read
  // off the source.
  ASSERT_TRUE(holder.LoadConfigText(doc.c_str())) << doc;

  Records r;
  // A reader that fails ends the test here, so the loop below never compares fields that were not
  // filled.
  ASSERT_TRUE(holder.GetModuleParams(&r.m, nullptr));
  ASSERT_TRUE(holder.GetGoldenParams(&r.g, nullptr));
  ASSERT_TRUE(holder.GetCalibBoardParams(&r.b, nullptr));
  ASSERT_TRUE(holder.GetCalibControlParams(&r.c, nullptr));
  ASSERT_TRUE(holder.GetRectifyParams(&r.r, nullptr, 0));
  // Asks by ratio text, not by entry name: "0.7500" has to lead through IMAGE_RATIO_MAP to "4:3".
  // The name check further down confirms which entry was read.
  ASSERT_TRUE(holder.GetRatioParams(&r.q, nullptr, "0.7500", 0));
  // The loop uses EXPECT, so one run reports every wrong key, each with its section and name from
  // the trace.
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.section << " " << c.key);
    EXPECT_EQ(c.get(r), c.want);
  }
  // The text members are checked apart from the loop, whose getters return numbers only.
  EXPECT_EQ(r.m.MODULE_NAME, "KEYED");
  EXPECT_EQ(r.r.VERSION_NAME, "v9");
  EXPECT_EQ(r.q.name, "4:3");
  // These getters fill no record, yet must agree with the document: 13 is the value of
  // MODULE_DIRCTION.
  EXPECT_EQ(holder.GetModuleDirection(), 13);
  // Both sizes come from the crop entry: RECT_IMG_WID and RECT_IMG_HEI give 86 x 87, and the two
  // ratio keys give 0.25 and 0.75. Width and height differ in each pair, so a swap would be
  // noticed.
  EXPECT_EQ(holder.GetRectSize(), cv::Size(86, 87));
  EXPECT_EQ(holder.GetRectRatio(), cv::Size2f(0.25f, 0.75f));
}

}  // namespace
