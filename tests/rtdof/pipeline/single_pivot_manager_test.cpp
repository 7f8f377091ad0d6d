/*
 * Feeds small generated main and auxiliary images through a PivotManagerLow and checks the
 * returned image, the log messages and the published input records. The depth, CoC and blur
 * engines are test engines whose blur output is one constant value, so a result is recognised
 * either as blurred or as the main image handed back. The fixture applies the settings first, then
 * builds the manager, and each frame goes through addImages, run and getRefocusRes in that order.
 * The channels belong to the shared SingleSubject, so a manager must be gone and the subject
 * started again before the next manager is built.
 */
#include "rtdof/pipeline/pivot_manager_low.h"

#include <cjson/cJSON.h>

#include <vector>

#include <gtest/gtest.h>

#include "base/debug_dump.h"
#include "calibration/cali_params.h"
#include "calibration/dual_cam_params.h"
#include "calibration/ours_cali_data.h"
#include "single_test_support.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"

namespace {

using singletest::ChannelRecorder;
using singletest::RealRegionIs;
using singletest::RtSettings;
using singletest::SameRealRegion;
using singletest::ScopedSingleEngines;
using singletest::SingleSubject;
using singletest::TexturedImage;
using zq::PivotManagerLow;

// The value found over the whole real region of an output that went through the blur engine; the
// tests take it as proof that the pipeline delivered.
constexpr int kFill = ScopedSingleEngines::kBlurFill;

std::string Tag() { return singletest::LogTag("KestrinLowMgr"); }

// The packed calibration record of a main camera matrix, the main image size
// of the module block and the baseline.
std::vector<char> CalibBytes(const cv::Matx33f& k, int w0, int h0, float baseline) {
  CCaliParams c;
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) {
      c.k_main.at<float>(r, col) = k(r, col);
      // The auxiliary size set below is 1600 x 1200, which is 0.4 of a 4000 x 3000 main image on
      // both sides, so a focal length of 3150 becomes 1260.
      c.k_aux.at<float>(r, col) = k(r, col) * 0.4f;
      c.r_main_aux.at<float>(r, col) = r == col ? 1.0f : 0.0f;
    }
  }
  // The loop scaled this element to 0.4 as well; a camera matrix needs 1 here.
  c.k_aux.at<float>(2, 2) = 1.0f;
  // The translation has the opposite sign of the baseline: 12.5 is stored as -12.5, while
  // BASELINE_X keeps the positive value.
  c.t_main_aux.at<float>(0) = -baseline;
  c.quality[CCaliParams::kQualityProjErr] = 0.4f;
  c.module_params.IMG_WID_MAIN = w0;
  c.module_params.IMG_HEI_MAIN = h0;
  c.module_params.IMG_WID_AUX = 1600;
  c.module_params.IMG_HEI_AUX = 1200;
  c.module_params.BASELINE_X = baseline;
  zq::OursCaliData record{};
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_TRUE(zq::DualCamParams::PackCaliData(&c, &record));
  // The range constructor copies the bytes, so the result outlives the local record.
  return std::vector<char>(reinterpret_cast<const char*>(record.bytes),
                           reinterpret_cast<const char*>(record.bytes) + zq::OursCaliData::kSize);
}

// The two focal lengths and the two centre coordinates all differ, so a mix-up of rows or columns
// changes the result. The centre lies close to the middle of a 4000 x 3000 image.
const cv::Matx33f kCalibK(3150.f, 0.f, 2001.5f, 0.f, 3151.f, 1498.25f, 0.f, 0.f, 1.f);

class SinglePivotManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { singletest::FreshSingleSubject(); }
  void TearDown() override {
    // The manager and the recorder go before the subject is started again, the same order the
    // loops below use between two managers.
    manager_.reset();
    inputs_.reset();
    SingleSubject::instance().start();
  }

  // A manager for the settings, a recorder of the single-camera input
  // channel and, with `model`, the depth engine initialised.
  void Build(const RtSettings& settings, bool model = true) {
    // The settings are in place before the manager exists. A later change needs reloadParams as
    // well, as ReloadRereadsTheSwitches does it.
    config_.Set(settings);
    manager_ = std::make_unique<PivotManagerLow>();
    inputs_ = std::make_unique<ChannelRecorder>("RTDOF_INPUT");
    if (model) {
      // A failure here only leaves Build; the calling test continues with a manager whose model is
      // not set.
      ASSERT_TRUE(manager_->setModel(dir_.path().c_str(), nullptr, 0));
    }
  }

  // addImages, run at the centre and getRefocusRes.
  bool Frame(zq::Image main, zq::Image aux, zq::Image& out) {
    // A true result means only that an image was written. It can be the blurred frame or the main
    // image, so callers check the pixels too. When run refuses, getRefocusRes is not called.
    manager_->addImages(main, aux);
    if (!manager_->run(main.realWidth() / 2, main.realHeight() / 2, 2.0f)) return false;
    return manager_->getRefocusRes(&out);
  }

  // Members are constructed in this order and destroyed in reverse. The log level is therefore set
  // before anything else is created, and the manager dies before the engines, the model directory
  // and the configuration it was built on.
  zqtest::ScopedProperty level_{"debug.zq.log.level", "3"};
  singletest::ScopedRtConfig config_{RtSettings{}};
  ScopedSingleEngines engines_;
  zqtest::TempDir dir_;
  std::unique_ptr<PivotManagerLow> manager_;
  std::unique_ptr<ChannelRecorder> inputs_;
};

// In these tests modes 2 and 3 judge whether the auxiliary camera is covered, while modes 0 and 1
// do not look.
RtSettings Detect(int mode) {
  RtSettings s;
  s.detectMode = mode;
  return s;
}

TEST_F(SinglePivotManagerTest, CoveredAuxiliaryCameraReturnsTheMainImageUnpublished) {
  Build(Detect(2));
  const zq::Image main = TexturedImage(160, 120);
  const zq::Image black = TexturedImage(80, 60, 0, 0, 0);
  // Prefilled with 9, so an output that was never written would not pass for the main image.
  zq::Image out = TexturedImage(160, 120, 0, 0, 9);
  zqtest::ScopedLogCapture logs;
  EXPECT_TRUE(Frame(main, black, out));
  EXPECT_TRUE(SameRealRegion(out, main));
  EXPECT_NE(logs.Find("occ done, ret: 1", 3, Tag().c_str()), nullptr);
  EXPECT_NE(logs.Find("return original image!", 5, Tag().c_str()), nullptr);
  EXPECT_EQ(inputs_->Count(), 0u);
  // The covered frame ends before it is published, so no stage sees it and the depth engine does
  // not run.
  EXPECT_EQ(engines_.depth->Runs(), 0);
  EXPECT_EQ(manager_->getDetectStatus(), 0);  // the single pipeline never reports it

  // Uncovered again: the frame goes through the pipeline.
  zq::Image out2 = TexturedImage(160, 120, 0, 0, 9);
  EXPECT_TRUE(Frame(main, TexturedImage(80, 60), out2));
  // The count is 1 and not 2 because the covered frame added nothing.
  EXPECT_EQ(inputs_->Count(), 1u);
  EXPECT_TRUE(RealRegionIs(out2, kFill));
}

TEST_F(SinglePivotManagerTest, LeavingTheOccludedStateEmptiesTheOutputChannel) {
  // Both passes blur one frame, pause and run a last one. They differ only in the covered frame in
  // between, so a different last result can only come from entering and leaving the covered state.
  for (bool coverInBetween : {false, true}) {
    SCOPED_TRACE(coverInBetween);
    Build(Detect(3));
    const zq::Image main = TexturedImage(160, 120);
    const zq::Image aux = TexturedImage(80, 60);
    zq::Image out = TexturedImage(160, 120);
    ASSERT_TRUE(Frame(main, aux, out));
    ASSERT_TRUE(RealRegionIs(out, kFill));
    // Paused frames publish no new output, so what the channel holds shows.
    manager_->pause();
    if (coverInBetween) {
      zq::Image covered = TexturedImage(160, 120);
      ASSERT_TRUE(Frame(main, TexturedImage(80, 60, 0, 0, 0), covered));
    }
    zq::Image next = TexturedImage(160, 120, 0, 0, 9);
    ASSERT_TRUE(Frame(main, aux, next));
    if (coverInBetween) {
      EXPECT_TRUE(SameRealRegion(next, main));  // the old output was dropped
    } else {
      EXPECT_TRUE(RealRegionIs(next, kFill));  // the old output is still there
    }
    // Assigning a new manager in Build would construct it while the old one still lives, so the
    // old one is destroyed here first.
    manager_.reset();
    SingleSubject::instance().start();
  }
}

