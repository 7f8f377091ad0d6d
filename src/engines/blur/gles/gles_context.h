// The small EGL and OpenGL ES 3 helpers under the depth-of-field filter
// (engines/blur/gles/possion_dof_filter.h): an off-screen pbuffer context
// record, its set-up and release, shader compilation and program linking,
// and the helpers' log line ("esUtil: %s" under "REFOCUS_RT").
//
//   GlesContext ctx{};
//   if (InitEglPbufferContext(&ctx, 64, 64, 0)) {        // current on this thread
//     GLuint program = LinkProgram(vertexText, fragmentText);
//     ...
//     ReleaseEglContext(&ctx);
//   }
//
// ScopedGlesBinding makes a context current on the calling thread for one
// scope and gives the thread back the binding it had before, so a filter can
// be driven from any thread (one at a time) and never steals the caller's own
// context.
//
// Ownership: a GlesContext owns its EGL context and surface (not the
// display, which is shared by the process and never terminated); the
// DofGlState it points to belongs to the filter that made both.
// Thread-safety: an EGL context is current on at most one thread; the record
// is used by one thread at a time. CompileShader and LinkProgram need a
// current context on the calling thread.
#pragma once

#include <cstdint>

#include <EGL/egl.h>
#include <GLES3/gl3.h>

namespace zq {

// GL names and values of the depth-of-field filter.
struct DofGlState {
  GLuint dofProgram = 0;
  GLuint gaussProgram = 0;
  GLuint vertexArray = 0;
  GLuint vertexBuffer = 0;
  GLuint framebufferA = 0;
  GLuint framebufferB = 0;
  GLuint textureA = 0;           // colour attachment of framebuffer A
  GLuint textureB = 0;           // colour attachment of framebuffer B
  GLuint orgImageLocation = 0;   // "org_image" of the Gauss program
  GLuint sourceLocation = 0;     // "tSource" of the DoF program
  GLuint sourceLowLocation = 0;  // "tSourceLow"
  GLuint cocLowLocation = 0;     // "tCocLow"
  GLuint outputFramebuffer = 0;
  GLuint lumaTexture = 0;
  GLuint cocTexture = 0;
  GLuint outputTexture = 0;
  GLuint packBuffers[2] = {0, 0};
  GLuint packBufferIndex = 0;  // the pixel-pack buffer in use
  GLuint indexBuffer = 0;      // the quad's six indices
};

// EGL context record of one filter.
struct GlesContext {
  void* userData = nullptr;
  DofGlState* state = nullptr;
  int32_t width = 0;  // pbuffer size
  int32_t height = 0;
  void* reserved0 = nullptr;
  void* reserved1 = nullptr;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  void* slot1 = nullptr;  // the four slots are set by SetGlesContextSlot1..4 only
  void* slot2 = nullptr;
  void* slot3 = nullptr;
  void* slot4 = nullptr;
};

// Configuration flags of InitEglPbufferContext.
enum GlesContextFlags : uint32_t {
  kGlesAlpha = 1u << 0,        // 8 alpha bits
  kGlesDepth = 1u << 1,        // 8 depth bits
  kGlesStencil = 1u << 2,      // 8 stencil bits
  kGlesMultisample = 1u << 3,  // one sample buffer
};

// EGL_OPENGL_ES3_BIT_KHR (0x40) when the display's extensions name
// "EGL_KHR_create_context", else EGL_OPENGL_ES2_BIT (4).
EGLint HasEglCreateContextKhr(EGLDisplay display);

// The display of the process: the default display, or, on a host without a
// window system, Mesa's surfaceless platform; initialised. EGL_NO_DISPLAY
// when none can be initialised (logged).
EGLDisplay OpenEglDisplay();

// Makes an OpenGL ES 3 context (client version 3) on a `width` x `height`
// pbuffer and makes it current on the calling thread. False, with the
// failure logged, when no display, configuration, surface or context can be
// had; whatever was made is released again.
bool InitEglPbufferContext(GlesContext* ctx, int32_t width, int32_t height, uint32_t flags);

// Unbinds the context when it is current on the calling thread, destroys the
// context and the surface and clears the record's EGL fields; the thread's
// EGL state is released when no other context is current on it. The display
// is not terminated. A record without a display is left alone.
void ReleaseEglContext(GlesContext* ctx);

// Logs "esUtil: %s" at debug severity under "REFOCUS_RT"; the text is cut to
// 1023 bytes.
void LogGlesMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A compiled shader of `type` from `source`, or 0 (the info log is logged).
GLuint CompileShader(GLenum type, const char* source);
// A linked program of the two sources, or 0 (info logs are logged); the
// shaders are deleted either way.
GLuint LinkProgram(const char* vertexSource, const char* fragmentSource);

void SetGlesContextSlot1(GlesContext* ctx, void* pointer);
void SetGlesContextSlot2(GlesContext* ctx, void* pointer);
void SetGlesContextSlot3(GlesContext* ctx, void* pointer);
void SetGlesContextSlot4(GlesContext* ctx, void* pointer);

// Remembers the calling thread's EGL binding (display, context, draw and
// read surface) and gives it back when it goes: the previous context is made
// current again, or, when there was none, whatever is current is unbound.
class SavedEglBinding {
 public:
  SavedEglBinding();
  ~SavedEglBinding();

  SavedEglBinding(const SavedEglBinding&) = delete;
  SavedEglBinding& operator=(const SavedEglBinding&) = delete;

 private:
  EGLDisplay display_;
  EGLContext context_;
  EGLSurface draw_;
  EGLSurface read_;
};

// Makes `ctx` current on the calling thread for the scope (nothing to do
// when it already is) and restores the thread's previous binding at the
// end. bound() is false when the record has no context or it cannot be
// made current (for instance while another thread holds it).
class ScopedGlesBinding {
 public:
  explicit ScopedGlesBinding(const GlesContext* ctx);
  ~ScopedGlesBinding() = default;

  ScopedGlesBinding(const ScopedGlesBinding&) = delete;
  ScopedGlesBinding& operator=(const ScopedGlesBinding&) = delete;

  bool bound() const { return bound_; }

 private:
  SavedEglBinding saved_;
  bool bound_ = false;
};

}  // namespace zq
