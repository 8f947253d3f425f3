// "v4 HiFi" Bayer demosaic and its monochrome variant: greens from colour ratios in two
// directions, an edge-weighted green refinement, then the missing colours from ratio-weighted
// neighbours.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "BayerStripes.h"
#include "Demosaic.h"
#include "Memory.h"
#include "StatusCodes.h"
#include "dng_threads.h"

namespace {

inline uint16_t ClampTrunc(float v, uint16_t white) {
    if (!(v > 0.0f)) return 0;
    if (v >= float(white)) return white;
    return static_cast<uint16_t>(v);
}

struct Direction {
    float rmm, rm, r0, rp, rpp, rw, ravg, T, gm, gp;
};

// Ratios and gradients along one direction from the samples at distances -3..3.
Direction RatiosAlong(float X, float Gm1, float Gp1, float Xm2, float Xp2, float Gm3, float Gp3) {
    Direction d;
    d.r0 = (Gm1 + Gp1 + 1) / (2 * X + 1);
    d.rm = (2 * Gm1 + 1) / (X + Xm2 + 1);
    d.rp = (2 * Gp1 + 1) / (X + Xp2 + 1);
    d.rmm = (Gm3 + Gm1 + 1) / (2 * Xm2 + 1);
    d.rpp = (Gp1 + Gp3 + 1) / (2 * Xp2 + 1);
    d.rw = (Gm3 + Gm1 + Gp1 + Gp3 + 1) / (Xm2 + 2 * X + Xp2 + 1);
    d.ravg = (d.rm + d.rp) / 2;
    const float c = std::fabs(d.rm - d.rp) / 2 + 0.00001f;
    const float am = std::fabs(d.rmm - d.rm) + std::fabs(d.rm - d.r0);
    const float ap = std::fabs(d.r0 - d.rp) + std::fabs(d.rpp - d.rp);
    d.gm = am + c;
    d.gp = ap + c;
    d.T = am + ap + c;
    return d;
}

}  // namespace

uint16_t InterpolateGreenAtRB(int64_t a, int64_t b, int64_t rawWidth, int64_t rawHeight, const uint16_t* mosaic,
                              uint16_t whiteLevel) {
    auto m = [&](int64_t r, int64_t c) { return float(mosaic[r * rawWidth + c]); };
    const int64_t am3 = a < 3 ? 1 : a - 3, ap3 = a + 3 >= rawHeight ? a + 1 : a + 3;
    const int64_t bm3 = b < 3 ? 1 : b - 3, bp3 = b + 3 >= rawWidth ? b + 1 : b + 3;
    const float X = m(a, b);
    const Direction v = RatiosAlong(X, m(a - 1, b), m(a + 1, b), m(a - 2, b), m(a + 2, b), m(am3, b), m(ap3, b));
    const Direction h = RatiosAlong(X, m(a, b - 1), m(a, b + 1), m(a, b - 2), m(a, b + 2), m(a, bm3), m(a, bp3));

    const float S4 = m(a - 1, b) + m(a + 1, b) + m(a, b - 1) + m(a, b + 1);
    const float S8 = m(a - 2, b - 1) + m(a - 2, b + 1) + m(a + 2, b - 1) + m(a + 2, b + 1) + m(a - 1, b - 2) +
                     m(a - 1, b + 2) + m(a + 1, b - 2) + m(a + 1, b + 2);
    const float D4 = m(a - 1, b - 1) + m(a - 1, b + 1) + m(a + 1, b - 1) + m(a + 1, b + 1);
    const float C3 = m(am3, bm3) + m(am3, bp3) + m(ap3, bm3) + m(ap3, bp3);
    const float C2 = m(a - 2, b - 2) + m(a - 2, b + 2) + m(a + 2, b - 2) + m(a + 2, b + 2);
    const float rd = (((2 * S4 + S8 + 1) / (4 * D4 + 1)) * (D4 + C3) + 1) / (4 * X + C2 + 1);

    const float mv = (v.rw + rd) / 2, mh = (h.rw + rd) / 2;
    const float D1v = v.T + 4 * std::fabs(v.rw - mv), D1h = h.T + 4 * std::fabs(h.rw - mh);
    float rdir;
    if (D1v <= D1h) {
        const float k = (D1h / D1v) * (D1h / D1v);
        rdir = (k * v.ravg + h.ravg) / (k + 1);
    } else {
        const float k = (D1v / D1h) * (D1v / D1h);
        rdir = (k * h.ravg + v.ravg) / (k + 1);
    }
    auto rest = [](const Direction& d) {
        return (((d.rmm + 3 * d.rm) / 4) * d.gp + ((3 * d.rp + d.rpp) / 4) * d.gm) / (d.gm + d.gp);
    };
    const float restV = rest(v), restH = rest(h);
    const float D2v = v.T + 2 * (std::fabs(v.ravg - mv) + std::fabs(v.ravg - rdir));
    const float D2h = h.T + 2 * (std::fabs(h.ravg - mh) + std::fabs(h.ravg - rdir));
    float r;
    if (D2v <= D2h) {
        const float k = (D2h / D2v) * (D2h / D2v);
        r = (k * restV + restH) / (k + 1);
    } else {
        const float k = (D2v / D2h) * (D2v / D2h);
        r = (k * restH + restV) / (k + 1);
    }
    return ClampTrunc(X * r, whiteLevel);
}

