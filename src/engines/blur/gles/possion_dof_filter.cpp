/*
 * Blurs the out-of-focus parts of a one-channel luma image on the GPU, steered by a smaller
 * one-byte circle-of-confusion map. A frame travels as follows: the luma is uploaded at full size,
 * smoothed into a small texture by four Gauss passes, then combined with that texture and the map
 * in one full-size pass whose RGBA output is read back and turned to grey. Init has to succeed
 * before a run, because it fixes both image sizes and makes the context and GL objects that later
 * frames reuse. Runs borrow the calling thread's EGL binding for their duration, and teardown goes
 * through FreeAll, which also copes with a half-built Init.
 */
#include "engines/blur/gles/possion_dof_filter.h"

#include <utility>

#include <opencv2/imgproc.hpp>

#include "base/embedded_text.h"
#include "base/logging.h"
#include "base/timer.h"
#include "engines/blur/gles/gles_shaders.h"

namespace zq {
namespace {

constexpr const char* kTag = "RTBLUR_PDS";

// Tap offsets as x, y pairs. The constructor copies them into taps_, and that copy is what the
// shader receives.
constexpr float kTaps[dof::kNumTaps][2] = {
    {-0.336504f, 0.348966f},  {0.085177f, 0.325809f},   {-0.368593f, 0.086369f},
    {-0.024822f, -0.017870f}, {0.275995f, 0.162574f},   {0.186469f, -0.449598f},
    {-0.081275f, -0.366821f}, {-0.351690f, -0.283537f}, {0.225958f, -0.181011f},
};
constexpr float kGaussWeights[2] = {0.4f, 0.3f};

// Full-viewport quad: x, y, z, u, v per vertex.
constexpr float kQuadVertices[20] = {
    -1.0f, 1.0f,  0.0f, 0.0f, 0.0f, -1.0f, -1.0f, 0.0f, 0.0f, 1.0f,
    1.0f,  -1.0f, 0.0f, 1.0f, 1.0f, 1.0f,  1.0f,  0.0f, 1.0f, 0.0f,
};
// Two triangles sharing the diagonal from vertex 0 (top left) to vertex 2 (bottom right): 0, 1, 2
// covers the lower left half and 0, 2, 3 the upper right.
constexpr uint16_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};

// Milliseconds since the timer's start; the timer starts again.
double LapMillis(Timer& timer) {
  // The timer restarts at once, so successive calls give the time of each stage and not a running
  // total.
  const double ms = timer.stop() * 1000.0;
  timer.start();
  return ms;
}

// Unpack state for a plane of one byte per pixel whose rows are `step`
// bytes apart: byte alignment, and the row length when rows are padded.
void SetUnpackRows(size_t step, int width) {
  // The GL default alignment of 4 would make GL expect padding after rows whose width is not a
  // multiple of 4, and the image would shear.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The row length counts pixels, which equals bytes here because a pixel is one byte. For a width
  // of 640, a step of 640 gives 0 (use the upload width) and a step of 704 gives 704, so 64
  // padding bytes are skipped per row.
  glPixelStorei(GL_UNPACK_ROW_LENGTH,
                step == static_cast<size_t>(width) ? 0 : static_cast<GLint>(step));
}

// Row length is context state: left set, it would apply to the next upload too, whatever its
// width. The alignment stays at 1.
void ResetUnpackRows() { glPixelStorei(GL_UNPACK_ROW_LENGTH, 0); }

}  // namespace

DofProgramTexts BuiltinDofProgramTexts() {
  DofProgramTexts texts;
  texts.quadVertex = DescrambleEmbeddedText(internal::kQuadVertexShaderText);
  texts.gaussFragment = DescrambleEmbeddedText(internal::kGaussFragmentShaderText);
  texts.dofFragment = DescrambleEmbeddedText(internal::kPossionDofFragmentShaderText);
  return texts;
}

PossionDofFilter::PossionDofFilter() : PossionDofFilter(BuiltinDofProgramTexts()) {}

