// The debug dumps of the rectification: which files the five dump
// operations write for each combination of the dump switches and the name
// "dump", the rectified-view pictures with and without the epipolar turn,
// the file names a version name may give, and the dumps a manager run
// writes.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/debug_dump.h"
#include "rectification/camera_info.h"
#include "rectification/rectify_jacobian_manager.h"
#include "rectification/rectify_rig.h"
#include "support/dump_fixture.h"
#include "support/scoped_log_capture.h"

namespace zqtest {
namespace {

using zq::CameraInfo;

// Shared by the sample pictures and the identity remap tables, so a remapped view lines up pixel
// for pixel with its input.
const cv::Size kSize(640, 480);

cv::Mat Aloe(const char* file, int flags) {
  cv::Mat image = cv::imread(std::string(ZQ_OPENCV_SAMPLES_DIR) + "/" + file, flags);
  // imread returns an empty matrix when the file cannot be read. Random noise then takes its
  // place, so the tests do not depend on the sample pictures being installed.
  if (image.empty()) {
    image.create(kSize, flags == cv::IMREAD_COLOR ? CV_8UC3 : CV_8UC1);
    cv::randu(image, 0, 256);
  }
  cv::Mat out;
  cv::resize(image, out, kSize, 0, 0, cv::INTER_AREA);
  return out;
}

// An output record with identity remap tables, a few matched points and the
// given epipolar flag; the turn moves 20 pixels to the right.
zq::RectifyOutputParams Output(int epipolar) {
  zq::RectifyOutputParams out;
  out.map_table_.map_main_ = rect::IdentityMap(kSize);
  out.map_table_.map_aux_ = rect::IdentityMap(kSize);
  // Each row is x, y and an index, and row i here pairs with row i of the auxiliary points, which
  // lie 10 pixels further left.
  out.points_main_ = (cv::Mat_<float>(3, 3) << 100, 100, 0, 300, 200, 1, 500, 400, 2);
  out.points_aux_ = (cv::Mat_<float>(3, 3) << 90, 100, 0, 290, 200, 1, 490, 400, 2);
  zq::RectifyCameraParams& c = out.camera_params_;
  c.epipolar_flag_ = epipolar;
  c.rectify_main_ = cv::Mat::eye(3, 3, CV_32F);
  c.rectify_aux_ = cv::Mat::eye(3, 3, CV_32F);
  c.map_scale_ = cv::Mat::eye(3, 3, CV_32F);
  // Set for either flag value, so a test can take the matrix from the record to compute the turned
  // view itself.
  c.turn_ = (cv::Mat_<float>(3, 3) << 1, 0, 20, 0, 1, 0, 0, 0, 1);
  out.baseline_ = 10.0f;
  out.focal_length_ = 500.0f;
  return out;
}

// ---- Switch combinations ------------------------------------------------------------------

struct SwitchCase {
  const char* label;
  const char* property;  // "debug.zq.dump", null for none
  const char* name;
  // Each id is a bit of the property value: 47 contains 32, 79 contains 64, 527 contains 512, and
  // 111 contains both 32 and 64.
  std::vector<int> features;  // feature ids whose switch is on
  bool fixed;                 // fixed-name pictures (name "dump" with feature 32 on)
};

class RectifyDumpSwitchTest : public DumpTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(RectifyDumpSwitchTest, EachOperationWritesWhatTheSwitchesAsk) {
  const SwitchCase c = GetParam();
  security_.Set("off");
  if (c.property != nullptr) debug_.Set(c.property);
  const std::string name = c.name;
  // One feature switch is enough for the text files, and the name "dump" brings them even with no
  // switch on.
  const bool text = !c.features.empty() || name == "dump";

