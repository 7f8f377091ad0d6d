#version 300 es
// Full-viewport quad: position in clip space, texture coordinate passed on.
layout(location = 0) in vec4 position;
layout(location = 1) in vec2 a_texCoord;
out vec2 v_texCoord;

void main() {
  gl_Position = position;
  v_texCoord = a_texCoord;
}
