// libFuzzer target: the exported function table (zyr_rtdof_get_apis_lite)
// on the records a caller hands in, over the real pipeline.
//
// One handle serves the whole run (a process runs one pipeline of a kind):
// it is created on the first input and initialised with a packed
// configuration (synchronous stages, so that an input does the same each
// time; the CPU blur; a rectified size of 48 x 64),
// the fixture calibration record and a model set of 24 x 32, all written here.
// Each input (table_fuzz_input.h) may initialise it again with a
// configuration record of its own (the configuration buffer, the calibration
// bytes and the model folder each null, the fixture or the input's bytes,
// with any size up to what the bytes hold; or a configuration whose camera
// document carries rectified sizes, a crop and modes from the input), then describes the main, aux and
// output images (Allocate or Prepare, type, data type, planes, stride size up
// to 64 x 64, real size, rotation, EXIF text, role) and the run parameters
// (f-number, focus point, faces, phone angle), and runs a frame.
//
// The caller's side of the contract is kept: planes handed to Prepare hold
// exactly the bytes the image layout gives them (so a read beyond is the
// library's), face lists hold every record the count names up to the
// documented maximum, sizes never exceed the bytes behind a pointer.
//
// Checks: run answers 10 exactly for the records the header calls invalid
// (an empty image, an image the pipeline cannot take, invalid faces, phone
// angle or f-number) and 0 or 1 otherwise; init answers 0, 1 or 10; a handle
// that is not one answers 11; create on the live handle answers 11 and keeps
// it; the detection status is 0, 2, 3 or 4.
#include <sys/stat.h>
#include <unistd.h>
#include <zq/yimage_api.h>
#include <zq/yrtdof_api.h>
#include <zyr_segment/zyr_segment_standin.h>

#include <cjson/cJSON.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/ours_cali_data.h"
#include "calibration/packed_record_builder.h"
#include "fuzz_support.h"
#include "support/pipeline_config.h"
#include "table_fuzz_input.h"