void HiFiGreenPass(const BayerStripe& s) {
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        for (int64_t c = s.firstCol; c < s.endCol; ++c) {
            uint16_t* o = s.Out(r, c);
            const int f = s.Colour(r, c);
            if (f == 1) {
                o[1] = s.M(r, c);
            } else {
                o[f] = s.M(r, c);
                o[1] = InterpolateGreenAtRB(r, c, s.sensorWidth, s.sensorHeight, s.mosaic, s.whiteLevel);
            }
        }
    }
}

void HiFiGreenRefinePass(const BayerStripe& s) {
    const int64_t c0 = s.L + 2, c1 = s.Wp() - 2;
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        const uint16_t* up = s.ReadRow(r - 1);
        const uint16_t* dn = s.ReadRow(r + 1);
        uint16_t* cur = s.OutRow(r);
        for (int64_t c = c0; c < c1; ++c) {
            if (s.Colour(r, c) != 1) continue;
            const int64_t x = (c - s.outLeft) * 3 + 1;
            const float gc = cur[x];
            const float L = cur[x - 3], R = cur[x + 3], U = up[x], D = dn[x];
            const float UL = up[x - 3], UR = up[x + 3], DL = dn[x - 3], DR = dn[x + 3];
            const float dL = std::fabs(L - gc), dR = std::fabs(R - gc), dU = std::fabs(U - gc), dD = std::fabs(D - gc);
            const float dUL = std::fabs(UL - gc), dUR = std::fabs(UR - gc), dDL = std::fabs(DL - gc),
                        dDR = std::fabs(DR - gc);
            const float wh = 1.0f / (dL + dR + 0.00001f), wv = 1.0f / (dU + dD + 0.00001f);
            const float w1 = 1.0f / (dUL + dDR + 0.00001f), w2 = 1.0f / (dUR + dDL + 0.00001f);
            const float mn = std::min({dL, dR, dU, dD, dUL, dUR, dDL, dDR});
            const float wc = 1.0f / (0.66f * mn + 0.00001f);
            const float v = (wc * gc + wh * (L + R) / 2 + wv * (U + D) / 2 + w1 * (UL + DR) / 2 + w2 * (UR + DL) / 2) /
                            (wc + wh + wv + w1 + w2);
            cur[x] = static_cast<uint16_t>(v);
        }
    }
}

// The diagonal neighbours' greens: from the output, or at border sites the mosaic green two
// rows up or down and one column aside.
static void DiagonalGreens(const BayerStripe& s, int64_t r, int64_t c, float g[4], float y[4]) {
    static const int dr[4] = {-1, -1, 1, 1}, dc[4] = {-1, 1, -1, 1};
    const bool border = s.IsBorder(r, c);
    for (int k = 0; k < 4; ++k) {
        y[k] = s.M(r + dr[k], c + dc[k]);
        g[k] = border ? float(s.M(r + 2 * dr[k], c + dc[k])) : float(s.Out(r + dr[k], c + dc[k])[1]);
    }
}

