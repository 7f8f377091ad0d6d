// RtConfig: where the real-time document comes from (built-in, packed buffer,
// buffer without the entry, Reset), the values of missing keys and sections,
// and reads on worker threads while buffers are handed over.
#include "config/rt_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/mecp_helper.h"
#include "config/mecp_test_util.h"
#include "support/mecp_writer.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using mecptest::AsBuffer;
using mecptest::CountExact;

// A real-time document; the members are inserted as given.
std::string RtDocument(const std::string& vur, const std::string& algo) {
  // The document opens with a comment line, so each test that reads it also needs a parser that
  // accepts one. It has no description member, which the log shows as (null).
  std::string doc = "// test document\n{\"Product\": \"P\", \"id\": \"t\", \"version\": \"1.0\"";
  // An empty argument leaves the section out entirely instead of writing an empty object. Each
  // section brings its own leading comma, so any combination stays valid JSON.
  if (!vur.empty()) doc += ", \"VUR_CONFIG\": {" + vur + "}";
  if (!algo.empty()) doc += ", \"ALGO_CONFIG\": {" + algo + "}";
  return doc + "}";
}

// Writes the flags as 0 or 1 and leaves out the remaining keys of the section, among them the
// thresholds. The three parameters are the values by which tests recognise a document.
std::string Vur(int version, int runMode, int detect) {
  return "\"RTDOF_VERSION\": " + std::to_string(version) +
         ", \"KESTRIN_STAGE_RUN_MODE\": " + std::to_string(runMode) +
         ", \"DETECT_MODE\": " + std::to_string(detect) +
         ", \"USE_ENV_CTRL_PAUSE\": 0, \"WORK_DEPENDSON_DISTANCE\": 0, "
         "\"IMG_ROTATE_WITH_PHONE\": 0, \"OUTPUT_MASK\": 1";
}

// std::to_string writes a double with six decimals, so 4.5 becomes 4.500000. The tests use values
// such as 1.0 and 2.0 that a float holds exactly.
std::string Algo(int blurVersion, double farTip) {
  return "\"BLUR_VERSION\": " + std::to_string(blurVersion) +
         ", \"DIST_FAR_TIP\": " + std::to_string(farTip) + ", \"KFRAME_START_FRAME\": 12";
}

// RtConfig takes its buffers from the process-wide helper, so a buffer left by one test would
// change the next. Resetting before and after each test keeps them independent; the helper's
// generation count survives this, so it differs from test to test.
class RtConfigTest : public testing::Test {
 protected:
  void SetUp() override { MecpHelper::Instance().Reset(); }
  void TearDown() override { MecpHelper::Instance().Reset(); }

  static bool Hand(const std::vector<uint8_t>& bytes) {
    const MecpBuffer buffer = AsBuffer(bytes);
    return MecpHelper::Instance().SetData(&buffer);
  }
  // Type index 6 is where RtConfig looks for its document. The name can be changed to test the
  // fall-back to an entry with another label.
  static bool HandDocument(const std::string& text, const char* name = "rt_vur_config") {
    return Hand(zqtest::MecpWithEntry(6, name, text));
  }

  zqtest::ScopedProperty level_{"debug.zq.log.level", "2"};
};

// The values expected from the built-in document. They differ from the -1 of a missing key, and
// tests that hand over a buffer pick other run modes, so the source of a record can be recognised.
void ExpectBuiltin(const VurConfig& v, const AlgoConfig& a) {
  EXPECT_EQ(v.RTDOF_VERSION, 1);
  EXPECT_EQ(v.KESTRIN_STAGE_RUN_MODE, 0);
  EXPECT_EQ(v.DETECT_MODE, 2);
  EXPECT_FALSE(v.USE_ENV_CTRL_PAUSE);
  EXPECT_TRUE(v.IMG_ROTATE_WITH_PHONE);
  EXPECT_TRUE(v.OUTPUT_MASK);
  EXPECT_FLOAT_EQ(v.HUMAN_SCENE_THRESHOLD, 0.5f);
  EXPECT_EQ(a.BLUR_VERSION, 1);
  EXPECT_EQ(a.MAX_DEPTH_SIDE, 640);
  EXPECT_FLOAT_EQ(a.DIST_NEAR_TIP, 0.3f);
  EXPECT_EQ(a.KFRAME_START_FRAME, 30);
  EXPECT_FLOAT_EQ(a.KFRAME_MOVE_DISTANCE, 2.0f);
}

