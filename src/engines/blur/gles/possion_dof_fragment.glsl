#version 300 es
// Depth-of-field gather: NUM_TAPS Poisson-disc taps around each pixel, spread
// by the pixel's CoC (0..1 of vMaxCoc.y source pixels). Each tap mixes the
// sharp luma and the blurred small copy by the tap's own CoC b and weighs 1,
// or (1 - b) + b * b when that falls below the centre pixel's CoC.
precision mediump float;

#define NUM_TAPS 9

uniform sampler2D tSource;     // sharp luma, source size
uniform sampler2D tSourceLow;  // blurred luma, CoC size
uniform sampler2D tCocLow;     // CoC map, CoC size
uniform vec2 pixSizeHigh;      // 1 / source size
uniform vec2 pixSizeLow;       // 1 / CoC size
uniform vec2 vMaxCoc;          // maximum CoC radius, twice that radius
uniform vec2 possion[NUM_TAPS];
uniform float radiusScale;     // source pixels to small pixels

in vec2 v_texCoord;
layout(location = 0) out vec4 fragData0;

vec4 PossionDOFFilter(vec2 texCoord) {
  float c0 = texture(tCocLow, texCoord).r;
  float radius = abs(c0 * vMaxCoc.y);
  float radiusLow = radius * radiusScale;
  vec4 sum = vec4(0.0);
  float weightSum = 0.0;
  for (int t = 0; t < NUM_TAPS; ++t) {
    vec2 coordLow = texCoord + pixSizeLow * possion[t] * radiusLow;
    vec2 coordHigh = texCoord + pixSizeHigh * possion[t] * radius;
    vec4 high = texture(tSource, coordHigh);
    vec4 low = texture(tSourceLow, coordLow);
    float b = texture(tCocLow, coordLow).r;
    vec4 value = high * (1.0 - b) + low * b;
    float a = (1.0 - b) + b * b;
    float w = a >= c0 ? 1.0 : a;
    sum += value * w;
    weightSum += w;
  }
  return sum / weightSum;
}

void main() {
  vec2 texCoord = gl_FragCoord.xy * pixSizeHigh;
  fragData0 = vec4(PossionDOFFilter(texCoord).r);
}