// The auxiliary image is as black as in the covered case, yet the frame is blurred and no cover
// result is logged, so in these modes the judgement is skipped rather than ignored.
TEST_F(SinglePivotManagerTest, DetectModesWithoutOcclusionIgnoreTheAuxiliaryImage) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Build(Detect(mode));
    zq::Image out = TexturedImage(160, 120);
    zqtest::ScopedLogCapture logs;
    EXPECT_TRUE(Frame(TexturedImage(160, 120), TexturedImage(80, 60, 0, 0, 0), out));
    EXPECT_TRUE(RealRegionIs(out, kFill));
    EXPECT_EQ(logs.Find("occ done"), nullptr);
    manager_.reset();
    SingleSubject::instance().start();
  }
}

// The judged luma follows the stored row step: an auxiliary image covered in
// its real region but textured in its padding is covered.
TEST_F(SinglePivotManagerTest, OcclusionLumaOfAlignedImagesUsesTheStoredRowStep) {
  Build(Detect(2));
  zq::Image aux = TexturedImage(80, 60, 128, 64, 0);
  cv::Mat planes = singletest::Planes(aux);
  const cv::Mat texture = singletest::TexturedYuv(48, 64, 0, 3, 4);
  // The real region is 80 columns wide in rows of 128 bytes, so the padding takes columns 80 to
  // 127, 48 in all. Luma read with a step of 80 would take bytes 80 to 127 of the first row for
  // the second row, meet the texture and judge the camera uncovered.
  texture(cv::Rect(0, 0, 48, 64)).copyTo(planes(cv::Rect(80, 0, 48, 64)));
  const zq::Image main = TexturedImage(160, 120, 176, 128);
  zq::Image out = TexturedImage(160, 120, 176, 128, 9);
  zqtest::ScopedLogCapture logs;
  EXPECT_TRUE(Frame(main, aux, out));
  EXPECT_NE(logs.Find("occ done, ret: 1", 3), nullptr);
  EXPECT_TRUE(SameRealRegion(out, main));
}

TEST_F(SinglePivotManagerTest, RotationForTheBoardFollowsThePhoneAngle) {
  struct Case {
    int phone;
    int anticlockwise;  // IMG_ROTATE_WITH_PHONE 0
    int clockwise;      // IMG_ROTATE_WITH_PHONE 1
  };
  // The anticlockwise column is the phone angle plus 90, wrapped at 360: 270 gives 0. The
  // clockwise column is the same at 0 and 180 and half a turn away at 90 and 270.
  const Case cases[] = {{0, 90, 90}, {90, 180, 0}, {180, 270, 270}, {270, 0, 180}};
  for (int rotate : {0, 1}) {
    RtSettings s;
    s.rotateWithPhone = rotate;
    // Without a model, since the conversion runs no engine.
    Build(s, false);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "phone " << c.phone << " clockwise " << rotate);
      // The face list is empty; the call is used here to pass the phone angle.
      manager_->setFaces({}, c.phone);
      zqtest::ScopedLogCapture logs;
      const int want = rotate ? c.clockwise : c.anticlockwise;
      EXPECT_EQ(manager_->cvtRotation4Board(0), want);
      EXPECT_NE(logs.Find("cvt rotation for 4board (img:0 phone:" + std::to_string(c.phone) +
                              " final:" + std::to_string(want) + ")",
                          3, Tag().c_str()),
                nullptr);
    }
    manager_.reset();
    SingleSubject::instance().start();
  }
}

TEST_F(SinglePivotManagerTest, FrameIsPublishedWithTheBoardRotation) {
  RtSettings s;
  s.rotateWithPhone = 1;
  Build(s);
  manager_->setFaces({}, 90);
  zq::Image out = TexturedImage(160, 120);
  ASSERT_TRUE(Frame(TexturedImage(160, 120), TexturedImage(80, 60), out));
  ASSERT_EQ(inputs_->Count(), 1u);
  // A phone angle of 90 with the clockwise setting gives 0, as in the table of the previous test.
  EXPECT_EQ(inputs_->Last()->rotation, 0);

  // 45 degrees gives 135, which the single server refuses.
  manager_->setFaces({}, 45);
  zq::Image out2 = TexturedImage(160, 120, 0, 0, 9);
  // The last argument gives this frame another texture, so the comparison below cannot be met by
  // the content of the first frame.
  const zq::Image main = TexturedImage(160, 120, 0, 0, -1, 5);
  zqtest::ScopedLogCapture logs;
  ASSERT_TRUE(Frame(main, TexturedImage(80, 60), out2));
  EXPECT_NE(logs.Find("the phone angle(135) is invalid.", 6, singletest::LogTag("").c_str()),
            nullptr);
  EXPECT_NE(logs.Find("return original image!", 5, Tag().c_str()), nullptr);
  EXPECT_TRUE(SameRealRegion(out2, main));
  // Still the one record of the first frame: the angle is refused before anything is published.
  EXPECT_EQ(inputs_->Count(), 1u);
}

