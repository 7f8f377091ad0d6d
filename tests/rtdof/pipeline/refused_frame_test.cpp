// A refused frame pair after a good one, through the exported class and the
// exported function table with the dual-camera pipeline: the caller frees the
// planes of the good pair once it has handed over the next one, so the run
// that follows a refused pair must fail without reading the old planes (an
// AddressSanitizer build reports any such read) and never answer the old
// frame as a success.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <zq/rtdof.h>
#include <zq/yimage_api.h>
#include <zq/yrtdof_api.h>

#include "support/engine_doubles.h"
#include "support/pipeline_config.h"
#include "support/synthetic_frames.h"
#include "support/temp_dir.h"

namespace {

using zq::Image;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The planes of one NV21 frame, owned by the "caller" and freed on demand.
class CallerPlanes {
 public:
  explicit CallerPlanes(uint8_t seed) : bytes_(new uint8_t[kBytes]) {
    for (size_t i = 0; i < kBytes; ++i) bytes_[i] = static_cast<uint8_t>(seed + i * 13);
  }
  uint8_t* data() const { return bytes_.get(); }
  void Free() { bytes_.reset(); }

  static constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

Image Over(const CallerPlanes& planes) {
  return Image(kWidth, kHeight, planes.data(), nullptr, nullptr, Image::NV21, Image::DATA_U8,
               Image::ROTATION_0);
}

// The synchronous dual-camera pipeline with test-double engines.
class RefusedFramePair : public ::testing::Test {
 protected:
  RefusedFramePair() : scope_(SyncConfig()), doubles_(probe_) {}

  static zqtest::PipelineConfig SyncConfig() {
    zqtest::PipelineConfig config;
    config.stageRunMode = 1;
    return config;
  }

