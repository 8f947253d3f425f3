// Every Bayer method against a plain, slow reference written from the method's rules, pass by
// pass, on a small textured mosaic. The wide and portable paths share their weights and factors,
// so agreeing with each other pins none of them; this reference does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "Demosaic.h"
#include "SceneKit.h"
#include "StatusCodes.h"

using namespace scenekit;

namespace {

// Full scale of a 16-bit sample. It is the clamp ceiling, and every epsilon below is scaled by it
// so that it is measured in sample units.
constexpr float kWhite = 65535.0f;

// Clamps to [0, 65535], then truncates toward zero. For example, 70000.7 gives 65535, -3 gives 0
// and 12.9 gives 12. The plane then holds exactly the integer that the uint16_t conversion in the
// comparison yields.
float Clamp16(float v) { return std::trunc(std::clamp(v, 0.0f, kWhite)); }

// Sensor-sized planes of the developed channels, indexed by sensor row and column.
struct Work {
    // L and T are the left and top margins. Wp and Hp are exclusive right and bottom bounds. For
    // example, W = 90 with a right margin of 2 gives Wp = 88.
    int64_t W, H, L, T, Wp, Hp;  // sensor size, processed rectangle [T, Hp) x [L, Wp)
    ColourFilterCode code;
    // Not owned: the mosaic vector must outlive the Work and every copy of it. The copy taken in
    // MonoPass shares this pointer.
    const std::vector<uint16_t>* mosaic;
    // Planes 0, 1 and 2 are red, green and blue, matching the values Col returns. Only the
    // processed rectangle is ever written; samples outside it stay zero.
    std::vector<float> ch[3];