namespace {

using zqfuzz::Check;
using zqfuzz::Cursor;

// ---- The process's pipeline ----------------------------------------------------

struct Pipeline {
  YRTDofApis dof{};
  YImageApis img{};
  _YRTDofHandle* handle = nullptr;
  std::string modelDir;
  std::vector<uint8_t> config;
  std::vector<char> calibration;
};

cJSON* Child(cJSON* parent, const char* name) { return cJSON_GetObjectItem(parent, name); }

// Small rectified sizes, so that a frame stays cheap.
void ShrinkRectifiedSizes(cJSON* root) {
  cJSON* rectify = zqtest::RtdofRectify(root);
  const struct {
    const char* entry;
    int width, height;
  } sizes[] = {{"4:3", 48, 64}, {"16:9", 36, 64}};
  for (const auto& s : sizes) {
    cJSON* crop = Child(rectify, s.entry);
    if (crop == nullptr) continue;
    zqtest::SetNumber(crop, "RECT_IMG_WID", s.width);
    zqtest::SetNumber(crop, "RECT_IMG_HEI", s.height);
  }
  zqtest::SetNumber(rectify, "RECT_DISFLOW_SIZE", 64);
}

Pipeline& ThePipeline() {
  static Pipeline* p = [] {
    auto* made = new Pipeline;
    Check(zyr_rtdof_get_apis_lite(&made->dof, static_cast<int32_t>(sizeof(made->dof)),
                                  ZYR_APIS_VERSION) == 1);
    Check(zyr_image_get_apis_lite(&made->img, static_cast<int32_t>(sizeof(made->img)),
                                  ZYR_APIS_VERSION) == 1);
    made->modelDir = zqfuzz::ScratchPath("rtdof_table_model") + ".d";
    Check(mkdir(made->modelDir.c_str(), 0700) == 0 || errno == EEXIST);
    const ZyrSegmentModelSpec spec{24, 32, 1, 1, 0, 16, 5};
    Check(zyr_segment_write_model(made->modelDir.c_str(), "preview", &spec) == 0);

    zqtest::PipelineConfig config;
    config.stageRunMode = 1;
    config.blurVersion = 0;
    config.editCamera = ShrinkRectifiedSizes;
    made->config = zqtest::PipelineBuffer(config);
    const zq::OursCaliData record = zqtest::BuildRecord(zqtest::TypicalFullRecord());
    made->calibration.assign(reinterpret_cast<const char*>(record.bytes),
                             reinterpret_cast<const char*>(record.bytes) + zq::OursCaliData::kSize);

    Check(made->dof.create(&made->handle) == YSUCCESS && made->handle != nullptr);
    // A manager reads the stage mode when it is built: a configuration of the
    // single-camera pipeline first, so that the dual-camera manager is built
    // again, synchronous, from the second one.
    config.rtdofVersion = 0;
    const std::vector<uint8_t> single = zqtest::PipelineBuffer(config);
    YRTDofConfig init{};
    init.mecpData = single.data();
    init.mecpSize = static_cast<int32_t>(single.size());
    made->dof.init(made->handle, &init);  // no model: answers 1
    init.mecpData = made->config.data();
    init.mecpSize = static_cast<int32_t>(made->config.size());
    init.calibData = made->calibration.data();
    init.calibSize = static_cast<int32_t>(made->calibration.size());
    init.modelPath = made->modelDir.c_str();
    Check(made->dof.init(made->handle, &init) == YSUCCESS);
    std::atexit([] {
      Pipeline& q = ThePipeline();
      Check(q.dof.release(&q.handle) == YSUCCESS && q.handle == nullptr);
      for (const char* file : {"preview_model", "preview_cache", "preview_policy"}) {
        std::remove((q.modelDir + "/" + file).c_str());
      }
      rmdir(q.modelDir.c_str());
    });
    return made;
  }();
  return *p;
}

// ---- Init --------------------------------------------------------------------------

// The size handed in with `bytes` (null: no pointer): any size the bytes
// cover; above that, the size of the bytes.
template <typename T>
void SizeFor(Cursor& in, const std::vector<T>* bytes, const T** data, int32_t* size) {
  const int32_t wanted = in.Number();
  *data = bytes != nullptr && !bytes->empty() ? bytes->data() : nullptr;
  const int32_t held = bytes != nullptr ? static_cast<int32_t>(bytes->size()) : 0;
  *size = *data == nullptr ? wanted : (wanted > held ? held : wanted);
}

// The run's configuration with numbers of the camera-module document taken
// from the input: the rectified sizes of both ratio entries, the main crop,
// the calibration data mode and the rectify mode.
std::vector<uint8_t> EditedConfig(Cursor& in) {
  int32_t v[8];
  for (int32_t& x : v) x = in.Number();
  zqtest::PipelineConfig config;
  config.stageRunMode = 1;
  config.blurVersion = 0;
  config.editCamera = [v](cJSON* root) {
    ShrinkRectifiedSizes(root);
    cJSON* rectify = zqtest::RtdofRectify(root);
    cJSON* standard = Child(rectify, "4:3");
    cJSON* wide = Child(rectify, "16:9");
    if (standard == nullptr || wide == nullptr) return;
    zqtest::SetNumber(standard, "RECT_IMG_WID", v[0]);
    zqtest::SetNumber(standard, "RECT_IMG_HEI", v[1]);
    zqtest::SetNumber(wide, "RECT_IMG_WID", v[2]);
    zqtest::SetNumber(wide, "RECT_IMG_HEI", v[3]);
    zqtest::SetNumber(standard, "CROP_IMG_WID_MAIN", v[4]);
    zqtest::SetNumber(standard, "CROP_IMG_HEI_MAIN", v[5]);
    zqtest::SetNumber(rectify, "RECT_CALIB_DATA_MODE", v[6]);
    zqtest::SetNumber(rectify, "RECT_RECTIFY_MODE", v[7]);
  };
  return zqtest::PipelineBuffer(config);
}

void Init(Pipeline& p, Cursor& in) {
  const int choice = in.Choice(zqfuzz::kInitChoiceCount);
  if (choice == zqfuzz::kInitNone) return;
  YRTDofConfig init{};
  std::vector<uint8_t> ownBytes;
  std::vector<char> ownChars;
  std::string modelText;
  if (choice == zqfuzz::kInitConfigured) {
    init.mecpData = p.config.data();
    init.mecpSize = static_cast<int32_t>(p.config.size());
    init.calibData = p.calibration.data();
    init.calibSize = static_cast<int32_t>(p.calibration.size());
    init.modelPath = p.modelDir.c_str();
    Check(p.dof.init(p.handle, &init) == YSUCCESS);
    return;
  }
  const size_t ownLength = in.Byte();
  ownBytes = in.Bytes(ownLength);
  ownChars.assign(ownBytes.begin(), ownBytes.end());
  const int mecpChoice = in.Choice(4);
  std::vector<uint8_t> edited;
  if (mecpChoice == 3) edited = EditedConfig(in);
  const std::vector<uint8_t>* mecpBytes = mecpChoice == 1   ? &p.config
                                          : mecpChoice == 2 ? &ownBytes
                                          : mecpChoice == 3 ? &edited
                                                            : nullptr;
  const uint8_t* mecp = nullptr;
  SizeFor(in, mecpBytes, &mecp, &init.mecpSize);
  init.mecpData = mecp;
  const int calibChoice = in.Choice(3);
  const std::vector<char>* calibBytes = calibChoice == 1   ? &p.calibration
                                        : calibChoice == 2 ? &ownChars
                                                           : nullptr;
  const char* calib = nullptr;
  SizeFor(in, calibBytes, &calib, &init.calibSize);
  init.calibData = const_cast<char*>(calib);
  switch (in.Choice(5)) {
    case 0:
      init.modelPath = nullptr;
      break;
    case 1:
      init.modelPath = p.modelDir.c_str();
      break;
    case 2:
      modelText = p.modelDir + "/missing";
      init.modelPath = modelText.c_str();
      break;
    case 3:
      init.modelPath = "";
      break;
    default: {
      const std::string raw = in.Text(24);
      modelText = raw.substr(0, raw.find('\0'));
      init.modelPath = modelText.c_str();
    }
  }
  const int32_t result = p.dof.init(p.handle, &init);
  Check(result == YSUCCESS || result == YFAILED);
  Check(p.dof.init(p.handle, nullptr) == YINVALID_PARAM);
}

// ---- Images ----------------------------------------------------------------------------

// One image of the frame and the planes the harness owns for it.
struct Frame {
  YImage* handle = nullptr;
  std::vector<uint8_t> planes[3];
  bool usable = false;  // what run can take: an 8-bit 4:2:0 frame, a quarter-turn rotation
  int32_t type = 0;
};

bool Is420(int32_t type) { return type >= 100 && type <= 103; }

// The bytes of each plane of a w x h image of the type and sample size with
// the planes given (dc_base/image.h): luma, then h / 2 chroma rows.
void PlaneBytes(int32_t type, int64_t w, int64_t h, int64_t sample, bool d2, bool d3,
                size_t out[3]) {
  out[0] = out[1] = out[2] = 0;
  const bool yuv = Is420(type) || type == 300;
  if (!yuv) {
    const int64_t channels = type == 1 || type == 2       ? 3
                             : type == 3 || type == 4     ? 4
                             : type >= 200 && type <= 203 ? 2
                             : type == 0                  ? 1
                                                          : 3;
    const size_t plane = static_cast<size_t>(w * h * channels * sample);
    out[0] = plane;
    // Planes the type has no use for: as large as the first.
    if (d2) out[1] = plane;
    if (d3) out[2] = plane;
    return;
  }
  const size_t luma = static_cast<size_t>(w * h * sample);
  if (!d2) {
    out[0] = luma + static_cast<size_t>(w * (h / 2) * sample);
  } else if (!d3) {
    out[0] = luma;
    out[1] = static_cast<size_t>(w * (h / 2) * sample);
  } else {
    out[0] = luma;
    out[1] = out[2] = static_cast<size_t>((w / 2) * (h / 2) * sample);
  }
}

int64_t SampleOf(int32_t dataType) { return dataType == 1 ? 4 : dataType == 2 ? 2 : 1; }

bool QuarterTurn(int32_t r) { return r == 0 || r == 90 || r == 180 || r == 270; }

void Describe(const YImageApis& a, Cursor& in, Frame* f) {
  const bool prepared = in.Byte() % 2 == 1;
  const int index = in.Choice(zqfuzz::kFrameTypeCount + 1);
  const int32_t type = index < zqfuzz::kFrameTypeCount ? zqfuzz::kFrameTypes[index] : in.Number();
  const int32_t dataType = in.Byte() < 224 ? 0 : in.Number();
  const uint8_t planeChoice = in.Byte();
  const int32_t w = in.Byte() % 65;
  const int32_t h = in.Byte() % 65;
  const bool setReal = in.Byte() != 0;
  const int32_t realW = setReal ? in.Number() : w;
  const int32_t realH = setReal ? in.Number() : h;
  const int32_t rotation = in.Number();
  const bool exif = in.Byte() % 4 == 1;
  const std::string text = exif ? in.Text(24) : std::string();
  const int32_t role = in.Number();
  const uint8_t pattern = in.Byte();
  f->type = type;

  Check(a.CreateHandle(&f->handle) == YSUCCESS);
  bool described;
  if (prepared) {
    const bool d2 = (planeChoice & 2) != 0;
    const bool d3 = d2 && (planeChoice & 4) != 0;
    size_t bytes[3];
    PlaneBytes(type, w, h, SampleOf(dataType), d2, d3, bytes);
    void* data[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
      if (k == 0 || (k == 1 && d2) || (k == 2 && d3)) {
        f->planes[k].assign(bytes[k] == 0 ? 1 : bytes[k], pattern);
        data[k] = f->planes[k].data();
      }
    }
    described = a.Prepare(f->handle, w, h, data[0], data[1], data[2], type) == YSUCCESS;
    if (described && dataType != 0) {
      // SetDataType keeps the record when the layout would not fit; the
      // planes above hold the layout of the new data type.
      a.SetDataType(f->handle, dataType);
    }
  } else {
    const int32_t storeMode = planeChoice % 4 == 3 ? in.Number() : planeChoice % 3;
    described = a.Allocate(f->handle, w, h, type, dataType, storeMode) == YSUCCESS;
    if (described) {
      std::memset(a.GetData1(f->handle), pattern, static_cast<size_t>(a.GetTotalSize(f->handle)));
    }
  }
  if (described) {
    if (setReal) a.SetRealSize(f->handle, realW, realH);
    a.SetRotation(f->handle, rotation);
    if (exif) a.SetExifModuleInfo(f->handle, text.c_str());
    a.SetExifRoleType(f->handle, role);
  }
  f->usable = described && Is420(a.GetImageType(f->handle)) && a.GetDataType(f->handle) == 0 &&
              QuarterTurn(rotation);
}

void Release(const YImageApis& a, Frame* f) { Check(a.ReleaseHandle(&f->handle) == YSUCCESS); }

// ---- Run ---------------------------------------------------------------------------------

bool ValidAngle(int32_t angle) { return QuarterTurn(angle); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zqfuzz::LogEverything();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pipeline& p = ThePipeline();
  Cursor in(data, size);
  Init(p, in);

  Frame frames[3];
  for (Frame& f : frames) Describe(p.img, in, &f);
  Frame& main = frames[0];
  Frame& aux = frames[1];
  Frame& out = frames[2];

  YRTDofRunParams params{};
  params.fNumber = in.Float();
  params.focusX = in.Number();
  params.focusY = in.Number();
  params.faceCount = in.Number();
  const bool faces = in.Byte() != 0;
  YFace given[4];
  for (YFace& face : given) {
    face.left = in.Number();
    face.top = in.Number();
    face.right = in.Number();
    face.bottom = in.Number();
  }
  static YFace list[YRTDOF_MAX_FACES];
  for (int k = 0; k < YRTDOF_MAX_FACES; ++k) list[k] = given[k % 4];
  params.faces = faces ? list : nullptr;
  params.phoneAngle = in.Number();
  const int op = in.Choice(5);

  const bool validFaces = params.faceCount >= 0 && params.faceCount <= YRTDOF_MAX_FACES &&
                          (params.faces != nullptr || params.faceCount == 0);
  const bool validRecord = validFaces && ValidAngle(params.phoneAngle) &&
                           !std::isnan(params.fNumber) && main.usable && aux.usable && out.usable &&
                           out.type == main.type;

  const int runs = op == 1 ? 2 : 1;
  for (int k = 0; k < runs; ++k) {
    const int32_t result = p.dof.run(p.handle, &params, main.handle, aux.handle, out.handle);
    if (validRecord) {
      Check(result == YSUCCESS || result == YFAILED);
    } else {
      Check(result == YINVALID_PARAM);
    }
  }
  Check(p.dof.run(p.handle, nullptr, main.handle, aux.handle, out.handle) == YINVALID_PARAM);

  int notAHandle = 0;
  auto* stranger = reinterpret_cast<_YRTDofHandle*>(&notAHandle);
  switch (op) {
    case 2:
      Check(p.dof.run(stranger, &params, main.handle, aux.handle, out.handle) == YINVALID_HANDLE);
      Check(p.dof.run(nullptr, &params, main.handle, aux.handle, out.handle) == YINVALID_HANDLE);
      Check(p.dof.init(stranger, nullptr) == YINVALID_HANDLE);
      Check(p.dof.release(&stranger) == YINVALID_HANDLE);
      break;
    case 3: {
      Check(p.dof.onFocused(p.handle) == YSUCCESS);
      const int32_t status = p.dof.getDetectStatus(p.handle);
      Check(status == 0 || status == 2 || status == 3 || status == 4);
      Check(p.dof.getDetectStatus(stranger) == YFAILED &&
            p.dof.onFocused(nullptr) == YINVALID_HANDLE);
      Check(std::strcmp(p.dof.getVersion(nullptr), "v0.0.0") == 0);
      break;
    }
    case 4: {
      _YRTDofHandle* live = p.handle;
      Check(p.dof.create(&live) == YINVALID_HANDLE && live == p.handle);
      Check(p.dof.onFocused(p.handle) == YSUCCESS);
      break;
    }
    default:
      break;
  }
  for (Frame& f : frames) Release(p.img, &f);
  return 0;
}
