// The segmentation library as the binding sees it, through its function
// table: the record layouts, the table fetch, the model set files, the
// argument checks of Run, the two-image (stereo) path on a synthetic pair, the
// turned inputs of a portrait pair and the one-image path.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engines/depth/zyr_segment_api.h"
#include "support/segment_standin.h"
#include "support/stereo_scenes.h"
#include "support/temp_dir.h"

namespace {

// Pairs the offset and size the compiler gives a field with the ones the library expects, so one
// loop can check them all.
struct FieldLayout {
  const char* name;
  size_t offset;
  size_t size;
  size_t wantOffset;
  size_t wantSize;
};

// Stringises type and field into the name shown on failure, and takes the real values from
// offsetof and sizeof.
#define ZQ_FIELD(type, field, off, sz) \
  { #type "." #field, offsetof(type, field), sizeof(type::field), off, sz }

TEST(SegmentRecords, LayoutsAreTheLibrarysByteForByte) {
  // The expected numbers are literals and include padding for 8-byte pointers. In
  // ZyrSegmentRunParams, for example, stereo takes one byte at 4 and rotation starts at 8, which
  // leaves three bytes between them.
  const FieldLayout fields[] = {
      ZQ_FIELD(ZyrSegmentImage, width, 0, 2),
      ZQ_FIELD(ZyrSegmentImage, height, 2, 2),
      ZQ_FIELD(ZyrSegmentImage, format, 4, 4),
      ZQ_FIELD(ZyrSegmentImage, type, 8, 4),
      ZQ_FIELD(ZyrSegmentImage, data, 16, 8),
      ZQ_FIELD(ZyrSegmentImageList, count, 0, 1),
      ZQ_FIELD(ZyrSegmentImageList, images, 8, 8),
      ZQ_FIELD(ZyrSegmentRunParams, channels, 0, 4),
      ZQ_FIELD(ZyrSegmentRunParams, stereo, 4, 1),
      ZQ_FIELD(ZyrSegmentRunParams, rotation, 8, 4),
      ZQ_FIELD(ZyrSegmentOutput, mask, 0, 24),
      ZQ_FIELD(ZyrSegmentOutput, hair, 24, 24),
      ZQ_FIELD(ZyrSegmentOutput, hole, 48, 24),
      ZQ_FIELD(ZyrSegmentOutput, hand, 72, 24),
      ZQ_FIELD(ZyrSegmentOutput, extra, 96, 24),
      ZQ_FIELD(ZyrSegmentOutput, score, 144, 4),
      ZQ_FIELD(ZyrSegmentOutput, saliency_score, 148, 4),
      ZQ_FIELD(ZyrSegmentApis, CreateHandle, 0, 8),
      ZQ_FIELD(ZyrSegmentApis, SetModelPath, 16, 8),
      ZQ_FIELD(ZyrSegmentApis, SetOpenclPerformanceOnQcom, 32, 8),
      ZQ_FIELD(ZyrSegmentApis, Run, 40, 8),
      ZQ_FIELD(ZyrSegmentApis, GetOutputFlag, 56, 8),
      ZQ_FIELD(ZyrSegmentApis, GetModelSize, 64, 8),
      ZQ_FIELD(ZyrSegmentApis, GetModelChannels, 72, 8),
      ZQ_FIELD(ZyrSegmentApis, Reserved10, 80, 8),
  };
  for (const FieldLayout& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.offset, f.wantOffset);
    EXPECT_EQ(f.size, f.wantSize);
  }
  // Total sizes catch what the offsets miss, such as a field added at the end or changed tail
  // padding. The function table is 11 pointers of 8 bytes, hence 88.
  EXPECT_EQ(sizeof(ZyrSegmentImage), 24u);
  EXPECT_EQ(sizeof(ZyrSegmentImageList), 16u);
  EXPECT_EQ(sizeof(ZyrSegmentRunParams), 12u);
  EXPECT_EQ(sizeof(ZyrSegmentOutput), 152u);
  EXPECT_EQ(sizeof(ZyrSegmentApis), 88u);
}

#undef ZQ_FIELD

TEST(SegmentTable, IsServedOnlyForItsSizeAndVersion) {
  zqtest::ScopedSegmentHooks hooks;
  struct Case {
    const char* name;
    int size;
    const char* version;
    bool refuseByHook;
    bool served;
  };
  // Size and version must both match exactly: a larger table is refused just like a smaller one,
  // and so is a null version.
  const Case cases[] = {
      {"served", 88, "0.5.2", false, true},        {"smaller table", 80, "0.5.2", false, false},
      {"larger table", 96, "0.5.2", false, false}, {"other version", 88, "0.5.1", false, false},
      {"no version", 88, nullptr, false, false},   {"refused by hook", 88, "0.5.2", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in each row, so that a refusal asked for by one row does not carry over into the next.
    hooks.hooks.fail_get_apis = c.refuseByHook ? 1 : 0;
    hooks.Apply();
    ZyrSegmentApis table;
    // The fill pattern makes any write visible, so the refused rows can prove that the table was
    // left untouched.
    std::memset(&table, 0xA5, sizeof(table));
    EXPECT_EQ(zyr_segment_get_apis_lite(&table, c.size, c.version), c.served);
    // Copying the 88 bytes into 11 pointers lets the loop look at the slots by index, reserved
    // ones included, without naming each function type.
    void* entries[11];
    std::memcpy(entries, &table, sizeof(table));
    for (int i = 0; i < 11; ++i) {
      if (c.served) {
        EXPECT_NE(entries[i], nullptr) << "slot " << i;
      } else {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(entries[i]), 0xA5A5A5A5A5A5A5A5u) << "slot " << i;
      }
    }
  }
  EXPECT_FALSE(zyr_segment_get_apis_lite(nullptr, 88, "0.5.2"));
}

// One library handle on a model set in a temporary directory.
class SegmentLibraryTest : public ::testing::Test {
 protected:
  // The table comes first because the handle is created through it. A fatal failure here keeps the
  // test body from running.
  void SetUp() override {
    ASSERT_TRUE(zyr_segment_get_apis_lite(&apis_, 88, "0.5.2"));
    ASSERT_TRUE(apis_.CreateHandle(&handle_));
  }
  void TearDown() override { EXPECT_EQ(apis_.DestroyHandle(&handle_), 0); }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  // Builds the three file names from a set name: "preview" gives preview_model, preview_cache and
  // preview_policy, the files WriteSegmentModel leaves in the directory. Tests that write their
  // own texts use another set name, so the good files stay intact.
  int32_t Load(const std::string& set = "preview") {
    return apis_.SetModelPath(&handle_, Path(set + "_model").c_str(), Path(set + "_cache").c_str(),
                              Path(set + "_policy").c_str());
  }

