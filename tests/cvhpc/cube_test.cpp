/*
 * Checks two things: the transform that turns D stacked planes of Y x X floats into one block
 * where the D values of a pixel lie side by side, and the probe that maps the text of a cpuinfo
 * file to a code 0, 1 or 2. The cube tests compare the result with an index formula and with
 * cv::merge, then try reused, replaced and aliased destinations and refused arguments. The probe
 * tests share a fixture that names one text file per test and clears the remembered platform
 * before and after it, because a non-zero answer is kept for the rest of the process.
 */
#include "cvhpc/hpc_cube.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/kernel/random_mat.h"

namespace {

// D planes of Y x X stacked: a (D * Y) x X matrix of samples in [-100, 100).
cv::Mat makeCube(int Y, int X, int D) {
  // The lower bound of 1 keeps the matrix non-empty when a dimension is 0. The seed is built from
  // the shape, so 2 x 5 x 6 uses 20506 and another shape with X and D below 100 gets other
  // samples.
  return zqtest::RandomMat(std::max(D * Y, 1), std::max(X, 1), CV_32FC1, 10000 * Y + 100 * X + D,
                           -100, 100);
}

TEST(CubeTransform, SwapsToValueMajorOrder) {
  for (int Y = 1; Y <= 3; ++Y) {
    for (int X = 1; X <= 9; ++X) {
      for (int D = 1; D <= 9; ++D) {
        SCOPED_TRACE(testing::Message() << "Y " << Y << " X " << X << " D " << D);
        const cv::Mat src = makeCube(Y, X, D);
        cv::Mat dst;
        cvhpc::cubeTransformDYX2YXDNeon(src, dst, Y, X, D);
        // The result keeps the (D * Y) x X shape of the source although its samples are reordered.
        // Both checks end the test on failure, so the raw pointers below stay inside the buffer.
        ASSERT_EQ(dst.size(), src.size());
        ASSERT_EQ(dst.type(), src.type());
        const float* s = src.ptr<float>();
        const float* d = dst.ptr<float>();
        for (int y = 0; y < Y; ++y) {
          for (int x = 0; x < X; ++x) {
            for (int k = 0; k < D; ++k) {
              // With Y 2, X 3, D 4, the value of plane 2 at y 1, x 0 moves from 2 * 6 + 3 + 0 = 15
              // to 1 * 12 + 0 + 2 = 14.
              ASSERT_EQ(d[y * X * D + x * D + k], s[k * Y * X + y * X + x]);
            }
          }
        }
      }
    }
  }
}

// The value-major cube is the interleaved image OpenCV makes from the planes.
TEST(CubeTransform, MatchesOpenCVMerge) {
  const int Y = 37, X = 53;
  for (int D : {1, 3, 4, 6, 16}) {
    const cv::Mat src = makeCube(Y, X, D);
    std::vector<cv::Mat> planes;
    // Each plane is a header onto src, not a copy; for k 2 it covers rows 74 to 110.
    for (int k = 0; k < D; ++k) planes.push_back(src.rowRange(k * Y, (k + 1) * Y));
    cv::Mat merged;
    cv::merge(planes, merged);
    cv::Mat dst;
    cvhpc::cubeTransformDYX2YXDNeon(src, dst, Y, X, D);
    EXPECT_EQ(std::memcmp(dst.data, merged.data, sizeof(float) * Y * X * D), 0) << D;
  }
}

TEST(CubeTransform, DestinationHandling) {
  const cv::Mat src = makeCube(2, 5, 6);
  cv::Mat want;
  cvhpc::cubeTransformDYX2YXDNeon(src, want, 2, 5, 6);

  // One of the right shape is written in place.
  cv::Mat same(src.size(), src.type(), cv::Scalar(0));
  const uchar* before = same.data;
  cvhpc::cubeTransformDYX2YXDNeon(src, same, 2, 5, 6);
  EXPECT_EQ(same.data, before);
  EXPECT_EQ(cv::norm(same, want, cv::NORM_INF), 0);

  // Another size or type is made anew.
  cv::Mat small(1, 1, CV_8UC1);
  cvhpc::cubeTransformDYX2YXDNeon(src, small, 2, 5, 6);
  EXPECT_EQ(small.size(), src.size());
  // cv::norm accepts only two matrices of one type, so this also fails if the destination had
  // stayed 8-bit.
  EXPECT_EQ(cv::norm(small, want, cv::NORM_INF), 0);

  // The source itself as destination.
  cv::Mat m = src.clone();
  // A direct loop would lose samples here: output element 1 comes from source index 10, while
  // source element 1 is still needed for output index 6.
  cvhpc::cubeTransformDYX2YXDNeon(m, m, 2, 5, 6);
  EXPECT_EQ(cv::norm(m, want, cv::NORM_INF), 0);
}

TEST(CubeTransform, EmptyCubeWritesNothing) {
  cv::Mat dst;
  cvhpc::cubeTransformDYX2YXDNeon(cv::Mat(), dst, 0, 0, 0);
  EXPECT_TRUE(dst.empty());
}

TEST(CubeTransform, RefusesASourceTooSmall) {
  const cv::Mat src = makeCube(2, 5, 6);
  cv::Mat dst;
  // Seven planes of 2 x 5 need 70 floats and the source holds 60.
  EXPECT_THROW(cvhpc::cubeTransformDYX2YXDNeon(src, dst, 2, 5, 7), cv::Exception);
  EXPECT_THROW(cvhpc::cubeTransformDYX2YXDNeon(src, dst, -1, 5, 6), cv::Exception);
  // The 12 x 4 view has exactly the 48 samples that 2 x 4 x 6 needs, so only the gaps between its
  // rows can cause the refusal.
  EXPECT_THROW(cvhpc::cubeTransformDYX2YXDNeon(src.colRange(0, 4), dst, 2, 4, 6),
               cv::Exception);  // not continuous
}

class PlatformProbe : public testing::Test {
 protected:
  void SetUp() override {
    cvhpc::internal::resetHardwarePlatform();
    // One file per test and process: ctest runs the tests side by side.
    path_ = std::string(ZQ_TEST_BINARY_DIR) + "/cpuinfo_" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(getpid()) + ".txt";
  }
  void TearDown() override {
    // Tests that never call Write have no file; std::remove then fails and its result is ignored.
    std::remove(path_.c_str());
    cvhpc::internal::resetHardwarePlatform();
  }
  // Mode "w" truncates, so each call replaces the whole text. The assertion returns from this
  // helper only, not from the test that called it.
  void Write(const std::string& text) {
    FILE* f = std::fopen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  int Probe() { return cvhpc::internal::detectHardwarePlatformFrom(path_.c_str()); }
  std::string path_;
};

TEST_F(PlatformProbe, HardwareLines) {
  struct Case {
    const char* what;
    const char* text;
    int want;
  };
  const Case cases[] = {
      {"Qualcomm", "processor\t: 0\nHardware\t: Qualcomm Technologies, Inc SDM660\n", 1},
      {"MediaTek", "Hardware\t: MT6761V/WBB\nRevision\t: 0000\n", 2},
      {"both words", "Hardware\t: Qualcomm MT8\n", 1},
      {"later line replaces", "Hardware\t: Qualcomm SDM845\nHardware\t: MT6765\n", 2},
      {"no Hardware line", "processor\t: 0\nBogoMIPS\t: 38.40\n", 0},
      {"not at the start", "  Hardware\t: Qualcomm SDM845\nxHardware: MT6765\n", 0},
      {"another chip", "Hardware\t: Hisilicon Kirin980\n", 0},
      {"no newline at the end", "Hardware\t: MT6765", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the reset the 1 found for the first case would be returned for the second, which
    // wants 2.
    cvhpc::internal::resetHardwarePlatform();
    Write(c.text);
    EXPECT_EQ(Probe(), c.want);
  }
}

TEST_F(PlatformProbe, KeepsAFoundValueAndRereadsAfterNone) {
  Write("Hardware\t: Exynos 9630\n");
  EXPECT_EQ(Probe(), 0);
  Write("Hardware\t: Qualcomm SM8150\n");
  EXPECT_EQ(Probe(), 1);  // read again after 0
  Write("Hardware\t: MT6771\n");
  EXPECT_EQ(Probe(), 1);  // kept
}

TEST_F(PlatformProbe, MissingFileGivesNone) {
  EXPECT_EQ(cvhpc::internal::detectHardwarePlatformFrom("/nonexistent/cpuinfo"), 0);
  EXPECT_EQ(cvhpc::internal::detectHardwarePlatformFrom(nullptr), 0);
}

TEST_F(PlatformProbe, ReadsProcCpuinfo) {
  // Whatever this host's file says, the probe answers one of the codes and
  // the process keeps a non-zero answer.
  const int first = cvhpc::detectHardwarePlatform();
  EXPECT_TRUE(first == 0 || first == 1 || first == 2);
  // A first answer of 0 is not kept, so this call reads the file again and must reach 0 once more.
  EXPECT_EQ(cvhpc::detectHardwarePlatform(), first);
}

}  // namespace
