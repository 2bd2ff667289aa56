#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require

// FSR 1 in half precision, built twice: with FSR_EASU the edge-adaptive
// spatial upsampling, with FSR_RCAS the robust contrast-adaptive sharpening.
// One group of 64 lanes filters a 16 x 16 output tile, four pixels a lane.
layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform texture2D InputTexture;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D OutputTexture;
layout(set = 0, binding = 2) uniform sampler InputSampler;

layout(push_constant) uniform const_buffer {
    uvec4 Const0;
    uvec4 Const1;
    uvec4 Const2;
    uvec4 Const3;
    uvec4 Sample;
};

// Lane to an 8 x 8 position that keeps 2 x 2 quads together:
// x = lane bits [3:1], y = lane bits [5:4] above lane bit [0].
uvec2 ARmp8x8(uint a) {
    return uvec2(bitfieldExtract(a, 1, 3), bitfieldInsert(bitfieldExtract(a, 3, 3), a, 0, 1));
}

#ifdef FSR_EASU

f16vec4 GatherR(vec2 p) {
    return f16vec4(textureGather(sampler2D(InputTexture, InputSampler), p, 0));
}
f16vec4 GatherG(vec2 p) {
    return f16vec4(textureGather(sampler2D(InputTexture, InputSampler), p, 1));
}
f16vec4 GatherB(vec2 p) {
    return f16vec4(textureGather(sampler2D(InputTexture, InputSampler), p, 2));
}

// A reciprocal that stays finite for a zero length: the numerators it meets
// are bounded by twice the denominator, so the floor never shows.
float16_t SafeRcp(float16_t x) {
    return float16_t(1.0) / max(x, float16_t(1.0 / 16384.0));
}

// Direction and edge length from one bilinear corner's plus-shaped
// neighbourhood (a above, b left, c centre, d right, e below), weighted by
// that corner's bilinear weight w.
void EasuSet(inout f16vec2 dir, inout float16_t len, float16_t w, float16_t lA, float16_t lB,
             float16_t lC, float16_t lD, float16_t lE) {
    float16_t dc = lD - lC;
    float16_t cb = lC - lB;
    float16_t len_x = SafeRcp(max(abs(dc), abs(cb)));
    float16_t dir_x = lD - lB;
    dir.x += dir_x * w;
    len_x = clamp(abs(dir_x) * len_x, float16_t(0.0), float16_t(1.0));
    len_x *= len_x;
    len += len_x * w;

    float16_t ec = lE - lC;
    float16_t ca = lC - lA;
    float16_t len_y = SafeRcp(max(abs(ec), abs(ca)));
    float16_t dir_y = lE - lA;
    dir.y += dir_y * w;
    len_y = clamp(abs(dir_y) * len_y, float16_t(0.0), float16_t(1.0));
    len_y *= len_y;
    len += len_y * w;
}

// One tap of the rotated, stretched Lanczos-2 approximation:
// (25/16 * (2/5 * x^2 - 1)^2 - (25/16 - 1)) * (lob * x^2 - 1)^2, x^2 clipped.
void EasuTap(inout f16vec3 acc_c, inout float16_t acc_w, f16vec2 off, f16vec2 dir, f16vec2 len,
             float16_t lob, float16_t clp, f16vec3 c) {
    f16vec2 v = f16vec2(off.x * dir.x + off.y * dir.y, off.x * -dir.y + off.y * dir.x);
    v *= len;
    float16_t d2 = min(v.x * v.x + v.y * v.y, clp);
    float16_t w_b = float16_t(2.0 / 5.0) * d2 - float16_t(1.0);
    float16_t w_a = lob * d2 - float16_t(1.0);
    w_b *= w_b;
    w_a *= w_a;
    w_b = float16_t(25.0 / 16.0) * w_b - float16_t(25.0 / 16.0 - 1.0);
    float16_t w = w_b * w_a;
    acc_c += c * w;
    acc_w += w;
}