TEST(SinglePivotManagerScale, CameraMatrixPairsTheLongSides) {
  const cv::Mat k =
      (cv::Mat_<float>(3, 3) << 3150.f, 0.5f, 2001.5f, 0.f, 3151.f, 1498.25f, 0.f, 0.f, 1.f);
  struct Case {
    int w0, h0, w, h;
    float xRatio, yRatio;  // divisors of rows 0 and 1
  };
  // The long side of the calibration is divided by the long side of the frame and the short by the
  // short, whichever way the frame is turned. For 4000 x 3000 onto 800 x 1200, row 0 is divided by
  // 4000 / 1200 = 3.33 and row 1 by 3000 / 800 = 3.75.
  const Case cases[] = {
      {4000, 3000, 1600, 1200, 4000.f / 1600.f, 3000.f / 1200.f},
      {4000, 3000, 1200, 1600, 4000.f / 1600.f, 3000.f / 1200.f},  // portrait frame
      {4000, 3000, 800, 1200, 4000.f / 1200.f, 3000.f / 800.f},
      {3000, 4000, 1200, 900, 3000.f / 900.f, 4000.f / 1200.f},  // portrait calibration
      {3000, 3000, 640, 480, 3000.f / 480.f, 3000.f / 640.f},    // square: the short side first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w0 << "x" << c.h0 << " -> " << c.w << "x" << c.h);
    const cv::Mat s = PivotManagerLow::ScaleCameraMatrix(k, c.w0, c.h0, c.w, c.h);
    ASSERT_EQ(s.type(), CV_32F);
    for (int col = 0; col < 3; ++col) {
      // The comparison is exact, so the expected value takes the same rounding steps: a float
      // ratio, its reciprocal in double, then the product narrowed to float. A plain division
      // could differ in the last bit.
      EXPECT_EQ(s.at<float>(0, col),
                static_cast<float>(k.at<float>(0, col) * (1.0 / static_cast<double>(c.xRatio))));
      EXPECT_EQ(s.at<float>(1, col),
                static_cast<float>(k.at<float>(1, col) * (1.0 / static_cast<double>(c.yRatio))));
      // The bottom row is not scaled, which keeps its last element at 1.
      EXPECT_EQ(s.at<float>(2, col), k.at<float>(2, col));
    }
  }
  // The pair of the edge-case table: 4000 x 3000 onto 1600 x 1200 is x 0.4.
  const cv::Mat s = PivotManagerLow::ScaleCameraMatrix(k, 4000, 3000, 1600, 1200);
  // 3150 becomes 1260, and below 1498.25 becomes 599.3.
  EXPECT_NEAR(s.at<float>(0, 0), 3150.f * 0.4f, 1e-3);
  EXPECT_NEAR(s.at<float>(1, 2), 1498.25f * 0.4f, 1e-3);
}

TEST_F(SinglePivotManagerTest, CalibrationReachesTheCocEngineScaledToTheFrame) {
  Build(RtSettings{});
  std::vector<char> bytes = CalibBytes(kCalibK, 4000, 3000, 12.5f);
  // No frame size is known yet at this call. The matrix is scaled when a frame comes, here by 160
  // / 4000 = 0.04, which turns 3150 into 126.
  ASSERT_TRUE(manager_->setCalibData(bytes.data(), static_cast<int>(bytes.size())));
  zq::Image out = TexturedImage(160, 120);
  ASSERT_TRUE(Frame(TexturedImage(160, 120), TexturedImage(80, 60), out));
  std::lock_guard<std::mutex> lock(engines_.coc->mutex);
  const cv::Mat k = engines_.coc->input.main_k;
  ASSERT_EQ(k.rows, 3);
  ASSERT_EQ(k.cols, 3);
  const cv::Mat want = PivotManagerLow::ScaleCameraMatrix(cv::Mat(kCalibK), 4000, 3000, 160, 120);
  EXPECT_TRUE(zqtest::SameBytes(k, want));
  EXPECT_NEAR(k.at<float>(0, 0), 3150.f * 0.04f, 1e-3);
  EXPECT_FLOAT_EQ(engines_.coc->runtime.baseline, 12.5f);
}

