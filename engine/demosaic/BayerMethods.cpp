// The two older Bayer methods ("v3 More Detailed" and "v3 Smoother"): six passes on colour
// differences. They share passes 2, 4, 5 and 6 and differ in passes 1 and 3.
#include <algorithm>
#include <cmath>

#include "BayerStripes.h"
#include "Demosaic.h"
#include "StatusCodes.h"

namespace {

// Truncates toward zero into the range 0..white. NaN and non-positive values fail the first test
// and become 0.
inline uint16_t ClampTrunc(float v, uint16_t white) {
    if (!(v > 0.0f)) return 0;
    if (v >= float(white)) return white;
    return static_cast<uint16_t>(v);
}

// Offsets proportional to the white level, added to denominators so the inverse-difference weights
// below stay finite when differences are zero. E1 serves the green passes and E2 the colour
// passes.
inline float E1(const BayerStripe& s) { return float(s.whiteLevel) * 0.0005f; }
inline float E2(const BayerStripe& s) { return float(s.whiteLevel) * 0.00048828125f; }

// Pass 1: a green estimate at a red or blue site from the four colour differences, weighted by
// direction. `own` is the weight of the site's own sample in each neighbour's colour estimate.
uint16_t EstimateGreen(const BayerStripe& s, int64_t r, int64_t c, float own) {
    const float e1 = E1(s);
    const float white = float(s.whiteLevel);
    // X is the site's own red or blue sample. The reads below reach two rows and columns out,
    // which the margin of at least 2 set in Setup keeps inside the sensor.
    const float X = s.M(r, c);
    // left, right, up, down
    const float G[4] = {float(s.M(r, c - 1)), float(s.M(r, c + 1)), float(s.M(r - 1, c)), float(s.M(r + 1, c))};
    const float Xd[4] = {float(s.M(r, c - 2)), float(s.M(r, c + 2)), float(s.M(r - 2, c)), float(s.M(r + 2, c))};
    float D[4];
    float sumD = 0;
    // Each D[d] is the neighbour's green minus a red/blue estimate at that neighbour, mixing the
    // centre and the same-colour sample two away by `own`. For example, own 0.75, X 100, Xd 120
    // and G 110 give D = 110 - 105 = 5.
    for (int d = 0; d < 4; ++d) sumD += (D[d] = G[d] - (own * X + (1 - own) * Xd[d]));
    // G0 is an unweighted first guess and mu is the mean of the five same-colour samples. Their
    // ratio k puts X into green units for the cost terms.
    const float G0 = X + sumD / 4;
    const float mu = (X + Xd[0] + Xd[1] + Xd[2] + Xd[3]) * 0.2f;
    // A non-positive first guess gives black. A non-positive mean would make k meaningless, so G0
    // itself is returned.
    if (G0 <= 0) return 0;
    if (mu <= 0) return ClampTrunc(G0, s.whiteLevel);

    const float k = G0 / mu;
    float a[4], b[4];
    for (int d = 0; d < 4; ++d) {
        // a[d] is the mismatch between the scaled centre and a neighbour green, and b[d] is the
        // scaled same-colour gradient. Their minima m1 and m2 are subtracted below, so each cost
        // stays non-negative.
        a[d] = std::fabs(k * X - G[d]);
        b[d] = k * std::fabs(X - Xd[d]);
    }
    const float m1 = std::min({a[0], a[1], a[2], a[3]});
    const float m2 = std::min({b[0], b[1], b[2], b[3]});
    const float gh = std::fabs(G[0] - G[1]), gv = std::fabs(G[2] - G[3]);
    float e[4];
    for (int d = 0; d < 4; ++d) e[d] = std::min(gh, gv) + 0.66f * (a[d] + b[d] - 0.66f * (m1 + m2));
    const float Eh = e[0] + e[1], Ev = e[2] + e[3];
    float ghp = gh, gvp = gv;
    // When the green gradients and the direction costs disagree about which axis is smoother, both
    // gradients become their mean, so the gradients alone favour neither axis.
    if ((gv < gh && Eh < Ev) || (gh < gv && Ev < Eh)) ghp = gvp = (gh + gv) / 2;
    const float Dh = Eh + ghp, Dv = Ev + gvp;
    float rho = 1;
    if (Dh != Dv) {
        // rho above 1 means the vertical is costlier. Within span (2.5% of white), t fades rho
        // toward 1 and the gradients toward their maximum. A gradient difference of half the span
        // gives t = 0.5 and rho halfway to 1.
        rho = (Dv + e1) / (Dh + e1);
        const float span = white * 0.025f;
        const float diff = std::fabs(gvp - ghp);
        if (diff < span) {
            const float t = diff / span;
            rho = rho * t + (1 - t);
            const float mx = std::max(ghp, gvp);
            ghp = ghp * t + mx * (1 - t);
            gvp = gvp * t + mx * (1 - t);
        }
    }
    float sd[4] = {e[0] + ghp, e[1] + ghp, e[2] + gvp, e[3] + gvp};
    // Only the costlier axis is penalised. rho below 1 (horizontal costlier) divides the
    // horizontal costs, inflating them, and rho above 1 multiplies the vertical ones.
    if (Dh != Dv) {
        if (rho < 1) {
            sd[0] /= rho;
            sd[1] /= rho;
        } else if (rho > 1) {
            sd[2] *= rho;
            sd[3] *= rho;
        }
    }
    float w[4], sumW = 0;
    // Weights are e1/(e1 + cost), normalised by sumW. The result is X plus the weighted mean of
    // the colour differences.
    for (int d = 0; d < 4; ++d) sumW += (w[d] = e1 / (e1 + sd[d]));
    float g = X;
    for (int d = 0; d < 4; ++d) g += w[d] / sumW * D[d];
    return ClampTrunc(g, s.whiteLevel);
}

// Pass 1 on one stripe. Green sites copy the mosaic; red/blue sites keep their sample in their own
// channel o[f] and get an estimated green. The third channel is left for passes 4 and 5.
template <int Method>
void BayerGreenEstimatePass(const BayerStripe& s) {
    const float own = Method == 0 ? 0.625f : 0.75f;
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        for (int64_t c = s.firstCol; c < s.endCol; ++c) {
            uint16_t* o = s.Out(r, c);
            const int f = s.Colour(r, c);
            if (f == 1) {
                o[1] = s.M(r, c);
            } else {
                o[f] = s.M(r, c);
                o[1] = EstimateGreen(s, r, c, own);
            }
        }
    }
}

