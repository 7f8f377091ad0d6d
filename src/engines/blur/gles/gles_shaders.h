// The GLSL ES 3.00 programs of the depth-of-field filter, kept as .glsl files
// beside this header and scrambled into the library at build time
// (src/engines/sources.cmake): the full-viewport quad, the separable Gaussian
// pass and the Poisson-disc depth-of-field gather.
//
// Constants; thread-safe.
#pragma once

#include "base/embedded_text.h"

namespace zq {
namespace internal {

extern const EmbeddedText kQuadVertexShaderText;          // quad_vertex.glsl
extern const EmbeddedText kGaussFragmentShaderText;       // gauss_fragment.glsl
extern const EmbeddedText kPossionDofFragmentShaderText;  // possion_dof_fragment.glsl

}  // namespace internal
}  // namespace zq