TEST_F(RtConfigTest, BuiltinDocumentWithoutBuffer) {
  // Constructed before the log capture starts, so the parse in the constructor is not recorded and
  // the count of zero below covers the two reads alone.
  RtConfig config;
  zqtest::ScopedLogCapture logs;
  VurConfig v;
  AlgoConfig a;
  ASSERT_TRUE(config.GetVurConfig(&v, "default"));
  // A null name is accepted and means the same as "default": both reads log the entry name
  // rt_vur_config, which gives the count of two.
  ASSERT_TRUE(config.GetAlgoConfig(&a, nullptr));
  ExpectBuiltin(v, a);
  EXPECT_EQ(CountExact(logs, "Load default(rt_vur_config) config", 3), 2u);
  // Parsed once, by the constructor.
  EXPECT_EQ(logs.Count("Init json parser done"), 0u);
  EXPECT_NE(std::string(config.GetLocalConfigText("default")).find("\"rt_vur_config\""),
            std::string::npos);
}

TEST_F(RtConfigTest, DecodedBufferIsParsedOnceAndKeptUntilReset) {
  RtConfig config;
  // The buffer arrives after the constructor has loaded the built-in document, so the first read
  // has to notice it and parse again. The second read reuses that parse, hence a single record for
  // both sections.
  ASSERT_TRUE(HandDocument(RtDocument(Vur(0, 1, 3), Algo(3, 4.5))));
  zqtest::ScopedLogCapture logs;
  VurConfig v;
  AlgoConfig a;
  ASSERT_TRUE(config.GetVurConfig(&v, "default"));
  ASSERT_TRUE(config.GetAlgoConfig(&a, "default"));
  EXPECT_EQ(v.RTDOF_VERSION, 0);
  EXPECT_EQ(v.KESTRIN_STAGE_RUN_MODE, 1);
  EXPECT_EQ(v.DETECT_MODE, 3);
  EXPECT_EQ(a.BLUR_VERSION, 3);
  EXPECT_FLOAT_EQ(a.DIST_FAR_TIP, 4.5f);
  EXPECT_EQ(
      CountExact(logs, "Init json parser done: name 'rt_vur_config' desc: P, t, 1.0, (null)", 3),
      1u);

  // Clearing the buffer does not bring the built-in values back...
  MecpHelper::Instance().Reset();
  ASSERT_TRUE(config.GetVurConfig(&v, "default"));
  EXPECT_EQ(v.RTDOF_VERSION, 0);
  // ...until Reset.
  config.Reset();
  ASSERT_TRUE(config.GetVurConfig(&v, "default"));
  ASSERT_TRUE(config.GetAlgoConfig(&a, "default"));
  ExpectBuiltin(v, a);
}

TEST_F(RtConfigTest, BufferEntryOfAnotherNameIsTheFallBack) {
  RtConfig config;
  // The entry is called vendor_rt, so the lookup of rt_vur_config misses and takes the first entry
  // of type 6. Run mode 5 proves that the text came from the buffer, since the built-in value is
  // 0.
  ASSERT_TRUE(HandDocument(RtDocument(Vur(0, 5, 1), Algo(2, 1.0)), "vendor_rt"));
  VurConfig v;
  ASSERT_TRUE(config.GetVurConfig(&v, "default"));
  EXPECT_EQ(v.KESTRIN_STAGE_RUN_MODE, 5);
}

TEST_F(RtConfigTest, BufferWithoutRealtimeEntryUsesTheBuiltinDocument) {
  RtConfig config;
  // The buffer decodes but holds type 18 only, so there is no entry of type 6 to fall back to.
  ASSERT_TRUE(Hand(zqtest::MecpWithEntry(18, "preview_params", "{}")));
  zqtest::ScopedLogCapture logs;
  VurConfig v;
  AlgoConfig a;
  ASSERT_TRUE(config.GetVurConfig(&v, "default"));
  ASSERT_TRUE(config.GetAlgoConfig(&a, "default"));
  ExpectBuiltin(v, a);
  // Two reads but one error: after the first failure the built-in document is in place, and the
  // second read does not ask the buffer again.
  EXPECT_EQ(
      CountExact(logs, "[Parse] get mecp preview (rt_vur_config) params failed! use default.", 6),
      1u);
  EXPECT_EQ(logs.Find("[Parse] get mecp preview")->tag, mecptest::Tag(""));
}

TEST_F(RtConfigTest, EverySuccessfulBufferTakesEffect) {
  // Regression: a second buffer handed to the same server used to be ignored,
  // since the document counted as loaded from a buffer already.
  RtConfig config;
  VurConfig v;
  ASSERT_TRUE(HandDocument(RtDocument(Vur(1, 7, 0), Algo(1, 1.0))));
  ASSERT_TRUE(config.GetVurConfig(&v, "default"));
  EXPECT_EQ(v.KESTRIN_STAGE_RUN_MODE, 7);
  ASSERT_TRUE(HandDocument(RtDocument(Vur(0, 8, 0), Algo(1, 1.0))));
  ASSERT_TRUE(config.GetVurConfig(&v, "default"));
  EXPECT_EQ(v.KESTRIN_STAGE_RUN_MODE, 8);
  EXPECT_EQ(v.RTDOF_VERSION, 0);
  // A failed buffer changes nothing.
  EXPECT_FALSE(Hand(zqtest::MecpWriter().Corrupt({zqtest::MecpFault::kBodyDigest}).Build()));
  ASSERT_TRUE(config.GetVurConfig(&v, "default"));
  EXPECT_EQ(v.KESTRIN_STAGE_RUN_MODE, 8);
}

