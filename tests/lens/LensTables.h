#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "RafBuilder.h"
#include "RawImageContext.h"

// Synthetic lens tables in the raw-information directory's layouts: header (N, M), knots, then
// data values, every value an SRATIONAL with a denominator of 10^6.
namespace lenstest {

constexpr int32_t kDen = 1000000;

inline void Put(std::vector<int32_t>& nd, double x) {
    nd.push_back(static_cast<int32_t>(std::llround(x * kDen)));
    nd.push_back(kDen);
}

// Header, then each list in order, then zero rationals up to `count` values.
inline std::vector<int32_t> Table(int32_t n, int32_t m, std::initializer_list<std::vector<double>> lists,
                                  uint32_t count) {
    std::vector<int32_t> nd = {n, m};
    for (const auto& list : lists)
        for (double x : list) Put(nd, x);
    while (nd.size() < 2 * count) nd.push_back(0), nd.push_back(kDen);
    nd.resize(2 * count);
    return nd;
}

// Distortion values v (percent) that make the targets r (100 + v) / 100 x factor follow
// y(r) = x1 r + a3 r^3 + a5 r^5 + a7 r^7.
inline std::vector<double> DistortionValues(const std::vector<double>& radii, double factor, const double (&c)[4]) {
    std::vector<double> v;
    for (double r : radii) {
        const double y = c[0] * r + c[1] * r * r * r + c[2] * std::pow(r, 5) + c[3] * std::pow(r, 7);
        v.push_back(y / (r * factor) * 100.0 - 100.0);
    }
    return v;
}

// Brightness values (percent) whose gains 100 / b - 1 follow k0 r^2 + ... + k4 r^10.
inline std::vector<double> BrightnessValues(const std::vector<double>& radii, const double (&k)[5]) {
    std::vector<double> b;
    for (double r : radii) {
        double g = 0.0, p = r * r;
        for (double kk : k) g += kk * p, p *= r * r;
        b.push_back(100.0 / (1.0 + g));
    }
    return b;
}

inline std::vector<double> Scaled(const std::vector<double>& radii, double s) {
    std::vector<double> t;
    for (double r : radii) t.push_back(r / s);
    return t;
}

// Big-endian SRATIONAL tables written at fixed offsets of a scratch file, opened into a context
// the way the directory walk sees it.
class EntryFile {
public:
    EntryFile() : path_(rafkit::TempPath("lens_entries.bin")) {}
    ~EntryFile() {
        if (ctx_ && ctx_->file) std::fclose(ctx_->file), ctx_->file = nullptr;
        std::remove(path_.c_str());
    }
    EntryFile(const EntryFile&) = delete;
    EntryFile& operator=(const EntryFile&) = delete;

    // Places the table and returns its offset.
    uint32_t Add(const std::vector<int32_t>& nd) {
        const uint32_t at = static_cast<uint32_t>(bytes_.size());
        for (int32_t v : nd) {
            const uint32_t u = static_cast<uint32_t>(v);
            for (int s = 24; s >= 0; s -= 8) bytes_.push_back(static_cast<uint8_t>(u >> s));
        }
        bytes_.resize((bytes_.size() + 255) / 256 * 256, 0);
        return at;
    }
    void Open(RawImageContext& ctx) {
        rafkit::WriteFile(path_, bytes_);
        ctx_ = &ctx;
        ctx.file = std::fopen(path_.c_str(), "rb");
        ctx.fileSize = static_cast<int64_t>(bytes_.size());
        ctx.tiffByteOrder = 0x4D4D;
    }

private:
    std::string path_;
    std::vector<uint8_t> bytes_;
    RawImageContext* ctx_ = nullptr;
};

}  // namespace lenstest