f16vec3 Filter(uvec2 ip) {
    // The output pixel's position in input texel centres; f is the texel
    // whose centre is up and left of it, pp the position inside f-g-j-k.
    vec2 pp = vec2(ip) * uintBitsToFloat(Const0.xy) + uintBitsToFloat(Const0.zw);
    vec2 fp = floor(pp);
    pp -= fp;
    f16vec2 ppp = f16vec2(pp);

    // Twelve taps from four gathers:   b c
    //                                e f g h
    //                                i j k l
    //                                  n o
    vec2 p0 = fp * uintBitsToFloat(Const1.xy) + uintBitsToFloat(Const1.zw);
    vec2 p1 = p0 + uintBitsToFloat(Const2.xy);
    vec2 p2 = p0 + uintBitsToFloat(Const2.zw);
    vec2 p3 = p0 + uintBitsToFloat(Const3.xy);
    f16vec4 bczzR = GatherR(p0), bczzG = GatherG(p0), bczzB = GatherB(p0);
    f16vec4 ijfeR = GatherR(p1), ijfeG = GatherG(p1), ijfeB = GatherB(p1);
    f16vec4 klhgR = GatherR(p2), klhgG = GatherG(p2), klhgB = GatherB(p2);
    f16vec4 zzonR = GatherR(p3), zzonG = GatherG(p3), zzonB = GatherB(p3);

    // Luma times two.
    f16vec4 bczzL = bczzB * float16_t(0.5) + (bczzR * float16_t(0.5) + bczzG);
    f16vec4 ijfeL = ijfeB * float16_t(0.5) + (ijfeR * float16_t(0.5) + ijfeG);
    f16vec4 klhgL = klhgB * float16_t(0.5) + (klhgR * float16_t(0.5) + klhgG);
    f16vec4 zzonL = zzonB * float16_t(0.5) + (zzonR * float16_t(0.5) + zzonG);
    float16_t bL = bczzL.x, cL = bczzL.y, iL = ijfeL.x, jL = ijfeL.y, fL = ijfeL.z, eL = ijfeL.w;
    float16_t kL = klhgL.x, lL = klhgL.y, hL = klhgL.z, gL = klhgL.w, oL = zzonL.z, nL = zzonL.w;

    // Edge direction and length, accumulated over the four corners.
    f16vec2 dir = f16vec2(0.0);
    float16_t len = float16_t(0.0);
    float16_t one = float16_t(1.0);
    EasuSet(dir, len, (one - ppp.x) * (one - ppp.y), bL, eL, fL, gL, jL);
    EasuSet(dir, len, ppp.x * (one - ppp.y), cL, fL, gL, hL, kL);
    EasuSet(dir, len, (one - ppp.x) * ppp.y, fL, iL, jL, kL, nL);
    EasuSet(dir, len, ppp.x * ppp.y, gL, jL, kL, lL, oL);

    // Normalised direction; no direction at all reads as horizontal.
    f16vec2 dir2 = dir * dir;
    float16_t dir_r = dir2.x + dir2.y;
    bool zero = dir_r < float16_t(1.0 / 32768.0);
    dir_r = zero ? one : inversesqrt(dir_r);
    dir.x = zero ? one : dir.x;
    dir *= dir_r;
    // Length from 0..2 to 0..1, shaped by a square.
    len = len * float16_t(0.5);
    len *= len;
    // Stretch from 1 along the axes to sqrt(2) on the diagonal.
    float16_t stretch = (dir.x * dir.x + dir.y * dir.y) / max(abs(dir.x), abs(dir.y));
    f16vec2 len2 = f16vec2(one + (stretch - one) * len, one - float16_t(0.5) * len);
    // The window shifts from about sqrt(2) to slightly beyond 2 on edges.
    float16_t lob = float16_t(0.5) + float16_t((1.0 / 4.0 - 0.04) - 0.5) * len;
    float16_t clp = one / lob;

    f16vec3 bC = f16vec3(bczzR.x, bczzG.x, bczzB.x), cC = f16vec3(bczzR.y, bczzG.y, bczzB.y);
    f16vec3 iC = f16vec3(ijfeR.x, ijfeG.x, ijfeB.x), jC = f16vec3(ijfeR.y, ijfeG.y, ijfeB.y);
    f16vec3 fC = f16vec3(ijfeR.z, ijfeG.z, ijfeB.z), eC = f16vec3(ijfeR.w, ijfeG.w, ijfeB.w);
    f16vec3 kC = f16vec3(klhgR.x, klhgG.x, klhgB.x), lC = f16vec3(klhgR.y, klhgG.y, klhgB.y);
    f16vec3 hC = f16vec3(klhgR.z, klhgG.z, klhgB.z), gC = f16vec3(klhgR.w, klhgG.w, klhgB.w);
    f16vec3 oC = f16vec3(zzonR.z, zzonG.z, zzonB.z), nC = f16vec3(zzonR.w, zzonG.w, zzonB.w);

    f16vec3 acc_c = f16vec3(0.0);
    float16_t acc_w = float16_t(0.0);
    EasuTap(acc_c, acc_w, f16vec2(0.0, -1.0) - ppp, dir, len2, lob, clp, bC);
    EasuTap(acc_c, acc_w, f16vec2(1.0, -1.0) - ppp, dir, len2, lob, clp, cC);
    EasuTap(acc_c, acc_w, f16vec2(-1.0, 1.0) - ppp, dir, len2, lob, clp, iC);
    EasuTap(acc_c, acc_w, f16vec2(0.0, 1.0) - ppp, dir, len2, lob, clp, jC);
    EasuTap(acc_c, acc_w, f16vec2(0.0, 0.0) - ppp, dir, len2, lob, clp, fC);
    EasuTap(acc_c, acc_w, f16vec2(-1.0, 0.0) - ppp, dir, len2, lob, clp, eC);
    EasuTap(acc_c, acc_w, f16vec2(1.0, 1.0) - ppp, dir, len2, lob, clp, kC);
    EasuTap(acc_c, acc_w, f16vec2(2.0, 1.0) - ppp, dir, len2, lob, clp, lC);
    EasuTap(acc_c, acc_w, f16vec2(2.0, 0.0) - ppp, dir, len2, lob, clp, hC);
    EasuTap(acc_c, acc_w, f16vec2(1.0, 0.0) - ppp, dir, len2, lob, clp, gC);
    EasuTap(acc_c, acc_w, f16vec2(1.0, 2.0) - ppp, dir, len2, lob, clp, oC);
    EasuTap(acc_c, acc_w, f16vec2(0.0, 2.0) - ppp, dir, len2, lob, clp, nC);

    // Deringing: clamp to the nearest 2 x 2 texels.
    f16vec3 min4 = min(min(fC, gC), min(jC, kC));
    f16vec3 max4 = max(max(fC, gC), max(jC, kC));
    return min(max4, max(min4, acc_c / acc_w));
}

