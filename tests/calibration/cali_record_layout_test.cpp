// Round trips of the packed record's two layouts driven by their field
// tables: floats built from the tables (a distinct value in every float a
// field takes, fitted to the field's kind) are unpacked and packed again,
// through the tables alone and through zq::CalibIO. Any field whose two
// directions disagree (another field, another float, another conversion)
// comes back changed, and floats no field takes must pack as zero.
#include "calibration/cali_record_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/ours_cali_data.h"

namespace {

using zq::CalibIO;
using zq::CaliFieldTable;
using zq::CaliRecordField;
using zq::CaliRecordLayout;
using zq::OursCaliData;
using Kind = CaliRecordField::Kind;

constexpr size_t kDataFloats = OursCaliData::kDataFloats;
constexpr size_t kExtraFloats = OursCaliData::kExtraFloats;

struct LayoutCase {
  const char* name;
  const CaliRecordLayout* layout;
  unsigned parts;  // the parts unpacked and packed
};

std::vector<LayoutCase> Layouts() {
  return {
      {"full matrix", &CaliRecordLayout::FullMatrix(), CaliRecordLayout::kWrittenParts},
      {"full matrix before generation 239", &CaliRecordLayout::FullMatrix(),
       (CaliRecordLayout::kWrittenParts & ~unsigned{CaliRecordField::kModuleTail}) |
           CaliRecordField::kLegacyTail},
      {"compact", &CaliRecordLayout::Compact(), CaliRecordLayout::kAllParts},
  };
}

// Floats for every field of the table in `parts`, distinct across both
// blocks (`base` keeps the blocks apart) and exact through the field's
// conversion.
void FillBlock(const CaliFieldTable& table, unsigned parts, float base, float* block) {
  for (const CaliRecordField& f : table) {
    if ((f.part & parts) == 0) continue;
    float* v = block + f.at;
    switch (f.kind) {
      case Kind::kFloat:
        for (int k = 0; k < f.width; ++k) v[k] = base + static_cast<float>(f.at + k) + 0.25f;
        break;
      case Kind::kInt:
      case Kind::kModuleId:  // below 256: the id keeps eight bits
        v[0] = 100.0f + static_cast<float>(f.at);
        break;
      case Kind::kModuleName:
        CalibIO::EncodeModuleName("NAME" + std::to_string(f.at) + "ABCDEF", v);
        break;
      case Kind::kRotationVector:
        v[0] = 0.125f;
        v[1] = -0.0625f;
        v[2] = 0.25f;
        break;
      case Kind::kSplitPair:
        // Quarters and a half: exact through the split and the join.
        v[0] = 25.0f * static_cast<float>(f.at + 1) + 0.5f;
        break;
    }
  }
}

// Checks `back` against `want` float by float: every float of a field in
// `parts` (the rotation vector within 1e-6), and zero elsewhere.
void ExpectSameBlock(const CaliFieldTable& table, unsigned parts, const float* want,
                     const float* back, size_t floats, const char* block) {
  std::vector<bool> taken(floats, false);
  for (const CaliRecordField& f : table) {
    if ((f.part & parts) == 0) continue;
    for (int k = f.at; k < f.at + f.width; ++k) {
      SCOPED_TRACE(testing::Message() << block << " float " << k << " (field at " << f.at << ")");
      EXPECT_NE(want[k], 0.0f) << "the input exercises the field";
      if (f.kind == Kind::kRotationVector) {
        EXPECT_NEAR(back[k], want[k], 1e-6);
      } else {
        EXPECT_EQ(back[k], want[k]);
      }
      taken[k] = true;
    }
  }
  for (size_t k = 0; k < floats; ++k) {
    if (!taken[k]) {
      EXPECT_EQ(back[k], 0.0f) << block << " float " << k << " is no field's";
    }
  }
}

TEST(CaliRecordLayoutTest, TablesRoundTripEveryField) {
  for (const LayoutCase& c : Layouts()) {
    SCOPED_TRACE(c.name);
    std::array<float, kDataFloats> data{};
    std::array<float, kExtraFloats> extra{};
    FillBlock(c.layout->data, c.parts, 0.0f, data.data());
    FillBlock(c.layout->extra, c.parts, 500.0f, extra.data());

    CCaliParams p;
    ASSERT_TRUE(c.layout->data.Unpack(c.parts, data.data(), &p));
    ASSERT_TRUE(c.layout->extra.Unpack(c.parts, extra.data(), &p));
    std::array<float, kDataFloats> dataBack{};
    std::array<float, kExtraFloats> extraBack{};
    ASSERT_TRUE(c.layout->data.Pack(c.parts, p, dataBack.data()));
    ASSERT_TRUE(c.layout->extra.Pack(c.parts, p, extraBack.data()));

    ExpectSameBlock(c.layout->data, c.parts, data.data(), dataBack.data(), kDataFloats, "data");
    ExpectSameBlock(c.layout->extra, c.parts, extra.data(), extraBack.data(), kExtraFloats,
                    "extra");
    EXPECT_TRUE(c.layout->data.Fits(c.parts, data.data()));
  }
}

// The same floats through the record functions, which choose the layout and
// the parts themselves: a plain generation-239 record with after_sales 3 for
// the full-matrix layout, board type 5 for the compact one.
TEST(CaliRecordLayoutTest, RecordBlocksRoundTripThroughCalibIO) {
  const struct {
    const char* name;
    const CaliRecordLayout* layout;
    unsigned parts;
    bool full;
  } cases[] = {
      {"full matrix", &CaliRecordLayout::FullMatrix(), CaliRecordLayout::kWrittenParts, true},
      {"compact", &CaliRecordLayout::Compact(), CaliRecordLayout::kAllParts, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<float, kDataFloats> data{};
    std::array<float, kExtraFloats> extra{};
    FillBlock(c.layout->data, c.parts, 0.0f, data.data());
    FillBlock(c.layout->extra, c.parts, 500.0f, extra.data());
    if (c.full) {
      data[CaliRecordLayout::kResidualFloat] = 1.5f;  // within 0..2
      data[CaliRecordLayout::kAfterSalesFloat] = 3.0f;
    } else {
      data[0] = 5.0f;  // the board type that selects the compact layout
    }
    uint8_t dataBytes[OursCaliData::kDataBytes];
    uint8_t extraBytes[OursCaliData::kExtraBytes];
    CalibIO::StoreFloats(data.data(), dataBytes, kDataFloats);
    CalibIO::StoreFloats(extra.data(), extraBytes, kExtraFloats);
    const uint16_t checksum = CalibIO::CaliChecksum(dataBytes, sizeof(dataBytes));

    CCaliParams p;
    ASSERT_TRUE(CalibIO::UnpackCaliData(&p, dataBytes, extraBytes, "0x201911", checksum));
    uint8_t dataBack[OursCaliData::kDataBytes];
    uint8_t extraBack[OursCaliData::kExtraBytes];
    uint16_t checksumBack = 0;
    ASSERT_TRUE(CalibIO::PackCaliData(p, dataBack, extraBack, &checksumBack));
    std::array<float, kDataFloats> dataFloats{};
    std::array<float, kExtraFloats> extraFloats{};
    CalibIO::LoadFloats(dataBack, dataFloats.data(), kDataFloats);
    CalibIO::LoadFloats(extraBack, extraFloats.data(), kExtraFloats);

    ExpectSameBlock(c.layout->data, c.parts, data.data(), dataFloats.data(), kDataFloats, "data");
    ExpectSameBlock(c.layout->extra, c.parts, extra.data(), extraFloats.data(), kExtraFloats,
                    "extra");
    EXPECT_EQ(checksumBack, CalibIO::CaliChecksum(dataBack, sizeof(dataBack)));
  }
}

}  // namespace