TEST_F(SinglePivotManagerTest, CalibrationWithoutImageSizeIsNotHandedOver) {
  Build(RtSettings{});
  std::vector<char> bytes = CalibBytes(kCalibK, 0, 0, 12.5f);
  // The record is accepted although its image size is 0 x 0. The size is needed only for the
  // scaling, so the error shows with the first frame.
  ASSERT_TRUE(manager_->setCalibData(bytes.data(), static_cast<int>(bytes.size())));
  zq::Image out = TexturedImage(160, 120);
  zqtest::ScopedLogCapture logs;
  ASSERT_TRUE(Frame(TexturedImage(160, 120), TexturedImage(80, 60), out));
  EXPECT_NE(logs.Find("calibration image size(0, 0) is invalid, camera matrix not used.", 6,
                      Tag().c_str()),
            nullptr);
  EXPECT_TRUE(RealRegionIs(out, kFill));  // the frame itself is processed
  {
    // The lock ends with this block, before the next frame runs the same CoC engine.
    std::lock_guard<std::mutex> lock(engines_.coc->mutex);
    EXPECT_TRUE(engines_.coc->input.main_k.empty());
    // The baseline is held back together with the matrix, although the record carries 12.5.
    EXPECT_EQ(engines_.coc->runtime.baseline, 0.0f);
  }
  // Said once: the calibration is not tried again.
  zqtest::ScopedLogCapture again;
  ASSERT_TRUE(Frame(TexturedImage(160, 120), TexturedImage(80, 60), out));
  EXPECT_EQ(again.Find("camera matrix not used."), nullptr);
}

TEST_F(SinglePivotManagerTest, CalibrationDataIsCheckedAndConverted) {
  Build(RtSettings{}, false);
  zqtest::ScopedLogCapture logs;
  // A null pointer and a length of zero are turned away with the same message, which is why it is
  // counted twice below.
  EXPECT_FALSE(manager_->setCalibData(nullptr, 419));
  std::vector<char> good = CalibBytes(kCalibK, 4000, 3000, 12.5f);
  EXPECT_FALSE(manager_->setCalibData(good.data(), 0));
  EXPECT_EQ(logs.Count("invalid calibration data.", 6, Tag().c_str()), 2u);

  std::vector<char> garbage(419, 0x5A);
  // These bytes pass the argument check, so the mode is logged, and fail only in the conversion.
  EXPECT_FALSE(manager_->setCalibData(garbage.data(), static_cast<int>(garbage.size())));
  EXPECT_NE(logs.Find("current calibration mode(0)", 3, Tag().c_str()), nullptr);
  EXPECT_NE(logs.Find("set calibration data failed.", 6, Tag().c_str()), nullptr);
  // A failed call does not block a later good one.
  EXPECT_TRUE(manager_->setCalibData(good.data(), static_cast<int>(good.size())));
}

TEST_F(SinglePivotManagerTest, OtherCalibrationModesGoToTheFormatConverter) {
  config_.Set(RtSettings{}, [](cJSON* root) {
    zqtest::SetNumber(zqtest::RtdofRectify(root), "RECT_CALIB_DATA_MODE", 7);
  });
  // Built by hand, because Build would set the configuration again and lose the edited entry.
  manager_ = std::make_unique<PivotManagerLow>();
  std::vector<char> good = CalibBytes(kCalibK, 4000, 3000, 12.5f);
  zqtest::ScopedLogCapture logs;
  // Format 7 is read as the packed record by the converter.
  EXPECT_TRUE(manager_->setCalibData(good.data(), static_cast<int>(good.size())));
  EXPECT_NE(logs.Find("current calibration mode(7)", 3, Tag().c_str()), nullptr);
  EXPECT_NE(logs.Find("3rd-party calibration data.", 3, Tag().c_str()), nullptr);
}