void HiFiOppositeColourPass(const BayerStripe& s) {
    const float eps = float(s.whiteLevel) * 0.00001f;
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        for (int64_t c = s.firstCol; c < s.endCol; ++c) {
            const int f = s.Colour(r, c);
            if (f == 1) continue;
            uint16_t* o = s.Out(r, c);
            const float gc = o[1];
            float g[4], y[4], w[4], sum = 0;
            DiagonalGreens(s, r, c, g, y);
            for (int k = 0; k < 4; ++k) sum += (w[k] = 1.0f / (std::fabs(g[k] - gc) + eps));
            float sy = 0, sg = 0;
            for (int k = 0; k < 4; ++k) {
                sy += w[k] / sum * y[k];
                sg += w[k] / sum * g[k];
            }
            o[2 - f] = ClampTrunc(sy * (gc + 1) / (0.7f * sg + 0.3f * gc + 1), s.whiteLevel);
        }
    }
}

void HiFiGreenSiteColourPass(const BayerStripe& s) {
    const float eps = float(s.whiteLevel) * 0.00001f;
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        for (int64_t c = s.firstCol; c < s.endCol; ++c) {
            if (s.Colour(r, c) != 1) continue;
            uint16_t* o = s.Out(r, c);
            const int hc = s.Colour(r, c + 1), vc = s.Colour(r + 1, c);
            if (s.IsBorder(r, c)) {
                o[hc] = static_cast<uint16_t>((s.M(r, c - 1) + s.M(r, c + 1)) / 2);
                o[vc] = static_cast<uint16_t>((s.M(r - 1, c) + s.M(r + 1, c)) / 2);
                continue;
            }
            const float gc = o[1];
            const uint16_t* nb[4] = {s.Out(r, c - 1), s.Out(r, c + 1), s.Out(r - 1, c), s.Out(r + 1, c)};
            float w[4], sum = 0, sg = 0;
            for (int k = 0; k < 4; ++k) sum += (w[k] = 1.0f / (std::fabs(float(nb[k][1]) - gc) + eps));
            for (int k = 0; k < 4; ++k) sg += (w[k] /= sum) * float(nb[k][1]);
            const float K = (gc + 1) / (0.7f * sg + 0.3f * gc + 1);
            // Horizontal neighbours carry hc as a sample, vertical ones vc.
            const float vh = w[0] * s.M(r, c - 1) + w[1] * s.M(r, c + 1) + w[2] * nb[2][hc] + w[3] * nb[3][hc];
            const float vv = w[0] * nb[0][vc] + w[1] * nb[1][vc] + w[2] * s.M(r - 1, c) + w[3] * s.M(r + 1, c);
            o[hc] = ClampTrunc(K * vh, s.whiteLevel);
            o[vc] = ClampTrunc(K * vv, s.whiteLevel);
        }
    }
}

void MonoConversionPass(const BayerStripe& s) {
    const int64_t r0 = std::max(s.firstRow, s.T + 1), r1 = std::min(s.endRow, s.Hp() - 1);
    const int code = s.monoFilterCode;
    auto copyAt = [&](int64_t r, int64_t c) { return s.monoCopy + ((r - s.outTop) * s.outStride + (c - s.outLeft)) * 3; };
    for (int64_t r = r0; r < r1; ++r) {
        for (int64_t c = s.L + 1; c < s.Wp() - 1; ++c) {
            float sum[3] = {0, 0, 0};
            static const float k[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const uint16_t* p = copyAt(r + dy, c + dx);
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += k[dy + 1][dx + 1] * p[ch];
                }
            const float R = sum[0] / 16 + 0.00001f, G = sum[1] / 16 + 0.00001f, B = sum[2] / 16 + 0.00001f;
            const float mean = (R + G + B) / 3;
            const float gc = copyAt(r, c)[1];
            float Y;
            if (code == 515) {
                Y = gc * mean / G;
            } else {
                float E;
                switch (code) {
                    case 519: E = 0.3f * R + 0.6f * G + 0.1f * B; break;
                    case 513: E = 0.7f * R + 0.2f * G + 0.1f * B; break;
                    case 514: E = 0.9f * R + 0.1f * G; break;
                    case 510: E = R; break;
                    case 522: E = 1.1f * R + 0.1f * G - 0.2f * B; break;
                    case 512: E = B; break;
                    case 521: E = -0.4f * R + 2 * G - 0.6f * B; break;
                    case 516: E = 0.2f * R + 0.41f * G + 0.39f * B; break;
                    case 517: E = 0.28f * R + 0.41f * G + 0.31f * B; break;
                    case 518: E = 0.25f * R + 0.35f * G + 0.4f * B; break;
                    default: E = G; break;  // 511 and anything unknown
                }
                const float Ep = std::max(E, 0.00001f);
                const float F = 0.1f * (R + Ep) + 0.35f * (G + Ep) + 0.05f * (B + Ep);
                Y = gc * F / mean;
            }
            uint16_t* o = s.Out(r, c);
            o[0] = o[1] = o[2] = ClampTrunc(Y, s.whiteLevel);
        }
    }
}

