// Camera parameter documents from the packed configuration buffer: the buffer
// wins over the built-in document once present, its first module entry serves
// unknown names, and a document that does not parse leaves no document.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/dual_cam_params.h"
#include "config/mecp_buffer.h"
#include "config/mecp_helper.h"
#include "support/log_level_scope.h"
#include "support/mecp_writer.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::DualCamParams;

constexpr int32_t kModuleType = 0;

// Installs a packed buffer in the process-wide front for the scope.
class ScopedMecp {
 public:
  explicit ScopedMecp(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
    const MecpBuffer buffer{bytes_.data(), static_cast<int32_t>(bytes_.size())};
    ok_ = MecpHelper::Instance().SetData(&buffer);
  }
  ~ScopedMecp() { MecpHelper::Instance().Reset(); }
  bool ok() const { return ok_; }

 private:
  std::vector<uint8_t> bytes_;
  bool ok_ = false;
};

std::string ModuleDocument(const char* name, int id) {
  return std::string(R"({"Module_Params": {"MODULE_NAME": ")") + name +
         R"(", "MODULE_SUPPLIER_ID": )" + std::to_string(id) +
         R"(}, "Calib_Params": {"CALIB_SAVE_TO_FILE": 1, "CALIB_DUALCAM_DATA_PATH": "/x/cali.bin"}})";
}

TEST(PackedDocument, BufferArrivingLaterReloadsTheSameName) {
  DualCamParams holder;
  zq::ModuleParams m;
  ASSERT_TRUE(holder.GetModuleParams(&m, nullptr));
  EXPECT_EQ(m.MODULE_NAME, "S5K3L6XX03_GC2375H");

  ScopedMecp mecp(
      zqtest::MecpWithEntry(kModuleType, "camera_params_v2", ModuleDocument("FROM_BUFFER", 3)));
  ASSERT_TRUE(mecp.ok());
  ASSERT_TRUE(holder.GetModuleParams(&m, nullptr));
  EXPECT_EQ(m.MODULE_NAME, "FROM_BUFFER");
  EXPECT_EQ(m.MODULE_SUPPLIER_ID, 3);
  EXPECT_EQ(DualCamParams::GetCalibSaveToFile(), 1);
  EXPECT_EQ(holder.GetCalibPath(), "/x/cali.bin");

  // An unknown name gets the buffer's first module entry, never the built-in one.
  ASSERT_TRUE(holder.GetModuleParams(&m, "s5_UNKNOWN_v2"));
  EXPECT_EQ(m.MODULE_NAME, "FROM_BUFFER");
  EXPECT_EQ(holder.GetDocName(), "s5_UNKNOWN_v2");
}

TEST(PackedDocument, SecondBufferReplacesTheFirstBuffersDocument) {
  // Regression: a second buffer handed in (a second init) left the document of
  // the first one in place, while the real-time and preview documents of the
  // same buffer were taken.
  DualCamParams holder;
  zq::ModuleParams m;
  {
    ScopedMecp first(
        zqtest::MecpWithEntry(kModuleType, "camera_params_v2", ModuleDocument("FIRST", 3)));
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(holder.GetModuleParams(&m, nullptr));
    EXPECT_EQ(m.MODULE_NAME, "FIRST");
  }
  ScopedMecp second(
      zqtest::MecpWithEntry(kModuleType, "camera_params_v2", ModuleDocument("SECOND", 4)));
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(holder.GetModuleParams(&m, nullptr));
  EXPECT_EQ(m.MODULE_NAME, "SECOND");
  EXPECT_EQ(m.MODULE_SUPPLIER_ID, 4);
  // Without a new buffer the document stays: no second parse.
  ASSERT_TRUE(holder.GetModuleParams(&m, nullptr));
  EXPECT_EQ(m.MODULE_NAME, "SECOND");
  // A buffer that fails to decode leaves the document as it was.
  const std::vector<uint8_t> broken =
      zqtest::MecpWriter().Corrupt({zqtest::MecpFault::kBodyDigest}).Build();
  const MecpBuffer buffer{broken.data(), static_cast<int32_t>(broken.size())};
  EXPECT_FALSE(MecpHelper::Instance().SetData(&buffer));
  ASSERT_TRUE(holder.GetModuleParams(&m, nullptr));
  EXPECT_EQ(m.MODULE_NAME, "SECOND");
}

TEST(PackedDocument, BufferWithoutModuleEntriesGivesNoDocument) {
  ScopedMecp mecp(zqtest::MecpWithEntry(6, "rt_vur_config", "{}"));
  ASSERT_TRUE(mecp.ok());
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  DualCamParams holder;  // the default load fails
  EXPECT_NE(logs.Find("[Parse] get mecp module (camera_params_v2) params failed!", 6), nullptr);
  EXPECT_NE(logs.Find("Do not match params for module: camera_params_v2", 6), nullptr);
  zq::ModuleParams m;
  EXPECT_FALSE(holder.GetModuleParams(&m, "s0_S5K3L6XX03_GC2375H_v2"));
  EXPECT_NE(logs.Find("WARNING: find module(s0_S5K3L6XX03_GC2375H_v2) config failure", 5), nullptr);
  EXPECT_EQ(m.MODULE_NAME, "PHONE");
}

TEST(PackedDocument, FailedReloadLeavesNoDocumentUntilAnotherNameLoads) {
  DualCamParams holder;
  ASSERT_EQ(holder.GetDocName(), "camera_params_v2");
  ScopedMecp mecp(zqtest::MecpWithEntry(kModuleType, "broken", "{ \"Module_Params\": "));
  ASSERT_TRUE(mecp.ok());
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  zq::ModuleParams m;
  EXPECT_FALSE(holder.GetModuleParams(&m, "broken"));
  EXPECT_EQ(holder.GetDocName(), "camera_params_v2");
  // The old name now finds the parser without a document.
  EXPECT_FALSE(holder.LoadConfig("camera_params_v2"));
  EXPECT_NE(logs.Find("Error: invalid json data", 6), nullptr);
  EXPECT_TRUE(holder.GetFocalScaleMatrix().empty());
}

}  // namespace
