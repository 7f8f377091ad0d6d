/*
 * Ties packed floats to record fields at compile time. A table row is built from a member pointer,
 * whose type selects the conversion and the kind, and it holds two function pointers, one for each
 * direction. Static assertions then check the tables for order, overlap and block size, so a
 * misplaced row stops the build. At run time Pack, Unpack and Fits walk the constant rows and pick
 * them by part mask. Unpack does not test ranges itself, so Fits with the same mask belongs before
 * it.
 */
#include "calibration/cali_record_layout.h"

#include <cmath>
#include <string>
#include <type_traits>

#include <opencv2/calib3d.hpp>

#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/calib_io_internal.h"
#include "calibration/ours_cali_data.h"

namespace zq {
namespace {

using internal::FitsInt32;
using internal::TruncToId;
using internal::TruncToInt;
using Kind = CaliRecordField::Kind;
using Part = CaliRecordField::Part;

constexpr Part kAlways = CaliRecordField::kAlways;
constexpr Part kResidual = CaliRecordField::kResidual;
constexpr Part kTail = CaliRecordField::kTail;
constexpr Part kModuleTail = CaliRecordField::kModuleTail;
constexpr Part kLegacyTail = CaliRecordField::kLegacyTail;

// ---- Field kinds --------------------------------------------------------------

template <class M>
struct MemberOf;
// Takes a member pointer type apart: &CalibBoardParams::BOARD_LEN gives Owner CalibBoardParams and
// Type float. The primary template has no definition, so a row built from something other than a
// member pointer fails to compile.
template <class S, class T>
struct MemberOf<T S::*> {
  using Owner = S;
  using Type = T;
};

// The part of the calibration record that holds members of S.
template <class S, class P>
auto& PartOf(P& p) {
  // The returned reference keeps the constness of p, so the same function serves packing from a
  // const record and unpacking into a writable one.
  if constexpr (std::is_same_v<S, CCaliParams>) {
    return p;
  } else if constexpr (std::is_same_v<S, ModuleParams>) {
    return p.module_params;
  } else if constexpr (std::is_same_v<S, CalibBoardParams>) {
    return p.board_params;
  } else {
    // Reached for an owner not named above, so a member of a further struct stops the build until
    // that struct gets its own branch.
    static_assert(std::is_same_v<S, CalibControlParams>, "a member of the calibration record");
    return p.control_params;
  }
}

template <auto M>
using MemberType = typename MemberOf<decltype(M)>::Type;

template <auto M>
auto& MemberRef(CCaliParams& p) {
  // The owner taken from M leads to the embedded record and .*M picks the member: for
  // &CalibBoardParams::BOARD_LEN the result is p.board_params.BOARD_LEN.
  return PartOf<typename MemberOf<decltype(M)>::Owner>(p).*M;
}
template <auto M>
const auto& MemberRef(const CCaliParams& p) {
  return PartOf<typename MemberOf<decltype(M)>::Owner>(p).*M;
}

// Writes one float, or four for a text member. No value is refused here; the bool result is there
// to match the pack pointer of CaliRecordField.
template <auto M>
bool PackMember(const CCaliParams& src, float* out) {
  using T = MemberType<M>;
  const T& v = MemberRef<M>(src);
  if constexpr (std::is_same_v<T, std::string>) {
    CalibIO::EncodeModuleName(v, out);
  } else {
    // A float holds integers exactly up to 16777216 in magnitude. A larger int32 may be rounded:
    // 16777217 is stored as 16777216.
    out[0] = static_cast<float>(v);
  }
  return true;
}

template <auto M>
bool UnpackMember(const float* in, CCaliParams* dst) {
  using T = MemberType<M>;
  T& v = MemberRef<M>(*dst);
  if constexpr (std::is_same_v<T, float>) {
    v = in[0];
  } else if constexpr (std::is_same_v<T, int32_t>) {
    // The fraction is dropped toward zero: 3.9 gives 3 and -3.9 gives -3.
    v = TruncToInt(in[0]);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    // Keeps the low eight bits, so 300 becomes 44.
    v = TruncToId(in[0]);
  } else {
    // Field takes the address of this function, so a member of an unsupported type stops the build
    // here, although Field would label it kModuleName.
    static_assert(std::is_same_v<T, std::string>, "float, int32, id or name fields");
    v = CalibIO::DecodeModuleName(in);
  }
  return true;
}

// A scalar member of the record or of one of its three embedded records; the
// module name takes four floats.
template <auto M>
constexpr CaliRecordField Field(int at, Part part = kAlways) {
  using T = MemberType<M>;
  // The kind follows from the member's type. Changing a type in one of the record structs
  // therefore also changes how Fits tests its floats and how they are converted.
  constexpr Kind kind = std::is_same_v<T, float>     ? Kind::kFloat
                        : std::is_same_v<T, int32_t> ? Kind::kInt
                        : std::is_same_v<T, uint8_t> ? Kind::kModuleId
                                                     : Kind::kModuleName;
  return {at, kind == Kind::kModuleName ? 4 : 1, part, kind, &PackMember<M>, &UnpackMember<M>};
}

template <int K, int N>
bool PackQuality(const CCaliParams& src, float* out) {
  for (int k = 0; k < N; ++k) out[k] = src.quality[K + k];
  return true;
}

template <int K, int N>
bool UnpackQuality(const float* in, CCaliParams* dst) {
  for (int k = 0; k < N; ++k) dst->quality[K + k] = in[k];
  return true;
}

// quality[K .. K + N - 1].
template <int K, int N = 1>
constexpr CaliRecordField Quality(int at, Part part = kAlways) {
  // K is the first element and N the count, so Quality<12, 6>(3) joins quality[12..17] to floats
  // 3..8. K + N = 18 is still allowed, since element 17 is the last.
  static_assert(K >= 0 && K + N <= CCaliParams::kQualityCount, "a quality element");
  return {at, N, part, Kind::kFloat, &PackQuality<K, N>, &UnpackQuality<K, N>};
}

// `N` elements of a matrix from (R, C) on in row order, or of a vector from
// element 0 on (R < 0).
template <int R, int C, class Mat>
decltype(auto) ElementOf(Mat& m, int k) {
  // One index runs along a vector whether it is a row or a column, so the 1x8 distortions and the
  // 3x1 translation share this branch. The decltype(auto) return keeps the element a reference,
  // which unpacking assigns through.
  if constexpr (R < 0) {
    return m.template at<float>(k);
  } else {
    // C + k counts on in row order: from (0, 0), k = 5 gives row 5 / 3 = 1 and column 5 % 3 = 2.
    // The 3 is the column count, so this branch suits three-column matrices.
    return m.template at<float>(R + (C + k) / 3, (C + k) % 3);
  }
}

template <cv::Mat CCaliParams::*M, int R, int C, int N>
bool PackElements(const CCaliParams& src, float* out) {
  for (int k = 0; k < N; ++k) out[k] = ElementOf<R, C>(src.*M, k);
  return true;
}

template <cv::Mat CCaliParams::*M, int R, int C, int N>
bool UnpackElements(const float* in, CCaliParams* dst) {
  // Writes into the existing element buffer. The matrix must already have its shape and float
  // type, and a record copy that shares the buffer changes too.
  for (int k = 0; k < N; ++k) ElementOf<R, C>(dst->*M, k) = in[k];
  return true;
}

// A whole 3x3 matrix, row by row.
template <cv::Mat CCaliParams::*M>
constexpr CaliRecordField Matrix(int at) {
  return {at, 9, kAlways, Kind::kFloat, &PackElements<M, 0, 0, 9>, &UnpackElements<M, 0, 0, 9>};
}

// Element (R, C) of a 3x3 matrix.
template <cv::Mat CCaliParams::*M, int R, int C>
constexpr CaliRecordField MatrixAt(int at) {
  // Moves one element and leaves the rest of the matrix alone. Unpacking a compact record
  // therefore relies on the zeros and the final 1 of the camera matrices being in place
  // beforehand.
  return {at, 1, kAlways, Kind::kFloat, &PackElements<M, R, C, 1>, &UnpackElements<M, R, C, 1>};
}

// Elements 0 .. N - 1 of a vector.
template <cv::Mat CCaliParams::*M, int N>
constexpr CaliRecordField Vector(int at) {
  // R = -1 selects the vector branch of ElementOf, where C has no effect.
  return {at, N, kAlways, Kind::kFloat, &PackElements<M, -1, -1, N>, &UnpackElements<M, -1, -1, N>};
}

bool PackRotationVector(const CCaliParams& src, float* out) {
  cv::Mat rvec;
  try {
    // The vector points along the rotation axis and its length is the angle in radians: a quarter
    // turn about z gives about (0, 0, 1.5708). The result takes the depth of the input, so the
    // float reads below need a CV_32F matrix.
    cv::Rodrigues(src.r_main_aux, rvec);
  } catch (const cv::Exception&) {
    // Turns the OpenCV exception into an ordinary refusal, which ends the table walk with false.
    return false;
  }
  for (int k = 0; k < 3; ++k) out[k] = rvec.at<float>(k);
  return true;
}

bool UnpackRotationVector(const float* in, CCaliParams* dst) {
  cv::Mat rvec(3, 1, CV_32F);
  for (int k = 0; k < 3; ++k) rvec.at<float>(k) = in[k];
  try {
    // A 3x3 CV_32F destination is filled in place and not reallocated, so copies of the record
    // that share this matrix see the new rotation.
    cv::Rodrigues(rvec, dst->r_main_aux);
  } catch (const cv::Exception&) {
    return false;
  }
  return true;
}

constexpr CaliRecordField RotationVector(int at) {
  return {at, 3, kAlways, Kind::kRotationVector, &PackRotationVector, &UnpackRotationVector};
}

template <int Divisor, int A, int B>
bool PackPair(const CCaliParams& src, float* out) {
  CalibIO::JoinPackedValue(CalibIO::kSplitMultiplier, Divisor, out, src.quality[A], src.quality[B]);
  return true;
}

template <int Divisor, int A, int B>
bool UnpackPair(const float* in, CCaliParams* dst) {
  CalibIO::SplitPackedValue(CalibIO::kSplitMultiplier, Divisor, &dst->quality[A], &dst->quality[B],
                            in[0]);
  return true;
}

// quality[A] and quality[B] joined with the divisor.
template <int Divisor, int A, int B>
constexpr CaliRecordField SplitPair(int at) {
  // The order of A and B matters. A goes into the whole part and loses what is finer than one step
  // of kSplitMultiplier; B goes into the fraction and must stay below Divisor in magnitude.
  return {at, 1, kAlways, Kind::kSplitPair, &PackPair<Divisor, A, B>, &UnpackPair<Divisor, A, B>};
}

// The divisor must be the same in both directions; SplitPair ensures this by giving one template
// argument to both functions.
constexpr int kFine = CalibIO::kSplitDivisorFine;
constexpr int kCoarse = CalibIO::kSplitDivisorCoarse;

// ---- Full-matrix layout ----------------------------------------------------------

constexpr CaliRecordField kFullData[] = {
    Matrix<&CCaliParams::k_main>(0),
    Matrix<&CCaliParams::k_aux>(9),
    Vector<&CCaliParams::d_main, 8>(18),
    Vector<&CCaliParams::d_aux, 8>(26),
    Matrix<&CCaliParams::r_main_aux>(34),
    Vector<&CCaliParams::t_main_aux, 3>(43),
    Quality<CCaliParams::kQualityProjErr>(46, kResidual),
    Field<&CalibControlParams::after_sales>(47, kTail),
    Quality<5>(48, kTail),
    Quality<CCaliParams::kQualityFovRatio0>(49, kTail),
    Quality<CCaliParams::kQualityFovRatio1>(50, kTail),
    Field<&ModuleParams::MODULE_DIRCTION>(51, kTail),
    Field<&CalibControlParams::ROTATION_FLAG>(52, kTail),
    Field<&ModuleParams::FOCUS_MAIN>(53, kTail),
    Field<&ModuleParams::CCD_MAIN>(54, kTail),
    Field<&ModuleParams::ORDER_MAIN>(55, kTail),
    Field<&ModuleParams::SHARP_MAIN>(56, kTail),
    Field<&ModuleParams::IMG_WID_MAIN>(57, kTail),
    Field<&ModuleParams::IMG_HEI_MAIN>(58, kTail),
    Field<&ModuleParams::FOCUS_AUX>(59, kTail),
    Field<&ModuleParams::CCD_AUX>(60, kTail),
    Field<&ModuleParams::ORDER_AUX>(61, kTail),
    Field<&ModuleParams::SHARP_AUX>(62, kTail),
    Field<&ModuleParams::IMG_WID_AUX>(63, kTail),
    Field<&ModuleParams::IMG_HEI_AUX>(64, kTail),
    Field<&ModuleParams::BASELINE_X>(65, kTail),
    Field<&ModuleParams::BASELINE_Y>(66, kTail),
    Field<&ModuleParams::BASELINE_Z>(67, kTail),
    Field<&CalibBoardParams::CALIB_IMG_WID>(68, kTail),
    Field<&CalibBoardParams::CALIB_IMG_HEI>(69, kTail),
    Field<&CalibControlParams::OPTICAL_ANGLE>(70, kTail),
    Field<&CalibControlParams::BLIND_AREAS>(71, kTail),
    Field<&CalibControlParams::OC_SHIFT>(72, kTail),
    Field<&CalibControlParams::CALIB_CROP_FLAG>(73, kTail),
    Field<&CalibControlParams::CROP_IMG_WID_MAIN>(74, kTail),
    Field<&CalibControlParams::CROP_IMG_HEI_MAIN>(75, kTail),
    Field<&CalibControlParams::CROP_IMG_WID_AUX>(76, kTail),
    Field<&CalibControlParams::CROP_IMG_HEI_AUX>(77, kTail),
    Field<&CalibControlParams::CALIB_IMG_SIZE_FLAG>(78, kTail),
    Field<&CalibControlParams::INPUT_CALIB_IMG_WID_MAIN>(79, kTail),
    Field<&CalibControlParams::INPUT_CALIB_IMG_HEI_MAIN>(80, kTail),
    Field<&CalibControlParams::INPUT_CALIB_IMG_WID_AUX>(81, kTail),
    Field<&CalibControlParams::INPUT_CALIB_IMG_HEI_AUX>(82, kTail),
    Field<&CalibBoardParams::CALIB_DIST>(83, kTail),
    Field<&ModuleParams::MODULE_SUPPLIER_ID>(84, kModuleTail),
    Field<&ModuleParams::MODULE_NAME>(85, kModuleTail),
    Field<&CCaliParams::rotation>(89, kModuleTail),
    Field<&CCaliParams::rotation>(84, kLegacyTail),
};

// quality[4] and quality[8..11] stand in neither table of this layout, so unpacking leaves them as
// they were. Element 5 travels in the tail of the data block.
constexpr CaliRecordField kFullExtra[] = {
    Quality<3>(0),
    Quality<6>(1),
    Quality<7>(2),
    Quality<12, 6>(3),
};

// ---- Compact layout -----------------------------------------------------------------

constexpr CaliRecordField kCompactData[] = {
    Field<&CalibBoardParams::BOARD_TYPE>(0),
    MatrixAt<&CCaliParams::k_main, 0, 0>(1),
    MatrixAt<&CCaliParams::k_main, 0, 2>(2),
    MatrixAt<&CCaliParams::k_main, 1, 1>(3),
    MatrixAt<&CCaliParams::k_main, 1, 2>(4),
    MatrixAt<&CCaliParams::k_aux, 0, 0>(5),
    MatrixAt<&CCaliParams::k_aux, 0, 2>(6),
    MatrixAt<&CCaliParams::k_aux, 1, 1>(7),
    MatrixAt<&CCaliParams::k_aux, 1, 2>(8),
    Vector<&CCaliParams::d_main, 8>(9),
    Vector<&CCaliParams::d_aux, 8>(17),
    RotationVector(25),
    Vector<&CCaliParams::t_main_aux, 3>(28),
    Field<&ModuleParams::MODULE_SUPPLIER_ID>(31),
    Field<&ModuleParams::MODULE_NAME>(32),
    Field<&ModuleParams::FOCUS_MAIN>(36),
    Field<&ModuleParams::CCD_MAIN>(37),
    Field<&ModuleParams::ORDER_MAIN>(38),
    Field<&ModuleParams::SHARP_MAIN>(39),
    Field<&ModuleParams::IMG_WID_MAIN>(40),
    Field<&ModuleParams::IMG_HEI_MAIN>(41),
    Field<&ModuleParams::FOCUS_AUX>(42),
    Field<&ModuleParams::CCD_AUX>(43),
    Field<&ModuleParams::ORDER_AUX>(44),
    Field<&ModuleParams::SHARP_AUX>(45),
    Field<&ModuleParams::IMG_WID_AUX>(46),
    Field<&ModuleParams::IMG_HEI_AUX>(47),
    Field<&ModuleParams::MODULE_DIRCTION>(48),
    Field<&ModuleParams::BASELINE_X>(49),
    Field<&ModuleParams::BASELINE_Y>(50),
    Field<&ModuleParams::BASELINE_Z>(51),
    Field<&CalibBoardParams::BOARD_LEN>(52),
    Field<&CalibBoardParams::BOARD_COL>(53),
    Field<&CalibBoardParams::BOARD_ROW>(54),
    Field<&CalibBoardParams::CALIB_DIST>(55),
    Field<&CalibBoardParams::CALIB_IMG_WID>(56),
    Field<&CalibBoardParams::CALIB_IMG_HEI>(57),
    Field<&CalibControlParams::after_sales>(58),
    Field<&CalibControlParams::ROTATION_FLAG>(59),
    Field<&CalibControlParams::CALIB_IMG_SIZE_FLAG>(60),
    Field<&CalibControlParams::INPUT_CALIB_IMG_WID_MAIN>(61),
    Field<&CalibControlParams::INPUT_CALIB_IMG_HEI_MAIN>(62),
    Field<&CalibControlParams::INPUT_CALIB_IMG_WID_AUX>(63),
    Field<&CalibControlParams::INPUT_CALIB_IMG_HEI_AUX>(64),
    Field<&CalibControlParams::CALIB_CROP_FLAG>(65),
    Field<&CalibControlParams::CROP_IMG_WID_MAIN>(66),
    Field<&CalibControlParams::CROP_IMG_HEI_MAIN>(67),
    Field<&CalibControlParams::CROP_IMG_WID_AUX>(68),
    Field<&CalibControlParams::CROP_IMG_HEI_AUX>(69),
    Field<&CalibControlParams::BOARD_RATIO_CONTROL>(70),
    Field<&CalibControlParams::BLIND_AREAS>(71),
    Field<&CalibControlParams::OPTICAL_ANGLE>(72),
    Field<&CalibControlParams::OC_SHIFT>(73),
    Field<&CalibControlParams::PHONE_SLANT_ANGLE>(74),
    Field<&CalibControlParams::PROJECT_RESID>(75),
    Field<&CalibControlParams::LINEAR_CONTROL>(76),
    Field<&CalibControlParams::LINE_POLAR_CONTROL>(77),
    Field<&CalibControlParams::DIST_RANGE>(78),
    Field<&CCaliParams::rotation>(79),
};

// Thirteen quality values fit into nine floats because four floats hold a pair each. Element 7
// comes before element 6 here, the reverse of the full-matrix extra block, so rows cannot be
// copied between the two tables unchanged.
constexpr CaliRecordField kCompactExtra[] = {
    Quality<CCaliParams::kQualityProjErr>(0),
    SplitPair<kFine, 3, 5>(1),
    SplitPair<kCoarse, CCaliParams::kQualityFovRatio0, CCaliParams::kQualityFovRatio1>(2),
    Quality<7>(3),
    Quality<6>(4),
    Quality<12, 2>(5),
    SplitPair<kCoarse, 14, 15>(7),
    SplitPair<kCoarse, 16, 17>(8),
};

// ---- Table checks --------------------------------------------------------------------

// Every field lies inside the block, and the fields read together follow one
// another without overlapping (the legacy tail stands in for the module tail).
template <size_t N>
constexpr bool InOrderWithin(const CaliRecordField (&table)[N], size_t blockFloats) {
  // The first float not yet claimed. A matrix at 0 with width 9 moves it to 9, so the next row may
  // start at 9 but not at 8. Gaps pass, such as floats 90..92 of the full-matrix data.
  int end = 0;
  for (const CaliRecordField& f : table) {
    if (f.at < 0 || f.width < 1 || static_cast<size_t>(f.at + f.width) > blockFloats) return false;
    // The bounds of the legacy row were tested above, but float 84 already belongs to the supplier
    // id, so the row neither takes part in the overlap test nor moves the end.
    if (f.part == kLegacyTail) continue;
    if (f.at < end) return false;
    end = f.at + f.width;
  }
  return true;
}

template <size_t N>
constexpr bool HasField(const CaliRecordField (&table)[N], int at, Part part, Kind kind) {
  for (const CaliRecordField& f : table) {
    if (f.at == at && f.part == part && f.kind == kind) return true;
  }
  return false;
}

static_assert(InOrderWithin(kFullData, OursCaliData::kDataFloats), "full-matrix data floats");
static_assert(InOrderWithin(kFullExtra, OursCaliData::kExtraFloats), "full-matrix extra floats");
static_assert(InOrderWithin(kCompactData, OursCaliData::kDataFloats), "compact data floats");
static_assert(InOrderWithin(kCompactExtra, OursCaliData::kExtraFloats), "compact extra floats");
// The steering floats are named by constants in CaliRecordLayout but placed by table rows. These
// two assertions fail when one is moved without the other.
static_assert(HasField(kFullData, CaliRecordLayout::kResidualFloat, kResidual, Kind::kFloat),
              "the residual that bounds a full-matrix record");
static_assert(HasField(kFullData, CaliRecordLayout::kAfterSalesFloat, kTail, Kind::kInt),
              "after_sales, which gates the full-matrix tail");

// A layout holds pointers to the rows, not copies. The arrays have static storage, so those
// pointers and the references returned below stay valid for the whole run.
constexpr CaliRecordLayout kFullMatrixLayout{kFullData, kFullExtra};
constexpr CaliRecordLayout kCompactLayout{kCompactData, kCompactExtra};

}  // namespace

const CaliRecordLayout& CaliRecordLayout::FullMatrix() { return kFullMatrixLayout; }

const CaliRecordLayout& CaliRecordLayout::Compact() { return kCompactLayout; }

// Writes just the floats of the chosen rows, so the caller must have initialised the block for the
// gaps. After a refusal the floats of earlier rows are already written.
bool CaliFieldTable::Pack(unsigned parts, const CCaliParams& src, float* block) const {
  for (const CaliRecordField& f : *this) {
    // With kLegacyTail set beside kModuleTail, the legacy row, last in the table, would put the
    // rotation over the supplier id in float 84. kWrittenParts leaves it out for that reason.
    if ((f.part & parts) != 0 && !f.pack(src, block + f.at)) return false;
  }
  return true;
}

bool CaliFieldTable::Unpack(unsigned parts, const float* block, CCaliParams* dst) const {
  for (const CaliRecordField& f : *this) {
    // The mask should hold one of the two tails: with both, the rotation read from float 89 would
    // be replaced by float 84. A refusal leaves the fields of earlier rows changed.
    if ((f.part & parts) != 0 && !f.unpack(block + f.at, dst)) return false;
  }
  return true;
}

bool CaliFieldTable::Fits(unsigned parts, const float* block) const {
  for (const CaliRecordField& f : *this) {
    // Floats of parts outside the mask may hold anything, even NaN, without failing the check.
    if ((f.part & parts) == 0) continue;
    for (int k = f.at; k < f.at + f.width; ++k) {
      // A float field is tested for being finite and nothing more; the 0..2 limit of the residual
      // has to be checked separately. All four floats of a module name are tested, because
      // decoding truncates each to an integer.
      if (f.integral() ? !FitsInt32(block[k]) : !std::isfinite(block[k])) return false;
    }
  }
  return true;
}

}  // namespace zq