// Makes no GL calls, so a filter can be constructed without a context; the program texts are kept
// until Init compiles them.
PossionDofFilter::PossionDofFilter(DofProgramTexts programs) : programs_(std::move(programs)) {
  for (int i = 0; i < dof::kNumTaps; ++i) {
    taps_[i][0] = kTaps[i][0];
    taps_[i][1] = kTaps[i][1];
  }
  for (int i = 0; i < 20; ++i) quad_vertices_[i] = kQuadVertices[i];
  for (int i = 0; i < 6; ++i) quad_indices_[i] = kQuadIndices[i];
  gauss_weights_[0] = kGaussWeights[0];
  gauss_weights_[1] = kGaussWeights[1];
}

// Does nothing more than log when Release was called before or Init never succeeded, since
// context_ is then null.
PossionDofFilter::~PossionDofFilter() { Release(); }

const float (&PossionDofFilter::Taps())[dof::kNumTaps][2] { return kTaps; }
const float (&PossionDofFilter::GaussWeights())[2] { return kGaussWeights; }

// Allocates level 0 only; with null data the contents are undefined until something is uploaded or
// drawn. Needs a current context and leaves the active unit's 2D binding at 0.
GLuint PossionDofFilter::CreateTexture(const void* data, int width, int height,
                                       GLint internalFormat, GLenum format) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The default minification filter expects mipmaps; without this line a texture with only level 0
  // would be incomplete and could not be sampled properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Clamping makes samples beyond the border repeat the edge texel, where the default wrap would
  // bring in pixels from the opposite side.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, data);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// May be called again, for instance with new sizes: the old context and objects are freed first.
// On failure everything made so far is freed and the filter counts as not initialised.
int PossionDofFilter::Init(const cv::Size& srcSize, const cv::Size& smallSize, float radiusScale,
                           float maxCocRadius) {
  ZQ_LOGD(kTag, "[enter %s] \n", "Init");
  if (context_ != nullptr) FreeAll();
  Timer timer;
  timer.start();
  // The thread gets its own binding back, whatever happens here.
  SavedEglBinding saved;
  context_ = new GlesContext();
  if (!InitEglPbufferContext(context_, srcSize.width, srcSize.height, 0)) {
    ZQ_LOGE(kTag, "PossionDofFilter init egl context failed \n");
    FreeAll();
    return dof::kProgramFailed;
  }
  // Allocated only once the context exists. FreeAll takes a null state to mean that there are no
  // GL objects to delete.
  context_->state = new DofGlState();

  src_width_ = srcSize.width;
  src_height_ = srcSize.height;
  small_width_ = smallSize.width;
  small_height_ = smallSize.height;
  ZQ_LOGD(kTag, "run  init src(%d, %d) small(%d, %d), _radius_scale:%f, _max_coc_radius:%f \n",
          src_width_, src_height_, small_width_, small_height_, radiusScale, maxCocRadius);
  _radius_scale = radiusScale;
  _max_coc_radius = maxCocRadius;
  // Sent with the plain radius as the vMaxCoc pair, so a maximum of 4 reaches the shader as (4,
  // 8).
  doubled_radius_ = 2.0f * maxCocRadius;

  const int code = InitLocked();
  if (code != dof::kOk) {
    FreeAll();
    return code;
  }
  // Set last, so that the run methods refuse work until every GL object is in place.
  initialised_ = true;
  ZQ_LOGD(kTag, "PossionDofFilter init time:%lf", LapMillis(timer));
  ZQ_LOGD(kTag, "[exit %s]\n", "Init");
  return dof::kOk;
}

