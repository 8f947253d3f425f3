/*
 * Splits a float plane into overlapping tiles sized from a kilobyte budget, runs a per-tile filter
 * on worker threads, and copies each tile's interior to the destination. PlanTiles picks the tile
 * sides, TiledWorkerCount the thread count, and RunTiled joins them and hands the spans to
 * RunTileJob. Each public filter checks its inputs, derives a margin from its kernel's reach, and
 * supplies a worker type with Prepare and Filter. FetchTileWithMargin gives a worker either a view
 * into the source or an edge-replicated copy. HardLightRow blends the high-pass output, with an
 * AVX2 path kept bit-equal to the portable loop.
 */
#include "TiledPlanes.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "Filters.h"
#include "ThreadCount.h"
#include "TileRunner.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_TILED_X86 1
#endif

namespace {

using tiled_detail::TileBuffer;
using tiled_detail::TileSpan;

// Deconvolution requests above this many iterations are rejected with -1.
constexpr int32_t kMaxIterations = 64;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool FloatPlaneOk(const ImagePlane& p) {
    // step is in bytes and must hold at least one row of floats.
    return p.data && p.width > 0 && p.height > 0 && p.step >= p.width * static_cast<int64_t>(sizeof(float));
}

bool PlanesOk(const ImagePlane& src, const ImagePlane& dst) {
    // Only a destination starting at the source's own address is refused here.
    return FloatPlaneOk(src) && FloatPlaneOk(dst) && src.width == dst.width && src.height == dst.height &&
           src.data != dst.data;
}

// Margin for a filter reaching `reach` pixels: reach rounded down to a multiple of 4, plus 4.
int32_t MarginFor(int64_t reach) { return static_cast<int32_t>((reach & ~int64_t{3}) + 4); }

// Plans the tiles, picks the worker count and runs the workers. One worker on a whole-plane
// tile when wholeOnOneWorker is set and only one worker would run.
template <class MakeWorker>
int RunTiled(const ImagePlane& src, const ImagePlane& dst, int32_t margin, uint32_t budgetKB, bool wholeOnOneWorker,
             MakeWorker make) {
    uint32_t count = 0;
    // Tiles come from the plan, but with a single worker the plan is dropped for one whole-plane
    // span below.
    std::unique_ptr<TileRect[]> plan = PlanTiles(src, margin, budgetKB, &count);
    if (!plan || count == 0) return -1;
    const uint32_t workers = TiledWorkerCount(GetWorkerThreadCount(), count);
    std::vector<TileSpan> spans;
    try {
        if (workers == 1 && wholeOnOneWorker) {
            // The margin is kept, so FetchTileWithMargin pads the whole plane with replicated
            // edges, and RunTileJob sizes its buffers to width+2r by height+2r.
            spans.push_back(TileSpan{0, 0, src.width, src.height, margin});
        } else {
            spans.reserve(count);
            for (uint32_t i = 0; i < count; ++i)
                spans.push_back(TileSpan{plan[i].x, plan[i].y, plan[i].width, plan[i].height, plan[i].margin});
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // alwaysCopy is false, so tiles whose margins fit inside the plane are read in place.
    return tiled_detail::RunTileJob(src, dst, spans.data(), static_cast<uint32_t>(spans.size()), workers, false,
                                    make);
}

// Kit state of one deconvolution worker.
struct DeconvolveWorker {
    const float* kernel;
    int32_t size;
    int32_t iterations;
    pixelfilters::RichardsonLucy rl;

    int Prepare(int64_t maxW, int64_t maxH) {
        // RichardsonLucy is sized once for the largest tile buffer and reused for every tile this
        // worker takes.
        return rl.Init(kernel, size, maxW, maxH, tiled_detail::DeconvolutionThreshold());
    }
    int Filter(const TileBuffer& in, const ImagePlane& out) {
        return rl.Run(ImagePlane{in.data, in.width, in.height, in.step}, out, iterations);
    }
};

struct GaussianWorker {
    float sigma;
    int32_t size;
    // Allocated in Prepare at the largest buffer size and reused by every Filter call on this
    // worker.
    std::unique_ptr<float, tiled_detail::AlignedDeleter> scratch;

    int Prepare(int64_t maxW, int64_t maxH) {
        scratch.reset(static_cast<float*>(pixelops::AlignedMalloc(static_cast<size_t>(maxW * maxH) * sizeof(float))));
        return scratch ? 0 : -1;
    }
    int Filter(const TileBuffer& in, const ImagePlane& out) {
        return pixelfilters::GaussianSeparable32f(ImagePlane{in.data, in.width, in.height, in.step}, out, size, sigma,
                                                  scratch.get());
    }
};

struct HighPassWorker {
    const float* kernel;
    int32_t kw, kh;
    float amount;

    int Prepare(int64_t, int64_t) { return 0; }
    int Filter(const TileBuffer& in, const ImagePlane& out) {
        const ImagePlane base{in.data, in.width, in.height, in.step};
        // Blurs into out, then HardLightRow rewrites out in place from the unblurred base row.
        const int st = pixelfilters::Convolve32f(base, out, kernel, kw, kh);
        if (st != 0) return st;
        for (int64_t y = 0; y < in.height; ++y)
            tiled_detail::HardLightRow(base.Row<const float>(y), out.Row<float>(y), in.width, amount);
        return 0;
    }
};

}  // namespace

uint64_t RoundUpAvoidingPowerOfTwo(uint64_t n) {
    const uint64_t cap = std::numeric_limits<uint64_t>::max() / 2;
    // The clamp keeps the round-up and the +16 steps from overflowing.
    if (n > cap) n = cap;
    uint64_t r = (n + 15) / 16 * 16;
    while (r == 0 || IsPowerOfTwo(r)) r += 16;
    return r;
}

std::unique_ptr<TileRect[]> PlanTiles(const ImagePlane& plane, int32_t margin, uint32_t budgetKB, uint32_t* count) {
    if (count) *count = 0;
    if (!count || plane.width <= 0 || plane.height <= 0 || margin < 0) return nullptr;
    const int64_t w = plane.width, h = plane.height, r = margin;
    const int64_t limit = std::numeric_limits<int32_t>::max();
    if (w > limit - 2 * r || h > limit - 2 * r) return nullptr;

    // Budgets below 15 are raised to 15; a power of two of 16 or more drops by one, so 256 becomes
    // 255.
    uint64_t n = std::max<uint64_t>(budgetKB, 15);
    if (n >= 16 && IsPowerOfTwo(n)) n -= 1;
    // side is about 64·sqrt(n): n=255 gives floor 1021, rounded to 1024, a power of two, so 1040
    // and s=260.
    const uint64_t side = RoundUpAvoidingPowerOfTwo(static_cast<uint64_t>(std::floor(std::sqrt(double(n) * 4096.0))));
    const double s = static_cast<double>(side) * 0.25;
    // Scaling by sqrt(w/h) and its inverse keeps the tile's aspect near the plane's with area near
    // s²; a square plane gives 260 → 256 on each side.
    const double a = std::sqrt(static_cast<double>(w) / static_cast<double>(h));
    const int64_t candW = static_cast<int64_t>(std::trunc(s * a)) & ~int64_t{15};
    const int64_t candH = static_cast<int64_t>(std::trunc(s / a)) & ~int64_t{15};
    // Smallest tile side, always above 2r: for r=8, (80 & ~15)+16 = 96.
    const int64_t smallest = ((2 * r + 64) & ~int64_t{15}) + 16;
    // The upper clamp is applied last, so a plane narrower than smallest still gets one tile of
    // w+2r.
    int64_t tw = std::min(std::max(candW, smallest), w + 2 * r);
    int64_t th = std::min(std::max(candH, smallest), h + 2 * r);
    // Computed from the first width and used as the threshold for rows as well as columns.
    const int64_t q = tw / 4;
    // Avoid a thin last column or row of tiles.
    while (tw > smallest) {
        const int64_t rem = (w + 2 * r) % tw;
        // Stops when the remainder is zero or at least q; e.g. 1000 % 256 = 232 ≥ 63 keeps 256.
        if (rem < 1 || rem > q - 1) break;
        tw -= 16;
    }
    while (th > smallest) {
        const int64_t rem = (h + 2 * r) % th;
        if (rem < 1 || rem > q - 1) break;
        th -= 16;
    }
    // Steps leave out both margins so the tiles' written areas meet edge to edge.
    const int64_t stepX = tw - 2 * r, stepY = th - 2 * r;
    if (stepX <= 0 || stepY <= 0) return nullptr;
    const int64_t cols = (w + stepX - 1) / stepX, rows = (h + stepY - 1) / stepY;
    const int64_t total = cols * rows;
    if (total <= 0 || total > std::numeric_limits<uint32_t>::max()) return nullptr;

    std::unique_ptr<TileRect[]> tiles(new (std::nothrow) TileRect[static_cast<size_t>(total)]);
    if (!tiles) return nullptr;
    for (int64_t i = 0; i < rows; ++i) {
        for (int64_t j = 0; j < cols; ++j) {
            TileRect& t = tiles[static_cast<size_t>(i * cols + j)];
            const int64_t x = j * stepX, y = i * stepY;
            t.x = static_cast<int32_t>(x);
            t.y = static_cast<int32_t>(y);
            // The last column and row take whatever is left of the plane.
            t.width = static_cast<int32_t>(x + stepX < w ? stepX : w - x);
            t.height = static_cast<int32_t>(y + stepY < h ? stepY : h - y);
            t.margin = margin;
        }
    }
    *count = static_cast<uint32_t>(total);
    return tiles;
}

uint32_t TiledWorkerCount(uint32_t threads, uint32_t tileCount) {
    if (tileCount == 0) return 0;
    // Zero threads counts as one; the count never exceeds the tiles.
    uint32_t k = std::min(std::max(threads, 1u), tileCount);
    while (k < tileCount && k > 1 && tileCount / k < 4) --k;
    return k;
}

int DeconvolveTiled(const ImagePlane& source, const ImagePlane& destination, const float* kernel,
                    int32_t kernelWidth, int32_t kernelHeight, int32_t iterations) {
    // The size taken is kernelHeight, so a kernel of another width would be misread.
    if (!PlanesOk(source, destination) || !kernel || kernelWidth != kernelHeight || kernelHeight < 1 ||
        kernelHeight > pixelfilters::kMaxKernelSize || iterations < 0 || iterations > kMaxIterations)
        return -1;
    // Reach grows with each iteration: a 5-wide kernel and 10 iterations give 3·11 = 33, margin
    // 36, budget 36·36/4 = 324.
    const int64_t d = (std::max(kernelWidth, kernelHeight) / 2 + 1) * static_cast<int64_t>(iterations + 1);
    const int32_t r = MarginFor(d);
    const uint32_t budget = static_cast<uint32_t>(static_cast<int64_t>(r) * r / 4);
    // The true flag lets a single worker deconvolve the whole plane as one tile.
    return RunTiled(source, destination, r, budget, true, [&] {
        return DeconvolveWorker{kernel, kernelHeight, iterations, {}};
    });
}

int GaussianBlurTiled(const ImagePlane& source, const ImagePlane& destination, float sigma, int32_t kernelSize) {
    if (!PlanesOk(source, destination) || kernelSize < 1 || kernelSize % 2 == 0 ||
        kernelSize > pixelfilters::kMaxKernelSize || !(sigma > 0.0f) || !std::isfinite(sigma))
        return -1;
    // A 7-wide kernel reaches 4, so the margin is 8 and the budget takes its floor of 128.
    const int32_t r = MarginFor(kernelSize / 2 + 1);
    const uint32_t budget = std::max<uint32_t>(128, static_cast<uint32_t>(r * r / 4));
    return RunTiled(source, destination, r, budget, false, [&] { return GaussianWorker{sigma, kernelSize, nullptr}; });
}

int HighPassHardLightTiled(const ImagePlane& source, const ImagePlane& destination, const float* kernel,
                           int32_t kernelWidth, int32_t kernelHeight, float amount) {
    if (!PlanesOk(source, destination) || !kernel || kernelWidth < 1 || kernelHeight < 1 ||
        kernelWidth > pixelfilters::kMaxKernelSize || kernelHeight > pixelfilters::kMaxKernelSize ||
        !std::isfinite(amount))
        return -1;
    const int32_t r = MarginFor(std::max(kernelWidth, kernelHeight) / 2 + 1);
    const uint32_t budget = std::max<uint32_t>(128, static_cast<uint32_t>(r * r / 4));
    return RunTiled(source, destination, r, budget, false,
                    [&] { return HighPassWorker{kernel, kernelWidth, kernelHeight, amount}; });
}

namespace tiled_detail {

namespace {

// Read with relaxed ordering; it only selects a code path.
std::atomic<bool> g_allowWideHardLight{true};

void HardLightPortable(const float* b, float* p, int64_t n, float amount) {
    for (int64_t x = 0; x < n; ++x) {
        float v = b[x] - p[x];
        v = v * amount;
        v = v + 0.5f;
        // A NaN fails both comparisons and survives the clamp, then fails v <= 0.5 and takes the
        // light branch.
        v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        p[x] = v <= 0.5f ? 2.0f * v * b[x] : 1.0f - 2.0f * (1.0f - v) * (1.0f - b[x]);
    }
}

#if QM_TILED_X86
// Eight pixels per step: both blends worked out and one kept per lane, with the portable loop's
// comparisons (so NaN and -0 take the same branches) and its operations in its order.
__attribute__((target("avx2"))) int64_t HardLightWide(const float* b, float* p, int64_t n, float amount) {
    const __m256 zero = _mm256_setzero_ps(), half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f),
                 two = _mm256_set1_ps(2.0f), a = _mm256_set1_ps(amount);
    int64_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256 base = _mm256_loadu_ps(b + x);
        __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(base, _mm256_loadu_ps(p + x)), a), half);
        // Clamps above before below, as the nested ternary does, with ordered comparisons, so NaN
        // lanes stay NaN and later pick light.
        v = _mm256_blendv_ps(v, one, _mm256_cmp_ps(v, one, _CMP_GT_OQ));
        v = _mm256_blendv_ps(v, zero, _mm256_cmp_ps(v, zero, _CMP_LT_OQ));
        const __m256 dark = _mm256_mul_ps(_mm256_mul_ps(two, v), base);
        const __m256 light =
            _mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(two, _mm256_sub_ps(one, v)), _mm256_sub_ps(one, base)));
        _mm256_storeu_ps(p + x, _mm256_blendv_ps(light, dark, _mm256_cmp_ps(v, half, _CMP_LE_OQ)));
    }
    // Lanes done, a multiple of 8; the caller finishes the remainder portably.
    return x;
}
#endif

}  // namespace