  const zq::RectifyConfig config = rect::Config();
  const zq::RectifyRunParams run = rect::RunParams();
  EXPECT_EQ(CameraInfo::DumpCameraText(config.module_params_, config.golden_params_,
                                       run.ratio_params_, run.rectify_params_, name),
            text);
  EXPECT_EQ(CameraInfo::DumpCaliText(config.cali_params_, name), text);
  const cv::Mat main = Aloe("aloeL.jpg", cv::IMREAD_COLOR);
  const cv::Mat aux = Aloe("aloeR.jpg", cv::IMREAD_GRAYSCALE);
  // The input and feature dumps report success even when the switches ask for no picture, so their
  // result says nothing about files written. The listing below settles that.
  EXPECT_TRUE(CameraInfo::DumpInputImages(main, aux, name));
  EXPECT_TRUE(CameraInfo::DumpFeatureImages(aux, aux, name));
  // With the name "dump" and no switch on this is true although no picture is expected, so a true
  // result does not promise a picture either.
  EXPECT_EQ(CameraInfo::DumpRectifyImages(Output(0), main, aux, name), text);

  std::vector<std::string> files = DumpFiles();
  // Removes each file it finds, so whatever is left in the list at the end was not asked for.
  auto take = [&files](const std::string& file) {
    const auto it = std::find(files.begin(), files.end(), file);
    if (it == files.end()) return false;
    files.erase(it);
    return true;
  };
  // Checks both ways: the file must exist when text is true and must be absent when it is false.
  EXPECT_EQ(take(name + "_camera.txt"), text);
  EXPECT_EQ(take(name + "_cali.txt"), text);
  for (const char* picture : {"input_left", "input_right", "feature_left", "feature_right",
                              "rectify_left", "rectify_right", "rectify_features"}) {
    SCOPED_TRACE(picture);
    // The fixed name comes in addition to the pictures of each feature, not instead of them.
    EXPECT_EQ(take(std::string(picture) + ".jpg"), c.fixed);
    for (const int feature : c.features) {
      const std::string prefix = zq::GetDumpPrefix(feature);
      const std::string tail = std::string("_r0_") + picture + ".jpg";
      // Only the start and the end of a feature's file name are compared, so the part between them
      // may vary. The size test comes first because the unsigned subtraction would wrap for a name
      // shorter than the tail.
      const auto it = std::find_if(files.begin(), files.end(), [&](const std::string& f) {
        return f.rfind(prefix, 0) == 0 && f.size() > tail.size() &&
               f.compare(f.size() - tail.size(), tail.size(), tail) == 0;
      });
      EXPECT_NE(it, files.end()) << "feature " << feature;
      // EXPECT_NE does not stop the test, and erasing end() would be undefined behaviour.
      if (it != files.end()) files.erase(it);
    }
  }
  // For s47_79_dump the exact set is 23 files: two texts, and seven pictures each under the fixed
  // name and under two features.
  EXPECT_TRUE(files.empty()) << ::testing::PrintToString(files);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, RectifyDumpSwitchTest,
    ::testing::Values(SwitchCase{"off", nullptr, "dof", {}, false},
                      SwitchCase{"off_dump", nullptr, "dump", {}, false},
                      SwitchCase{"s47", "47", "dof", {32}, false},
                      SwitchCase{"s79", "79", "dof", {64}, false},
                      SwitchCase{"s527", "527", "dof", {512}, false},
                      // 47 | 79: feature 32 is on, so "dump" adds the fixed names.
                      SwitchCase{"s47_79_dump", "111", "dump", {32, 64}, true},
                      SwitchCase{"s79_dump", "79", "dump", {64}, false},
                      SwitchCase{"all_dump", "-1", "dump", {32, 64, 512}, true}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.label); });

// ---- Refusals -------------------------------------------------------------------------------

class RectifyDumpTest : public DumpTest {};

TEST_F(RectifyDumpTest, EmptyViewsAndTablesWriteNothing) {
  // With everything switched on, a missing file can only come from the refused input.
  EnableAll();
  ScopedLogCapture logs;
  const cv::Mat view = Aloe("aloeR.jpg", cv::IMREAD_GRAYSCALE);
  // One usable view is not written on its own: either side being empty refuses the pair, and both
  // calls log the same line, hence the count of two.
  EXPECT_FALSE(CameraInfo::DumpInputImages(view, cv::Mat(), "dump"));
  EXPECT_FALSE(CameraInfo::DumpFeatureImages(cv::Mat(), view, "dump"));
  EXPECT_EQ(logs.Count("input images is nullptr."), 2u);
  EXPECT_FALSE(CameraInfo::DumpRectifyImages(Output(0), cv::Mat(), view, "dump"));
  EXPECT_NE(logs.Find("output params is nullptr."), nullptr);
  zq::RectifyOutputParams noTables = Output(0);
  noTables.map_table_.map_main_ = cv::Mat();
  // The views are valid here, so the empty main remap table alone causes the refusal.
  EXPECT_FALSE(CameraInfo::DumpRectifyImages(noTables, view, view, "dump"));
  EXPECT_TRUE(DumpFiles().empty());
}

// ---- The rectified views --------------------------------------------------------------------

double MeanDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  // Only the first channel is averaged, which is enough for the greyscale pictures compared here.
  return cv::mean(diff)[0];
}

