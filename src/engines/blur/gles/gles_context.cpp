/*
 * Creates an off-screen OpenGL ES 3 context through EGL, builds shader programs in it and manages
 * which context the calling thread has current. InitEglPbufferContext goes from display to config,
 * surface and context, and leaves the new context current; once the display is open, a failing
 * step undoes the earlier ones through ReleaseEglContext. CompileShader and LinkProgram work on
 * whatever context is current, so one must be bound before they are called. SavedEglBinding
 * records the thread's binding and restores it on destruction, so it has to be constructed before
 * another context is bound.
 */
#include "engines/blur/gles/gles_context.h"

#include <EGL/eglext.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/logging.h"

namespace zq {
namespace {

constexpr const char* kTag = "REFOCUS_RT";
constexpr int kMessageBufferSize = 1024;

// The shader's or program's info log, or "" when it has none worth showing.
template <typename GetIv, typename GetLog>
std::vector<char> InfoLog(GLuint name, GetIv getIv, GetLog getLog) {
  GLint length = 0;
  getIv(name, GL_INFO_LOG_LENGTH, &length);
  // GL counts the terminating NUL in this length, so 1 means an empty log.
  if (length <= 1) return {};
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  getLog(name, length, nullptr, text.data());
  return text;
}

}  // namespace

void LogGlesMessage(const char* format, ...) {
  char buffer[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts longer text to 1023 characters plus the NUL, so a long compiler log appears
  // only in part.
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  ZQ_LOGD(kTag, "esUtil: %s", buffer);
}

EGLint HasEglCreateContextKhr(EGLDisplay display) {
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  if (extensions != nullptr && std::strstr(extensions, "EGL_KHR_create_context") != nullptr) {
    return 0x40;  // EGL_OPENGL_ES3_BIT_KHR
  }
  return EGL_OPENGL_ES2_BIT;
}

EGLDisplay OpenEglDisplay() {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) {
    return display;
  }
  LogGlesMessage("eglInitialize default display error %x\n", eglGetError());
#if !defined(__ANDROID__) && defined(EGL_PLATFORM_SURFACELESS_MESA)
  // A host without a window system: Mesa renders off-screen without one.
  display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA,
                                  reinterpret_cast<void*>(EGL_DEFAULT_DISPLAY), nullptr);
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) {
    return display;
  }
  LogGlesMessage("eglInitialize surfaceless display error %x\n", eglGetError());
#endif
  return EGL_NO_DISPLAY;
}

bool InitEglPbufferContext(GlesContext* ctx, int32_t width, int32_t height, uint32_t flags) {
  if (ctx == nullptr) return false;
  // ctx should arrive without a surface or context: success overwrites both handles, and a failure
  // at the config step hands ctx to ReleaseEglContext, which destroys whatever it finds there.
  ctx->width = width;
  ctx->height = height;
  ctx->display = OpenEglDisplay();
  if (ctx->display == EGL_NO_DISPLAY) return false;

  // The size entries are minimums, and EGL_DONT_CARE drops a criterion, so a config may still
  // bring alpha, depth or stencil bits that flags did not ask for.
  const EGLint attributes[] = {
      EGL_SURFACE_TYPE,
      EGL_PBUFFER_BIT,
      EGL_RENDERABLE_TYPE,
      0x40,  // EGL_OPENGL_ES3_BIT_KHR
      EGL_RED_SIZE,
      8,
      EGL_GREEN_SIZE,
      8,
      EGL_BLUE_SIZE,
      8,
      EGL_ALPHA_SIZE,
      (flags & kGlesAlpha) != 0 ? 8 : EGL_DONT_CARE,
      EGL_DEPTH_SIZE,
      (flags & kGlesDepth) != 0 ? 8 : EGL_DONT_CARE,
      EGL_STENCIL_SIZE,
      (flags & kGlesStencil) != 0 ? 8 : EGL_DONT_CARE,
      EGL_SAMPLE_BUFFERS,
      (flags & kGlesMultisample) != 0 ? 1 : 0,
      EGL_NONE,
  };
  EGLConfig config = nullptr;
  EGLint configCount = 0;
  // eglChooseConfig also reports success when no config matches, hence the separate test of the
  // count.
  if (eglChooseConfig(ctx->display, attributes, &config, 1, &configCount) != EGL_TRUE ||
      configCount < 1) {
    LogGlesMessage("eglChooseConfig error %x\n", eglGetError());
    ReleaseEglContext(ctx);
    return false;
  }

  const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  ctx->surface = eglCreatePbufferSurface(ctx->display, config, surfaceAttributes);
  if (ctx->surface == EGL_NO_SURFACE) {
    LogGlesMessage("eglCreatePbufferSurface error %x\n", eglGetError());
    ReleaseEglContext(ctx);
    return false;
  }

  // The shaders are GLSL ES 3.00: ask for an OpenGL ES 3 context.
  const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  ctx->context = eglCreateContext(ctx->display, config, EGL_NO_CONTEXT, contextAttributes);
  if (ctx->context == EGL_NO_CONTEXT) {
    LogGlesMessage("eglCreateContext error %x\n", eglGetError());
    ReleaseEglContext(ctx);
    return false;
  }
  if (eglMakeCurrent(ctx->display, ctx->surface, ctx->surface, ctx->context) != EGL_TRUE) {
    LogGlesMessage("init eglMakeCurrent error %x\n", eglGetError());
    ReleaseEglContext(ctx);
    return false;
  }
  return true;
}