    // right and bottom are margin widths, turned here into the exclusive bounds Wp and Hp.
    Work(const std::vector<uint16_t>& m, int64_t w, int64_t h, ColourFilterCode c, int64_t left, int64_t right,
         int64_t top, int64_t bottom)
        : W(w), H(h), L(left), T(top), Wp(w - right), Hp(h - bottom), code(c), mosaic(&m) {
        for (auto& p : ch) p.assign(size_t(W * H), 0.0f);
    }
    // Raw mosaic sample, row-major with stride W. There is no bounds check, so callers must keep r
    // and c inside the sensor.
    float M(int64_t r, int64_t c) const { return float((*mosaic)[size_t(r * W + c)]); }
    // 0, 1 or 2 for the site's filter colour. The comparison with 1 is how every pass tells green
    // sites from red and blue ones.
    int Col(int64_t r, int64_t c) const { return cfa::BayerColour(code, uint32_t(r), uint32_t(c)); }
    float& At(int k, int64_t r, int64_t c) { return ch[k][size_t(r * W + c)]; }
    // Green for the in-place passes, which run on blocks of 32 rows from row T + 2: a block's first
    // row reads the row above as it was before the pass (`before`), the rest read the rows as
    // they stand.
    std::vector<float> before;
    // Example with T = 2: blocks start at rows 4, 36 and 68. At row 36, a read with dr = -1
    // returns row 35 from the snapshot. At row 37 it returns the already refined row 36. Reads
    // with dr of 0 or +1 always see the plane as it stands.
    float InPlaceGreen(int64_t r, int dr, int64_t c) {
        const int64_t row = r + dr;
        // r > T + 2 leaves out the first row of the pass. The row above it lies outside the loop
        // range, so the pass never changes it and the current plane already equals the snapshot
        // there.
        const bool blockTop = r > T + 2 && (r - (T + 2)) % 32 == 0;
        return dr < 0 && blockTop ? before[size_t(row * W + c)] : At(1, row, c);
    }
    // The border is two rows or columns deep at the top and left, but only the last one at the
    // bottom and right. With L = 3 and Wp = 88, columns 3, 4 and 87 count as border.
    bool Border(int64_t r, int64_t c) const { return c < L + 2 || c > Wp - 2 || r < T + 2 || r > Hp - 2; }
    // The row's red or blue colour; a row with no blue site is an R/G row.
    bool RedRow(int64_t r) const { return Col(r, L) == 0 || Col(r, L + 1) == 0; }
};

// Green at a red or blue site from colour ratios in both directions.
float InterpolateGreen(const Work& w, int64_t a, int64_t b) {
    // a is the sensor row and b the column of a red or blue site.
    const auto M = [&](int64_t r, int64_t c) { return w.M(r, c); };
    // The ±3 rows and columns are pulled in near the sensor edges: row 1 at the top, a + 1 at the
    // bottom. For example, a = 2 gives up3 = 1. The ±1 and ±2 offsets are not clamped, so the top
    // and left margins must be at least 2.
    const int64_t up3 = a < 3 ? 1 : a - 3, down3 = a + 3 >= w.H ? a + 1 : a + 3;
    const int64_t left3 = b < 3 ? 1 : b - 3, right3 = b + 3 >= w.W ? b + 1 : b + 3;
    const float X = M(a, b);
    // Samples along one axis: greens at ±1, the site's own colour at ±2, and greens again at ±3.
    struct Dir {
        float gm1, gp1, xm2, xp2, gm3, gp3;
    };
    const Dir v{M(a - 1, b), M(a + 1, b), M(a - 2, b), M(a + 2, b), M(up3, b), M(down3, b)};
    const Dir h{M(a, b - 1), M(a, b + 1), M(a, b - 2), M(a, b + 2), M(a, left3), M(a, right3)};

    // S4 sums the four direct greens. S8 sums the eight knight-move samples, which are also green
    // sites. D4 sums the diagonals, which carry the opposite colour. C2 sums the same-colour
    // corners two away.
    const float S4 = M(a - 1, b) + M(a + 1, b) + M(a, b - 1) + M(a, b + 1);
    float S8 = 0, D4 = 0, C2 = 0;
    for (int sr : {-1, 1})
        for (int sc : {-1, 1}) {
            S8 += M(a + 2 * sr, b + sc) + M(a + sr, b + 2 * sc);
            D4 += M(a + sr, b + sc);
            C2 += M(a + 2 * sr, b + 2 * sc);
        }
    const float C3 = M(up3, left3) + M(up3, right3) + M(down3, left3) + M(down3, right3);
    // Direction-free ratio estimate from the whole neighbourhood. Every +1 keeps a denominator at
    // least 1, so all-zero samples cannot divide by zero.
    const float rd = (((2 * S4 + S8 + 1) / (4 * D4 + 1)) * (D4 + C3) + 1) / (4 * X + C2 + 1);

    struct Out {
        float ravg, rest, T, rw, g;
    };
    // Green-to-colour ratios on each side of the axis. The +1 in every numerator and denominator
    // keeps each ratio positive and finite.
    const auto ratios = [&](const Dir& d) {
        const float r0 = (d.gm1 + d.gp1 + 1) / (2 * X + 1);
        const float rm = (2 * d.gm1 + 1) / (X + d.xm2 + 1);
        const float rp = (2 * d.gp1 + 1) / (X + d.xp2 + 1);
        const float rmm = (d.gm3 + d.gm1 + 1) / (2 * d.xm2 + 1);
        const float rpp = (d.gp1 + d.gp3 + 1) / (2 * d.xp2 + 1);
        const float rw = (d.gm3 + d.gm1 + d.gp1 + d.gp3 + 1) / (d.xm2 + 2 * X + d.xp2 + 1);
        // The tiny addend keeps gm and gp above zero, so the denominator of rest is never zero.
        const float c = std::fabs(rm - rp) / 2 + 0.00001f;
        const float am = std::fabs(rmm - rm) + std::fabs(rm - r0);
        const float ap = std::fabs(r0 - rp) + std::fabs(rpp - rp);
        const float gm = am + c, gp = ap + c;
        Out o;
        o.ravg = (rm + rp) / 2;
        // Each side's blend is weighted by the other side's gradient. The side with the smaller
        // gradient therefore counts more: with gm = 1 and gp = 3, the minus side gets 3/4 of the
        // weight.
        o.rest = (((rmm + 3 * rm) / 4) * gp + ((3 * rp + rpp) / 4) * gm) / (gm + gp);
        o.T = am + ap + c;
        o.rw = rw;
        return o;
    };
    const Out ov = ratios(v), oh = ratios(h);
    // Midpoints between each axis's wide ratio and rd. The first costs add four times the distance
    // from them.
    const float mv = (ov.rw + rd) / 2, mh = (oh.rw + rd) / 2;
    const float d1v = ov.T + 4 * std::fabs(ov.rw - mv), d1h = oh.T + 4 * std::fabs(oh.rw - mh);
    // The value of the direction with the smaller cost, weighted by the squared ratio of the costs.
    const auto pick = [](float costV, float costH, float valueV, float valueH) {
        if (costV <= costH) {
            const float k = (costH / costV) * (costH / costV);
            return (k * valueV + valueH) / (k + 1);
        }
        const float k = (costV / costH) * (costV / costH);
        return (k * valueH + valueV) / (k + 1);
    };
    const float rdir = pick(d1v, d1h, ov.ravg, oh.ravg);
    // Second costs also punish distance from rdir, the first-round pick. This lets the first round
    // steer the final choice between the axes' rest values.
    const float d2v = ov.T + 2 * (std::fabs(ov.ravg - mv) + std::fabs(ov.ravg - rdir));
    const float d2h = oh.T + 2 * (std::fabs(oh.ravg - mh) + std::fabs(oh.ravg - rdir));
    const float r = pick(d2v, d2h, ov.rest, oh.rest);
    // Green is the site's own sample times the chosen green-to-colour ratio, clamped and
    // truncated.
    return Clamp16(X * r);
}

// The missing colour at red and blue sites from the four diagonals; `hifi` picks the ratio form,
// else the difference form of the older methods.
void OppositeColour(Work& w, bool hifi) {
    // Only the scaled epsilon differs between the two forms here. It keeps each weight finite when
    // a diagonal green equals the centre green.
    const float eps = hifi ? kWhite * 0.00001f : kWhite * 0.00048828125f;
    for (int64_t r = w.T; r < w.Hp; ++r)
        for (int64_t c = w.L; c < w.Wp; ++c) {
            // 2 - own is the other of red and blue. A red site (0) writes plane 2, a blue site
            // writes plane 0.
            const int own = w.Col(r, c);
            if (own == 1) continue;
            // The green already estimated at this site by the earlier passes, so those must run
            // first.
            const float gc = w.At(1, r, c);
            float wk[4], yk[4], gk[4], sw = 0;
            int i = 0;
            for (int sr : {-1, 1})
                for (int sc : {-1, 1}) {
                    yk[i] = w.M(r + sr, c + sc);
                    // At the border, the green comes from the raw sample two rows away and one
                    // column over, which is a green site. Elsewhere it is the developed green at
                    // the diagonal, since diagonal sites outside the rectangle still hold zero.
                    gk[i] = w.Border(r, c) ? w.M(r + 2 * sr, c + sc) : w.At(1, r + sr, c + sc);
                    wk[i] = 1.0f / (std::fabs(gk[i] - gc) + eps);
                    sw += wk[i];
                    ++i;
                }
            float v;
            if (hifi) {
                float sy = 0, sg = 0;
                for (int k = 0; k < 4; ++k) {
                    sy += wk[k] / sw * yk[k];
                    sg += wk[k] / sw * gk[k];
                }
                // Ratio form: the weighted diagonal colour, scaled by how the centre green
                // compares with the weighted diagonal greens. When every gk equals gc, the scale
                // is 1 and v = sy.
                v = sy * (gc + 1) / (0.7f * sg + 0.3f * gc + 1);
            } else {
                v = 0;
                // Difference form: each diagonal sample is corrected by half the green difference
                // between the centre and that diagonal.
                for (int k = 0; k < 4; ++k) v += wk[k] / sw * (yk[k] + 0.5f * (gc - gk[k]));
            }
            w.At(2 - own, r, c) = Clamp16(v);
        }
}

// Red and blue at green sites from the four direct neighbours.
void GreenSiteColour(Work& w, bool hifi) {
    const float eps = hifi ? kWhite * 0.00001f : kWhite * 0.00048828125f;
    const int64_t dr[4] = {0, 0, -1, 1}, dc[4] = {-1, 1, 0, 0};  // left, right, up, down
    for (int64_t r = w.T; r < w.Hp; ++r)
        for (int64_t c = w.L; c < w.Wp; ++c) {
            if (w.Col(r, c) != 1) continue;
            // Colour carried by the left/right neighbours as samples; the other by up/down.
            const int sideColour = w.RedRow(r) ? 0 : 2;
            if (w.Border(r, c)) {
                // Border sites take plain means of the raw neighbours. A mean of two 16-bit values
                // needs no clamp.
                w.At(sideColour, r, c) = std::trunc((w.M(r, c - 1) + w.M(r, c + 1)) / 2);
                w.At(2 - sideColour, r, c) = std::trunc((w.M(r - 1, c) + w.M(r + 1, c)) / 2);
                continue;
            }
            const float gc = w.At(1, r, c);
            float wk[4], sw = 0;
            for (int k = 0; k < 4; ++k) {
                wk[k] = 1.0f / (std::fabs(w.At(1, r + dr[k], c + dc[k]) - gc) + eps);
                sw += wk[k];
            }
            float sg = 0, diff = 0;
            for (int k = 0; k < 4; ++k) {
                const float g = w.At(1, r + dr[k], c + dc[k]);
                sg += wk[k] / sw * g;
                diff += wk[k] / sw * (gc - g);
            }
            for (int colour : {0, 2}) {
                float s = 0;
                for (int k = 0; k < 4; ++k) {
                    // For the side colour, left and right are raw samples of it. The other two
                    // neighbours supply that colour from what OppositeColour wrote there, so
                    // OppositeColour must run before this pass.
                    const bool sample = (k < 2) == (colour == sideColour);
                    const float v = sample ? w.M(r + dr[k], c + dc[k]) : w.At(colour, r + dr[k], c + dc[k]);
                    s += wk[k] / sw * v;
                }
                // The hifi form scales the weighted colour by the centre-to-neighbour green ratio.
                // The older form adds half the weighted green difference.
                const float v = hifi ? (gc + 1) / (0.7f * sg + 0.3f * gc + 1) * s : 0.5f * diff + s;
                w.At(colour, r, c) = Clamp16(v);
            }
        }
}

// Pass order matters: raw colours and green at red and blue sites, then the in-place green
// refinement, then OppositeColour, then GreenSiteColour. Each pass reads planes that the earlier
// ones wrote.
void HiFiPasses(Work& w) {
    // This pass reads only the raw mosaic, so the order of its visits cannot change its result.
    for (int64_t r = w.T; r < w.Hp; ++r)
        for (int64_t c = w.L; c < w.Wp; ++c) {
            const int k = w.Col(r, c);
            w.At(k, r, c) = w.M(r, c);
            if (k != 1) w.At(1, r, c) = InterpolateGreen(w, r, c);
        }
    // Refine greens at green sites, in place, top to bottom.
    w.before = w.ch[1];
    // The refinement covers rows T+2 to Hp-3 and columns L+2 to Wp-3. Greens on the two-sample
    // ring keep their raw values.
    for (int64_t r = w.T + 2; r <= w.Hp - 3; ++r)
        for (int64_t c = w.L + 2; c <= w.Wp - 3; ++c) {
            if (w.Col(r, c) != 1) continue;
            const auto G = [&](int dr, int dc) { return w.InPlaceGreen(r, dr, c + dc); };
            const float gc = G(0, 0);
            const auto d = [&](int dr, int dc) { return std::fabs(G(dr, dc) - gc); };
            // The smallest of the eight differences sets the centre's weight. A neighbour close to
            // the centre makes the centre count heavily.
            const float dmin = std::min({d(0, -1), d(0, 1), d(-1, 0), d(1, 0), d(-1, -1), d(-1, 1), d(1, -1), d(1, 1)});
            const float wh = 1 / (d(0, -1) + d(0, 1) + 0.00001f), wv = 1 / (d(-1, 0) + d(1, 0) + 0.00001f);
            const float w1 = 1 / (d(-1, -1) + d(1, 1) + 0.00001f), w2 = 1 / (d(-1, 1) + d(1, -1) + 0.00001f);
            const float wc = 1 / (0.66f * dmin + 0.00001f);
            const float sum = wc * gc + wh * (G(0, -1) + G(0, 1)) / 2 + wv * (G(-1, 0) + G(1, 0)) / 2 +
                              w1 * (G(-1, -1) + G(1, 1)) / 2 + w2 * (G(-1, 1) + G(1, -1)) / 2;
            // A weighted mean of the centre and the four pair means: horizontal, vertical and both
            // diagonals, each weighted by the inverse of its spread.
            w.At(1, r, c) = std::trunc(sum / (wc + wh + wv + w1 + w2));
        }
    OppositeColour(w, true);
    GreenSiteColour(w, true);
}

// method is 0 or 1. It chooses the blend factor a, the smoothing blend in pass 3 and the centre
// weight in pass 3.
void OlderPasses(Work& w, int method) {
    const float e1 = kWhite * 0.0005f, e2 = kWhite * 0.00048828125f;
    const float a = method == 0 ? 0.625f : 0.75f;
    const int64_t dr[4] = {0, 0, -1, 1}, dc[4] = {-1, 1, 0, 0};  // left, right, up, down
    // 1: green at red and blue sites from colour differences in four directions.
    for (int64_t r = w.T; r < w.Hp; ++r)
        for (int64_t c = w.L; c < w.Wp; ++c) {
            const int own = w.Col(r, c);
            const float X = w.M(r, c);
            // Every site first takes its raw sample in its own plane. Pass 6 later revisits red
            // and blue sites.
            w.At(own, r, c) = X;
            if (own == 1) continue;
            float G[4], Xd[4], D[4], sumD = 0, mu = X;
            for (int k = 0; k < 4; ++k) {
                G[k] = w.M(r + dr[k], c + dc[k]);
                Xd[k] = w.M(r + 2 * dr[k], c + 2 * dc[k]);
                // The green neighbour's difference from a blend of the centre and the same-colour
                // sample two away. With a = 0.625, the centre counts 0.625 and the far sample
                // 0.375.
                D[k] = G[k] - (a * X + (1 - a) * Xd[k]);
                sumD += D[k];
                mu += Xd[k];
            }
            const float g0 = X + sumD / 4;
            // mu is the mean of the centre and its four same-colour samples: five values times
            // 0.2.
            mu *= 0.2f;
            // A non-positive first estimate gives 0. A non-positive mu leaves the truncated
            // estimate, and skipping the rest avoids dividing by mu.
            if (g0 <= 0) {
                w.At(1, r, c) = 0;
                continue;
            }
            if (mu <= 0) {
                w.At(1, r, c) = std::trunc(g0);
                continue;
            }
            const float k = g0 / mu;
            float ad[4], bd[4];
            for (int i = 0; i < 4; ++i) {
                ad[i] = std::fabs(k * X - G[i]);
                bd[i] = k * std::fabs(X - Xd[i]);
            }
            const float m1 = std::min({ad[0], ad[1], ad[2], ad[3]}), m2 = std::min({bd[0], bd[1], bd[2], bd[3]});
            float gh = std::fabs(G[0] - G[1]), gv = std::fabs(G[2] - G[3]);
            float e[4];
            for (int i = 0; i < 4; ++i) e[i] = std::min(gh, gv) + 0.66f * (ad[i] + bd[i] - 0.66f * (m1 + m2));
            const float Eh = e[0] + e[1], Ev = e[2] + e[3];
            // When the gradients favour one axis but the errors favour the other, both gradients
            // are set to their mean.
            if ((gv < gh && Eh < Ev) || (gh < gv && Ev < Eh)) gh = gv = (gh + gv) / 2;
            const float Dh = Eh + gh, Dv = Ev + gv;
            float rho = 1;
            if (Dh != Dv) {
                rho = (Dv + e1) / (Dh + e1);
                const float gap = std::fabs(gv - gh);
                // Below a gap of 2.5% of full scale, rho fades toward 1 and both gradients toward
                // the larger one. A gap of 0 gives t = 0: rho = 1 and gh = gv = max.
                if (gap < kWhite * 0.025f) {
                    const float t = gap / (kWhite * 0.025f), mx = std::max(gh, gv);
                    rho = rho * t + (1 - t);
                    gh = gh * t + mx * (1 - t);
                    gv = gv * t + mx * (1 - t);
                }
            }
            float s[4] = {e[0] + gh, e[1] + gh, e[2] + gv, e[3] + gv};
            if (Dh != Dv) {
                // rho < 1 means the vertical cost is lower, so the horizontal scores grow. rho > 1
                // does the reverse to the vertical ones.
                if (rho < 1) s[0] /= rho, s[1] /= rho;
                if (rho > 1) s[2] *= rho, s[3] *= rho;
            }
            float wd[4], sw = 0;
            for (int i = 0; i < 4; ++i) sw += wd[i] = e1 / (e1 + s[i]);
            float g = X;
            // The green is the centre plus the weighted green differences. A smaller score gives a
            // weight nearer 1.
            for (int i = 0; i < 4; ++i) g += wd[i] / sw * D[i];
            w.At(1, r, c) = Clamp16(g);
        }
    // 2: diagonal refinement of the greens at red and blue sites, in place.
    w.before = w.ch[1];
    for (int64_t r = w.T + 2; r <= w.Hp - 3; ++r)
        for (int64_t c = w.L + 2; c <= w.Wp - 3; ++c) {
            if (w.Col(r, c) == 1) continue;
            const auto G = [&](int y, int x) { return w.InPlaceGreen(r, y, c + x); };
            const float cg = G(0, 0), Lg = G(0, -1), Rg = G(0, 1), Ug = G(-1, 0), Dg = G(1, 0);
            const float UL = G(-1, -1), UR = G(-1, 1), DL = G(1, -1), DR = G(1, 1);
            const float aUL = std::fabs(cg - UL), aUR = std::fabs(cg - UR), aDL = std::fabs(cg - DL),
                        aDR = std::fabs(cg - DR);
            // Inverse-difference weighted mean along a diagonal. Equal differences, including both
            // zero, fall back to the plain mean and so avoid 0/0.
            const float P = aUR == aDL ? (UR + DL) / 2 : (aDL * UR + aUR * DL) / (aUR + aDL);
            const float Q = aUL == aDR ? (UL + DR) / 2 : (aDR * UL + aUL * DR) / (aUL + aDR);
            const float ch = std::fabs(cg - (Lg + Rg) / 2) + 0.175f * (std::fabs(Lg - Rg) + std::fabs(cg - Lg) + std::fabs(cg - Rg));
            const float cv = std::fabs(cg - (Ug + Dg) / 2) + 0.175f * (std::fabs(Ug - Dg) + std::fabs(cg - Ug) + std::fabs(cg - Dg));
            const float cd1 = std::fabs(cg - (UR + DL) / 2) + 0.175f * (aUR + aDL + std::fabs(UR - DL));
            const float cd2 = std::fabs(cg - (UL + DR) / 2) + 0.175f * (aUL + aDR + std::fabs(UL - DR));
            const float m = std::min({ch, cv, cd1, cd2});
            // Weights are taken relative to the cheapest direction, which gets weight 1.
            // Horizontal and vertical share one weight, taken from the cheaper of the two.
            const float w0 = e1 / (e1 + std::min(ch, cv) - m), w1 = e1 / (e1 + cd1 - m), w2 = e1 / (e1 + cd2 - m);
            w.At(1, r, c) = std::trunc((w0 * cg + w1 * (cg + P) / 2 + w2 * (cg + Q) / 2) / (w0 + w1 + w2));
        }
    // 3: smoothing of the greens at green sites, in place.
    w.before = w.ch[1];
    for (int64_t r = w.T + 2; r <= w.Hp - 3; ++r)
        for (int64_t c = w.L + 2; c <= w.Wp - 3; ++c) {
            if (w.Col(r, c) != 1) continue;
            const auto G = [&](int y, int x) { return w.InPlaceGreen(r, y, c + x); };
            const float cg = G(0, 0), U = G(-1, 0), D = G(1, 0), Lg = G(0, -1), Rg = G(0, 1);
            const float mv = (U + D) / 2, mh = (Lg + Rg) / 2, dv = std::fabs(cg - mv), dh = std::fabs(cg - mh);
            // The excess of one axis's deviation over the other. A tie gives zero to both.
            const float Ev = dv >= dh ? dv - dh : 0, Eh = dh > dv ? dh - dv : 0;
            float mn = 1e30f;
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x)
                    if (y || x) mn = std::min(mn, std::fabs(cg - G(y, x)));
            // Method 0 takes the mean of value and axis mean; method 1 puts about two thirds of
            // the weight on the axis mean.
            const auto blend = [&](float v, float m) { return method == 0 ? (v + m) / 2 : (v + 2 * m) * 0.3333f; };
            // The centre is pulled toward the mean of the smoother axis. On a tie it is pulled
            // toward both in turn.
            const float cb = dv < dh ? blend(cg, mv) : dh < dv ? blend(cg, mh) : blend(blend(cg, mv), mh);
            const float wc = e1 / (e1 + mn) * (method == 0 ? 1.5f : 1.0f);
            const float wu = e1 / (e1 + std::fabs(cg - U) + Ev), wd = e1 / (e1 + std::fabs(cg - D) + Ev);
            const float wl = e1 / (e1 + std::fabs(cg - Lg) + Eh), wr = e1 / (e1 + std::fabs(cg - Rg) + Eh);
            w.At(1, r, c) = std::trunc((wc * cb + wu * U + wd * D + wl * Lg + wr * Rg) / (wc + wu + wd + wl + wr));
        }
    OppositeColour(w, false);
    GreenSiteColour(w, false);
    // 6: the own colour at red and blue sites, refined from that channel around it.
    for (int64_t r = w.T; r < w.Hp; ++r)
        for (int64_t c = w.L; c < w.Wp; ++c) {
            const int own = w.Col(r, c);
            if (own == 1) continue;
            const float cv = w.M(r, c);
            if (w.Border(r, c)) {
                w.At(own, r, c) = cv;
                continue;
            }
            // Direct neighbours are green sites filled by GreenSiteColour; diagonals are filled by
            // OppositeColour. No read lands on a site this pass writes, so its visiting order
            // cannot change the result.
            const auto V = [&](int y, int x) { return w.At(own, r + y, c + x); };
            const float v = (V(-1, 0) + V(1, 0)) / 2, h = (V(0, -1) + V(0, 1)) / 2;
            const float d1 = (V(1, 1) + V(-1, -1)) / 2, d2 = (V(-1, 1) + V(1, -1)) / 2;
            const float av = std::fabs(cv - v) + e2, ah = std::fabs(cv - h) + e2;
            const float a1 = std::fabs(cv - d1) + e2, a2 = std::fabs(cv - d2) + e2;
            const float f = (av / ah + 1) / 2, mhv = std::min(ah, av), m3 = std::min(a1, mhv), m4 = std::min(a2, m3);
            // The smaller diagonal error is used when it beats the others. Otherwise the smaller
            // axis error is scaled by f, or divided by it, depending on which axis is worse.
            const float X = a2 < m3 ? a2 : a1 < mhv ? a1 : ah >= av ? f * m4 : m4 / f;
            const float wc = e2 / X, wv = e2 / (f * av), wh = e2 * f / ah;
            w.At(own, r, c) = std::trunc((wc * cv + wv * v + wh * h) / (wc + wv + wh));
        }
}

