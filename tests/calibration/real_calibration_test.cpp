// A real stereo calibration (cv::stereoCalibrate of the opencv-doc chessboard
// pairs, kept as the fixture tests/data/stereo_calib_opencv_sample.yml made by
// tools/calib_fixture) survives CCaliParams -> packed record -> file ->
// CCaliParams.
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/transform.h"
#include "support/temp_dir.h"

namespace {

// Keeps the calibration in double precision, so the values that come back from the float record
// can be compared with the originals rather than with an already narrowed copy.
struct StereoCalibration {
  cv::Mat kMain, dMain, kAux, dAux, r, t;  // CV_64F as calibrated
  int width = 0;
  int height = 0;
  double rms = -1.0;
};

// Returns false when the file cannot be opened or a matrix has the wrong shape. The image size and
// the residual are not checked here; the first test below covers them.
bool LoadFixture(StereoCalibration* c) {
  cv::FileStorage fs(std::string(ZQ_TEST_DATA_DIR) + "/stereo_calib_opencv_sample.yml",
                     cv::FileStorage::READ);
  if (!fs.isOpened()) return false;
  fs["K_main"] >> c->kMain;
  fs["D_main"] >> c->dMain;
  fs["K_aux"] >> c->kAux;
  fs["D_aux"] >> c->dAux;
  fs["R"] >> c->r;
  fs["T"] >> c->t;
  fs["image_width"] >> c->width;
  fs["image_height"] >> c->height;
  fs["rms"] >> c->rms;
  // Distortion and translation are checked by element count only, so a row and a column are both
  // accepted. ToCaliParams reshapes them to the orientation the record uses.
  return c->kMain.size() == cv::Size(3, 3) && c->dMain.total() == 8 && c->dAux.total() == 8 &&
         c->r.size() == cv::Size(3, 3) && c->t.total() == 3;
}

// OpenCV's stereo result in the calibration record: left camera = main.
CCaliParams ToCaliParams(const StereoCalibration& c, int boardType) {
  CCaliParams p;
  c.kMain.convertTo(p.k_main, CV_32F);
  c.kAux.convertTo(p.k_aux, CV_32F);
  // One channel, one row: the coefficients become 1 x 8 whichever way they were stored. The
  // translation below becomes 3 x 1 in the same manner.
  c.dMain.reshape(1, 1).convertTo(p.d_main, CV_32F);
  c.dAux.reshape(1, 1).convertTo(p.d_aux, CV_32F);
  c.r.convertTo(p.r_main_aux, CV_32F);
  c.t.reshape(1, 3).convertTo(p.t_main_aux, CV_32F);
  // The round trip reads this residual back as quality[2].
  p.quality[CCaliParams::kQualityProjErr] = static_cast<float>(c.rms);
  p.module_params.MODULE_NAME = "OPENCV_PAIR";
  // Both cameras of the pair share one image size, so the main and aux fields get the same
  // numbers.
  p.module_params.IMG_WID_MAIN = p.module_params.IMG_WID_AUX = c.width;
  p.module_params.IMG_HEI_MAIN = p.module_params.IMG_HEI_AUX = c.height;
  p.module_params.BASELINE_X = static_cast<float>(c.t.at<double>(0));
  // The board type selects the packed layout: the round trip runs 1 for the full-matrix layout and
  // 4 for the compact one.
  p.board_params.BOARD_TYPE = boardType;
  p.board_params.CALIB_IMG_WID = c.width;
  p.board_params.CALIB_IMG_HEI = c.height;
  return p;
}

// Within single precision of the calibrated doubles.
void ExpectNearDoubles(const cv::Mat& got, const cv::Mat& want, const char* what) {
  // The loop indexes got by the element count of want, so the counts must agree first. A failed
  // ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(got.total(), want.total()) << what;
  for (size_t k = 0; k < want.total(); ++k) {
    // Flattening to a single row lets one index reach every element, whatever the shape of the
    // matrix.
    const double w = want.reshape(1, 1).at<double>(static_cast<int>(k));
    const double g = got.reshape(1, 1).at<float>(static_cast<int>(k));
    // The allowance is relative above magnitude 1 and absolute below it: 500 may be off by 5e-4,
    // while 0.01 or 0 may be off by 1e-6.
    EXPECT_NEAR(g, w, 1e-6 * std::max(1.0, std::fabs(w))) << what << "[" << k << "]";
  }
}

TEST(RealCalibration, FixtureHoldsAPlausibleStereoCalibration) {
  StereoCalibration c;
  ASSERT_TRUE(LoadFixture(&c));
  EXPECT_EQ(c.width, 640);
  EXPECT_EQ(c.height, 480);
  EXPECT_GT(c.rms, 0.0);
  EXPECT_LE(c.rms, 2.0);  // the full-matrix layout refuses residuals above 2
  // A determinant of 1 rules out a reflection, which would give -1.
  EXPECT_NEAR(cv::determinant(c.r), 1.0, 1e-9);
  EXPECT_LT(c.t.at<double>(0), 0.0);  // the right camera sits to the right of the left one
}

TEST(RealCalibration, PackWriteReadGivesTheCalibrationBack) {
  StereoCalibration c;
  ASSERT_TRUE(LoadFixture(&c));
  zqtest::TempDir dir;
  const std::string path = dir.File("dualcam_cali.bin");
  for (int boardType : {1, 4}) {
    SCOPED_TRACE(boardType == 1 ? "full-matrix layout" : "compact layout");
    const CCaliParams source = ToCaliParams(c, boardType);
    zq::OursCaliData record{};
    // The source goes two ways from here: into a record in memory, and through a file. Both are
    // unpacked again and compared with each other below.
    ASSERT_TRUE(Transform::CvtCCaliParamsToOurs(&source, &record, false));
    ASSERT_TRUE(zq::CalibIO::WriteCaliFile(&source, path.c_str(), 0));
    CCaliParams back;
    ASSERT_TRUE(zq::CalibIO::ReadCaliFile(&back, path.c_str(), 0));
    CCaliParams fromRecord;
    ASSERT_TRUE(Transform::CvtOursToCCaliParams(&record, &fromRecord, false));

    // The comparison is with the calibrated doubles, not with the source record, so the narrowing
    // to float counts towards the allowed error too.
    ExpectNearDoubles(back.k_main, c.kMain, "k_main");
    ExpectNearDoubles(back.k_aux, c.kAux, "k_aux");
    ExpectNearDoubles(back.d_main, c.dMain, "d_main");
    ExpectNearDoubles(back.d_aux, c.dAux, "d_aux");
    ExpectNearDoubles(back.r_main_aux, c.r, "r_main_aux");
    ExpectNearDoubles(back.t_main_aux, c.t, "t_main_aux");
    EXPECT_NEAR(back.quality[2], c.rms, 1e-6);
    EXPECT_EQ(back.module_params.MODULE_NAME, "OPENCV_PAIR");
    EXPECT_EQ(back.module_params.IMG_WID_MAIN, 640);
    EXPECT_EQ(back.module_params.IMG_HEI_AUX, 480);
    EXPECT_EQ(back.board_params.CALIB_IMG_WID, 640);
    EXPECT_EQ(back.board_params.BOARD_TYPE, boardType);
    // ToCaliParams sets no version tag, so this value is not one that the test put in.
    EXPECT_EQ(std::string(back.version_tag), "1x201911");

    // The file and the in-memory record give the same calibration.
    EXPECT_EQ(cv::norm(back.k_main, fromRecord.k_main, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(back.r_main_aux, fromRecord.r_main_aux, cv::NORM_INF), 0.0);
    // Source and fixture carry no expected checksum; the test only asks that both ways agree on
    // it.
    EXPECT_EQ(back.checksum, fromRecord.checksum);
    if (boardType == 1) {
      // The full-matrix layout stores the floats bit for bit.
      EXPECT_EQ(cv::norm(back.k_main, source.k_main, cv::NORM_INF), 0.0);
      // The compact layout is held only to the tolerance used above; exact equality is asked of
      // the full-matrix layout alone.
      EXPECT_EQ(cv::norm(back.r_main_aux, source.r_main_aux, cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(back.d_aux, source.d_aux, cv::NORM_INF), 0.0);
    }
  }
}

}  // namespace