// Needs the new context current on this thread. It returns at the first failure without cleaning
// up; Init then calls FreeAll, and names not yet generated are still 0, which the GL delete calls
// ignore.
int PossionDofFilter::InitLocked() {
  DofGlState& st = *context_->state;
  st.dofProgram = LinkProgram(programs_.quadVertex.c_str(), programs_.dofFragment.c_str());
  if (st.dofProgram == 0) {
    ZQ_LOGE(kTag, "load dof shader error \n");
    return dof::kProgramFailed;
  }
  st.gaussProgram = LinkProgram(programs_.quadVertex.c_str(), programs_.gaussFragment.c_str());
  if (st.gaussProgram == 0) {
    ZQ_LOGE(kTag, "load gauss shader error \n");
    return dof::kProgramFailed;
  }

  // Four bytes per RGBA pixel: 1920 x 1080 needs 8294400. The factors are widened before
  // multiplying so that the product is not computed in int.
  const GLsizeiptr packBytes =
      static_cast<GLsizeiptr>(src_width_) * static_cast<GLsizeiptr>(src_height_) * 4;
  glGenBuffers(2, st.packBuffers);
  for (GLuint buffer : st.packBuffers) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, packBytes, nullptr, GL_STATIC_READ);
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  st.packBufferIndex = 0;

  glGenFramebuffers(1, &st.framebufferA);
  glGenFramebuffers(1, &st.framebufferB);
  // A uniform that is not found yields -1. It survives the cast to GLuint and back to GLint at the
  // point of use, and glUniform calls silently ignore location -1.
  st.orgImageLocation = static_cast<GLuint>(glGetUniformLocation(st.gaussProgram, "org_image"));

  // Pairs each small framebuffer with the state field that receives its texture name, so both are
  // built by the same loop.
  const struct {
    GLuint framebuffer;
    GLuint* texture;
  } targets[] = {{st.framebufferA, &st.textureA}, {st.framebufferB, &st.textureB}};
  for (const auto& target : targets) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    *target.texture = CreateTexture(nullptr, small_width_, small_height_, GL_RGBA, GL_RGBA);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *target.texture, 0);
    // Checked here once for both small targets; the Gauss passes rely on it and do not test again.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      ZQ_LOGE(kTag, "check frame buffer error \n");
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      return dof::kFramebufferIncomplete;
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  // Only the name is made here. RunDOFFilter attaches the output texture and checks completeness
  // on each frame.
  glGenFramebuffers(1, &st.outputFramebuffer);
  st.sourceLocation = static_cast<GLuint>(glGetUniformLocation(st.dofProgram, "tSource"));
  st.sourceLowLocation = static_cast<GLuint>(glGetUniformLocation(st.dofProgram, "tSourceLow"));
  st.cocLowLocation = static_cast<GLuint>(glGetUniformLocation(st.dofProgram, "tCocLow"));
  st.lumaTexture = CreateTexture(nullptr, src_width_, src_height_, GL_LUMINANCE, GL_LUMINANCE);
  // One red byte per texel, matching the CV_8UC1 map that RunDOFFilter uploads with GL_RED.
  st.cocTexture = CreateTexture(nullptr, small_width_, small_height_, GL_R8, GL_RED);
  st.outputTexture = CreateTexture(nullptr, src_width_, src_height_, GL_RGBA, GL_RGBA);

  glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
  glGenVertexArrays(1, &st.vertexArray);
  // While bound, the vertex array records the attribute layout and the index buffer, so a draw
  // later needs only this one bind.
  glBindVertexArray(st.vertexArray);
  glGenBuffers(1, &st.vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, st.vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof(quad_vertices_), quad_vertices_, GL_STATIC_DRAW);
  // Five floats make 20 bytes per vertex: the position starts at byte 0 and the texture
  // coordinates at byte 12. Attribute indices 0 and 1 must agree with the inputs of the vertex
  // shader.
  constexpr GLsizei kStride = 5 * sizeof(float);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kStride, nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kStride,
                        reinterpret_cast<const void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  // The indices live in a buffer of the vertex array: OpenGL ES 3 does not
  // draw from client memory while a vertex array object is bound.
  glGenBuffers(1, &st.indexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, st.indexBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(quad_indices_), quad_indices_, GL_STATIC_DRAW);
  // Unbind the vertex array before the index buffer. The index buffer binding belongs to the
  // vertex array, so clearing it first would detach the indices and break the draws.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

  // GL keeps errors until they are read, so this one test covers the unchecked calls above.
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    ZQ_LOGE(kTag, "PossionDofFilter init Fail error=%d \n", static_cast<int>(error));
    return dof::kGlError;
  }
  return dof::kOk;
}

// The width must match exactly but extra rows are allowed: after Init with 640 x 480, a
// one-channel 640 x 720 buffer with chroma rows below the luma passes.
bool PossionDofFilter::IsSourceLuma(const cv::Mat& src) const {
  return !src.empty() && src.type() == CV_8UC1 && src.dims == 2 && src.cols == src_width_ &&
         src.rows >= src_height_;
}