// The display stays initialised, because EGL gives the same default display to the whole process
// and terminating it would invalidate contexts that other code holds there.
void ReleaseEglContext(GlesContext* ctx) {
  if (ctx == nullptr || ctx->display == EGL_NO_DISPLAY) return;
  // EGL only marks a context for deletion while it is current, so it is unbound first to let the
  // destruction take effect at once. A context belonging to someone else is left bound.
  if (ctx->context != EGL_NO_CONTEXT && eglGetCurrentContext() == ctx->context) {
    eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (ctx->context != EGL_NO_CONTEXT) eglDestroyContext(ctx->display, ctx->context);
  if (ctx->surface != EGL_NO_SURFACE) eglDestroySurface(ctx->display, ctx->surface);
  // With the display handle cleared, a second call returns at the top and destroys nothing twice.
  ctx->display = EGL_NO_DISPLAY;
  ctx->context = EGL_NO_CONTEXT;
  ctx->surface = EGL_NO_SURFACE;
  // The thread's own state goes too, unless it still holds someone else's
  // context.
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) eglReleaseThread();
}

GLuint CompileShader(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  if (shader == 0) return 0;
  // The null length array tells GL that source ends at its NUL.
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_FALSE) {
    // The log belongs to the shader object, so it has to be fetched before the shader is deleted.
    const std::vector<char> log = InfoLog(shader, glGetShaderiv, glGetShaderInfoLog);
    if (!log.empty()) LogGlesMessage("Error compiling shader:\n%s\n", log.data());
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Returns a program that the caller owns and must delete, or 0 after deleting everything created
// on the way.
GLuint LinkProgram(const char* vertexSource, const char* fragmentSource) {
  const GLuint vertex = CompileShader(GL_VERTEX_SHADER, vertexSource);
  if (vertex == 0) return 0;
  LogGlesMessage("vert compile ok\n");
  const GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, fragmentSource);
  if (fragment == 0) {
    glDeleteShader(vertex);
    return 0;
  }
  LogGlesMessage("frag compile ok\n");
  const GLuint program = glCreateProgram();
  if (program == 0) {
    LogGlesMessage("create program error\n");
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return 0;
  }
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // The program keeps what it needs of the shaders.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == GL_FALSE) {
    const std::vector<char> log = InfoLog(program, glGetProgramiv, glGetProgramInfoLog);
    if (!log.empty()) LogGlesMessage("Error linking program:\n%s\n", log.data());
    // The shaders flagged for deletion above are still attached; deleting the program detaches
    // them, and that frees them.
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// The four slots just store a pointer. ReleaseEglContext neither frees nor clears them, so the
// lifetime of what they point to is up to the code that sets them.
void SetGlesContextSlot1(GlesContext* ctx, void* pointer) { ctx->slot1 = pointer; }
void SetGlesContextSlot2(GlesContext* ctx, void* pointer) { ctx->slot2 = pointer; }
void SetGlesContextSlot3(GlesContext* ctx, void* pointer) { ctx->slot3 = pointer; }
void SetGlesContextSlot4(GlesContext* ctx, void* pointer) { ctx->slot4 = pointer; }

// With nothing bound on this thread, the queries yield the EGL_NO_ values, which the destructor
// takes as an order to unbind.
SavedEglBinding::SavedEglBinding()
    : display_(eglGetCurrentDisplay()),
      context_(eglGetCurrentContext()),
      draw_(eglGetCurrentSurface(EGL_DRAW)),
      read_(eglGetCurrentSurface(EGL_READ)) {}

SavedEglBinding::~SavedEglBinding() {
  const EGLContext current = eglGetCurrentContext();
  if (current == context_) return;
  if (context_ != EGL_NO_CONTEXT && display_ != EGL_NO_DISPLAY) {
    if (eglMakeCurrent(display_, draw_, read_, context_) != EGL_TRUE) {
      LogGlesMessage("restore eglMakeCurrent error %x\n", eglGetError());
    }
  } else if (current != EGL_NO_CONTEXT) {
    // Nothing was bound at construction, so display_ is no use here and the display of the current
    // context is taken to unbind it.
    eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
}

ScopedGlesBinding::ScopedGlesBinding(const GlesContext* ctx) {
  if (ctx == nullptr || ctx->display == EGL_NO_DISPLAY || ctx->context == EGL_NO_CONTEXT) return;
  if (eglGetCurrentContext() == ctx->context) {
    bound_ = true;
    return;
  }
  // A context can be current on only one thread at a time, so this fails while another thread
  // still has it bound; bound_ is then not set to true.
  if (eglMakeCurrent(ctx->display, ctx->surface, ctx->surface, ctx->context) != EGL_TRUE) {
    LogGlesMessage("eglMakeCurrent error %x\n", eglGetError());
    return;
  }
  bound_ = true;
}

}  // namespace zq
