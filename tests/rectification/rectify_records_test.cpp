// Rectification records: fresh values, sharing copies, the YUV format code of
// the frame resizer, and the null-safe manager calls.

#include <memory>

#include <gtest/gtest.h>

#include "rectification/rectify_manager.h"
#include "rectification/rectify_optimize_data.h"
#include "rectification/rectify_yuv_format.h"

namespace {

// The checks run left to right, so an empty matrix fails on the row count, and countNonZero, which
// takes a single channel, is reached only for a 1 x 8 float row.
bool IsZeroCoefficients(const cv::Mat& m) {
  return m.rows == 1 && m.cols == 8 && m.type() == CV_32F && cv::countNonZero(m) == 0;
}

TEST(RectifyRecords, FreshOutputRecordHasEmptyTablesAndDefaultScalars) {
  const zq::RectifyOutputParams out;
  EXPECT_TRUE(out.map_table_.map_main_.empty());
  EXPECT_TRUE(out.map_table_.map_aux_.empty());
  EXPECT_TRUE(out.map_table_.inverse_map_main_.empty());
  EXPECT_EQ(out.camera_params_.epipolar_flag_, 0);
  const cv::Mat* camera[] = {&out.camera_params_.intrinsic_warp_main_,
                             &out.camera_params_.intrinsic_warp_aux_,
                             &out.camera_params_.camera_main_,
                             &out.camera_params_.camera_aux_,
                             &out.camera_params_.rotation_vector_,
                             &out.camera_params_.translation_,
                             &out.camera_params_.turn_,
                             &out.camera_params_.map_scale_,
                             &out.camera_params_.rectify_main_,
                             &out.camera_params_.rectify_aux_};
  for (const cv::Mat* m : camera) EXPECT_TRUE(m->empty());
  const zq::RectifyWarpParams& w = out.warp_params_;
  const cv::Mat* warp[] = {&w.gray_main_, &w.gray_aux_, &w.warp_map_main_,    &w.warp_map_aux_,
                           &w.flow_main_, &w.flow_aux_, &w.flow_points_main_, &w.flow_points_aux_};
  for (const cv::Mat* m : warp) EXPECT_TRUE(m->empty());
  // Unlike the eight matrices above, the two coefficient rows start allocated, as 1 x 8 zeros, so
  // an element can be written without creating the matrix first.
  EXPECT_TRUE(IsZeroCoefficients(w.prev_coeffs_aux_));
  EXPECT_TRUE(IsZeroCoefficients(w.coeffs_aux_));
  EXPECT_EQ(out.run_count_, 0);
  EXPECT_EQ(out.focal_length_, 0.0f);
  EXPECT_EQ(out.baseline_, 0.0f);
  EXPECT_EQ(out.baseline_angle_, 0.0f);
  EXPECT_EQ(out.epipolar_error_, 0.0f);
  EXPECT_EQ(out.min_disparity_, 0.0f);
  // The one scalar here that does not start at 0. An unwritten record therefore reads as a range
  // of 0 to 8.
  EXPECT_EQ(out.max_disparity_, 8.0f);
  EXPECT_TRUE(out.points_main_.empty());
  EXPECT_TRUE(out.points_aux_.empty());
}

// Copying a cv::Mat header shares its buffer, so defaults taken from one common matrix would tie
// records together. The write to one element must show up neither in another record nor in the
// other row of the same record.
TEST(RectifyRecords, FreshWarpRecordsDoNotShareCoefficients) {
  zq::RectifyWarpParams a;
  const zq::RectifyWarpParams b;
  EXPECT_NE(a.prev_coeffs_aux_.data, a.coeffs_aux_.data);
  a.coeffs_aux_.at<float>(0, 3) = 1.0f;
  EXPECT_TRUE(IsZeroCoefficients(b.coeffs_aux_));
  EXPECT_TRUE(IsZeroCoefficients(a.prev_coeffs_aux_));
}

TEST(RectifyRecords, InputAssignmentSharesImagesAndSelfAssignmentKeepsThem) {
  zq::RectifyInputImages a;
  a.main_ = cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
  a.aux_ = cv::Mat(4, 6, CV_8UC1, cv::Scalar(9));
  const uchar* mainData = a.main_.data;
  // Through the reference, the assignment below has the same object on both sides. An assignment
  // that released its own matrices before reading the source would lose the pixels.
  zq::RectifyInputImages& self = a;
  a = self;
  EXPECT_EQ(a.main_.data, mainData);
  // Row 3, column 5 is the last element of the 4 x 6 image, still holding its fill value.
  EXPECT_EQ(a.aux_.at<uchar>(3, 5), 9);

  zq::RectifyInputImages b;
  b = a;
  EXPECT_EQ(b.main_.data, a.main_.data);  // no pixels copied
  EXPECT_EQ(b.aux_.data, a.aux_.data);
}

TEST(RectifyRecords, WarpAssignmentAndOptimizeDataShareEveryMatrix) {
  zq::RectifyWarpParams w;
  w.gray_main_ = cv::Mat::ones(3, 3, CV_8U);
  w.flow_points_aux_ = cv::Mat::ones(5, 3, CV_64F);
  zq::RectifyWarpParams copy;
  copy = w;
  EXPECT_EQ(copy.gray_main_.data, w.gray_main_.data);
  EXPECT_EQ(copy.flow_points_aux_.data, w.flow_points_aux_.data);
  // Fresh records have separate coefficient rows, but assignment replaces the copy's rows with the
  // source's. From here a write through either record is seen by both.
  EXPECT_EQ(copy.coeffs_aux_.data, w.coeffs_aux_.data);
  EXPECT_EQ(copy.prev_coeffs_aux_.data, w.prev_coeffs_aux_.data);

  zq::RectifyOptimizeData data;
  data.warp_params_ = w;
  // The same grey buffer is now reachable through both members of the data record as well as
  // through w and copy.
  data.images_.main_ = w.gray_main_;
  EXPECT_EQ(data.warp_params_.gray_main_.data, w.gray_main_.data);
  EXPECT_EQ(data.images_.main_.data, w.gray_main_.data);
}

TEST(RectifyRecords, ConfigAndRunParamsStartFromTheRecordDefaults) {
  const zq::RectifyConfig config;
  EXPECT_EQ(config.module_params_.MODULE_NAME, "PHONE");
  EXPECT_EQ(config.golden_params_.GOLDEN_MAIN_FX, 0.0f);
  EXPECT_EQ(config.cali_params_.checksum, 0);
  const zq::RectifyRunParams params;
  EXPECT_EQ(params.ratio_params_.name, "4:3");
  // 0.75 has an exact float value, so plain equality is enough.
  EXPECT_EQ(params.ratio_params_.ratio, 0.75f);
  EXPECT_EQ(params.rectify_params_.VERSION_NAME, "dof");
  EXPECT_EQ(params.rectify_params_.epipolar_flag, 1);
}

TEST(RectifyYuvFormat, MapsTheFourLayoutsAndDefaultsToNv21) {
  // Types 5 to 8 give the type plus 16, for example 7 gives 23. Other values, negative or large
  // ones included, give 22, which is also the code of type 6.
  const struct {
    int type;
    int code;
  } cases[] = {{5, 21}, {6, 22}, {7, 23},  {8, 24},   {0, 22}, {2, 22},
               {4, 22}, {9, 22}, {12, 22}, {300, 22}, {-1, 22}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(zq::ToRectifyYuvFormat(c.type), c.code);
  }
}

// Counts the calls that reach it and answers fixed codes.
class CountingManager : public zq::IRectificationManager {
 public:
  int init(const zq::RectifyConfig* config) override {
    ++inits;
    seen_config = config;
    // 4 here and 7 from run differ from each other and from the 1 answered for an empty pointer,
    // so a result shows which path produced it.
    return 4;
  }
  int run(const zq::RectifyInputImages* input, const zq::RectifyRunParams* params,
          zq::RectifyOutputParams* output) override {
    ++runs;
    // Only the addresses are kept, so a test can check that the caller's own records arrived, not
    // copies. They are valid only while those records live.
    seen_input = input;
    seen_params = params;
    // Writes through the pointer unchecked, so callers must pass a real output record.
    output->run_count_ += 1;
    return 7;
  }
  int inits = 0;
  int runs = 0;
  const zq::RectifyConfig* seen_config = nullptr;
  const zq::RectifyInputImages* seen_input = nullptr;
  const zq::RectifyRunParams* seen_params = nullptr;
};

TEST(RectifyManagerCalls, EmptyPointerAnswersOne) {
  const std::shared_ptr<zq::IRectificationManager> none;
  const zq::RectifyConfig config;
  const zq::RectifyInputImages input;
  const zq::RectifyRunParams params;
  zq::RectifyOutputParams output;
  EXPECT_EQ(zq::RectifyManagerInit(none, &config), 1);
  EXPECT_EQ(zq::RectifyManagerRun(none, &input, &params, &output), 1);
  // The count stays at its initial 0, so the early answer left it alone.
  EXPECT_EQ(output.run_count_, 0);
}

TEST(RectifyManagerCalls, ForwardTheRecordsAndTheResult) {
  auto manager = std::make_shared<CountingManager>();
  // Both pointers own the same object: calls go in through the interface type, while the concrete
  // pointer gives access to what was recorded.
  const std::shared_ptr<zq::IRectificationManager> held = manager;
  const zq::RectifyConfig config;
  const zq::RectifyInputImages input;
  const zq::RectifyRunParams params;
  zq::RectifyOutputParams output;
  EXPECT_EQ(zq::RectifyManagerInit(held, &config), 4);
  EXPECT_EQ(manager->seen_config, &config);
  EXPECT_EQ(zq::RectifyManagerRun(held, &input, &params, &output), 7);
  EXPECT_EQ(manager->seen_input, &input);
  EXPECT_EQ(manager->seen_params, &params);
  // The count went from 0 to 1 in the caller's record, so the output pointer was passed on and run
  // was reached once.
  EXPECT_EQ(output.run_count_, 1);
}

}  // namespace