TEST_F(RtConfigTest, MissingKeysTakeTheGettersAnswers) {
  RtConfig config;
  // Each section has a single key, so the sections are found and every other field shows what a
  // getter answers for a missing key.
  ASSERT_TRUE(HandDocument(RtDocument("\"RTDOF_VERSION\": 1", "\"BLUR_VERSION\": 2")));
  VurConfig v;
  AlgoConfig a;
  ASSERT_TRUE(config.GetVurConfig(&v, "default"));
  ASSERT_TRUE(config.GetAlgoConfig(&a, "default"));
  EXPECT_EQ(v.RTDOF_VERSION, 1);
  // The three leading flags are read as integers: missing means on.
  EXPECT_TRUE(v.USE_ENV_CTRL_PAUSE);
  EXPECT_TRUE(v.WORK_DEPENDSON_DISTANCE);
  EXPECT_TRUE(v.IMG_ROTATE_WITH_PHONE);
  // OUTPUT_MASK is not one of those three: when missing it is off. Integers become -1 and floats
  // -1.0, so a missing number differs from a stored 0.
  EXPECT_FALSE(v.OUTPUT_MASK);
  EXPECT_EQ(v.KESTRIN_STAGE_RUN_MODE, -1);
  EXPECT_EQ(v.DETECT_MODE, -1);
  EXPECT_FLOAT_EQ(v.BLUR_THRESHOLD, -1.0f);
  EXPECT_EQ(a.BLUR_VERSION, 2);
  EXPECT_EQ(a.KFRAME_FEATURES_COUNT, -1);
  EXPECT_FLOAT_EQ(a.KFRAME_IMAGE_RATIO, -1.0f);
  EXPECT_FLOAT_EQ(a.DEPTH_HEI_RATIO, -1.0f);
}

TEST_F(RtConfigTest, MissingSectionFailsTheParsingReadOnly) {
  // Reset first so that the records still hold their initial zeros.
  MecpHelper::Instance().Reset();
  ASSERT_TRUE(HandDocument(RtDocument("", "\"BLUR_VERSION\": 2, \"MAX_DEPTH_SIDE\": 480")));
  RtConfig config;  // its constructor meets the buffer
  zqtest::ScopedLogCapture logs;
  VurConfig v;
  // A marker that no document here contains. The 0 read back below proves that the record was
  // overwritten and not left alone.
  v.DETECT_MODE = 42;
  AlgoConfig a;
  // The constructor's load already failed on the section; the same name is not
  // parsed again and the records are handed out.
  ASSERT_TRUE(config.GetVurConfig(&v, "default"));
  EXPECT_EQ(v.DETECT_MODE, 0);
  EXPECT_EQ(v.RTDOF_VERSION, 0);
  ASSERT_TRUE(config.GetAlgoConfig(&a, "default"));
  // The missing VUR_CONFIG does not stop the other section from loading: 480 comes from the
  // buffer, where the built-in value would be 640.
  EXPECT_EQ(a.MAX_DEPTH_SIDE, 480);

  // Reset makes RtConfig forget its load while the helper keeps the buffer, so the next read
  // parses the same document and meets the missing section itself. That read fails; the one after
  // it does not parse again and succeeds with the records as they are.
  config.Reset();
  logs.Clear();
  EXPECT_FALSE(config.GetVurConfig(&v, "default"));
  EXPECT_EQ(CountExact(logs, "WARNING: vur config obj not be founded!", 5), 1u);
  EXPECT_EQ(CountExact(logs, "WARNING: find name(rt_vur_config) config failure", 5), 1u);
  EXPECT_TRUE(config.GetVurConfig(&v, "default"));
}

TEST_F(RtConfigTest, UnparsableDocumentLeavesNoDocument) {
  RtConfig config;
  ASSERT_TRUE(HandDocument("{ not json"));
  zqtest::ScopedLogCapture logs;
  VurConfig v;
  // The marker must survive: a failed read leaves the caller's record untouched.
  v.RTDOF_VERSION = 9;
  EXPECT_FALSE(config.GetVurConfig(&v, "default"));
  EXPECT_EQ(v.RTDOF_VERSION, 9);
  EXPECT_EQ(CountExact(logs, "WARNING: find name(rt_vur_config) config failure", 5), 1u);
  // Unlike a missing section, an unparsable document keeps failing on later reads. It is still
  // parsed once, as the single error record shows.
  EXPECT_FALSE(config.GetVurConfig(&v, "default"));
  EXPECT_EQ(CountExact(logs, "Error: invalid json data", 6), 1u);
}

