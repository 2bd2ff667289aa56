#version 450

// The output transfer curve: sRGB encoding with an adjustable gamma, after an
// optional sRGB decode of the input; HDR output is the input unchanged.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

layout(binding = 0) uniform sampler2D texSampler;

layout(push_constant) uniform settings {
    float gamma;
    uint hdr;
    uint srgb_input;
} pp;

float gamma(float x) {
    // With a setting of 1.0 the exponent is 1/2.4, plain sRGB.
    if (x < 0.0031308) {
        return x * 12.92 / pp.gamma;
    }
    return pow(x, 1.0 / (3.4 - pp.gamma)) * 1.055 - 0.055;
}

float degamma(float x) {
    if (x < 0.04045) {
        return x / 12.92;
    }
    return pow(max(x + 0.055, 0.0) / 1.055, 2.4);
}

void main() {
    vec4 c = texture(texSampler, uv);
    if (pp.hdr != 0u) {
        color = c;
        return;
    }
    if (pp.srgb_input != 0u) {
        c.rgb = vec3(degamma(c.r), degamma(c.g), degamma(c.b));
    }
    color = vec4(gamma(c.r), gamma(c.g), gamma(c.b), c.a);
}
