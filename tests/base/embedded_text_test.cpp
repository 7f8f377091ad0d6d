// Embedded texts: files scrambled into a binary at build time come back byte
// for byte. The two fixtures are embedded into this test by
// tests/base/tests.cmake, as an engine embeds its OpenCL programs and shaders.
#include "base/embedded_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/md5.h"

namespace zq {
namespace internal {
extern const EmbeddedText kTestProgramText;  // tests/data/embedded/box_blur_fixture.cl
extern const EmbeddedText kTestShaderText;   // tests/data/embedded/gain_fixture.glsl
}  // namespace internal
}  // namespace zq

namespace {

using zq::DescrambleEmbeddedText;
using zq::EmbeddedText;

std::string ReadFixture(const std::string& name) {
  std::ifstream file(std::string(ZQ_TEST_DATA_DIR) + "/embedded/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Fixture {
  const EmbeddedText* text;
  const char* file;
  const char* marker;  // a phrase of the plain text
};

const Fixture kFixtures[] = {
    {&zq::internal::kTestProgramText, "box_blur_fixture.cl", "__kernel void boxBlurRow"},
    {&zq::internal::kTestShaderText, "gain_fixture.glsl", "#version 300 es"},
};

TEST(EmbeddedTextTest, DescramblesToTheFileByteForByte) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    const std::string source = ReadFixture(f.file);
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(DescrambleEmbeddedText(*f.text), source);
    EXPECT_STREQ(f.text->name, f.file);
    EXPECT_EQ(std::string(f.text->digest), zq::Md5Hex(source));
    EXPECT_EQ(f.text->decodedSize, f.text->storedSize - 10);
    EXPECT_GT(f.text->decodedSize, static_cast<int32_t>(source.size()));  // the terminator
  }
  // The shader fixture ends without a newline: nothing is added or lost at the end.
  EXPECT_NE(ReadFixture("gain_fixture.glsl").back(), '\n');
}

TEST(EmbeddedTextTest, StoredBytesAreHeadedAndScrambled) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    ASSERT_GT(f.text->storedSize, 10);
    const std::string stored(reinterpret_cast<const char*>(f.text->data),
                             static_cast<size_t>(f.text->storedSize));
    EXPECT_EQ(stored[0], 3);  // headed form
    EXPECT_EQ(stored[3], 1);  // scrambled body
    EXPECT_EQ(stored.find(f.marker), std::string::npos);
    EXPECT_EQ(stored.back(), '\0');  // the terminator, unscrambled
  }
}

TEST(EmbeddedTextTest, EmptyDescriptorGivesAnEmptyText) {
  const EmbeddedText none{};
  EXPECT_EQ(DescrambleEmbeddedText(none), "");
  EmbeddedText noBytes = zq::internal::kTestProgramText;
  noBytes.storedSize = 0;
  EXPECT_EQ(DescrambleEmbeddedText(noBytes), "");
}

}  // namespace