namespace {

int RunHiFi(const uint16_t* mosaic, uint32_t rawWidth, uint32_t rawHeight, uint16_t* rgb, uint32_t left,
            uint32_t right, uint32_t top, uint32_t bottom, ColourFilterCode code, uint16_t whiteLevel,
            uint32_t threadCount, bool mono, int32_t monoFilterCode) {
    BayerRun run;
    const int st = run.Setup(mosaic, rawWidth, rawHeight, rgb, left, right, top, bottom, code, whiteLevel, threadCount);
    if (st != status::kOk) return st;
    uint16_t* copy = nullptr;
    const size_t outSamples = size_t(run.OutWidth()) * size_t(run.OutHeight()) * 3;
    if (mono && monoFilterCode != 520) {
        copy = static_cast<uint16_t*>(pixelops::AlignedMalloc(outSamples * sizeof(uint16_t)));
        if (!copy) return status::kNoMemory;
    }
    const BayerStripe& p = run.Proto();
    run.RunPass(HiFiGreenPass);
    run.RunInPlacePass(HiFiGreenRefinePass, p.T + 2, p.Hp() - 2);
    if (mono && monoFilterCode == 520) {
        for (int64_t r = p.T; r < p.Hp(); ++r)
            for (int64_t c = p.L; c < p.Wp(); ++c) {
                uint16_t* o = p.Out(r, c);
                o[0] = o[2] = o[1];
            }
        run.FillRing();
        return status::kOk;
    }
    run.RunPass(HiFiOppositeColourPass);
    run.RunPass(HiFiGreenSiteColourPass);
    if (mono) {
        // Copied in row bands on the pass threads: a serial copy of a whole image shows in the
        // timing.
        const uint32_t bands = std::max<uint32_t>(threadCount, 1);
        const size_t rowSamples = size_t(run.OutWidth()) * 3;
        const size_t outRows = size_t(run.OutHeight());
        dngkit::RunThreads(bands, [&](uint32_t i) {
            const size_t r0 = outRows * i / bands, r1 = outRows * (i + 1) / bands;
            std::memcpy(copy + r0 * rowSamples, rgb + r0 * rowSamples, (r1 - r0) * rowSamples * sizeof(uint16_t));
        });
        run.SetMono(copy, monoFilterCode);
        run.RunPass(MonoConversionPass);
        run.SetMono(nullptr, 0);
        pixelops::AlignedFree(copy);
    }
    run.FillRing();
    return status::kOk;
}

}  // namespace

int DemosaicBayerHiFi(const uint16_t* mosaic, uint32_t rawWidth, uint32_t rawHeight, uint16_t* rgb, uint32_t left,
                      uint32_t right, uint32_t top, uint32_t bottom, ColourFilterCode code, uint16_t whiteLevel,
                      uint32_t threadCount) {
    return RunHiFi(mosaic, rawWidth, rawHeight, rgb, left, right, top, bottom, code, whiteLevel, threadCount, false, 0);
}

int DemosaicBayerMono(const uint16_t* mosaic, uint32_t rawWidth, uint32_t rawHeight, uint16_t* rgb, uint32_t left,
                      uint32_t right, uint32_t top, uint32_t bottom, ColourFilterCode code, uint16_t whiteLevel,
                      uint32_t threadCount, int32_t monoFilterCode) {
    return RunHiFi(mosaic, rawWidth, rawHeight, rgb, left, right, top, bottom, code, whiteLevel, threadCount, true,
                   monoFilterCode);
}