  // Binary mode keeps line ends exactly as given, which the carriage return case relies on. The
  // temporary stream closes at the end of the statement, so the file is complete before a load
  // reads it.
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  // Runs the stereo (or single) path on continuous 8-bit views; `out` as
  // the caller prepared it.
  int32_t Run(const std::vector<cv::Mat>& views, bool stereo, int32_t rotation,
              ZyrSegmentOutput* out) {
    // The list takes the address of this vector's storage, so it is set only after the last
    // push_back, which could still move the elements.
    std::vector<ZyrSegmentImage> images;
    for (const cv::Mat& v : views) {
      ZyrSegmentImage d{};
      d.width = static_cast<int16_t>(v.cols);
      d.height = static_cast<int16_t>(v.rows);
      // Format 1 goes with three-channel views and 0 with single-channel ones.
      d.format = v.channels() == 3 ? 1 : 0;
      d.type = stereo ? 0 : 2;
      // The record borrows the pixels of the view, which the caller keeps alive during the call.
      d.data = v.data;
      images.push_back(d);
    }
    ZyrSegmentImageList list{};
    list.count = static_cast<uint8_t>(images.size());
    list.images = images.data();
    ZyrSegmentRunParams params{};
    // Taken from the first view alone; the second one is described only by its own format.
    params.channels = views[0].channels() == 3 ? 3 : 1;
    params.stereo = stereo ? 1 : 0;
    params.rotation = rotation;
    return apis_.Run(&handle_, &params, &list, out);
  }