// Grey mix of the colour result for a monochrome filter code; the outermost ring keeps its colour.
void MonoPass(Work& w, int32_t code) {
    // The codes are compared as given. A code not in the table, such as 999 in the test, keeps the
    // green-only default mix. Code 515 has a separate formula.
    struct Mix {
        int32_t code;
        float r, g, b;
    };
    static const Mix kMixes[] = {{519, 0.3f, 0.6f, 0.1f},  {513, 0.7f, 0.2f, 0.1f},  {514, 0.9f, 0.1f, 0},
                                 {510, 1, 0, 0},           {522, 1.1f, 0.1f, -0.2f}, {511, 0, 1, 0},
                                 {512, 0, 0, 1},           {521, -0.4f, 2, -0.6f},   {516, 0.2f, 0.41f, 0.39f},
                                 {517, 0.28f, 0.41f, 0.31f}, {518, 0.25f, 0.35f, 0.4f}};
    Mix mix{code, 0, 1, 0};
    for (const Mix& m : kMixes)
        if (m.code == code) mix = m;
    // The mix reads from this snapshot, so values written here never feed a neighbour's mix. The
    // copy shares the mosaic pointer.
    const Work copy = w;
    const auto C = [&](int k, int64_t r, int64_t c) { return copy.ch[k][size_t(r * w.W + c)]; };
    for (int64_t r = w.T + 1; r <= w.Hp - 2; ++r)
        for (int64_t c = w.L + 1; c <= w.Wp - 2; ++c) {
            float s[3] = {0, 0, 0};
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x)
                    for (int k = 0; k < 3; ++k) s[k] += C(k, r + y, c + x) * float((y ? 1 : 2) * (x ? 1 : 2)) / 16;
            // The offset keeps s[1] and mean above zero for the divisions that follow.
            for (float& v : s) v += 0.00001f;
            const float mean = (s[0] + s[1] + s[2]) / 3, gc = C(1, r, c);
            float y;
            if (code == 515) {
                y = gc * mean / s[1];
            } else {
                const float e = std::max(mix.r * s[0] + mix.g * s[1] + mix.b * s[2], 0.00001f);
                y = gc * (0.1f * (s[0] + e) + 0.35f * (s[1] + e) + 0.05f * (s[2] + e)) / mean;
            }
            // All three channels get the same grey value.
            for (int k = 0; k < 3; ++k) w.At(k, r, c) = Clamp16(y);
        }
}