void AllowWideHardLight(bool allow) { g_allowWideHardLight.store(allow); }

void HardLightRow(const float* base, float* blurred, int64_t n, float amount) {
    int64_t done = 0;
#if QM_TILED_X86
    // The CPU check runs once, on the first call.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && g_allowWideHardLight.load(std::memory_order_relaxed)) done = HardLightWide(base, blurred, n, amount);
#endif
    HardLightPortable(base + done, blurred + done, n - done, amount);
}

// A fixed bit pattern reinterpreted as a float, passed to RichardsonLucy::Init as its threshold.
float DeconvolutionThreshold() { return std::bit_cast<float>(uint32_t{0x37000080}); }

void FetchTileWithMargin(const ImagePlane& plane, int64_t x, int64_t y, int64_t width, int64_t height, int64_t r,
                         float* storage, bool alwaysCopy, TileBuffer* buffer) {
    const int64_t W = plane.width, H = plane.height;
    buffer->width = width + 2 * r;
    buffer->height = height + 2 * r;
    // A view is used only when the tile and its margins lie wholly inside the plane; then the
    // plane's step applies and nothing is copied.
    if (!alwaysCopy && y >= r && x >= r && x + width + r <= W && y + height + r <= H) {
        buffer->data = plane.Row<float>(y - r) + (x - r);
        buffer->step = plane.step;
        buffer->owned = false;
        return;
    }
    buffer->data = storage;
    // Copies use tight rows in storage, which RunTileJob sizes for the largest padded tile.
    buffer->step = buffer->width * static_cast<int64_t>(sizeof(float));
    buffer->owned = true;
    // Real neighbours inside the plane, the plane's edge rows and columns replicated outside.
    const int64_t x0 = x - r;
    // Buffer columns before inBegin lie left of the plane, those from inEnd on lie right of it:
    // x=0, r=8, width 50, W=100 gives 8 copies of the first pixel and then 58 real ones.
    const int64_t inBegin = std::clamp<int64_t>(-x0, 0, buffer->width);
    const int64_t inEnd = std::clamp<int64_t>(W - x0, inBegin, buffer->width);
    for (int64_t by = 0; by < buffer->height; ++by) {
        // Clamping the row index replicates the top and bottom rows into the margin.
        const float* s = plane.Row<const float>(std::clamp<int64_t>(y - r + by, 0, H - 1));
        float* d = storage + by * buffer->width;
        for (int64_t bx = 0; bx < inBegin; ++bx) d[bx] = s[0];
        if (inEnd > inBegin)
            std::memcpy(d + inBegin, s + x0 + inBegin, static_cast<size_t>(inEnd - inBegin) * sizeof(float));
        for (int64_t bx = inEnd; bx < buffer->width; ++bx) d[bx] = s[W - 1];
    }
}

}  // namespace tiled_detail
