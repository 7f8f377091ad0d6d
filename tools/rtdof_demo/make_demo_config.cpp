// make_demo_config: writes the packed configuration buffer (MECP) of the
// demo's stereo pair: the built-in real-time configuration and preview
// parameters, and the built-in camera-module document with the module and
// the crop entries of the pair.
//
//   make_demo_config <output file>
//
// The pair is the opencv-doc sample aloeL.jpg / aloeR.jpg cut by the demo to
// its centred 1280 x 960 region (see make_demo_calib): two equal cameras of
// 3.74 mm on 1 um pixels (3740 pixels), 160 mm apart (the calibration's Tx of
// -160 mm, which the calibration check compares with BASELINE_X). The
// rectification runs at 640 x 480, the orientation of the module. Run by
// hand; `make demo` reads the committed result.
#include <cjson/cJSON.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calibration/dual_cam_params.h"
#include "config/camera_params_wrapper.h"
#include "config/local_config_wrapper.h"
#include "config/preview_config_wrapper.h"
#include "config/wrapper_registry.h"
#include "support/mecp_writer.h"

namespace {

// A registered built-in document without its comments.
std::string Builtin(const std::string& tag, const char* name) {
  const char* text = zq::internal::GetConfig(zq::internal::WrapperRegistry(), tag, name);
  const std::string copy = text != nullptr ? text : "";
  std::vector<char> buffer(copy.begin(), copy.end());
  buffer.push_back('\0');
  cJSON_Minify(buffer.data());
  return std::string(buffer.data());
}

void Set(cJSON* object, const char* key, double value) {
  cJSON* item = cJSON_GetObjectItem(object, key);
  if (item != nullptr) {
    cJSON_SetNumberValue(item, value);
  } else {
    cJSON_AddNumberToObject(object, key, value);
  }
}

void SetText(cJSON* object, const char* key, const char* value) {
  cJSON_DeleteItemFromObject(object, key);
  cJSON_AddStringToObject(object, key, value);
}

// Both crop entries of a rectification section: no crop, 640 x 480.
void SetCrops(cJSON* section) {
  for (const char* entry : {"4:3", "16:9"}) {
    cJSON* crop = cJSON_GetObjectItem(section, entry);
    if (crop == nullptr) continue;
    Set(crop, "RECT_CROP_FLAG", 0);
    Set(crop, "CROP_IMG_WID_MAIN", 1280);
    Set(crop, "CROP_IMG_HEI_MAIN", 960);
    Set(crop, "CROP_IMG_WID_AUX", 1280);
    Set(crop, "CROP_IMG_HEI_AUX", 960);
    Set(crop, "RECT_IMG_WID", 640);
    Set(crop, "RECT_IMG_HEI", 480);
    Set(crop, "RECT_IMG_WID_RATIO", 1.0);
    Set(crop, "RECT_IMG_HEI_RATIO", 1.0);
  }
}

std::string CameraDocument() {
  const std::string text =
      Builtin(GetCameraParamsConfigTag(), zq::DualCamParams::kDefaultConfigName);
  cJSON* root = cJSON_Parse(text.c_str());
  if (root == nullptr) return std::string();
  SetText(root, "id", "s255_ALOE_v2");
  cJSON* module = cJSON_GetObjectItem(root, "Module_Params");
  if (module != nullptr) {
    Set(module, "MODULE_SUPPLIER_ID", 255);
    SetText(module, "MODULE_NAME", "ALOE");
    Set(module, "FOCUS_MAIN", 3.74);
    Set(module, "CCD_MAIN", 0.001);
    Set(module, "IMG_WID_MAIN", 1280);
    Set(module, "IMG_HEI_MAIN", 960);
    Set(module, "FOCUS_AUX", 3.74);
    Set(module, "CCD_AUX", 0.001);
    Set(module, "IMG_WID_AUX", 1280);
    Set(module, "IMG_HEI_AUX", 960);
    Set(module, "BASELINE_X", -160.0);
    Set(module, "BASELINE_Y", 0.0);
    Set(module, "BASELINE_Z", 0.0);
  }
  cJSON* rectify = cJSON_GetObjectItem(root, "Rectify_Params");
  for (cJSON* section = rectify != nullptr ? rectify->child : nullptr; section != nullptr;
       section = section->next) {
    if (cJSON_IsObject(section)) SetCrops(section);
  }
  char* printed = cJSON_PrintUnformatted(root);
  std::string out = printed != nullptr ? printed : std::string();
  cJSON_free(printed);
  cJSON_Delete(root);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  const std::string camera = CameraDocument();
  const std::string rt = Builtin(GetLocalConfigTag(), "rt_vur_config");
  const std::string preview = Builtin(GetPreviewConfigTag(), "preview_params");
  if (camera.empty() || rt.empty() || preview.empty()) {
    std::fprintf(stderr, "a built-in document is missing\n");
    return 1;
  }
  zqtest::MecpWriter writer;
  writer.AddEntry(writer.AddSection(zqtest::MecpWriter::TypeCode(6), 0x0600), "rt_vur_config", rt);
  writer.AddEntry(writer.AddSection(zqtest::MecpWriter::TypeCode(0), 0x0600), "s255_ALOE_v2",
                  camera);
  writer.AddEntry(writer.AddSection(zqtest::MecpWriter::TypeCode(18), 0x0600), "preview_params",
                  preview);
  const std::vector<uint8_t> bytes = writer.Build();
  FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    if (f != nullptr) std::fclose(f);
    return 1;
  }
  std::fclose(f);
  std::printf("wrote %s (%zu bytes)\n", argv[1], bytes.size());
  return 0;
}
