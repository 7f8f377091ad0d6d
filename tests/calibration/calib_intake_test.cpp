// Calibration intake of zq::DualCamParams: the packed record, the dispatch by
// calibration data format, the calibration file and the plug-in loader (run
// against the stand-in plug-in of platform/calib_plugin_standin).
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cali_compare.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/dual_cam_params.h"
#include "format_fixtures.h"
#include "packed_record_builder.h"
#include "support/kovani_record.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"
#include "support/temp_dir.h"

namespace {

using zq::DualCamParams;
using zq::OursCaliData;

std::vector<char> Bytes(const OursCaliData& record) {
  return std::vector<char>(reinterpret_cast<const char*>(record.bytes),
                           reinterpret_cast<const char*>(record.bytes) + OursCaliData::kSize);
}

// The rotation, float 89 of the data, is set before BuildRecord so that the checksum covers it;
// changing the finished bytes would make the record count as damaged.
std::vector<char> TypicalBytes(float rotation = 90.f) {
  zqtest::PlainRecord plain = zqtest::TypicalFullRecord();
  plain.data[89] = rotation;
  return Bytes(zqtest::BuildRecord(plain));
}

// Bytes the stand-in plug-in converts: a Kovani record.
std::vector<char> PluginBytes() { return zqtest::TypicalKovaniRecord().Chars(); }

// A holder whose calibration settings come from the given members of
// "Calib_Params"; the process-wide CALIB_SAVE_TO_FILE goes back to 0 at the
// end of the scope.
struct FileHolder {
  // The members are put between braces, so the caller passes bare key and value pairs. The text
  // must be loaded before ParseCalibSettings can pick the settings up. ASSERT cannot be used in a
  // constructor, hence EXPECT.
  explicit FileHolder(const std::string& calibMembers) {
    const std::string doc = "{\"Calib_Params\": {" + calibMembers + "}}";
    EXPECT_TRUE(holder.LoadConfigText(doc.c_str()));
    holder.ParseCalibSettings();
  }
  // Also runs when an ASSERT leaves the test early, so a failing test does not leave the flag on
  // for the next.
  ~FileHolder() { holder.ResetRectInfo(); }
  DualCamParams holder;
};

struct PluginCounts {
  int getApis = 0, creates = 0, releases = 0, converts = 0;
};

// RTLD_NOLOAD gives a handle only if the library is already in memory, so asking for the counts
// never loads it; the counts are then all 0. The handle still adds a reference, which dlclose has
// to give back.
PluginCounts StandinCounts() {
  PluginCounts c;
  void* lib = dlopen(ZQ_CALIB_PLUGIN_STANDIN, RTLD_LAZY | RTLD_NOLOAD);
  if (lib == nullptr) return c;
  using Counts = void (*)(int*, int*, int*, int*);
  auto counts = reinterpret_cast<Counts>(dlsym(lib, "zyr_calib_standin_counts"));
  if (counts != nullptr) counts(&c.getApis, &c.creates, &c.releases, &c.converts);
  dlclose(lib);
  return c;
}

// ---- Packed record -------------------------------------------------------------

TEST(CalibIntakeParse, PackedRecordIsConvertedAndTakenIn) {
  // A checksum other than 0 shows that the stored sum was carried over, and the log line with the
  // rotation shows that the record was taken in.
  DualCamParams holder;
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  const std::vector<char> bytes = TypicalBytes();
  CCaliParams calib;
  ASSERT_TRUE(holder.ParseCaliData(bytes.data(), static_cast<int>(bytes.size()), &calib));
  EXPECT_FLOAT_EQ(calib.k_main.at<float>(0, 0), 3150.f);
  EXPECT_FLOAT_EQ(calib.t_main_aux.at<float>(0), -11.9f);
  EXPECT_EQ(calib.rotation, 90);
  EXPECT_NE(calib.checksum, 0);
  EXPECT_NE(logs.Find(", r: 90", 3, "zqlog/NDCamera"), nullptr);
}

// One byte short, 418 instead of 419, and a null pointer with the right size. Both must fail
// early: the checksum stays 0 and no board-type line appears.
TEST(CalibIntakeParse, ShortRecordIsRefusedBeforeReading) {
  DualCamParams holder;
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  std::vector<char> bytes = TypicalBytes();
  bytes.pop_back();
  CCaliParams calib;
  EXPECT_FALSE(holder.ParseCaliData(bytes.data(), static_cast<int>(bytes.size()), &calib));
  EXPECT_FALSE(holder.ParseCaliData(nullptr, 419, &calib));
  EXPECT_EQ(calib.checksum, 0);
  EXPECT_EQ(logs.Find("calib data board type"), nullptr);
}

// An unusual rotation does not refuse the record; it becomes 0 with a log line. Angles are not
// wrapped, so -90 gives 0 and not 270. The logged rotation is already the corrected one.
TEST(CalibIntakeParse, RotationOutsideQuarterTurnsBecomesZero) {
  for (float rotation : {45.f, 360.f, -90.f}) {
    SCOPED_TRACE(rotation);
    DualCamParams holder;
    zqtest::LogLevelScope level;
    zqtest::ScopedLogCapture logs;
    const std::vector<char> bytes = TypicalBytes(rotation);
    CCaliParams calib;
    ASSERT_TRUE(holder.ParseCaliData(bytes.data(), static_cast<int>(bytes.size()), &calib));
    EXPECT_EQ(calib.rotation, 0);
    EXPECT_NE(logs.Find("invalid calib rotation", 5), nullptr);
    EXPECT_NE(logs.Find(", r: 0", 3, "zqlog/NDCamera"), nullptr);
  }
  // For these angles the function answers false, meaning that it changed nothing.
  for (int rotation : {0, 90, 180, 270}) {
    CCaliParams calib;
    calib.rotation = rotation;
    EXPECT_FALSE(DualCamParams::NormalizeCalibRotation(&calib));
    EXPECT_EQ(calib.rotation, rotation);
  }
}

// Parses, packs and parses again to show that a packed record is valid input. Then one bit of the
// stored checksum is flipped while the data stays intact, which the check must notice.
TEST(CalibIntakeParse, PackCheckAndSize) {
  DualCamParams holder;
  const std::vector<char> bytes = TypicalBytes();
  CCaliParams calib;
  ASSERT_TRUE(holder.ParseCaliData(bytes.data(), static_cast<int>(bytes.size()), &calib));
  OursCaliData packed{};
  ASSERT_TRUE(DualCamParams::PackCaliData(&calib, &packed));
  EXPECT_TRUE(DualCamParams::CheckCaliChecksum(&packed));
  CCaliParams again;
  const std::vector<char> repacked = Bytes(packed);
  ASSERT_TRUE(holder.ParseCaliData(repacked.data(), static_cast<int>(repacked.size()), &again));
  EXPECT_FLOAT_EQ(again.k_aux.at<float>(1, 1), calib.k_aux.at<float>(1, 1));
  packed.bytes[OursCaliData::kChecksumOffset] ^= 0x01;
  EXPECT_FALSE(DualCamParams::CheckCaliChecksum(&packed));
  EXPECT_EQ(DualCamParams::GetCaliDataSize(), 419);
}

// ---- Dispatch by format ------------------------------------------------------------

TEST(CalibIntakeConvert, FormatTable) {
  // The same packed record serves nearly all rows: for formats that expect 3946 or 768 bytes its
  // 419 are a wrong length by themselves. Format 7 has no converter of its own, so it is read as a
  // packed record and succeeds.
  const std::vector<char> packed = TypicalBytes();
  const zq::ModuleParams module;
  const zq::CaliExtractParams extract;
  constexpr const char* kHolder = "zqlog/NDCamera";
  constexpr const char* kConverter = "zqlog/dc_common";
  struct Case {
    const char* name;
    const char* data;
    int size;
    int format;
    const zq::ModuleParams* module;
    bool withRecord;
    bool want;
    const char* message;  // an error message, or null
    // Tells whether the holder refused the input itself or the converter behind it did.
    const char* tag;
  } cases[] = {
      {"null data", nullptr, 419, 0, &module, true, false, "<cvt> Calib data is nullptr", kHolder},
      {"empty data", packed.data(), 0, 0, &module, true, false, "<cvt> Calib data is nullptr",
       kHolder},
      {"null record", packed.data(), 419, 0, &module, false, false, "<cvt> Calib object is nullptr",
       kHolder},
      {"ZEFT of the wrong length", packed.data(), 419, 2, &module, true, false,
       "] Data length != 3946.\n", kConverter},
      {"RAXO without module", packed.data(), 419, 3, nullptr, true, false,
       "<cvt> Calib object is nullptr", kHolder},
      {"RAXO of the wrong length", packed.data(), 419, 3, &module, true, false,
       "] Data length != 768.\n", kConverter},
      {"customer table: no block behind the zero offsets", packed.data(), 419, 4, &module, true,
       false, "<cvt> Extract cali data fail!", kHolder},
      {"customer table without module", packed.data(), 419, 4, nullptr, true, false,
       "<cvt> Calib object is nullptr", kHolder},
      {"plug-in without module", packed.data(), 419, 5, nullptr, true, false,
       "<cvt> CamParams object is nullptr", kHolder},
      {"other format: packed record", packed.data(), 419, 7, &module, true, true, nullptr, nullptr},
      {"own format, short", packed.data(), 418, 1, &module, true, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DualCamParams holder;
    zqtest::LogLevelScope level;
    zqtest::ScopedLogCapture logs;
    CCaliParams calib;
    EXPECT_EQ(holder.ConvertCalibData(c.data, c.size, c.format, c.module, &extract,
                                      c.withRecord ? &calib : nullptr),
              c.want);
    // The short record in the own format has no expected message; its row rests on the return
    // value.
    if (c.message != nullptr) {
      EXPECT_NE(logs.Find(c.message, 6, c.tag), nullptr);
    }
    if (c.want) {
      EXPECT_FLOAT_EQ(calib.k_main.at<float>(0, 0), 3150.f);
    }
    // A conversion never takes the calibration in.
    EXPECT_EQ(logs.Find("calib data board type"), nullptr);
  }
}

std::vector<char> Chars(const std::vector<uint8_t>& bytes) {
  return std::vector<char>(bytes.begin(), bytes.end());
}

// All three formats run with the same module and are judged by the main camera's focal length and
// centre. A half turn leaves fx alone and mirrors the centre to 4000 - cx; the ZEFT row expects cx
// unmirrored.
TEST(CalibIntakeConvert, OtherMakersFormats) {
  zq::ModuleParams module;
  module.MODULE_DIRCTION = 1;  // landscape: turned by 180
  module.IMG_WID_MAIN = 4000;
  module.IMG_HEI_MAIN = 3000;
  module.IMG_WID_AUX = 1600;
  module.IMG_HEI_AUX = 1200;
  zq::CaliExtractParams extract;
  extract.main_addr_offset = 0;
  extract.aux_addr_offset = 2;
  extract.extrinsic_addr_offset = 4;
  // Equal to the module's image sizes, so no scaling enters the expected values.
  extract.main_size[0] = 4000;
  extract.main_size[1] = 3000;
  extract.aux_size[0] = 1600;
  extract.aux_size[1] = 1200;
  const zqtest::ZeftFixture zeft;
  const zqtest::RaxoFixture raxo;
  zqtest::CustomerFixture customer;
  customer.t[0] = 12.5f;  // turned by 180: -12.5, the baseline's direction
  struct Case {
    const char* name;
    std::vector<char> bytes;
    int format;
    float fx;
    float cx;  // of the main camera
    const char* tag;
  } cases[] = {
      {"ZEFT", Chars(zeft.Build()), 2, zeft.main.v[0], zeft.main.v[2], "0x201905"},
      {"RAXO, turned by 180", Chars(raxo.Build()), 3, static_cast<float>(raxo.kMain[0]),
       4000.f - static_cast<float>(raxo.kMain[2]), "0x201909"},
      {"customer table, turned by 180", Chars(customer.Build()), 4, customer.main.v[0],
       4000.f - customer.main.v[2], "0x201909"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DualCamParams holder;
    zqtest::LogLevelScope level;
    zqtest::ScopedLogCapture logs;
    CCaliParams calib;
    ASSERT_TRUE(holder.ConvertCalibData(c.bytes.data(), static_cast<int>(c.bytes.size()), c.format,
                                        &module, &extract, &calib));
    // Floats between 2048 and 4096 are about 0.00024 apart, so 1e-3 leaves room for some four
    // steps of rounding.
    EXPECT_NEAR(calib.k_main.at<float>(0, 0), c.fx, 1e-3);
    EXPECT_NEAR(calib.k_main.at<float>(0, 2), c.cx, 1e-3);
    EXPECT_STREQ(calib.version_tag, c.tag);
    EXPECT_EQ(calib.module_params.MODULE_SUPPLIER_ID, 255);
    EXPECT_EQ(logs.Find("calib data board type"), nullptr);
  }
}

// One case fails while the table is read, the other after the conversion, at the baseline. In
// both, the record filled beforehand must come out unchanged, so a caller still has its old
// calibration after a failure.
TEST(CalibIntakeConvert, CustomerTableFailuresLeaveTheRecord) {
  const zq::ModuleParams module;
  zq::CaliExtractParams extract;
  extract.aux_addr_offset = 2;
  extract.extrinsic_addr_offset = 4;
  extract.main_size[0] = extract.aux_size[0] = 4000;
  extract.main_size[1] = extract.aux_size[1] = 3000;
  // OtherMakersFormats also starts from a positive t[0], but its landscape module turns 12.5 into
  // -12.5. Here the module keeps its defaults and 12 is refused.
  zqtest::CustomerFixture wrongWay;
  wrongWay.t[0] = 12.f;  // the baseline points the wrong way after the conversion
  struct Case {
    const char* name;
    std::vector<char> bytes;
    const zq::CaliExtractParams* extract;
    const char* message;
  } cases[] = {
      {"no extraction settings", Chars(zqtest::CustomerFixture().Build()), nullptr,
       "<cvt> Extract cali data fail!"},
      {"converted baseline wrong", Chars(wrongWay.Build()), &extract,
       "<cvt> cvt oem cali data to ours fail!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DualCamParams holder;
    zqtest::ScopedLogCapture logs;
    CCaliParams calib = zqtest::DistinctCaliParams(1);
    // Copying a cv::Mat shares its elements, so a plain copy could follow a change to calib and
    // hide it.
    const CCaliParams before = zqtest::Snapshot(calib);
    EXPECT_FALSE(holder.ConvertCalibData(c.bytes.data(), static_cast<int>(c.bytes.size()), 4,
                                         &module, c.extract, &calib));
    EXPECT_NE(logs.Find(c.message, 6, "zqlog/NDCamera"), nullptr);
    EXPECT_TRUE(zqtest::SameRecord(calib, before));
  }
}

// Default module values still give a record, with focal length 100 and the tag 0x000000. The null
// checks log different messages, so the log tells which argument was missing.
TEST(CalibIntakeConvert, NominalCalibrationFront) {
  zqtest::ScopedLogCapture logs;
  const zq::ModuleParams module;
  CCaliParams calib;
  EXPECT_FALSE(DualCamParams::CvtModuleToCCaliParams(nullptr, &calib));
  EXPECT_NE(logs.Find("<cvt> camPara is nullptr", 6, "zqlog/NDCamera"), nullptr);
  EXPECT_FALSE(DualCamParams::CvtModuleToCCaliParams(&module, nullptr));
  EXPECT_NE(logs.Find("<cvt> Calib object is nullptr", 6, "zqlog/NDCamera"), nullptr);
  ASSERT_TRUE(DualCamParams::CvtModuleToCCaliParams(&module, &calib));
  EXPECT_FLOAT_EQ(calib.k_main.at<float>(0, 0), 100.f);
  EXPECT_STREQ(calib.version_tag, "0x000000");
}

// ---- Plug-in --------------------------------------------------------------------------

TEST(CalibIntakePlugin, AbsentLibraryFailsAndIsTriedAgain) {
  // With no plug-in loaded, format 5 makes the holder open its default library, which is expected
  // to be absent. Two attempts give two dlopen errors: a failure is not remembered, so a later
  // call can still succeed with the same holder.
  DualCamParams holder;
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  const std::vector<char> bytes = PluginBytes();
  const zq::ModuleParams module;
  CCaliParams calib;
  for (int k = 0; k < 2; ++k) {
    EXPECT_FALSE(holder.ConvertCalibData(bytes.data(), static_cast<int>(bytes.size()), 5, &module,
                                         nullptr, &calib));
  }
  EXPECT_EQ(logs.Count("ERROR: dlopen fail for library: libzyr_dc_plugin_kovani_v2.so", 6), 2u);
  EXPECT_EQ(logs.Count("<cvt> init calib plugin handle fail!", 6), 2u);
  EXPECT_TRUE(holder.GetCalibPluginName().empty());
}

TEST(CalibIntakePlugin, StandInConvertsWithOneOpenAndOneCallSequencePerConversion) {
  DualCamParams holder;
  ASSERT_TRUE(holder.LoadCalibPlugin(ZQ_CALIB_PLUGIN_STANDIN));
  // The name already open answers true without reopening.
  ASSERT_TRUE(holder.LoadCalibPlugin(ZQ_CALIB_PLUGIN_STANDIN));
  using Reset = void (*)();
  // Adds a reference to the library the holder already has open. Closing it below drops just that
  // one, so the library and its counters stay.
  void* lib = dlopen(ZQ_CALIB_PLUGIN_STANDIN, RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  reinterpret_cast<Reset>(dlsym(lib, "zyr_calib_standin_reset"))();
  dlclose(lib);

  // A portrait module: the record (made on 4000 x 3000 images) is turned by
  // 90, the aux camera scaled to its 1600-pixel long side.
  zq::ModuleParams module = zqtest::KovaniModule(3000, 4000, 1200, 1600, 0);
  // Set to 0 so that the 255 expected below has to come from the conversion.
  module.MODULE_SUPPLIER_ID = 0;
  const std::vector<char> bytes = PluginBytes();
  const zqtest::KovaniRecord record = zqtest::TypicalKovaniRecord();
  using K = zq::KovaniCaliData;
  for (int k = 0; k < 2; ++k) {
    CCaliParams calib;
    ASSERT_TRUE(holder.ConvertCalibData(bytes.data(), static_cast<int>(bytes.size()), 5, &module,
                                        nullptr, &calib));
    // A quarter turn exchanges the axes: the new fx is the recorded fy, and the new cy runs along
    // the old width, 4000 - cx. The aux focal length is also scaled by 1600 / 4000 = 0.4, and the
    // baseline now lies along y.
    EXPECT_FLOAT_EQ(calib.k_main.at<float>(0, 0), static_cast<float>(record.v[K::kMainFy]));
    EXPECT_FLOAT_EQ(calib.k_main.at<float>(1, 2),
                    4000.f - static_cast<float>(record.v[K::kMainCx]));
    EXPECT_FLOAT_EQ(calib.k_aux.at<float>(0, 0), static_cast<float>(record.v[K::kAuxFy]) * 0.4f);
    EXPECT_FLOAT_EQ(calib.t_main_aux.at<float>(1), 11.9f);
    EXPECT_EQ(calib.module_params.MODULE_SUPPLIER_ID, 255);
    EXPECT_EQ(calib.checksum, 0);
    EXPECT_STREQ(calib.version_tag, "0x201909");
  }
  // Each conversion asks for the functions, creates a handle, converts and releases it. The handle
  // is not kept between conversions, although the library stays open.
  PluginCounts c = StandinCounts();
  EXPECT_EQ(c.getApis, 2);
  EXPECT_EQ(c.creates, 2);
  EXPECT_EQ(c.converts, 2);
  EXPECT_EQ(c.releases, 2);

  // Bytes it does not know: false, and the handle is released all the same.
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  const std::vector<char> other = TypicalBytes();
  CCaliParams calib;
  // The convert count still goes up, so the library was asked and declined. The holder keeps it
  // open afterwards, as the reported name shows.
  EXPECT_FALSE(holder.ConvertCalibData(other.data(), static_cast<int>(other.size()), 5, &module,
                                       nullptr, &calib));
  EXPECT_NE(logs.Find("<cvt> cvt oem cali data to ours fail!", 6), nullptr);
  c = StandinCounts();
  EXPECT_EQ(c.converts, 3);
  EXPECT_EQ(c.releases, 3);
  EXPECT_EQ(holder.GetCalibPluginName(), ZQ_CALIB_PLUGIN_STANDIN);
}

// Follows the reported name, which is empty while no library is open. After a failed load it does
// not go back to the earlier library, so that one has to be loaded again.
TEST(CalibIntakePlugin, LoaderNamesAndReopening) {
  DualCamParams holder;
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(holder.LoadCalibPlugin(nullptr));
  EXPECT_NE(logs.Find("ERROR: input calib plugin name is null", 6), nullptr);
  ASSERT_TRUE(holder.LoadCalibPlugin(ZQ_CALIB_PLUGIN_STANDIN));
  // Another name closes the open library first; a failure leaves none open.
  EXPECT_FALSE(holder.LoadCalibPlugin("/nonexistent/libnothing.so"));
  EXPECT_NE(logs.Find("ERROR: dlopen fail for library: /nonexistent/libnothing.so", 6), nullptr);
  EXPECT_TRUE(holder.GetCalibPluginName().empty());
  ASSERT_TRUE(holder.LoadCalibPlugin(ZQ_CALIB_PLUGIN_STANDIN));
  holder.UnloadCalibPlugin();
  EXPECT_TRUE(holder.GetCalibPluginName().empty());
}

// ---- Calibration file ---------------------------------------------------------------

TEST(CalibIntakeFile, DisabledFileReadsNothing) {
  // With the file switched off, loading answers true without reading, while saving answers false.
  // A true from LoadCalibFile is therefore no proof of a filled record; the checksum of 0 shows
  // that it was left alone.
  FileHolder f(R"("CALIB_SAVE_TO_FILE": 0, "CALIB_DUALCAM_DATA_PATH": "/tmp/x.bin")");
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(DualCamParams::IsCalibFileEnabled());
  CCaliParams calib;
  EXPECT_TRUE(f.holder.LoadCalibFile(&calib));
  EXPECT_NE(logs.Find("Do not read calib data from local file according to config", 3), nullptr);
  EXPECT_EQ(calib.checksum, 0);
  EXPECT_FALSE(f.holder.SaveCalibFile(&calib));
  EXPECT_NE(logs.Find("Do not write calib data to local file according to config", 3), nullptr);
}

// Enabled but with an empty path, loading and saving both fail. A null record gets its own message
// even though the path is empty too.
TEST(CalibIntakeFile, EnabledFileWithoutPath) {
  FileHolder f(R"("CALIB_SAVE_TO_FILE": 1, "CALIB_DUALCAM_DATA_PATH": "")");
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  EXPECT_TRUE(DualCamParams::IsCalibFileEnabled());
  CCaliParams calib;
  EXPECT_FALSE(f.holder.LoadCalibFile(&calib));
  EXPECT_NE(logs.Find("<load> Calib path is null", 5), nullptr);
  EXPECT_FALSE(f.holder.LoadCalibFile(nullptr));
  EXPECT_NE(logs.Find("ERROR: null calib parms obj.", 6), nullptr);
  EXPECT_FALSE(f.holder.SaveCalibFile(&calib));
  // The load's line contains these words as well; asking for 6 instead of 5 picks out the save's
  // own line.
  EXPECT_NE(logs.Find("Calib path is null", 6), nullptr);
}

TEST(CalibIntakeFile, SavedFileIsReadBackAndTakenIn) {
  zqtest::TempDir dir;
  const std::string path = dir.File("dualcam_cali.bin");
  // The raw string ends with the opening quote of the path value, and the last piece closes it.
  FileHolder f(R"("CALIB_SAVE_TO_FILE": 1, "CALIB_DUALCAM_DATA_PATH": ")" + path + "\"");
  const std::vector<char> bytes = TypicalBytes(180.f);
  CCaliParams calib;
  ASSERT_TRUE(f.holder.ParseCaliData(bytes.data(), static_cast<int>(bytes.size()), &calib));
  ASSERT_TRUE(f.holder.SaveCalibFile(&calib));
  // Capturing starts after the first parse and the save, so the lines found below come from
  // LoadCalibFile.
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  CCaliParams read;
  ASSERT_TRUE(f.holder.LoadCalibFile(&read));
  EXPECT_NE(logs.Find("Calib path: " + path, 3), nullptr);
  EXPECT_NE(logs.Find(", r: 180", 3, "zqlog/NDCamera"), nullptr);
  EXPECT_FLOAT_EQ(read.k_main.at<float>(0, 0), 3150.f);
  EXPECT_NE(read.checksum, 0);
}

}  // namespace
