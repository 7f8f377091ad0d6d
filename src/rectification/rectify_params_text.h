// The text form of the rectification settings (zq::RectifyParams) and of one
// image-ratio entry (zq::RatioParams): blocks of labelled values written with
// the label writers of the calibration texts, "label ( value ) <tab>", pairs
// as "label ( a , b ) <tab>". The camera text dump writes them between the
// module and the golden block; the readers take them back from the
// whitespace-separated tokens of such a text.
//
// Rectification block: "<rectification>", "version name <NAME>", seven
// integers, seven floats (3 significant digits; "output maps" with 5, "model
// angle" with 9 so that its integer codes survive) and two integers. Ratio
// block: "{KEY}", the crop flag, the main and auxiliary crop sizes, the
// rectified size, the two size ratios (3 significant digits) and the depth
// divisors. The ratio value itself is not written; the reader derives it from
// a key of the form "W:H" (4:3 gives 0.75) and keeps it for other keys.
//
// The readers find the values by their bracketed groups, each of which must
// carry its label in the order written, so that a missing or changed key
// fails instead of shifting the values after it. A block ends at the next
// block's header (a token holding "{", or starting with "<" or "["), at the
// end index, or once all its values are read.
// Integer values are read with checked conversions (a text that is no
// integer is read as a number and truncated, or rounded where stated); every
// value must be a finite number. On any fault they log an error and leave the
// record and the end index as they were.
//
// Writers use the C locale for the block and restore the stream's own.
// Messages go to the log under the tag "dc_rectification". Reentrant: no
// state; a stream is used by one thread at a time.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "calibration/ratio_params.h"
#include "calibration/rectify_params.h"

namespace zq {

// The rectification block; false, nothing written, for a null stream.
bool WriteRectifyParams(const RectifyParams& params, std::ostream* os);
// The ratio block of one entry; false, nothing written, for a null stream.
bool WriteRatioParams(const RatioParams& ratio, std::ostream* os);

// The rectification block whose "<rectification>" header is the first one in
// tokens[start, *end). 15 or 16 values (without the 16th the epipolar flag is
// 1); the final flag is not part of the text. On success *end is the index of
// the token that ended the block (the next block's header, or the token after
// the 16th value) or stays as given when the block runs to it.
bool ParseRectifyParams(RectifyParams* params, const std::vector<std::string>& tokens, int start,
                        int* end);
// The ratio block whose "{KEY}" header is the first one in tokens[start,
// *end); exactly 11 values. On success *end is the index of the last value.
bool ParseRatioParams(RatioParams* ratio, const std::vector<std::string>& tokens, int start,
                      int* end);

}  // namespace zq
