#version 300 es
// One separable pass of the small Gaussian: the centre tap weighs weight[0],
// the taps i steps away on either side weight[i]; a step is one output pixel
// along x ("horizontal") or y. Sampling a larger texture at the output's
// pixel centres (bilinear) down-samples it on the way.
precision mediump float;

uniform sampler2D org_image;
uniform vec2 pixSize;
uniform bool horizontal;
uniform int weight_count;
uniform float weight[2];

in vec2 v_texCoord;
layout(location = 0) out vec4 frag_color;

void main() {
  vec2 texCoord = gl_FragCoord.xy * pixSize;
  vec2 stepSize = horizontal ? vec2(pixSize.x, 0.0) : vec2(0.0, pixSize.y);
  vec3 result = texture(org_image, texCoord).rgb * weight[0];
  for (int i = 1; i < 2; ++i) {
    if (i >= weight_count) break;
    vec2 offset = float(i) * stepSize;
    result += (texture(org_image, texCoord + offset).rgb +
               texture(org_image, texCoord - offset).rgb) * weight[i];
  }
  frag_color = vec4(result, 1.0);
}