// The first failed test decides the code: initialisation, empty inputs, map size, image sizes,
// then types. The result must already be allocated at the source size given to Init, as an empty
// one fails the size test.
int PossionDofFilter::CheckInput(const cv::Mat& result, const cv::Mat& src, const cv::Mat& coc) {
  ZQ_LOGD(kTag, "[enter %s]\n", "CheckInput");
  if (!initialised_) {
    ZQ_LOGE(kTag, "RunDOFFilter do not inited correct \n");
    return dof::kNotInitialised;
  }
  if (src.empty() || coc.empty()) return dof::kInputEmpty;
  if (coc.cols != small_width_ || coc.rows != small_height_) {
    ZQ_LOGE(kTag, "coc[%d,%d] or small_size[%d,%d] not equal init size[%d,%d] \n", coc.cols,
            coc.rows, small_width_, small_height_, src_width_, src_height_);
    return dof::kCocSize;
  }
  // The source must hold the whole luma plane: its first rows are read.
  if (result.cols != src_width_ || result.rows != src_height_ || src.cols != src_width_ ||
      src.rows < src_height_) {
    ZQ_LOGE(kTag, "SRC[%d,%d] or dst[%d,%d] not equal init size[%d,%d] \n", src.cols, src.rows,
            result.cols, result.rows, src_width_, src_height_);
    return dof::kImageMismatch;
  }
  if (src.type() != CV_8UC1 || coc.type() != CV_8UC1 || result.type() != CV_8UC1) {
    ZQ_LOGE(kTag, "TYPE FOR SRC[%d],coc[%d] AND DST[%d] should equal=[%d]\n ", src.type(),
            coc.type(), result.type(), CV_8UC1);
    return dof::kImageMismatch;
  }
  ZQ_LOGD(kTag, "[exit %s]\n", "CheckInput");
  return dof::kOk;
}

// Reads exactly src_height_ rows and ignores those below. The texture stays bound to unit 0, and
// its storage from Init is reused.
void PossionDofFilter::UploadLuma(const cv::Mat& src) {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, context_->state->lumaTexture);
  SetUnpackRows(src.step[0], src_width_);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, src_width_, src_height_, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                  src.data);
  ResetUnpackRows();
}

// Entry point for running the smoothing alone. It makes its own checks and binds the context, then
// shares RunGaussBound with RunDOFFilter.
int PossionDofFilter::RunGauss(const cv::Mat& src) {
  if (!initialised_) {
    ZQ_LOGE(kTag, "RunDOFFilter do not inited correct \n");
    return dof::kNotInitialised;
  }
  if (!IsSourceLuma(src)) {
    ZQ_LOGE(kTag, "SRC[%d,%d] not equal init size[%d,%d] \n", src.cols, src.rows, src_width_,
            src_height_);
    return dof::kImageMismatch;
  }
  ScopedGlesBinding binding(context_);
  if (!binding.bound()) {
    ZQ_LOGE(kTag, "RunGauss no current context \n");
    return dof::kGlError;
  }
  return RunGaussBound(src);
}

// The caller must have validated the source and made the context current. The smoothed image ends
// up in textureB.
int PossionDofFilter::RunGaussBound(const cv::Mat& src) {
  ZQ_LOGD(kTag, "[enter %s]\n", "RunGauss");
  const DofGlState& st = *context_->state;
  GLint previousFramebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);

  glBindFramebuffer(GL_FRAMEBUFFER, st.framebufferA);
  glViewport(0, 0, small_width_, small_height_);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glUseProgram(st.gaussProgram);
  glBindVertexArray(st.vertexArray);
  UploadLuma(src);
  glUniform1i(static_cast<GLint>(st.orgImageLocation), 0);
  // Size of one texel of the small target in texture coordinates: for 160 x 120 this is 0.00625 by
  // about 0.00833.
  glUniform2f(glGetUniformLocation(st.gaussProgram, "pixSize"), 1.0f / small_width_,
              1.0f / small_height_);
  glUniform1fv(glGetUniformLocation(st.gaussProgram, "weight"), 2, gauss_weights_);
  glUniform1i(glGetUniformLocation(st.gaussProgram, "weight_count"), gauss_weight_count_);
  const GLint horizontal = glGetUniformLocation(st.gaussProgram, "horizontal");

  // Two rounds of vertical then horizontal smoothing. The first pass also shrinks the luma to the
  // small size, and the others alternate between A and B because a texture must not be sampled
  // while it is being drawn into. An even number of passes leaves the result in B, where
  // RunDOFFilter looks for it.
  const struct {
    GLuint framebuffer;
    GLuint texture;
    bool horizontal;
  } passes[] = {
      {st.framebufferA, st.lumaTexture, false},
      {st.framebufferB, st.textureA, true},
      {st.framebufferA, st.textureB, false},
      {st.framebufferB, st.textureA, true},
  };
  for (const auto& pass : passes) {
    glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, pass.texture);
    glUniform1i(horizontal, pass.horizontal ? 1 : 0);
    // With an index buffer in the bound vertex array, the null pointer means byte offset 0 in that
    // buffer.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
  }
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));

  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    ZQ_LOGE(kTag, "RunGauss result Fail error=%d \n", static_cast<int>(error));
    return dof::kGlError;
  }
  ZQ_LOGD(kTag, "[exit %s]\n", "RunGauss");
  return dof::kOk;
}