TEST_F(RtConfigTest, NullRecordsAndUnknownNames) {
  RtConfig config;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(config.GetVurConfig(nullptr, "default"));
  EXPECT_FALSE(config.GetAlgoConfig(nullptr, "default"));
  EXPECT_EQ(CountExact(logs, "ERROR: null vur config obj.", 6), 1u);
  EXPECT_EQ(CountExact(logs, "ERROR: null algo config obj.", 6), 1u);
  // A name the built-in wrapper lacks gets its default document.
  VurConfig v;
  AlgoConfig a;
  // The first read under the new name parses the built-in default document for it, and the second
  // finds it loaded, so one parser record covers both.
  ASSERT_TRUE(config.GetVurConfig(&v, "some_module"));
  ASSERT_TRUE(config.GetAlgoConfig(&a, "some_module"));
  ExpectBuiltin(v, a);
  EXPECT_EQ(logs.Count("Init json parser done: name 'some_module'"), 1u);
}

TEST_F(RtConfigTest, ProcessWideInstance) {
  EXPECT_EQ(&RtConfig::Instance(), &RtConfig::Instance());
  // The instance outlives single tests and may hold a document from an earlier use. Reset makes
  // the next read load afresh, and with the helper empty that gives the built-in version 1.
  RtConfig::Instance().Reset();
  VurConfig v;
  ASSERT_TRUE(RtConfig::Instance().GetVurConfig(&v, "default"));
  EXPECT_EQ(v.RTDOF_VERSION, 1);
}

// Not based on the fixture, so the shared helper is reset by hand at the start and at the end.
TEST(RtConfigConcurrentTest, ReadsDuringBufferHandOver) {
  // Workers copy both records out while the caller's thread hands over two
  // buffers in turn. Every copy must be one document's record, never a mix.
  MecpHelper::Instance().Reset();
  const std::vector<uint8_t> first =
      zqtest::MecpWithEntry(6, "rt_vur_config", RtDocument(Vur(1, 11, 1), Algo(11, 1.0)));
  const std::vector<uint8_t> second =
      zqtest::MecpWithEntry(6, "rt_vur_config", RtDocument(Vur(0, 22, 3), Algo(22, 2.0)));
  RtConfig config;
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        VurConfig v;
        AlgoConfig a;
        // A failing read counts as an error too, since one of the three documents must be
        // available at each moment.
        if (!config.GetVurConfig(&v, "default") || !config.GetAlgoConfig(&a, "default")) {
          ++mixed;
          continue;
        }
        // Run mode and detect mode must be a pair from one document: 11 with 1, 22 with 3, or the
        // built-in 0 with 2, which is seen before the first buffer. A torn copy would give a pair
        // such as 11 with 3.
        const bool vurOk = (v.KESTRIN_STAGE_RUN_MODE == 11 && v.DETECT_MODE == 1) ||
                           (v.KESTRIN_STAGE_RUN_MODE == 22 && v.DETECT_MODE == 3) ||
                           (v.KESTRIN_STAGE_RUN_MODE == 0 && v.DETECT_MODE == 2);
        // Checked apart from the other record, because a buffer may arrive between the two reads;
        // the sections may then come from different documents, but each record must be whole.
        const bool algoOk = (a.BLUR_VERSION == 11 && a.DIST_FAR_TIP == 1.0f) ||
                            (a.BLUR_VERSION == 22 && a.DIST_FAR_TIP == 2.0f) ||
                            (a.BLUR_VERSION == 1 && a.DIST_FAR_TIP == 3.0f);
        if (!vurOk || !algoOk) ++mixed;
        ++reads;
      }
    });
  }
  // Odd rounds hand over the second document, so round 199 ends on it. Reset runs in rounds 49,
  // 99, 149 and 199 and forces a reload while the workers are reading.
  for (int i = 0; i < 200; ++i) {
    const MecpBuffer buffer = AsBuffer(i % 2 == 0 ? first : second);
    ASSERT_TRUE(MecpHelper::Instance().SetData(&buffer));
    if (i % 50 == 49) config.Reset();
  }
  while (reads.load() < 100) std::this_thread::yield();
  stop = true;
  // The workers use this function's locals by reference, so they must be joined before the
  // counters are judged and before the function returns.
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(mixed.load(), 0);
  VurConfig v;
  ASSERT_TRUE(config.GetVurConfig(&v, "default"));
  EXPECT_EQ(v.KESTRIN_STAGE_RUN_MODE, 22);  // the last buffer handed over
  MecpHelper::Instance().Reset();
}

}  // namespace