TEST_F(SinglePivotManagerTest, EnabledCalibrationFileLeavesTheBytesUnused) {
  config_.Set(RtSettings{}, [](cJSON* root) {
    zqtest::SetNumber(cJSON_GetObjectItem(root, "Calib_Params"), "CALIB_SAVE_TO_FILE", 1);
  });
  // DualCamParams is one object for the whole process and does not follow config_ by itself, so it
  // loads and parses the edited configuration before the manager is built.
  zq::DualCamParams::GetInstance().LoadConfig("camera_params_v2");
  zq::DualCamParams::GetInstance().ParseCalibSettings();
  ASSERT_TRUE(zq::DualCamParams::IsCalibFileEnabled());
  manager_ = std::make_unique<PivotManagerLow>();
  std::vector<char> garbage(419, 0x5A);
  zqtest::ScopedLogCapture logs;
  // The same bytes fail in the default mode. Success here shows that they are not parsed.
  EXPECT_TRUE(manager_->setCalibData(garbage.data(), static_cast<int>(garbage.size())));
  EXPECT_NE(logs.Find("auto load calibration data.", 3, Tag().c_str()), nullptr);
  EXPECT_EQ(logs.Find("current calibration mode"), nullptr);
  // The shared object outlives the fixture, so its state is cleared for the tests that follow.
  zq::DualCamParams::GetInstance().ResetRectInfo();
}

TEST_F(SinglePivotManagerTest, MaskIsNeverAvailable) {
  Build(RtSettings{});
  zq::Image mask = TexturedImage(160, 120);
  zqtest::ScopedLogCapture logs;
  // The message carries the server's log tag, so a request with a buffer gets as far as the
  // server. A null buffer gets a different message under another tag.
  EXPECT_FALSE(manager_->getMask(&mask));
  EXPECT_NE(
      logs.Find("mask is invalid for current mode.", 3, singletest::LogTag("SRTKestrin").c_str()),
      nullptr);
  EXPECT_FALSE(manager_->getMask(nullptr));
  EXPECT_NE(logs.Find("the input buffer of mask is invalid.", 6, singletest::LogTag("").c_str()),
            nullptr);
}

TEST_F(SinglePivotManagerTest, ModelDirectoryMustExist) {
  Build(RtSettings{}, false);
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(manager_->setModel("/no/such/model/dir", nullptr, 0));
  EXPECT_NE(logs.Find("NN model path(/no/such/model/dir) is invalid!", 6, Tag().c_str()), nullptr);
  EXPECT_FALSE(manager_->setModel(nullptr, nullptr, 0));
  // Both bad paths are refused before the engine is touched, so the valid directory below is its
  // first initialisation.
  EXPECT_EQ(engines_.depth->Inits(), 0);
  EXPECT_TRUE(manager_->setModel(dir_.path().c_str(), nullptr, 0));
  EXPECT_EQ(engines_.depth->Inits(), 1);
  EXPECT_EQ(engines_.depth->modelDir, dir_.path());
}

TEST_F(SinglePivotManagerTest, OutputImageIsChecked) {
  Build(RtSettings{});
  zq::Image main = TexturedImage(160, 120);
  zq::Image aux = TexturedImage(80, 60);
  manager_->addImages(main, aux);
  ASSERT_TRUE(manager_->run(10, 10, 2.0f));
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(manager_->getRefocusRes(nullptr));
  EXPECT_NE(logs.Find("get refocus failed, input out image object is null!", 6, Tag().c_str()),
            nullptr);
  zq::Image small = TexturedImage(80, 60);
  EXPECT_FALSE(manager_->getRefocusRes(&small));
  // The message lists the stored and the real size of the output, then the real size of the main
  // image. 80 x 60 cannot hold 160 x 120.
  EXPECT_NE(logs.Find("output image is invalid! osize(80, 60), orsize(80, 60)mrsize(160, 120), "
                      "mtype(6), otype(6).",
                      6, Tag().c_str()),
            nullptr);
  // run succeeded above and still nothing was published: the record goes out in getRefocusRes,
  // after the output image has been checked.
  EXPECT_EQ(inputs_->Count(), 0u);
}

TEST_F(SinglePivotManagerTest, ReloadRereadsTheSwitches) {
  Build(Detect(0));
  zq::Image out = TexturedImage(160, 120);
  ASSERT_TRUE(Frame(TexturedImage(160, 120), TexturedImage(80, 60, 0, 0, 0), out));
  EXPECT_TRUE(RealRegionIs(out, kFill));

  config_.Set(Detect(2));
  zqtest::ScopedLogCapture logs;
  // Changing the configuration alone is not enough; this call makes the manager take over the new
  // detect mode.
  manager_->reloadParams();
  EXPECT_NE(logs.Find("update status, occ(1), clockwise(0)", 3, Tag().c_str()), nullptr);
  const zq::Image main = TexturedImage(160, 120, 0, 0, -1, 11);
  zq::Image out2 = TexturedImage(160, 120);
  ASSERT_TRUE(Frame(main, TexturedImage(80, 60, 0, 0, 0), out2));
  EXPECT_TRUE(SameRealRegion(out2, main));
}

}  // namespace