// The result is fully determined by the seed, so a failing case can be rerun exactly.
std::vector<uint16_t> TexturedMosaic(int64_t W, int64_t H, ColourFilterCode code, unsigned seed) {
    const Rgb16 truth = Render(PhotoLikeScene(W, H), W, H);
    auto mosaic = Mosaic(truth, BayerSites(code));
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 900);
    // Noise, and one sample in 40 at full scale, so that the clips at both ends take part.
    std::uniform_int_distribution<int> hot(0, 39);
    // One sample in 40 is forced to 65535. The others get Gaussian noise, clamped to [0, 65535]
    // and truncated by the cast.
    for (auto& v : mosaic) v = hot(rng) == 0 ? 65535 : uint16_t(std::clamp(v + noise(rng), 0.0, 65535.0));
    return mosaic;
}

}  // namespace

// Methods 0 and 1, HiFi and every monochrome mix, with unequal margins so that every layout's
// phase meets the rectangle's edges differently: on one in-place block (34 rows processed) and on
// three blocks and two stripes (84 rows). Every sample must match.
TEST(BayerReference, EveryMethodAgreesWithThePlainReference) {
    // Mono code 520 expects every channel to copy the HiFi green. 999 is absent from the mix table
    // and so exercises the default.
    enum Kind { kOld0, kOld1, kHiFi, kMono };
    const struct {
        Kind kind;
        int32_t mono;
    } methods[] = {{kOld0, 0},   {kOld1, 0},   {kHiFi, 0},   {kMono, 520}, {kMono, 515}, {kMono, 519},
                   {kMono, 513}, {kMono, 514}, {kMono, 510}, {kMono, 522}, {kMono, 511}, {kMono, 512},
                   {kMono, 521}, {kMono, 516}, {kMono, 517}, {kMono, 518}, {kMono, 999}};
    // Margins differ on all four sides, so each layout's phase lands differently on the
    // rectangle's edges.
    const int64_t W = 90, left = 3, right = 2, top = 2, bottom = 4;
    for (const auto& [H, code] : {std::pair<int64_t, ColourFilterCode>{40, cfa::kRGGB}, {40, cfa::kBGGR},
                                  {40, cfa::kGRBG}, {40, cfa::kGBRG}, {90, cfa::kGRBG}}) {
        // With W = 90, cw = 85. H = 40 gives chh = 34 and H = 90 gives 84, as named in the test's
        // comment.
        const int64_t cw = W - left - right, chh = H - top - bottom;
        // The seed is taken from the filter code, so each layout gets its own fixed mosaic.
        const auto mosaic = TexturedMosaic(W, H, code, 11u + code % 97);
        for (const auto& m : methods) {
            SCOPED_TRACE(testing::Message() << H << " rows, code " << std::hex << code << std::dec << " kind " << m.kind
                                            << " mono " << m.mono);
            Work ref(mosaic, W, H, code, left, right, top, bottom);
            // Prefilled with a fixed value, so any sample the method leaves unwritten shows up as
            // a mismatch.
            std::vector<uint16_t> out(size_t(cw * chh * 3), 0xBEEF);
            int st = -5;
            const uint32_t w = uint32_t(W), h = uint32_t(H);
            switch (m.kind) {
                case kOld0:
                case kOld1:
                    OlderPasses(ref, m.kind == kOld0 ? 0 : 1);
                    // These two methods take a row stride in bytes (two per sample) and absolute
                    // bounds. The rectangle is [top, h-bottom) by [left, w-right).
                    st = (m.kind == kOld0 ? DemosaicBayerMethod0 : DemosaicBayerMethod1)(
                        w, h, w * 2, top, left, h - bottom, w - right, code, 65535, mosaic.data(), out.data(), 4);
                    break;
                case kHiFi:
                    HiFiPasses(ref);
                    // HiFi and the mono method take the four margin widths instead of bounds.
                    st = DemosaicBayerHiFi(mosaic.data(), w, h, out.data(), left, right, top, bottom, code, 65535, 4);
                    break;
                case kMono:
                    HiFiPasses(ref);
                    // Code 520 copies green into red and blue after the HiFi passes.
                    if (m.mono == 520) {
                        for (int k : {0, 2}) ref.ch[k] = ref.ch[1];
                    } else {
                        MonoPass(ref, m.mono);
                    }
                    st = DemosaicBayerMono(mosaic.data(), w, h, out.data(), left, right, top, bottom, code, 65535, 4,
                                           m.mono);
                    break;
            }
            ASSERT_EQ(st, status::kOk);
            // The output packs RGB triples row by row at width cw. The reference is read at the
            // sensor position, offset by the top and left margins.
            for (int64_t r = 0; r < chh; ++r)
                for (int64_t c = 0; c < cw; ++c)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(out[size_t((r * cw + c) * 3 + k)], uint16_t(ref.At(k, r + top, c + left)))
                            << "pixel " << r << "," << c << " channel " << k;
        }
    }
}