// Blocks until the GPU has finished, because the pixels are mapped in the same call. On success
// the result holds one grey byte per pixel.
int PossionDofFilter::RunDOFFilter(cv::Mat& result, const cv::Mat& src, const cv::Mat& coc) {
  ZQ_LOGD(kTag, "[enter %s]\n", "RunDOFFilter");
  ZQ_LOGD(kTag, "run dof filter dst:(%d, %d) src(%d, %d), coc:(%d, %d) \n", result.cols,
          result.rows, src.cols, src.rows, coc.cols, coc.rows);
  Timer timer;
  timer.start();
  int code = CheckInput(result, src, coc);
  if (code != dof::kOk) return code;
  // Lives until the method returns, so every exit below gives the thread its earlier binding back.
  ScopedGlesBinding binding(context_);
  if (!binding.bound()) {
    ZQ_LOGE(kTag, "RunDOFFilter no current context \n");
    return dof::kGlError;
  }
  ZQ_LOGD(kTag, "PossionDofFilter resize:%lf", LapMillis(timer));

  code = RunGaussBound(src);
  if (code != dof::kOk) return code;
  ZQ_LOGD(kTag, "PossionDofFilter RunGauss:%lf", LapMillis(timer));

  const DofGlState& st = *context_->state;
  GLint previousFramebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
  // Called on each exit after this point, so the context's framebuffer binding is left as it was
  // found.
  const auto restoreFramebuffer = [&] {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
  };
  // GL_FRAMEBUFFER sets both the draw and the read target; the later glReadPixels depends on the
  // read one.
  glBindFramebuffer(GL_FRAMEBUFFER, st.outputFramebuffer);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, st.outputTexture,
                         0);
  const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    ZQ_LOGE(kTag, "RunDOFFilter [%d] run Fail error=%d \n \n", __LINE__, static_cast<int>(status));
    restoreFramebuffer();
    return dof::kFramebufferIncomplete;
  }
  const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &drawBuffer);
  glViewport(0, 0, src_width_, src_height_);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  glUseProgram(st.dofProgram);
  glBindVertexArray(st.vertexArray);
  // Unit 0: the luma texture still holds this frame's luma from the Gauss
  // passes.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, st.lumaTexture);
  glUniform1i(static_cast<GLint>(st.sourceLocation), 0);
  // Unit numbers must match the sampler values: 0 for the full-size luma, 1 for the smoothed
  // image, 2 for the map. The map upload below goes to whichever texture is bound on the active
  // unit, so unit 2 has to be selected first.
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, st.textureB);
  glUniform1i(static_cast<GLint>(st.sourceLowLocation), 1);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, st.cocTexture);
  SetUnpackRows(coc.step[0], small_width_);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, small_width_, small_height_, GL_RED, GL_UNSIGNED_BYTE,
                  coc.data);
  ResetUnpackRows();
  glUniform1i(static_cast<GLint>(st.cocLowLocation), 2);
  glUniform2fv(glGetUniformLocation(st.dofProgram, "possion"), dof::kNumTaps, &taps_[0][0]);
  glUniform2f(glGetUniformLocation(st.dofProgram, "pixSizeHigh"), 1.0f / src_width_,
              1.0f / src_height_);
  glUniform2f(glGetUniformLocation(st.dofProgram, "pixSizeLow"), 1.0f / small_width_,
              1.0f / small_height_);
  glUniform2f(glGetUniformLocation(st.dofProgram, "vMaxCoc"), _max_coc_radius, doubled_radius_);
  glUniform1f(glGetUniformLocation(st.dofProgram, "radiusScale"), _radius_scale);
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
  glBindVertexArray(0);
  // Back to unit 0, so later code that binds a texture without choosing a unit does not disturb
  // unit 2.
  glActiveTexture(GL_TEXTURE0);
  // GL may queue the draw, so this figure can cover submission only; the GPU's work then shows up
  // in the read-back time.
  ZQ_LOGD(kTag, "PossionDofFilter RunDof:%lf", LapMillis(timer));

  // Read-back through the pixel-pack buffer.
  const GLsizeiptr bytes =
      static_cast<GLsizeiptr>(src_width_) * static_cast<GLsizeiptr>(src_height_) * 4;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, st.packBuffers[st.packBufferIndex]);
  // With a pack buffer bound, the last argument is an offset into it and not a client address.
  // RGBA rows are multiples of 4 bytes, so the default pack alignment adds no padding and the rows
  // are contiguous.
  glReadPixels(0, 0, src_width_, src_height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Mapping for reading waits until the pixels have arrived in the buffer.
  void* pixels = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT);
  if (pixels == nullptr) {
    ZQ_LOGE(kTag, "RunDOFFilter map read-back Fail error=%d \n", static_cast<int>(glGetError()));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    restoreFramebuffer();
    return dof::kGlError;
  }
  // A header over the mapped memory without a copy; it is valid only until glUnmapBuffer, so the
  // conversion has to come before that.
  const cv::Mat rgba(result.rows, result.cols, CV_8UC4, pixels);
  ZQ_LOGD(kTag, "PossionDofFilter PBO2:%lf", LapMillis(timer));
  // CheckInput has ensured that the result has this size and type, so OpenCV writes into the
  // caller's existing buffer and does not allocate a new one.
  cv::cvtColor(rgba, result, cv::COLOR_RGBA2GRAY);
  glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  ZQ_LOGD(kTag, "PossionDofFilter cvtColor:%lf", LapMillis(timer));

  restoreFramebuffer();
  // By now the result has been written, so a kGlError from here does not mean that it was left
  // untouched.
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    ZQ_LOGE(kTag, "RunDOFFilter result Fail error=%d \n", static_cast<int>(error));
    return dof::kGlError;
  }
  ZQ_LOGD(kTag, "[exit %s]\n", "RunDOFFilter");
  return dof::kOk;
}