  // Wraps the library's float buffer and clones it, so the result stays valid after a later run or
  // after the handle is destroyed. The caller gives the size, and cv::Mat takes rows before
  // columns.
  cv::Mat Map(const ZyrSegmentImage& image, int w, int h) const {
    return cv::Mat(h, w, CV_32FC1, image.data).clone();
  }

  zqtest::TempDir dir_;
  zqtest::ScopedSegmentHooks hooks_;
  ZyrSegmentApis apis_{};
  void* handle_ = nullptr;
};

TEST_F(SegmentLibraryTest, ReservedSlotsAnswerUnsupported) {
  // No model is loaded at this point, so the reserved slots can be called on a bare handle and
  // answer with a code.
  EXPECT_EQ(apis_.Reserved3(&handle_), kZyrSegmentUnsupported);
  EXPECT_EQ(apis_.Reserved6(&handle_), kZyrSegmentUnsupported);
  EXPECT_EQ(apis_.Reserved10(&handle_), kZyrSegmentUnsupported);
}

TEST_F(SegmentLibraryTest, ModelSetLoadsAndDescribesTheModel) {
  int16_t w = 0, h = 0;
  uint8_t l = 0, r = 0;
  // Before a load the size query reports that the model is not ready.
  EXPECT_EQ(apis_.GetModelSize(&handle_, &w, &h), kZyrSegmentNotReady);
  // Width differs from height and left from right channels, so a swapped pair in either query
  // would show.
  ASSERT_TRUE(zqtest::WriteSegmentModel(dir_.path(), zqtest::SegmentSpec(200, 150, 1, 3)));
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(apis_.GetModelSize(&handle_, &w, &h), 0);
  EXPECT_EQ(apis_.GetModelChannels(&handle_, &l, &r), 0);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 150);
  EXPECT_EQ(l, 1);
  EXPECT_EQ(r, 3);
}

