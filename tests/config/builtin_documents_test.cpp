// The three built-in documents: they descramble to the readable documents of
// the source tree, parse, and carry every section and key their readers use.
#include "config/builtin_documents.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/md5.h"
#include "config/json_parser.h"
#include "config/wrapper_registry.h"

namespace {

// Ties together the ways to reach one document: tag and name for the registry lookup, key for its
// descriptor, the readable source file, the function that lists its descriptors, and the embedded
// text behind them.
struct Document {
  const char* tag;
  const char* name;
  const char* key;
  const char* source;  // relative to the source root
  // Kept as a function pointer, so the descriptors are fetched when a test runs and not while this
  // table is being initialised.
  std::vector<BuiltinConfigEntry> (*descriptors)();
  const zq::EmbeddedText* text;
};

// The first three tests loop over this table, so a further document is covered by them once it has
// a row here. The section tests below name their documents themselves.
const Document kDocuments[] = {
    {"sdk_rtdof_preview", "preview_params", "vur_preview_params",
     "src/config/builtin/preview_params.json", &GetBuiltinPreviewEntries,
     &zq::internal::kBuiltinPreviewParamsText},
    {"sdk_rt_local_params", "rt_vur_config", "vur_rtdof_config",
     "src/config/builtin/rt_vur_config.json", &GetBuiltinRealtimeEntries,
     &zq::internal::kBuiltinRtVurConfigText},
    {"sdk_camera_params", "s0_S5K3L6XX03_GC2375H_v2", "vur_camera_params",
     "src/config/builtin/s0_S5K3L6XX03_GC2375H_v2.json", &GetBuiltinCameraEntries,
     &zq::internal::kBuiltinCameraParamsText},
};

// Opens in binary mode so that line endings arrive unchanged, as the text is compared byte for
// byte and hashed. A file that cannot be opened gives an empty string, not an error.
std::string ReadSource(const char* relative) {
  std::ifstream file(std::string(ZQ_SOURCE_ROOT) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A private, writable copy of a built-in document, parsed by zq::JsonParser
// (which blanks its comments in place). Member names along key paths are
// checked with their exact spelling on a second tree of the blanked text.
class ParsedDocument {
 public:
  // An unknown tag leaves the object unparsed. An unknown name does not: the lookup then answers
  // the default document of that tag, so a misspelt name can still parse.
  ParsedDocument(const char* tag, const char* name) {
    const char* text = zq::internal::GetConfig(zq::internal::WrapperRegistry(), tag, name);
    if (text == nullptr) return;
    // The extra 1 copies the terminator too, which the parsers need to find the end of the text.
    text_.assign(text, text + std::strlen(text) + 1);
    parsed_ = parser_.Parse(text_.data());
    // Must follow the first parse: cJSON does not accept comments, so it has to read the text
    // after JsonParser has blanked them.
    if (parsed_) exact_ = cJSON_Parse(text_.data());
  }
  // cJSON_Delete accepts null, so this also holds when the lookup or a parse failed.
  ~ParsedDocument() { cJSON_Delete(exact_); }
  // The object owns a raw cJSON tree; a copy would free that tree a second time.
  ParsedDocument(const ParsedDocument&) = delete;
  ParsedDocument& operator=(const ParsedDocument&) = delete;

  // True when both trees exist. Tests assert this first, because the key checks read the exact
  // tree and the value checks also use the parser.
  bool parsed() const { return parsed_ && exact_ != nullptr; }
  const zq::JsonParser& parser() const { return parser_; }

  // The object at a path of exact member names from the root (the root for an
  // empty path); null when any is missing.
  const cJSON* Object(const std::vector<std::string>& path) const {
    const cJSON* item = exact_;
    for (const std::string& member : path) {
      if (item == nullptr) return nullptr;
      // The plain cJSON lookup ignores case and would mix up "Calib_Params" and "Calib_params",
      // which are separate sections of the camera document.
      item = cJSON_GetObjectItemCaseSensitive(item, member.c_str());
    }
    return item;
  }

  // Reports each missing key by itself. A missing section ends just this helper, since ASSERT_NE
  // returns from the function it stands in; the calling test goes on with its next section.
  void ExpectKeys(const std::vector<std::string>& path,
                  const std::vector<const char*>& keys) const {
    std::string where;
    // Builds the path shown in failure messages, such as "/Kestrin/RTDOF_Depth"; it stays empty
    // for the root.
    for (const auto& member : path) where += "/" + member;
    const cJSON* object = Object(path);
    ASSERT_NE(object, nullptr) << where;
    for (const char* key : keys) {
      EXPECT_NE(cJSON_GetObjectItemCaseSensitive(object, key), nullptr) << where << " " << key;
    }
  }

 private:
  // Writable, because the parser changes the text in place; the registry's own buffer is left
  // alone.
  std::vector<char> text_;
  zq::JsonParser parser_;
  cJSON* exact_ = nullptr;
  bool parsed_ = false;
};

TEST(BuiltinDocumentsTest, DescrambleToTheSourceDocuments) {
  for (const auto& d : kDocuments) {
    SCOPED_TRACE(d.name);
    const std::string source = ReadSource(d.source);
    // Without this check a missing source file would show up as a confusing text mismatch.
    ASSERT_FALSE(source.empty());
    const char* text = zq::internal::GetConfig(zq::internal::WrapperRegistry(), d.tag, d.name);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), source);
  }
}

TEST(BuiltinDocumentsTest, DescriptorsMatchTheDocuments) {
  for (const auto& d : kDocuments) {
    SCOPED_TRACE(d.name);
    const std::vector<BuiltinConfigEntry> entries = d.descriptors();
    // Each wrapper has exactly one built-in entry, which is what makes taking element 0 below and
    // in the next test valid.
    ASSERT_EQ(entries.size(), 1u);
    const BuiltinConfigEntry& e = entries[0];
    EXPECT_STREQ(e.key, d.key);
    EXPECT_STREQ(e.name, d.name);
    EXPECT_TRUE(e.encoded);
    // The stored form is ten bytes longer than the decoded size, so an entry stored in 110 bytes
    // would declare 100.
    EXPECT_EQ(e.decodedSize, e.storedSize - 10);
    const std::string source = ReadSource(d.source);
    EXPECT_GT(e.decodedSize, static_cast<int32_t>(source.size()));  // room for the terminator
    // The digest is taken over the readable source, not over the stored bytes, so it does not
    // depend on the scrambling.
    EXPECT_EQ(std::string(e.digest), zq::Md5Hex(source));
  }
}

// Each registry descriptor is a view of the document's embedded text: the
// same stored bytes, which descramble to the document.
TEST(BuiltinDocumentsTest, DescriptorsShareTheEmbeddedTexts) {
  for (const auto& d : kDocuments) {
    SCOPED_TRACE(d.name);
    const BuiltinConfigEntry e = d.descriptors()[0];
    // Compares addresses, not contents: a descriptor that pointed to a second copy of the same
    // bytes would fail here.
    EXPECT_EQ(e.data, d.text->data);
    EXPECT_EQ(e.storedSize, d.text->storedSize);
    EXPECT_EQ(e.decodedSize, d.text->decodedSize);
    EXPECT_STREQ(e.name, d.text->name);
    EXPECT_STREQ(e.digest, d.text->digest);
    // Descrambles the embedded text directly, without the registry lookup that the first test
    // uses.
    EXPECT_EQ(zq::DescrambleEmbeddedText(*d.text), ReadSource(d.source));
  }
}

TEST(BuiltinDocumentsTest, RealtimeConfigurationCarriesItsSections) {
  ParsedDocument doc("sdk_rt_local_params", "rt_vur_config");
  ASSERT_TRUE(doc.parsed());
  // The empty path stands for the root object.
  doc.ExpectKeys({}, {"Product", "id", "version", "Timestamp"});
  doc.ExpectKeys({"VUR_CONFIG"}, {"USE_ENV_CTRL_PAUSE", "WORK_DEPENDSON_DISTANCE",
                                  "IMG_ROTATE_WITH_PHONE", "KESTRIN_STAGE_RUN_MODE",
                                  "RTDOF_VERSION", "WORK_INTERVAL_FRAMES", "HUMAN_SCENE_THRESHOLD",
                                  "BLUR_THRESHOLD", "DEPTH_MODE", "DETECT_MODE", "OUTPUT_MASK"});
  doc.ExpectKeys(
      {"ALGO_CONFIG"},
      {"BLUR_VERSION", "RECTIFICATION_MODE", "CALIBRATION_MODE", "DISTANCE_MEASURE_MODE",
       "CORRECTION_MODE", "STEREO_MATCH_VERSION", "MAX_DEPTH_SIDE", "MAX_DISTANCE_MEASURE_SIDE",
       "BLUR_LEVEL", "DIST_FAR_TIP", "DIST_NEAR_TIP", "DEPTH_WID_RATIO", "DEPTH_HEI_RATIO",
       "KFRAME_START_FRAME", "KFRAME_WAIT_FRAME", "KFRAME_SMALL_FRAME", "KFRAME_FEATURES_COUNT",
       "KFRAME_IMAGE_RATIO", "KFRAME_MOVE_DISTANCE"});
  // A shipped device: dual-camera pipeline, parallel stages, OpenCL Poisson
  // blur, occlusion detection on.
  const zq::JsonParser& p = doc.parser();
  const cJSON* vur = doc.Object({"VUR_CONFIG"});
  // The node comes from the exact-name tree while the parser owns another one. This works because
  // GetInt takes the object to search as an argument.
  EXPECT_EQ(p.GetInt(vur, "RTDOF_VERSION"), 1);
  EXPECT_EQ(p.GetInt(vur, "KESTRIN_STAGE_RUN_MODE"), 0);
  const int detect = p.GetInt(vur, "DETECT_MODE");
  // Either of two values is accepted, so the value found is printed on failure.
  EXPECT_TRUE(detect == 2 || detect == 3) << detect;
  EXPECT_EQ(p.GetInt(doc.Object({"ALGO_CONFIG"}), "BLUR_VERSION"), 1);
}

TEST(BuiltinDocumentsTest, PreviewParametersCarryTheirSections) {
  ParsedDocument doc("sdk_rtdof_preview", "preview_params");
  ASSERT_TRUE(doc.parsed());
  doc.ExpectKeys({}, {"Product", "id", "version", "Timestamp", "IMAGE_RATIO_MAP"});
  // Each element of the path is one nesting level, so this checks the RTDOF_Depth object inside
  // Kestrin.
  doc.ExpectKeys({"Kestrin", "RTDOF_Depth"},
                 {"qcom_perf_level", "qcom_priority_level", "pow_ratio_", "depth_erode_filter",
                  "mask_erode_filter", "mask_score_thresh"});
  const zq::JsonParser& p = doc.parser();
  const std::string version = p.GetString("version");
  ASSERT_NE(version.find("3.0."), std::string::npos) << version;  // per-ratio layout
  // These keys sit directly in Coc and apply to all ratios; the ones that vary with the ratio are
  // checked in the loop below.
  doc.ExpectKeys({"Kestrin", "RTDOF_Bokeh", "Coc"},
                 {"max_blur_size", "edge_filter_size", "track_motion", "b_blur_fg"});
  doc.ExpectKeys({"Kestrin", "RTDOF_Bokeh", "Refocus"}, {"erode_fg", "blur_version"});
  // Maps an aspect ratio, written with four decimals, to the name of a member that holds the
  // settings for it: 3/4 is "0.7500" and 9/16 is "0.5625".
  const cJSON* map = doc.Object({"IMAGE_RATIO_MAP"});
  for (const char* ratio : {"0.7500", "0.5625"}) {
    SCOPED_TRACE(ratio);
    const char* sub = p.GetString(map, ratio);
    // Has to stop the test here: sub becomes a std::string in the paths below, and building one
    // from a null pointer is undefined.
    ASSERT_NE(sub, nullptr);
    doc.ExpectKeys(
        {"Kestrin", "RTDOF_Bokeh", "Coc", sub},
        {"bg_cut_ratio", "bg_pow_ratio", "last_coc_ratio", "max_weight", "b_smooth_coc"});
    // The same mapped name must exist under Refocus as well as under Coc; a map entry with no
    // matching member in either one fails inside ExpectKeys.
    doc.ExpectKeys({"Kestrin", "RTDOF_Bokeh", "Refocus", sub},
                   {"blur_level", "downsample_ratio", "sample_num", "b_blur_uv"});
  }
  EXPECT_EQ(p.GetInt(doc.Object({"Kestrin", "RTDOF_Bokeh", "Refocus"}), "blur_version"), 1);
}

TEST(BuiltinDocumentsTest, CameraParametersCarryTheirSections) {
  ParsedDocument doc("sdk_camera_params", "s0_S5K3L6XX03_GC2375H_v2");
  ASSERT_TRUE(doc.parsed());
  doc.ExpectKeys({}, {"Product", "Module_Type", "Module_Level", "Main_Module_Name",
                      "Aux_Module_Name", "id", "version", "Timestamp"});
  doc.ExpectKeys(
      {"Module_Params"},
      {"MODULE_SUPPLIER_ID", "MODULE_NAME", "FOCUS_MAIN", "CCD_MAIN", "ORDER_MAIN", "SHARP_MAIN",
       "IMG_WID_MAIN", "IMG_HEI_MAIN", "FOCUS_AUX", "CCD_AUX", "ORDER_AUX", "SHARP_AUX",
       "IMG_WID_AUX", "IMG_HEI_AUX", "MODULE_DIRCTION", "BASELINE_X", "BASELINE_Y", "BASELINE_Z",
       // older names read by the focal-scale, size and orientation helpers
       "FOCUS_L", "CCD_L", "FOCUS_R", "CCD_R", "IMG_L_WID", "IMG_L_HEI", "IMG_R_WID", "IMG_R_HEI",
       "CROP_FLAG", "IMG_L_CROP_WID", "IMG_L_CROP_HEI", "IMG_R_CROP_WID", "IMG_R_CROP_HEI"});
  doc.ExpectKeys({"Calib_Params"}, {"CALIB_SAVE_TO_FILE", "CALIB_DUALCAM_DATA_PATH"});
  // A different section from the one above, set apart by a single lower-case letter, so the exact
  // spelling matters.
  doc.ExpectKeys({"Calib_params"}, {"BOARD_TYPE",
                                    "BOARD_LEN",
                                    "BOARD_COL",
                                    "BOARD_ROW",
                                    "CALIB_DIST",
                                    "CALIB_IMG_WID",
                                    "CALIB_IMG_HEI",
                                    "SPACE_A",
                                    "SPACE_B",
                                    "SPACE_C",
                                    "ROTATION_FLAG",
                                    "SPACE_D",
                                    "CALIB_IMG_SIZE_FLAG",
                                    "INPUT_CALIB_IMG_WID_MAIN",
                                    "INPUT_CALIB_IMG_HEI_MAIN",
                                    "INPUT_CALIB_IMG_WID_AUX",
                                    "INPUT_CALIB_IMG_HEI_AUX",
                                    "CALIB_CROP_FLAG",
                                    "CROP_IMG_WID_MAIN",
                                    "CROP_IMG_HEI_MAIN",
                                    "CROP_IMG_WID_AUX",
                                    "CROP_IMG_HEI_AUX",
                                    "OPTICAL_ANGLE",
                                    "BLIND_AREAS",
                                    "OC_SHIFT",
                                    "PHONE_SLANT_ANGLE",
                                    "PROJECT_RESID",
                                    "DIST_RANGE",
                                    "LINEAR_CONTROL",
                                    "LINE_POLAR_CONTROL",
                                    "BOARD_RATIO_CONTROL"});
  // Builds 2 x 12 = 24 names, from GOLDEN_MAIN_FX to GOLDEN_AUX_P2.
  std::vector<std::string> goldenNames;
  for (const char* cam : {"MAIN", "AUX"}) {
    for (const char* k : {"FX", "FY", "U", "V", "K1", "K2", "K3", "K4", "K5", "K6", "P1", "P2"}) {
      goldenNames.push_back(std::string("GOLDEN_") + cam + "_" + k);
    }
  }
  std::vector<const char*> golden;
  // The pointers are taken once goldenNames is complete. Taken while it was still growing, they
  // could dangle after a reallocation.
  for (const auto& n : goldenNames) golden.push_back(n.c_str());
  doc.ExpectKeys({"Golden_Params"}, golden);

  const zq::JsonParser& p = doc.parser();
  const cJSON* module = doc.Object({"Module_Params"});
  EXPECT_EQ(p.GetInt(module, "MODULE_SUPPLIER_ID"), 0);  // the "s0_" of the entry name
  // Sizes are upright (after the frames' 90-degree rotation), as the
  // rectification compares them with the rotated views.
  EXPECT_EQ(p.GetInt(module, "IMG_WID_MAIN"), 3000);
  EXPECT_EQ(p.GetInt(module, "IMG_HEI_MAIN"), 4000);
  EXPECT_EQ(p.GetInt(module, "IMG_WID_AUX"), 1200);
  EXPECT_EQ(p.GetInt(module, "IMG_HEI_AUX"), 1600);

  // One ratio map serves the three rectification sections, so each name it gives must exist in
  // each section: 3 sections x 2 ratios make 6 objects to check.
  const cJSON* map = doc.Object({"Rectify_Params", "IMAGE_RATIO_MAP"});
  ASSERT_NE(map, nullptr);
  for (const char* section : {"DOF_Rectify", "RTDOF_Rectify", "SAT_Rectify"}) {
    SCOPED_TRACE(section);
    doc.ExpectKeys({"Rectify_Params", section},
                   {"VERSION_NAME", "RECT_RECTIFY_MODE", "RECT_CORRECTION_MODE",
                    "RECT_UNDISTORTED_MODE", "RECT_CALIB_DATA_MODE", "RECT_LKFLOW_MODE",
                    "RECT_TEXTURE_MODE", "RECT_DISFLOW_SIZE", "RECT_RANSAC_FPOLAR",
                    "RECT_RANSAC_HPOLAR", "RECT_ERROR", "RECT_OUTPUT_MAPS", "RECT_LAST_PARAMS",
                    "RECT_CHECK_SALES", "RECT_MODEL_ANGLE", "RECT_MAIN_UNDISTORT_ADJUSTMANT"});
    for (const char* ratio : {"0.7500", "0.5625"}) {
      SCOPED_TRACE(ratio);
      const char* entry = p.GetString(map, ratio);
      // The entry name goes into a std::string path next, so a null must end the test here.
      ASSERT_NE(entry, nullptr);
      doc.ExpectKeys(
          {"Rectify_Params", section, entry},
          {"RECT_CROP_FLAG", "CROP_IMG_WID_MAIN", "CROP_IMG_HEI_MAIN", "CROP_IMG_WID_AUX",
           "CROP_IMG_HEI_AUX", "RECT_IMG_WID", "RECT_IMG_HEI", "RECT_IMG_WID_RATIO",
           "RECT_IMG_HEI_RATIO", "DEPTH_DIVISOR_WID", "DEPTH_DIVISOR_HEI"});
    }
  }
}

}  // namespace
