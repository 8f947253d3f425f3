#pragma once
#include <cstdio>
#include <iterator>
#include <fstream>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "RafBuilder.h"
#include "RafLoader.h"
#include "RawImageContext.h"

namespace raftest {

// A builder file on disk for the life of the object.
struct TempRaf {
    explicit TempRaf(const rafkit::RafSpec& spec, const std::string& stem = "t.raf")
        : path(rafkit::TempPath(stem)) {
        bytes = rafkit::BuildRaf(spec, &layout);
        rafkit::WriteFile(path, bytes);
    }
    TempRaf(std::vector<uint8_t> raw, const std::string& stem = "t.raf") : path(rafkit::TempPath(stem)), bytes(std::move(raw)) {
        rafkit::WriteFile(path, bytes);
    }
    ~TempRaf() { std::remove(path.c_str()); }
    TempRaf(const TempRaf&) = delete;
    TempRaf& operator=(const TempRaf&) = delete;
    // Rewrites the file after `bytes` was changed.
    void Rewrite() { rafkit::WriteFile(path, bytes); }

    std::string path;
    std::vector<uint8_t> bytes;
    rafkit::RafLayout layout;
};

inline void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Loads a spec into a fresh context; returns the status.
inline int LoadSpec(const rafkit::RafSpec& spec, RawImageContext& ctx, RafLoadOptions o = {},
                    std::string* detail = nullptr, rafkit::RafLayout* layout = nullptr) {
    TempRaf f(spec);
    if (layout) *layout = f.layout;
    ctx.Reset();
    return LoadRaf(f.path, ctx, o, detail);
}

// Opens a file into a context the way LoadRafFile does before a parser runs.
struct OpenedContext {
    explicit OpenedContext(const std::string& path) {
        ctx.Reset();
        ctx.file = std::fopen(path.c_str(), "rb");
        if (ctx.file) {
            std::fseek(ctx.file, 0, SEEK_END);
            ctx.fileSize = std::ftell(ctx.file);
            std::rewind(ctx.file);
        }
    }
    ~OpenedContext() {
        if (ctx.file) std::fclose(ctx.file);
        ctx.file = nullptr;
    }
    RawImageContext ctx;
};

// A mosaic whose values lie in [lo, hi], deterministic.
inline std::vector<uint16_t> RangeMosaic(uint32_t w, uint32_t h, uint16_t lo, uint16_t hi, uint32_t seed = 7) {
    std::vector<uint16_t> m(size_t{w} * h);
    uint32_t x = seed * 747796405u + 2891336453u;
    for (auto& v : m) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<uint16_t>(lo + (x >> 8) % (uint32_t{hi} - lo + 1));
    }
    return m;
}

// The normalised value of a sample: black..white stretched to 0..65535, computed in double
// from the float scale the reader uses, halves rounded away from zero.
inline uint16_t Normalised(uint16_t s, int black, int white) {
    const float scale = static_cast<float>(65535.0 / (white - black));
    const double v = static_cast<double>(static_cast<float>(s > black ? s - black : 0) * scale);
    const double r = v + 0.5;
    const double f = static_cast<double>(static_cast<long long>(r));
    return static_cast<uint16_t>(f > 65535 ? 65535 : f);
}

inline bool HaveTool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The 16-bit samples of the PGM that unprocessed_raw writes beside the file.
inline bool ReadUnprocessedRaw(const std::string& raf, uint32_t* w, uint32_t* h, std::vector<uint16_t>* samples) {
    const std::string cmd = "unprocessed_raw -q '" + raf + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    const std::string pgm = raf + ".pgm";
    std::ifstream in(pgm, std::ios::binary);
    std::string magic;
    unsigned maxv = 0;
    in >> magic >> *w >> *h >> maxv;
    in.get();
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(pgm.c_str());
    if (magic != "P5" || bytes.size() < size_t{*w} * *h * 2) return false;
    samples->resize(size_t{*w} * *h);
    for (size_t i = 0; i < samples->size(); ++i)
        (*samples)[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    return true;
}

}  // namespace raftest