TEST_F(RectifyDumpTest, EpipolarFlagTurnsTheRemappedViews) {
  EnableAll();
  const cv::Mat main = Aloe("aloeL.jpg", cv::IMREAD_GRAYSCALE);
  const cv::Mat aux = Aloe("aloeR.jpg", cv::IMREAD_GRAYSCALE);
  cv::Mat turned;
  // Without WARP_INVERSE_MAP the matrix maps source to target, so the content moves 20 pixels to
  // the right and the uncovered columns on the left turn black.
  cv::warpPerspective(main, turned, Output(1).camera_params_.turn_, kSize, cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT, cv::Scalar(0));
  for (const int epipolar : {0, 1}) {
    SCOPED_TRACE(epipolar);
    // Both passes write the same file names, so the second one also relies on the first pictures
    // being replaced.
    ASSERT_TRUE(CameraInfo::DumpRectifyImages(Output(epipolar), main, aux, "dump"));
    const cv::Mat left = cv::imread(DumpDir() + "/rectify_left.jpg", cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(left.size(), kSize);
    const cv::Mat& expected = epipolar == 1 ? turned : main;
    const cv::Mat& other = epipolar == 1 ? main : turned;
    // JPEG is lossy, so the match is a small mean difference rather than equality. The larger
    // bound against the other view proves that the flag made the difference.
    EXPECT_LT(MeanDiff(left, expected), 3.0);
    EXPECT_GT(MeanDiff(left, other), 8.0);
    // The matched-point picture holds both views side by side.
    const cv::Mat features = cv::imread(DumpDir() + "/rectify_features.jpg");
    EXPECT_EQ(features.cols, 2 * kSize.width);
  }
}

// ---- Names of the text files ----------------------------------------------------------------

struct NameCase {
  std::string name;
  bool used;
};

class RectifyDumpNameTest : public DumpTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(RectifyDumpNameTest, OnlyPlainVersionNamesNameTheTextFiles) {
  const NameCase c = GetParam();
  EnableAll();
  ScopedLogCapture logs;
  const std::string expected = c.used ? c.name : CameraInfo::kDefaultDumpName;
  EXPECT_EQ(CameraInfo::DumpFileName(c.name), expected);
  // The message must appear exactly when the name is replaced by the default.
  EXPECT_EQ(logs.Find("is no file name") != nullptr, !c.used);
  const zq::RectifyConfig config = rect::Config();
  EXPECT_TRUE(CameraInfo::DumpCaliText(config.cali_params_, c.name));
  // The whole listing is compared, so a second file under the refused name would fail as well.
  EXPECT_EQ(DumpFiles(), std::vector<std::string>{expected + "_cali.txt"});
  // Nothing left the dump directory.
  std::vector<std::string> outside;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
    // The parent must be the dump directory itself, so a file in a subdirectory of it counts as
    // outside too.
    if (e.is_regular_file() && e.path().parent_path() != DumpDir()) {
      outside.push_back(e.path().string());
    }
  }
  EXPECT_TRUE(outside.empty()) << ::testing::PrintToString(outside);
}