TEST_F(SegmentLibraryTest, MissingOrMalformedFilesFailTheLoadAndKeepTheModelBefore) {
  // The good model is 160 x 120 while nearly all the bad sets below describe 96 x 64, so a load
  // that failed halfway but took over the new size would be noticed.
  ASSERT_TRUE(zqtest::WriteSegmentModel(dir_.path(), zqtest::SegmentSpec(160, 120)));
  ASSERT_EQ(Load(), 0);
  // The texts are cut into pieces so that a row can drop, repeat or add a single line. The policy
  // piece lacks its block_size line, which the rows append.
  const std::string model = "zyr_segment_model 1\nwidth 96\nheight 64\n";
  const std::string channels = "left_channels 3\nright_channels 1\n";
  const std::string cache = "zyr_segment_cache 1\nmodel 96x64\n";
  const std::string policy = "zyr_segment_policy 1\nmin_disparity 0\nnum_disparities 32\n";
  struct Case {
    const char* name;
    std::string model, cache, policy;  // empty: no file
  };
  // Rows change one thing in an otherwise well-formed set. The narrow model, for instance, comes
  // with a cache naming 8x64, so its width is at fault and not a mismatch between the files. A
  // disparity count of 40 falls between the multiples 32 and 48.
  const Case cases[] = {
      {"the model file missing", "", cache, policy + "block_size 5\n"},
      {"the cache file missing", model + channels, "", policy + "block_size 5\n"},
      {"the policy file missing", model + channels, cache, ""},
      {"another header", "zyr_segment_model 2\nwidth 96\nheight 64\n" + channels, cache,
       policy + "block_size 5\n"},
      {"a key missing", model + "left_channels 3\n", cache, policy + "block_size 5\n"},
      {"a key twice", model + channels + "width 96\n", cache, policy + "block_size 5\n"},
      {"an unknown key", model + channels + "depth 8\n", cache, policy + "block_size 5\n"},
      {"two spaces", "zyr_segment_model 1\nwidth  96\nheight 64\n" + channels, cache,
       policy + "block_size 5\n"},
      {"not a number", model + "left_channels three\nright_channels 1\n", cache,
       policy + "block_size 5\n"},
      {"a tab before the number", model + "left_channels \t3\nright_channels 1\n", cache,
       policy + "block_size 5\n"},
      {"two channels", model + "left_channels 2\nright_channels 1\n", cache,
       policy + "block_size 5\n"},
      {"a width too small", "zyr_segment_model 1\nwidth 8\nheight 64\n" + channels,
       "zyr_segment_cache 1\nmodel 8x64\n", policy + "block_size 5\n"},
      {"disparities not a multiple of 16", model + channels, cache,
       "zyr_segment_policy 1\nmin_disparity 0\nnum_disparities 40\nblock_size 5\n"},
      {"an even block", model + channels, cache, policy + "block_size 4\n"},
      {"a cache of another model", model + channels, "zyr_segment_cache 1\nmodel 160x120\n",
       policy + "block_size 5\n"},
      {"a file too long", model + channels + std::string(5000, '\n'), cache,
       policy + "block_size 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty text writes no file, so leftovers must go first. Otherwise the row without a cache
    // would find the one written by the row before.
    std::remove(Path("bad_model").c_str());
    std::remove(Path("bad_cache").c_str());
    std::remove(Path("bad_policy").c_str());
    if (!c.model.empty()) WriteFile("bad_model", c.model);
    if (!c.cache.empty()) WriteFile("bad_cache", c.cache);
    if (!c.policy.empty()) WriteFile("bad_policy", c.policy);
    EXPECT_EQ(Load("bad"), kZyrSegmentBadModel);
    // Zeroed for each row, so the 160 and 120 must come from the model that is still loaded.
    int16_t w = 0, h = 0;
    EXPECT_EQ(apis_.GetModelSize(&handle_, &w, &h), 0);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
  }
  // The same texts, well formed, load.
  WriteFile("bad_model", model + channels);
  WriteFile("bad_cache", cache);
  // The last line ends in a carriage return and a line feed, which the reader has to accept.
  WriteFile("bad_policy", policy + "block_size 5\r\n");
  EXPECT_EQ(Load("bad"), 0);
}

TEST(SegmentModelWriter, RefusesSetsOutOfRange) {
  zqtest::TempDir dir;
  struct Case {
    const char* name;
    ZyrSegmentModelSpec spec;
  };
  // The values run in the order width, height, left and right channels, lowest disparity,
  // disparity count and block size. Each row puts one of them out of range.
  const Case cases[] = {
      {"width 15", {15, 120, 3, 1, 0, 32, 5}},
      {"height 2049", {160, 2049, 3, 1, 0, 32, 5}},
      {"left channels 4", {160, 120, 4, 1, 0, 32, 5}},
      {"right channels 0", {160, 120, 3, 0, 0, 32, 5}},
      {"min disparity -1", {160, 120, 3, 1, -1, 32, 5}},
      {"disparities 8", {160, 120, 3, 1, 0, 8, 5}},
      {"block 13", {160, 120, 3, 1, 0, 32, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zyr_segment_write_model(dir.path().c_str(), "preview", &c.spec),
              kZyrSegmentBadArgument);
  }
  const ZyrSegmentModelSpec good = zqtest::SegmentSpec(160, 120);
  EXPECT_EQ(zyr_segment_write_model(nullptr, "preview", &good), kZyrSegmentBadArgument);
  // A directory that does not exist is a failure to write and not a bad argument, so the code
  // differs.
  EXPECT_EQ(zyr_segment_write_model((dir.path() + "/no/such").c_str(), "preview", &good),
            kZyrSegmentInternal);
  // The same spec succeeds with a real directory, so the two refusals before it were not caused by
  // its values.
  EXPECT_EQ(zyr_segment_write_model(dir.path().c_str(), "preview", &good), 0);
}

TEST_F(SegmentLibraryTest, RunRefusesRecordsThatDoNotFitTheModel) {
  const cv::Mat left(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
  const cv::Mat right(120, 160, CV_8UC1, cv::Scalar(90));
  ZyrSegmentOutput out{};
  // The pair would fit the model loaded next, so the missing model is the reason for this refusal.
  EXPECT_EQ(Run({left, right}, true, 0, &out), kZyrSegmentNotReady);
  ASSERT_TRUE(zqtest::WriteSegmentModel(dir_.path(), zqtest::SegmentSpec(160, 120)));
  ASSERT_EQ(Load(), 0);

  ZyrSegmentImage images[2] = {};
  images[0] = ZyrSegmentImage{160, 120, 1, 0, 0, left.data};
  images[1] = ZyrSegmentImage{160, 120, 0, 0, 0, right.data};
  ZyrSegmentImageList list{};
  list.count = 2;
  list.images = images;
  // Three channels, stereo on, the three padding bytes and no rotation.
  ZyrSegmentRunParams params{3, 1, {0, 0, 0}, 0};
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // edits the copies made for its own row.
    void (*change)(ZyrSegmentImage* images, ZyrSegmentImageList* list, ZyrSegmentRunParams* p);
  };
  const Case cases[] = {
      {"a width other than the model's",
       [](ZyrSegmentImage* i, ZyrSegmentImageList*, ZyrSegmentRunParams*) { i[1].width = 158; }},
      {"a height other than the model's",
       [](ZyrSegmentImage* i, ZyrSegmentImageList*, ZyrSegmentRunParams*) { i[0].height = 60; }},
      {"no pixels",
       [](ZyrSegmentImage* i, ZyrSegmentImageList*, ZyrSegmentRunParams*) { i[1].data = nullptr; }},
      {"an unknown format code",
       [](ZyrSegmentImage* i, ZyrSegmentImageList*, ZyrSegmentRunParams*) { i[0].format = 5; }},
      {"a stereo run of one image",
       [](ZyrSegmentImage*, ZyrSegmentImageList* l, ZyrSegmentRunParams*) { l->count = 1; }},
      {"no image",
       [](ZyrSegmentImage*, ZyrSegmentImageList* l, ZyrSegmentRunParams* p) {
         l->count = 0;
         // Stereo is switched off too, so that the empty list is refused for itself and not as a
         // stereo run with too few images.
         p->stereo = 0;
       }},
      {"four images",
       [](ZyrSegmentImage*, ZyrSegmentImageList* l, ZyrSegmentRunParams*) { l->count = 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for the four images the list may claim.
    ZyrSegmentImage im[4] = {images[0], images[1], images[1], images[1]};
    ZyrSegmentImageList l = list;
    // The copied list still points at the shared records, so it must be aimed at the row's own
    // array or the library would never see the change.
    l.images = im;
    ZyrSegmentRunParams p = params;
    c.change(im, &l, &p);
    EXPECT_EQ(apis_.Run(&handle_, &p, &l, &out), kZyrSegmentBadArgument);
    // Filled with 9 so that the zeros must come from the call: after a refused run no output is
    // announced.
    uint8_t flags[4] = {9, 9, 9, 9};
    EXPECT_EQ(apis_.GetOutputFlag(&handle_, flags), 0);
    for (uint8_t f : flags) EXPECT_EQ(f, 0);
  }
  EXPECT_EQ(apis_.Run(&handle_, nullptr, &list, &out), kZyrSegmentBadArgument);
  EXPECT_EQ(apis_.Run(&handle_, &params, nullptr, &out), kZyrSegmentBadArgument);
  EXPECT_EQ(apis_.Run(&handle_, &params, &list, nullptr), kZyrSegmentBadArgument);
  // The unchanged records run, which ties each refusal above to the one thing that was altered.
  EXPECT_EQ(apis_.Run(&handle_, &params, &list, &out), 0);
}

TEST_F(SegmentLibraryTest, StereoRunGivesTheDisparityOfEachLayer) {
  ASSERT_TRUE(zqtest::WriteSegmentModel(dir_.path(), zqtest::SegmentSpec(160, 120)));
  ASSERT_EQ(Load(), 0);
  const cv::Rect box(50, 35, 60, 50);
  const zqtest::StereoScene s = zqtest::MakeBoxScene(cv::Size(160, 120), box, 4, 14);
  ZyrSegmentOutput out{};
  // A marker in the unused part of the record, checked after the run to show that the library
  // leaves that byte alone.
  out.unused[0] = 0x5A;
  ASSERT_EQ(Run({s.left, s.right}, true, 0, &out), 0);
  uint8_t flags[4] = {9, 9, 9, 9};
  ASSERT_EQ(apis_.GetOutputFlag(&handle_, flags), 0);
  // The flags and the pointers below must agree: a stereo run delivers mask and hole, and neither
  // hair nor hand.
  EXPECT_EQ(flags[kZyrSegmentFlagMask], 1);
  EXPECT_EQ(flags[kZyrSegmentFlagHair], 0);
  EXPECT_EQ(flags[kZyrSegmentFlagHole], 1);
  EXPECT_EQ(flags[kZyrSegmentFlagHand], 0);
  // Fatal checks, because Map would read through these pointers.
  ASSERT_NE(out.mask.data, nullptr);
  ASSERT_NE(out.hole.data, nullptr);
  EXPECT_EQ(out.hair.data, nullptr);
  EXPECT_EQ(out.hand.data, nullptr);
  EXPECT_EQ(out.unused[0], 0x5A);

  const cv::Mat mask = Map(out.mask, 160, 120);
  const cv::Mat hole = Map(out.hole, 160, 120);
  double lo = 0.0;
  cv::minMaxLoc(mask, &lo);
  EXPECT_GE(lo, 0.0);
  // Inside the box and on the background away from the box edges.
  const cv::Rect boxInside(box.x + 6, box.y + 6, box.width - 12, box.height - 12);
  cv::Mat background(120, 160, CV_8UC1, cv::Scalar(255));
  // The margin is wider on the left, where the nearer box hides background from the right view.
  background(cv::Rect(box.x - 20, box.y - 6, box.width + 26, box.height + 12)).setTo(0);
  // The mask holds disparity in pixels, so each layer must come back within half a pixel of the 14
  // and 4 the scene was built with.
  EXPECT_NEAR(cv::mean(mask(boxInside))[0], 14.0, 0.5);
  EXPECT_NEAR(cv::mean(mask, background)[0], 4.0, 0.5);
  // The hole map separates the layers instead of measuring them: close to 1 on the near box and
  // close to 0 behind it.
  EXPECT_GT(cv::mean(hole(boxInside))[0], 0.95);
  EXPECT_LT(cv::mean(hole, background)[0], 0.05);
  double holeLo = 0.0, holeHi = 0.0;
  cv::minMaxLoc(hole, &holeLo, &holeHi);
  EXPECT_GE(holeLo, 0.0);
  EXPECT_LE(holeHi, 1.0);
  // The box covers 3000 of the 4800 centre pixels.
  EXPECT_NEAR(out.score, 3000.0 / 4800.0, 0.05);
  EXPECT_GT(out.saliency_score, 0.5f);
  EXPECT_LT(out.saliency_score, 0.75f);
}

TEST_F(SegmentLibraryTest, TurnedInputsComeBackInTheirOwnOrientation) {
  // A portrait pair, run once by a portrait model as it is and once by a
  // landscape model turned a quarter turn clockwise with the turned code.
  const zqtest::StereoScene s =
      zqtest::MakeBoxScene(cv::Size(120, 160), cv::Rect(30, 50, 60, 60), 3, 12);
  // Both sets are named preview, so the second model needs a directory of its own.
  zqtest::TempDir portraitDir;
  ASSERT_TRUE(zqtest::WriteSegmentModel(portraitDir.path(), zqtest::SegmentSpec(120, 160)));
  ASSERT_TRUE(zqtest::WriteSegmentModel(dir_.path(), zqtest::SegmentSpec(160, 120)));
  void* portrait = nullptr;
  ASSERT_TRUE(apis_.CreateHandle(&portrait));
  const std::string p = portraitDir.path() + "/preview_";
  ASSERT_EQ(apis_.SetModelPath(&portrait, (p + "model").c_str(), (p + "cache").c_str(),
                               (p + "policy").c_str()),
            0);
  ZyrSegmentImage upright[2] = {ZyrSegmentImage{120, 160, 1, 0, 0, s.left.data},
                                ZyrSegmentImage{120, 160, 0, 0, 0, s.right.data}};
  ZyrSegmentImageList list{};
  list.count = 2;
  list.images = upright;
  ZyrSegmentRunParams params{3, 1, {0, 0, 0}, 0};
  ZyrSegmentOutput reference{};
  ASSERT_EQ(apis_.Run(&portrait, &params, &list, &reference), 0);
  // Map copies the buffers, which is what lets the handle be destroyed before the comparison.
  const cv::Mat refMask = Map(reference.mask, 120, 160);
  const cv::Mat refHole = Map(reference.hole, 120, 160);
  apis_.DestroyHandle(&portrait);

  ASSERT_EQ(Load(), 0);
  cv::Mat left, right;
  // After this turn the shift between the views runs along columns instead of rows.
  cv::rotate(s.left, left, cv::ROTATE_90_CLOCKWISE);
  cv::rotate(s.right, right, cv::ROTATE_90_CLOCKWISE);
  ZyrSegmentOutput turned{};
  // The handle is loaded with the landscape model and gets landscape images; only the rotation
  // code tells it that the content is turned.
  ASSERT_EQ(Run({left, right}, true, 13000, &turned), 0);
  cv::Mat wantMask, wantHole;
  // The library answers in the orientation of its input, so the upright reference is turned the
  // same way before comparing.
  cv::rotate(refMask, wantMask, cv::ROTATE_90_CLOCKWISE);
  cv::rotate(refHole, wantHole, cv::ROTATE_90_CLOCKWISE);
  // A quarter turn only moves pixels and never resamples them, so the maps must agree exactly.
  EXPECT_EQ(cv::norm(Map(turned.mask, 160, 120), wantMask, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(Map(turned.hole, 160, 120), wantHole, cv::NORM_INF), 0.0);
  EXPECT_EQ(turned.score, reference.score);

  // Without the turned code the same pixels are matched along the wrong axis.
  ZyrSegmentOutput unturned{};
  ASSERT_EQ(Run({left, right}, true, 0, &unturned), 0);
  // One pixel of disparity is the least difference accepted as proof that the rotation code
  // matters.
  EXPECT_GT(cv::norm(Map(unturned.mask, 160, 120), wantMask, cv::NORM_INF), 1.0);
}

TEST_F(SegmentLibraryTest, SingleImageRunGivesACentredPseudoDepthWithoutScore) {
  ASSERT_TRUE(zqtest::WriteSegmentModel(dir_.path(), zqtest::SegmentSpec(160, 120)));
  ASSERT_EQ(Load(), 0);
  // A grey textured picture with a red blob in the centre.
  cv::Mat image;
  cv::cvtColor(zqtest::SceneTexture(cv::Size(160, 120), 3), image, cv::COLOR_GRAY2BGR);
  // Lowers the contrast and lifts the base: grey 0 to 255 becomes about 60 to 137, so the
  // saturated blob stands out from the texture.
  image = image * 0.3 + cv::Scalar(60, 60, 60);
  // Colours are in BGR order, so the large third value is red.
  cv::circle(image, cv::Point(80, 60), 20, cv::Scalar(30, 30, 220), cv::FILLED);
  ZyrSegmentOutput out{};
  ASSERT_EQ(Run({image}, false, 0, &out), 0);
  // There is no second view to score against, and both scores are set to -1 to say so.
  EXPECT_EQ(out.score, -1.0f);
  EXPECT_EQ(out.saliency_score, -1.0f);
  const cv::Mat mask = Map(out.mask, 160, 120);
  const cv::Mat hole = Map(out.hole, 160, 120);
  double lo = 0.0, hi = 0.0;
  cv::minMaxLoc(mask, &lo, &hi);
  EXPECT_GE(lo, 0.0);
  EXPECT_NEAR(hi, 32.0, 1.0);  // scaled to the disparity range
  // This 16 x 16 square lies wholly in the blob: its corners are about 11 pixels from the centre
  // and the radius is 20.
  const double blob = cv::mean(mask(cv::Rect(72, 52, 16, 16)))[0];
  // The nearest pixel of this patch is about 60 pixels from the centre, well clear of the blob.
  const double corner = cv::mean(mask(cv::Rect(0, 0, 30, 30)))[0];
  // A ratio is used because the texture may leave some depth in the corner; the centre only has to
  // dominate it clearly.
  EXPECT_GT(blob, 4.0 * corner);
  EXPECT_GT(cv::mean(hole(cv::Rect(72, 52, 16, 16)))[0], 0.9);
  EXPECT_LT(cv::mean(hole(cv::Rect(0, 0, 30, 30)))[0], 0.1);
}

}  // namespace