// Mean of the two ends of a diagonal, weighted toward the end closer to the centre.
inline float DiagonalValue(float c, float p, float q) {
    // Each end is weighted by the other end's distance to the centre. For c 10, p 12, q 20: ap 2,
    // aq 10, giving (120 + 40) / 12 ≈ 13.3. Equal distances, including both zero, give the plain
    // mean and avoid 0/0.
    const float ap = std::fabs(c - p), aq = std::fabs(c - q);
    if (ap == aq) return (p + q) / 2;
    return (aq * p + ap * q) / (ap + aq);
}

// Pass 2 works in place on the green at red/blue sites. It compares horizontal, vertical and both
// diagonal costs, and pulls the green toward the diagonal estimates P and Q where a diagonal is
// smooth. Within a block, rows and pixels already visited are read refined, so the result depends
// on the fixed block boundaries.
void BayerGreenDiagonalRefinePass(const BayerStripe& s) {
    const float e1 = E1(s);
    // Skips two columns at each side so the x ± 3 reads stay in the processed rectangle.
    const int64_t c0 = s.L + 2, c1 = s.Wp() - 2;
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        const uint16_t* up = s.ReadRow(r - 1);
        const uint16_t* dn = s.ReadRow(r + 1);
        uint16_t* cur = s.OutRow(r);
        for (int64_t col = c0; col < c1; ++col) {
            if (s.Colour(r, col) == 1) continue;
            // Index of the green sample in the output row: three samples per pixel, and +1 selects
            // green, so x ± 3 is the left or right neighbour.
            const int64_t x = (col - s.outLeft) * 3 + 1;
            const float c = cur[x];
            const float L = cur[x - 3], R = cur[x + 3], U = up[x], D = dn[x];
            const float UL = up[x - 3], UR = up[x + 3], DL = dn[x - 3], DR = dn[x + 3];
            const float P = DiagonalValue(c, UR, DL);
            const float Q = DiagonalValue(c, UL, DR);
            const float ch = std::fabs(c - (L + R) / 2) + 0.175f * (std::fabs(L - R) + std::fabs(c - L) + std::fabs(c - R));
            const float cv = std::fabs(c - (U + D) / 2) + 0.175f * (std::fabs(U - D) + std::fabs(c - U) + std::fabs(c - D));
            const float cd1 =
                std::fabs(c - (UR + DL) / 2) + 0.175f * (std::fabs(c - UR) + std::fabs(c - DL) + std::fabs(UR - DL));
            const float cd2 =
                std::fabs(c - (UL + DR) / 2) + 0.175f * (std::fabs(c - UL) + std::fabs(c - DR) + std::fabs(UL - DR));
            const float m = std::min({ch, cv, cd1, cd2});
            // Costs are offset by the minimum, so the best direction gets weight 1. Horizontal and
            // vertical share w0, which weights the unchanged centre.
            const float w0 = e1 / (e1 + std::min(ch, cv) - m);
            const float w1 = e1 / (e1 + cd1 - m);
            const float w2 = e1 / (e1 + cd2 - m);
            const float v = (w0 * c + w1 * (c + P) / 2 + w2 * (c + Q) / 2) / (w0 + w1 + w2);
            cur[x] = static_cast<uint16_t>(v);
        }
    }
}

