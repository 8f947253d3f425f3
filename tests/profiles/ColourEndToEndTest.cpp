// Colour end to end: a builder RAF of a colour chart (X-Trans and Bayer), converted to DNG by
// the headless converter. rawtherapee-cli must render our DNG's patches like the RAF's (median
// CIEDE2000 at most 3); darktable-cli's rendering of the DNG and the DNG's own JPEG preview must
// keep the grey patches grey.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "BuiltInProfiles.h"
#include "DngTestKit.h"
#include "RafBuilder.h"

namespace fs = std::filesystem;
using dngtest::RunCommand;

namespace {

constexpr int kCols = 6, kRows = 4;

// Linear sRGB (D65) of the patches; the first four are greys.
constexpr double kPatches[kCols * kRows][3] = {
    {0.03, 0.03, 0.03}, {0.09, 0.09, 0.09}, {0.2, 0.2, 0.2},    {0.4, 0.4, 0.4},    {0.40, 0.10, 0.08}, {0.08, 0.30, 0.10},
    {0.06, 0.08, 0.35}, {0.40, 0.35, 0.05}, {0.35, 0.10, 0.30}, {0.05, 0.30, 0.35}, {0.45, 0.30, 0.22}, {0.20, 0.25, 0.10},
    {0.15, 0.05, 0.03}, {0.03, 0.12, 0.05}, {0.10, 0.14, 0.30}, {0.30, 0.20, 0.03}, {0.12, 0.06, 0.15}, {0.04, 0.15, 0.17},
    {0.25, 0.12, 0.10}, {0.10, 0.18, 0.25}, {0.18, 0.18, 0.08}, {0.28, 0.06, 0.12}, {0.06, 0.06, 0.12}, {0.14, 0.10, 0.06}};

void MatVec(const double m[9], const double v[3], double out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

const double kSrgbToXyz[9] = {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                              0.0721750, 0.0193339, 0.1191920, 0.9503041};

// A full-size RAF (the renderers take the sensor size from their own camera tables) whose
// mosaic holds the chart as the camera would record it under D65, with the matching as-shot
// white balance.
rafkit::RafSpec ChartRaf(bool xtrans) {
    rafkit::RafSpec s = xtrans ? rafkit::XT3Like(false) : rafkit::XA5Like(false);
    double cm[9];
    EXPECT_TRUE(dngprofiles::CameraMatrixD65(s.model, cm));
    const double d65[3] = {0.95047, 1.0, 1.08883};
    double n[3];
    MatVec(cm, d65, n);
    const uint32_t R = uint32_t(std::lround(302 * n[1] / n[0])), B = uint32_t(std::lround(302 * n[1] / n[2]));
    s.recordWb = {302, uint16_t(R), 302, uint16_t(B)};
    s.rawWbWeights = {302, int32_t(R), int32_t(B)};
    s.rawWbLevels = {0, 0, 0, 0, R, 302, B, 21};
    double cam[kCols * kRows][3], mx = 0;
    for (int p = 0; p < kCols * kRows; ++p) {
        double xyz[3];
        MatVec(kSrgbToXyz, kPatches[p], xyz);
        MatVec(cm, xyz, cam[p]);
        for (double v : cam[p]) mx = std::max(mx, v);
    }
    const double black = s.blackLevels[0], white = (1 << s.bits) - 1;
    const int ox = s.cropLeft, oy = s.cropTop, pw = s.cropWidth / kCols, ph = s.cropHeight / kRows;
    s.mosaic.assign(size_t(s.rawWidth) * s.rawHeight, 0);
    for (uint32_t y = 0; y < s.rawHeight; ++y)
        for (uint32_t x = 0; x < s.rawWidth; ++x) {
            const int p = std::clamp((int(y) - oy) / ph, 0, kRows - 1) * kCols + std::clamp((int(x) - ox) / pw, 0, kCols - 1);
            const int c = xtrans ? s.xtransLayout[y % 6][x % 6] : (y % 2 == 0 ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2));
            s.mosaic[size_t(y) * s.rawWidth + x] =
                uint16_t(std::lround(black + (white - black) * 0.6 * std::max(cam[p][c], 0.0) / mx));
        }
    return s;
}

struct Lab {
    double L, a, b;
};

double Decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

Lab ToLab(const double srgb[3]) {
    const double lin[3] = {Decode(srgb[0]), Decode(srgb[1]), Decode(srgb[2])};
    double xyz[3];
    MatVec(kSrgbToXyz, lin, xyz);
    const double white[3] = {0.95047, 1.0, 1.08883};
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    const double fx = f(xyz[0] / white[0]), fy = f(xyz[1] / white[1]), fz = f(xyz[2] / white[2]);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// CIEDE2000 (Sharma, Wu and Dalal's formulation).
double DeltaE2000(const Lab& x, const Lab& y) {
    const double pi = 3.14159265358979323846, deg = pi / 180;
    const double c1 = std::hypot(x.a, x.b), c2 = std::hypot(y.a, y.b), cm = (c1 + c2) / 2;
    const double g = 0.5 * (1 - std::sqrt(std::pow(cm, 7) / (std::pow(cm, 7) + std::pow(25.0, 7))));
    const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
    const double cp1 = std::hypot(a1, x.b), cp2 = std::hypot(a2, y.b);
    auto hue = [&](double b, double a) {
        if (a == 0 && b == 0) return 0.0;
        double h = std::atan2(b, a) / deg;
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(x.b, a1), h2 = hue(y.b, a2);
    const double dL = y.L - x.L, dC = cp2 - cp1;
    double dh = 0;
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        else if (dh < -180) dh += 360;
    }
    const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(dh / 2 * deg);
    const double Lm = (x.L + y.L) / 2, Cm = (cp1 + cp2) / 2;
    double hm = h1 + h2;
    if (cp1 * cp2 != 0) {
        if (std::fabs(h1 - h2) <= 180) hm = (h1 + h2) / 2;
        else hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos((hm - 30) * deg) + 0.24 * std::cos(2 * hm * deg) +
                     0.32 * std::cos((3 * hm + 6) * deg) - 0.20 * std::cos((4 * hm - 63) * deg);
    const double dTheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
    const double rc = 2 * std::sqrt(std::pow(Cm, 7) / (std::pow(Cm, 7) + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * std::pow(Lm - 50, 2) / std::sqrt(20 + std::pow(Lm - 50, 2));
    const double sc = 1 + 0.045 * Cm, sh = 1 + 0.015 * Cm * t;
    const double rt = -std::sin(2 * dTheta * deg) * rc;
    return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) + rt * (dC / sc) * (dH / sh));
}

// The median colour (0..1, R G B) of the middle of each patch of a rendering.
std::vector<std::array<double, 3>> PatchColours(const cv::Mat& img) {
    std::vector<std::array<double, 3>> out;
    const double scale = img.depth() == CV_16U ? 65535.0 : 255.0;
    for (int py = 0; py < kRows; ++py)
        for (int px = 0; px < kCols; ++px) {
            const int cx = int((px + 0.5) * img.cols / kCols), cy = int((py + 0.5) * img.rows / kRows);
            const int rx = img.cols / kCols / 5, ry = img.rows / kRows / 5;
            std::array<std::vector<double>, 3> v;
            for (int y = cy - ry; y <= cy + ry; ++y)
                for (int x = cx - rx; x <= cx + rx; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // OpenCV keeps B G R.
                        const double s = img.depth() == CV_16U ? img.at<cv::Vec3w>(y, x)[2 - c] : img.at<cv::Vec3b>(y, x)[2 - c];
                        v[c].push_back(s / scale);
                    }
            std::array<double, 3> m;
            for (int c = 0; c < 3; ++c) {
                std::nth_element(v[c].begin(), v[c].begin() + long(v[c].size() / 2), v[c].end());
                m[c] = v[c][v[c].size() / 2];
            }
            out.push_back(m);
        }
    return out;
}

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

class ColourEndToEnd : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(ColourEndToEnd, RenderersSeeTheDngLikeTheRaf) {
    if (!Have("darktable-cli") || !Have("rawtherapee-cli") || !Have("exiftool"))
        GTEST_SKIP() << "darktable-cli, rawtherapee-cli or exiftool missing";
    const bool xtrans = GetParam();
    dngtest::TempDir dir;
    const fs::path raf = dir / "chart.raf", dng = dir / "chart.dng";
    ASSERT_TRUE(rafkit::WriteRaf(raf.string(), ChartRaf(xtrans)));
    auto convert = [&](const std::string& extra, const fs::path& outDir) {
        fs::create_directories(outDir);
        int rc = 0;
        const std::string log = RunCommand(std::string(QM_CONVERT_TOOL) +
                                               " --overwrite --compression 1 --option cameraProfileType=0 --option previewSize=2 " +
                                               extra + " -o '" + outDir.string() + "' '" + raf.string() + "' 2>&1",
                                           &rc);
        EXPECT_EQ(rc, 0) << log;
    };
    convert("", dir.Path());
    ASSERT_TRUE(fs::exists(dng));
    // The same DNG under a camera name no renderer knows, so that it must use our matrices.
    const fs::path unknown = dir / "unknown" / "chart.dng";
    convert("--option overwriteMake=1 --option make=Vantorel --option overwriteModel=1 --option model=Chart",
            dir / "unknown");
    ASSERT_TRUE(fs::exists(unknown));

    // Both renderers at a reduced size, rawtherapee with its fast demosaic: the patches are flat.
    std::ofstream(dir / "fast.pp3") << "[Version]\nAppVersion=5.9\nVersion=346\n[RAW X-Trans]\nMethod=fast\n"
                                       "[RAW Bayer]\nMethod=fast\n[Resize]\nEnabled=true\nScale=0.125\n"
                                       "AppliesTo=Full image\nMethod=Nearest\nDataSpecified=0\n";
    auto renderDt = [&](const fs::path& in, const std::string& name) {
        RunCommand("darktable-cli '" + in.string() + "' '" + (dir / name).string() + "' --width 800 --height 800 --core --configdir '" +
                   (dir / "dtconf").string() + "' >/dev/null 2>&1");
        return cv::imread((dir / name).string(), cv::IMREAD_UNCHANGED);
    };
    auto renderRt = [&](const fs::path& in, const std::string& name) {
        RunCommand("rawtherapee-cli -o '" + (dir / name).string() + "' -p '" + (dir / "fast.pp3").string() +
                   "' -t -Y -c '" + in.string() + "' >/dev/null 2>&1");
        return cv::imread((dir / name).string(), cv::IMREAD_UNCHANGED);
    };
    // rawtherapee: its rendering of our DNG against its rendering of the RAF.
    const cv::Mat rtRaf = renderRt(raf, "rt_raf.tif"), rtDng = renderRt(dng, "rt_dng.tif");
    ASSERT_FALSE(rtRaf.empty()) << "rawtherapee could not render the RAF";
    ASSERT_FALSE(rtDng.empty()) << "rawtherapee could not render the DNG";
    const auto a = PatchColours(rtRaf), b = PatchColours(rtDng);
    std::vector<double> de;
    std::string report;
    for (size_t i = 0; i < a.size(); ++i) {
        de.push_back(DeltaE2000(ToLab(a[i].data()), ToLab(b[i].data())));
        char text[16];
        std::snprintf(text, sizeof text, " %.2f", de.back());
        report += text;
    }
    RecordProperty("ciede2000_per_patch", report);
    std::nth_element(de.begin(), de.begin() + long(de.size() / 2), de.end());
    EXPECT_LE(de[de.size() / 2], 3.0) << (xtrans ? "X-Trans" : "Bayer") << ": CIEDE2000 per patch" << report;

    // rawtherapee takes a known camera's matrix from its own tables, for the RAF and our DNG
    // alike; under an unknown name it reads our profile. Its rendering must then give the
    // chart's colours: its output is linear here, so one exposure factor, fitted on the greys,
    // relates it to the chart.
    const cv::Mat rtUnknown = renderRt(unknown, "rt_unknown.tif");
    ASSERT_FALSE(rtUnknown.empty()) << "rawtherapee could not render the DNG under an unknown name";
    const auto u = PatchColours(rtUnknown);
    double num = 0, den = 0;
    for (int i = 0; i < 4; ++i) {
        num += Decode(u[i][1]) * kPatches[i][1];
        den += kPatches[i][1] * kPatches[i][1];
    }
    const double k = num / den;
    std::vector<double> truth;
    std::string truthReport;
    for (int i = 0; i < kCols * kRows; ++i) {
        double enc[3];
        for (int c = 0; c < 3; ++c) {
            const double v = std::min(1.0, kPatches[i][c] * k);
            enc[c] = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        }
        truth.push_back(DeltaE2000(ToLab(enc), ToLab(u[size_t(i)].data())));
        char text[16];
        std::snprintf(text, sizeof text, " %.2f", truth.back());
        truthReport += text;
    }
    RecordProperty("ciede2000_to_chart", truthReport);
    std::nth_element(truth.begin(), truth.begin() + long(truth.size() / 2), truth.end());
    EXPECT_LE(truth[truth.size() / 2], 3.0) << "our profile through rawtherapee against the chart:" << truthReport;

    // darktable 4.2 reads the test kit's plain 16-bit RAF strip in the other byte order, so its
    // rendering of the RAF is no reference; its rendering of our DNG must keep the greys grey
    // and in order.
    const cv::Mat dtDng = renderDt(dng, "dt_dng.tif");
    ASSERT_FALSE(dtDng.empty()) << "darktable could not render the DNG";
    const auto dt = PatchColours(dtDng);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(dt[i][0], dt[i][1], 4 / 255.0) << "darktable, grey patch " << i;
        EXPECT_NEAR(dt[i][2], dt[i][1], 4 / 255.0) << "darktable, grey patch " << i;
        if (i) {
            EXPECT_LT(dt[i - 1][1], dt[i][1]);
        }
    }

    // Our own JPEG preview: the grey patches stay grey.
    const std::string jpeg = RunCommand("exiftool -m -b -PreviewImage '" + dng.string() + "' 2>/dev/null");
    const cv::Mat preview = cv::imdecode(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
    ASSERT_FALSE(preview.empty());
    const auto ours = PatchColours(preview);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(ours[i][0], ours[i][1], 3 / 255.0) << "grey patch " << i;
        EXPECT_NEAR(ours[i][2], ours[i][1], 3 / 255.0) << "grey patch " << i;
    }
    EXPECT_LT(ours[0][1], ours[1][1]);
    EXPECT_LT(ours[2][1], ours[3][1]);
}

INSTANTIATE_TEST_SUITE_P(Sensors, ColourEndToEnd, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("XTrans") : std::string("Bayer"); });
