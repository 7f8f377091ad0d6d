#version 300 es
// Test fixture of the embedded-text build step: a fragment shader, without a
// newline after its last line.
precision mediump float;
in vec2 vTexCoord;
uniform sampler2D uImage;
uniform float uGain;  // "gain" < 4.0
out vec4 fragColor;
void main() {
    fragColor = vec4(texture(uImage, vTexCoord).rgb * uGain, 1.0);
}