// Pass 3 works in place on green sites. It blends the green with the mean along the axis closer to
// it, then averages with the four neighbours. Method 0 mixes 1:1 and weights the centre 1.5 times;
// Method 1 takes two thirds of the mean with weight 1.
template <int Method>
void BayerGreenSiteSmoothPass(const BayerStripe& s) {
    const float e1 = E1(s);
    const int64_t c0 = s.L + 2, c1 = s.Wp() - 2;
    auto blend = [](float c, float m) { return Method == 0 ? (c + m) / 2 : (c + 2 * m) * 0.3333f; };
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        const uint16_t* up = s.ReadRow(r - 1);
        const uint16_t* dn = s.ReadRow(r + 1);
        uint16_t* cur = s.OutRow(r);
        for (int64_t col = c0; col < c1; ++col) {
            if (s.Colour(r, col) != 1) continue;
            const int64_t x = (col - s.outLeft) * 3 + 1;
            const float c = cur[x];
            const float L = cur[x - 3], R = cur[x + 3], U = up[x], D = dn[x];
            const float mv = (U + D) / 2, mh = (L + R) / 2;
            const float dv = std::fabs(c - mv), dh = std::fabs(c - mh);
            // Only the axis farther from the centre gets a non-zero penalty, which lowers the
            // weights of its two neighbours.
            const float Ev = dv >= dh ? dv - dh : 0;
            const float Eh = dh > dv ? dh - dv : 0;
            // Distance to the closest of the eight neighbours. The closer that neighbour is, the
            // more weight cp gets.
            const float mn = std::min({std::fabs(c - L), std::fabs(c - R), std::fabs(c - U), std::fabs(c - D),
                                       std::fabs(c - float(up[x - 3])), std::fabs(c - float(up[x + 3])),
                                       std::fabs(c - float(dn[x - 3])), std::fabs(c - float(dn[x + 3]))});
            float cp;
            if (dv < dh)
                cp = blend(c, mv);
            else if (dh < dv)
                cp = blend(c, mh);
            else
                cp = blend(blend(c, mv), mh);
            const float wc = e1 / (e1 + mn) * (Method == 0 ? 1.5f : 1.0f);
            const float wu = e1 / (e1 + std::fabs(c - U) + Ev), wd = e1 / (e1 + std::fabs(c - D) + Ev);
            const float wl = e1 / (e1 + std::fabs(c - L) + Eh), wr = e1 / (e1 + std::fabs(c - R) + Eh);
            const float v = (wc * cp + wu * U + wd * D + wl * L + wr * R) / (wc + wu + wd + wl + wr);
            cur[x] = static_cast<uint16_t>(v);
        }
    }
}