// Can be called repeatedly, and Init may follow to set the filter up again.
void PossionDofFilter::Release() {
  ZQ_LOGD(kTag, "[enter %s] \n", "Release");
  if (context_ != nullptr) FreeAll();
  ZQ_LOGD(kTag, "[exit %s]\n", "Release");
}

// The order matters: GL objects go first while the context can still be made current, then the EGL
// context, then the two records.
void PossionDofFilter::FreeAll() {
  initialised_ = false;
  if (context_ == nullptr) return;
  DofGlState* st = context_->state;
  if (st != nullptr) {
    // The objects die with the context in any case; deleting them first
    // frees them at once.
    ScopedGlesBinding binding(context_);
    // When the context cannot be bound, the deletes are skipped, as they would hit whatever
    // context is current. The binding's scope closes before ReleaseEglContext, so its destructor
    // does not deal with a destroyed context.
    if (binding.bound()) {
      const GLuint textures[] = {st->lumaTexture, st->cocTexture, st->outputTexture, st->textureA,
                                 st->textureB};
      glDeleteTextures(5, textures);
      const GLuint framebuffers[] = {st->outputFramebuffer, st->framebufferA, st->framebufferB};
      glDeleteFramebuffers(3, framebuffers);
      if (st->dofProgram != 0) glDeleteProgram(st->dofProgram);
      if (st->gaussProgram != 0) glDeleteProgram(st->gaussProgram);
      glDeleteVertexArrays(1, &st->vertexArray);
      const GLuint buffers[] = {st->vertexBuffer, st->indexBuffer, st->packBuffers[0],
                                st->packBuffers[1]};
      glDeleteBuffers(4, buffers);
    }
  }
  ReleaseEglContext(context_);
  delete st;
  delete context_;
  // A null pointer marks the filter as released; Release, Init and a second FreeAll all test it.
  context_ = nullptr;
}

}  // namespace zq