  std::shared_ptr<zqtest::DoubleProbe> probe_ = std::make_shared<zqtest::DoubleProbe>();
  zqtest::ScopedPipelineConfig scope_;
  zqtest::ScopedEngineDoubles doubles_;
  zqtest::TempDir model_;
};

TEST_F(RefusedFramePair, ClassRunFailsWithoutReadingTheFreedPair) {
  ASSERT_TRUE(scope_.ok());
  zq::RTDof rtdof;
  ASSERT_TRUE(rtdof.setModel(model_.path().c_str(), nullptr, 0));
  Image out = zqtest::MakeOutput(kWidth, kHeight);

  struct Case {
    const char* name;
    // The refused pair, made over planes that are still alive.
    std::function<void(const CallerPlanes&, Image&, Image&)> make;
  };
  const Case cases[] = {
      {"empty aux",
       [](const CallerPlanes& p, Image& main, Image& aux) {
         main = Over(p);
         aux = Image();
       }},
      {"empty main",
       [](const CallerPlanes& p, Image& main, Image& aux) {
         main = Image();
         aux = Over(p);
       }},
      {"main real size above its stored size",
       [](const CallerPlanes& p, Image& main, Image& aux) {
         main = Over(p);
         main.setImageWH(kWidth + 2, kHeight);
         aux = Over(p);
       }},
      {"aux real height 0",
       [](const CallerPlanes& p, Image& main, Image& aux) {
         main = Over(p);
         aux = Over(p);
         aux.setImageWH(kWidth, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallerPlanes mainPlanes(1);
    CallerPlanes auxPlanes(2);
    Image main = Over(mainPlanes);
    Image aux = Over(auxPlanes);
    rtdof.setImages(main, aux);
    ASSERT_TRUE(rtdof.run(kWidth / 2, kHeight / 2, 2.0f, out));
    mainPlanes.Free();
    auxPlanes.Free();

    CallerPlanes next(3);
    Image refusedMain;
    Image refusedAux;
    c.make(next, refusedMain, refusedAux);
    rtdof.setImages(refusedMain, refusedAux);
    EXPECT_FALSE(rtdof.run(kWidth / 2, kHeight / 2, 2.0f, out));
  }
  // A valid pair afterwards runs again.
  CallerPlanes planes(4);
  Image main = Over(planes);
  rtdof.setImages(main, main);
  EXPECT_TRUE(rtdof.run(kWidth / 2, kHeight / 2, 2.0f, out));
}

TEST_F(RefusedFramePair, TableRunFailsWithoutReadingTheFreedPair) {
  ASSERT_TRUE(scope_.ok());
  YRTDofApis dof{};
  YImageApis img{};
  ASSERT_EQ(zyr_rtdof_get_apis_lite(&dof, sizeof(dof), ZYR_APIS_VERSION), 1);
  ASSERT_EQ(zyr_image_get_apis_lite(&img, sizeof(img), ZYR_APIS_VERSION), 1);
  _YRTDofHandle* handle = nullptr;
  ASSERT_EQ(dof.create(&handle), YSUCCESS);
  YRTDofConfig config{};
  config.modelPath = model_.path().c_str();
  EXPECT_EQ(dof.init(handle, &config), YSUCCESS);
  YRTDofRunParams params{};
  params.fNumber = 2.0f;
  params.focusX = kWidth / 2;
  params.focusY = kHeight / 2;

  YImage* out = nullptr;
  ASSERT_EQ(img.CreateHandle(&out), YSUCCESS);
  ASSERT_EQ(
      img.Allocate(out, kWidth, kHeight, YIMAGE_TYPE_NV21, YIMAGE_DATA_U8, YIMAGE_STORE_ONE_BUFFER),
      YSUCCESS);

  struct Case {
    const char* name;
    // Makes `*image` a refused frame, over planes that are still alive.
    std::function<void(const CallerPlanes&, YImage* image)> make;
  };
  const Case cases[] = {
      {"allocated with store mode 9",
       [&](const CallerPlanes&, YImage* image) {
         EXPECT_EQ(img.Allocate(image, kWidth, kHeight, YIMAGE_TYPE_NV21, YIMAGE_DATA_U8, 9),
                   YINVALID_PARAM);
       }},
      {"record written with store mode 9",
       [&](const CallerPlanes& p, YImage* image) {
         ASSERT_EQ(
             img.Prepare(image, kWidth, kHeight, p.data(), nullptr, nullptr, YIMAGE_TYPE_NV21),
             YSUCCESS);
         image->storeMode = 9;  // a caller writing the record behind the table's back
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallerPlanes mainPlanes(1);
    CallerPlanes auxPlanes(2);
    YImage* main = nullptr;
    YImage* aux = nullptr;
    ASSERT_EQ(img.CreateHandle(&main), YSUCCESS);
    ASSERT_EQ(img.CreateHandle(&aux), YSUCCESS);
    ASSERT_EQ(
        img.Prepare(main, kWidth, kHeight, mainPlanes.data(), nullptr, nullptr, YIMAGE_TYPE_NV21),
        YSUCCESS);
    ASSERT_EQ(
        img.Prepare(aux, kWidth, kHeight, auxPlanes.data(), nullptr, nullptr, YIMAGE_TYPE_NV21),
        YSUCCESS);
    ASSERT_EQ(dof.run(handle, &params, main, aux, out), YSUCCESS);
    img.ReleaseHandle(&main);
    img.ReleaseHandle(&aux);
    mainPlanes.Free();
    auxPlanes.Free();

    CallerPlanes next(3);
    YImage* refused = nullptr;
    YImage* goodAux = nullptr;
    ASSERT_EQ(img.CreateHandle(&refused), YSUCCESS);
    ASSERT_EQ(img.CreateHandle(&goodAux), YSUCCESS);
    ASSERT_EQ(
        img.Prepare(goodAux, kWidth, kHeight, next.data(), nullptr, nullptr, YIMAGE_TYPE_NV21),
        YSUCCESS);
    c.make(next, refused);
    EXPECT_EQ(dof.run(handle, &params, refused, goodAux, out), YINVALID_PARAM);
    img.ReleaseHandle(&refused);
    img.ReleaseHandle(&goodAux);
  }
  img.ReleaseHandle(&out);
  EXPECT_EQ(dof.release(&handle), YSUCCESS);
}

}  // namespace