// Pass 4 fills the opposite colour (o[2 - f]) at red/blue sites from the four diagonal samples.
// Each sample is corrected by half the green difference and weighted by inverse green difference.
// It needs the greens from passes 1 to 3.
void BayerOppositeColourPass(const BayerStripe& s) {
    static const int dr[4] = {-1, -1, 1, 1}, dc[4] = {-1, 1, -1, 1};
    const float e2 = E2(s);
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        for (int64_t c = s.firstCol; c < s.endCol; ++c) {
            const int f = s.Colour(r, c);
            if (f == 1) continue;
            uint16_t* o = s.Out(r, c);
            const float gc = o[1];
            const bool border = s.IsBorder(r, c);
            float g[4], y[4], w[4], sum = 0;
            for (int k = 0; k < 4; ++k) {
                y[k] = s.M(r + dr[k], c + dc[k]);
                // On border sites the green comes from the raw sample one row further out, (r ± 2,
                // c ± 1), which in a Bayer layout is a green site.
                g[k] = border ? float(s.M(r + 2 * dr[k], c + dc[k])) : float(s.Out(r + dr[k], c + dc[k])[1]);
                sum += (w[k] = 1.0f / (std::fabs(g[k] - gc) + e2));
            }
            float v = 0;
            // For example, gc 100, g 90 and y 50 contribute 50 + 5 = 55 before weighting.
            for (int k = 0; k < 4; ++k) v += w[k] / sum * (y[k] + 0.5f * (gc - g[k]));
            o[2 - f] = ClampTrunc(v, s.whiteLevel);
        }
    }
}

// Pass 5 fills both missing colours at green sites. hc is the colour of the left/right neighbours
// and vc the colour of the up/down neighbours.
void BayerGreenSiteColourPass(const BayerStripe& s) {
    const float e2 = E2(s);
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        for (int64_t c = s.firstCol; c < s.endCol; ++c) {
            if (s.Colour(r, c) != 1) continue;
            uint16_t* o = s.Out(r, c);
            const int hc = s.Colour(r, c + 1), vc = s.Colour(r + 1, c);
            if (s.IsBorder(r, c)) {
                // Border sites take plain integer means of the raw neighbours.
                o[hc] = static_cast<uint16_t>((s.M(r, c - 1) + s.M(r, c + 1)) / 2);
                o[vc] = static_cast<uint16_t>((s.M(r - 1, c) + s.M(r + 1, c)) / 2);
                continue;
            }
            const float gc = o[1];
            const uint16_t* nb[4] = {s.Out(r, c - 1), s.Out(r, c + 1), s.Out(r - 1, c), s.Out(r + 1, c)};
            float w[4], sum = 0, K = 0;
            for (int k = 0; k < 4; ++k) sum += (w[k] = 1.0f / (std::fabs(float(nb[k][1]) - gc) + e2));
            // Weights are normalised in place. K is the shared green correction.
            for (int k = 0; k < 4; ++k) K += 0.5f * (w[k] /= sum) * (gc - float(nb[k][1]));
            // Up/down neighbours are vc sites, so their hc value comes from pass 4, and left/right
            // ones give vc the same way. This pass must therefore run after pass 4.
            const float vh = w[0] * s.M(r, c - 1) + w[1] * s.M(r, c + 1) + w[2] * nb[2][hc] + w[3] * nb[3][hc];
            const float vv = w[0] * nb[0][vc] + w[1] * nb[1][vc] + w[2] * s.M(r - 1, c) + w[3] * s.M(r + 1, c);
            o[hc] = ClampTrunc(K + vh, s.whiteLevel);
            o[vc] = ClampTrunc(K + vv, s.whiteLevel);
        }
    }
}