#endif // FSR_EASU

#ifdef FSR_RCAS

// Keeps the lobe where the sharpened ring can never clip.
const float16_t kRcasLimit = float16_t(0.25 - 1.0 / 16.0);

f16vec3 Load(ivec2 p, ivec2 size) {
    // Edge texels repeat, as clamp-to-edge sampling would give.
    p = clamp(p, ivec2(0), size - 1);
    return f16vec3(texelFetch(sampler2D(InputTexture, InputSampler), p, 0).rgb);
}

// Denominators of the limiters, kept away from zero (a channel of exactly
// 0 or 1 around the pixel would divide by zero).
f16vec3 AwayFromZero(f16vec3 x) {
    const float16_t eps = float16_t(1.0 / 16384.0);
    return mix(x, f16vec3(x.x < 0.0 ? -eps : eps, x.y < 0.0 ? -eps : eps, x.z < 0.0 ? -eps : eps),
               lessThan(abs(x), f16vec3(eps)));
}

f16vec3 Filter(uvec2 ip) {
    //   b
    // d e f
    //   h
    ivec2 size = textureSize(sampler2D(InputTexture, InputSampler), 0);
    ivec2 sp = ivec2(ip);
    f16vec3 b = Load(sp + ivec2(0, -1), size);
    f16vec3 d = Load(sp + ivec2(-1, 0), size);
    f16vec3 e = Load(sp, size);
    f16vec3 f = Load(sp + ivec2(1, 0), size);
    f16vec3 h = Load(sp + ivec2(0, 1), size);

    f16vec3 mn4 = min(min(b, d), min(f, h));
    f16vec3 mx4 = max(max(b, d), max(f, h));
    // The largest negative lobe that neither pushes the pixel below 0 nor
    // above 1, per channel.
    const float16_t peak_c = float16_t(1.0), peak_d = float16_t(-4.0);
    f16vec3 hit_min = min(mn4, e) / AwayFromZero(float16_t(4.0) * mx4);
    f16vec3 hit_max = (peak_c - max(mx4, e)) / AwayFromZero(float16_t(4.0) * mn4 + peak_d);
    f16vec3 lobe3 = max(-hit_min, hit_max);
    float16_t sharpness = unpackFloat2x16(Const0.y).x;
    float16_t lobe = max(-kRcasLimit, min(max(lobe3.x, max(lobe3.y, lobe3.z)), float16_t(0.0))) *
                     sharpness;
    return (lobe * (b + d + f + h) + e) / (float16_t(4.0) * lobe + float16_t(1.0));
}

#endif // FSR_RCAS

void CurrFilter(uvec2 pos) {
    if (any(greaterThanEqual(pos, uvec2(imageSize(OutputTexture))))) {
        return;
    }
    f16vec3 c = Filter(pos);
    if (Sample.x == 1u) {
        c *= c;
    }
    imageStore(OutputTexture, ivec2(pos), vec4(vec3(c), 1.0));
}

void main() {
    uvec2 gxy = ARmp8x8(gl_LocalInvocationID.x) + uvec2(gl_WorkGroupID.x << 4u, gl_WorkGroupID.y << 4u);
    CurrFilter(gxy);
    gxy.x += 8u;
    CurrFilter(gxy);
    gxy.y += 8u;
    CurrFilter(gxy);
    gxy.x -= 8u;
    CurrFilter(gxy);
}