// Letters, digits, single dots, hyphens and underscores pass, up to 64 characters. The refused
// names are one character too long, empty, or hold a slash, two dots in a row, a space, a percent
// sign or bytes beyond ASCII.
INSTANTIATE_TEST_SUITE_P(Names, RectifyDumpNameTest,
                         ::testing::Values(NameCase{"dof", true}, NameCase{"V1.2-rc_3", true},
                                           NameCase{std::string(64, 'a'), true},
                                           NameCase{std::string(65, 'a'), false},
                                           NameCase{"", false}, NameCase{"../zqDump/x", false},
                                           NameCase{"a..b", false}, NameCase{"a/b", false},
                                           NameCase{"a b", false}, NameCase{"%s%n", false},
                                           NameCase{"caf\xc3\xa9", false}));

// ---- A manager run --------------------------------------------------------------------------

// The text dumps come with a new rectified size, the input and feature
// pictures with every run.
TEST_F(RectifyDumpTest, ARunDumpsItsTextsOnceAndItsViewsEveryTime) {
  // 47 switches feature 32 on, which together with the version name "dump" gives the pictures the
  // fixed names looked up below.
  debug_.Set("47");
  security_.Set("off");
  zq::RectifyJacobianManager manager;
  const zq::RectifyConfig config = rect::Config();
  manager.init(&config);
  zq::RectifyRunParams params = rect::RunParams();
  params.rectify_params_.VERSION_NAME = "dump";
  zq::RectifyInputImages input;
  input.main_ = Aloe("aloeL.jpg", cv::IMREAD_COLOR);
  input.aux_ = Aloe("aloeR.jpg", cv::IMREAD_GRAYSCALE);
  // Both rounds use the same manager and the same parameters, so the rectified size is new only in
  // the first one.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    zq::RectifyOutputParams out;
    ASSERT_EQ(manager.run(&input, &params, &out), 0);
    const std::vector<std::string> files = DumpFiles();
    auto has = [&files](const std::string& f) {
      return std::find(files.begin(), files.end(), f) != files.end();
    };
    EXPECT_EQ(has("dump_camera.txt"), round == 0);
    EXPECT_EQ(has("dump_cali.txt"), round == 0);
    for (const char* f :
         {"input_left.jpg", "input_right.jpg", "feature_left.jpg", "feature_right.jpg"}) {
      EXPECT_TRUE(has(f)) << f;
    }
    if (round == 0) {
      std::ifstream in(DumpDir() + "/dump_camera.txt");
      std::stringstream text;
      text << in.rdbuf();
      const std::string s = text.str();
      const size_t module = s.find("[SYNTH]");
      const size_t rectify = s.find("<rectification>");
      const size_t golden = s.find("<golden>");
      EXPECT_NE(module, std::string::npos);
      EXPECT_LT(module, rectify);
      EXPECT_NE(s.find("version name"), std::string::npos);
      // npos is the largest size_t, so this fails when "<rectification>" is missing. A missing
      // "<golden>" would pass here, which is why it has its own check.
      EXPECT_LT(rectify, golden);
      EXPECT_NE(golden, std::string::npos);
      // The feature pictures are the warped grey views.
      const cv::Mat feature = cv::imread(DumpDir() + "/feature_left.jpg", cv::IMREAD_UNCHANGED);
      EXPECT_EQ(feature.size(), out.warp_params_.gray_main_.size());
      // IMREAD_UNCHANGED keeps the stored channel count, so this shows that the file itself is
      // grey although the main input was in colour.
      EXPECT_EQ(feature.channels(), 1);
    }
    // Empties the directory so that the next round lists only its own files. Otherwise the texts
    // of the first round would still be found in the second.
    for (const std::string& f : files) std::filesystem::remove(DumpDir() + "/" + f);
  }
}

}  // namespace
}  // namespace zqtest