// Pass 6 re-estimates the own colour at red/blue sites from the values that passes 4 and 5 wrote
// around it. Border sites keep their raw sample.
void BayerOwnColourRefinePass(const BayerStripe& s) {
    const float e2 = E2(s);
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        for (int64_t col = s.firstCol; col < s.endCol; ++col) {
            const int f = s.Colour(r, col);
            if (f == 1) continue;
            uint16_t* o = s.Out(r, col);
            if (s.IsBorder(r, col)) {
                o[f] = s.M(r, col);
                continue;
            }
            const float c = s.M(r, col);
            const float v = (float(s.Out(r - 1, col)[f]) + float(s.Out(r + 1, col)[f])) / 2;
            const float h = (float(s.Out(r, col - 1)[f]) + float(s.Out(r, col + 1)[f])) / 2;
            const float d1 = (float(s.Out(r + 1, col + 1)[f]) + float(s.Out(r - 1, col - 1)[f])) / 2;
            const float d2 = (float(s.Out(r - 1, col + 1)[f]) + float(s.Out(r + 1, col - 1)[f])) / 2;
            const float av = std::fabs(c - v) + e2, ah = std::fabs(c - h) + e2;
            const float a1 = std::fabs(c - d1) + e2, a2 = std::fabs(c - d2) + e2;
            // fr exceeds 1 when the vertical cost is larger. wv then shrinks and wh grows,
            // shifting weight to the horizontal mean.
            const float fr = (av / ah + 1) / 2;
            const float mhv = std::min(ah, av), m3 = std::min(a1, mhv), m4 = std::min(a2, m3);
            float X;
            // X is the cost given to the raw centre. It is the smallest diagonal cost when a
            // diagonal beats both axes; otherwise it is the smaller axis cost, multiplied or
            // divided by fr. The diagonal means are not averaged in.
            if (a2 < m3)
                X = a2;
            else if (a1 < mhv)
                X = a1;
            else
                X = ah >= av ? fr * m4 : m4 / fr;
            const float wc = e2 / X, wv = e2 / (fr * av), wh = e2 * fr / ah;
            o[f] = static_cast<uint16_t>((wc * c + wv * v + wh * h) / (wc + wv + wh));
        }
    }
}

// The passes must run in this order, since each reads what earlier ones wrote. FillRing comes
// last.
template <int Method>
int RunMethod(uint32_t rawWidth, uint32_t rawHeight, uint32_t top, uint32_t left, uint32_t bottom, uint32_t right,
              ColourFilterCode code, uint16_t whiteLevel, const uint16_t* mosaic, uint16_t* rgb, uint32_t threadCount) {
    // Edges to margins; an edge past the sensor leaves no margin.
    const uint32_t rightMargin = right < rawWidth ? rawWidth - right : 0;
    const uint32_t bottomMargin = bottom < rawHeight ? rawHeight - bottom : 0;
    BayerRun run;
    const int st = run.Setup(mosaic, rawWidth, rawHeight, rgb, left, rightMargin, top, bottomMargin, code, whiteLevel,
                             threadCount);
    if (st != status::kOk) return st;
    const BayerStripe& p = run.Proto();
    run.RunPass(BayerGreenEstimatePass<Method>);
    // The in-place passes cover rows two in from the processed edges, matching their column
    // limits, so up/down reads stay in the processed rectangle.
    run.RunInPlacePass(BayerGreenDiagonalRefinePass, p.T + 2, p.Hp() - 2);
    run.RunInPlacePass(BayerGreenSiteSmoothPass<Method>, p.T + 2, p.Hp() - 2);
    run.RunPass(BayerOppositeColourPass);
    run.RunPass(BayerGreenSiteColourPass);
    run.RunPass(BayerOwnColourRefinePass);
    run.FillRing();
    return status::kOk;
}

}  // namespace

// The unnamed third argument is ignored. The two entry points differ only in the template
// argument.
int DemosaicBayerMethod0(uint32_t rawWidth, uint32_t rawHeight, uint32_t, uint32_t top, uint32_t left, uint32_t bottom,
                         uint32_t right, ColourFilterCode code, uint16_t whiteLevel, const uint16_t* mosaic,
                         uint16_t* rgb, uint32_t threadCount) {
    return RunMethod<0>(rawWidth, rawHeight, top, left, bottom, right, code, whiteLevel, mosaic, rgb, threadCount);
}

int DemosaicBayerMethod1(uint32_t rawWidth, uint32_t rawHeight, uint32_t, uint32_t top, uint32_t left, uint32_t bottom,
                         uint32_t right, ColourFilterCode code, uint16_t whiteLevel, const uint16_t* mosaic,
                         uint16_t* rgb, uint32_t threadCount) {
    return RunMethod<1>(rawWidth, rawHeight, top, left, bottom, right, code, whiteLevel, mosaic, rgb, threadCount);
}
