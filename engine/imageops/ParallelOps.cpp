/*
 * Runs float image operations over caller-owned planes, one or three channels. The rows are split
 * into horizontal stripes that run at once on OpenCV's parallel loop, or on dngkit::RunChunks
 * under ThreadSanitizer. Each public function checks its pointers and sizes and wraps the caller's
 * memory in cv::Mat headers without copying. It then plans stripes from the height, a row floor
 * for the operation and the worker count, and hands a ParallelLoopBody to RunBody. The box,
 * bilateral and convolution bodies are written out so that each output depends on its position and
 * not on the stripe plan. Bodies that need working memory take a slot from a ScratchSlots pool
 * sized for the stripes that can overlap.
 */
#include "ParallelOps.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ThreadCount.h"
#include "dng_threads.h"

namespace parallelops_detail {

// Picks how many stripes to cut height rows into. It starts from threads, at least 1, and drops
// one stripe at a time while the even share h / n is below floorRows, stopping at one stripe. For
// height 100, floor 8 and 16 threads, the share stays under 8 down to n 13, so n settles at 12
// with rows 8 and lastRows 100 - 11 * 8 = 12.
StripePlan PlanStripes(uint32_t height, int32_t floorRows, uint32_t threads) {
    const int64_t h = height;
    // A zero thread count plans one stripe. A height below floorRows ends the loop at one stripe
    // that holds every row.
    int64_t n = threads < 1 ? 1 : threads;
    // Signed on purpose: a floor of 0 or less never lowers the count.
    while (n >= 2 && h / n < floorRows) --n;
    StripePlan plan;
    plan.count = static_cast<int32_t>(n);
    plan.rowsPerStripe = static_cast<int32_t>(h / n);
    plan.lastRows = static_cast<int32_t>(h - (n - 1) * (h / n));
    return plan;
}

}  // namespace parallelops_detail

namespace {

using parallelops_detail::StripePlan;

// The three stripe integers every body carries.
struct Stripes {
    // last is the index of the final stripe (count - 1), rows is the share of every other stripe,
    // and lastRows is the final stripe's share including the remainder.
    int32_t last = 0;
    int32_t rows = 0;
    int32_t lastRows = 0;

    // Stripes start every rows rows and only stripe last uses lastRows, so the ranges tile
    // 0..height with no gap or overlap. With rows 8, lastRows 12 and last 11, stripe 11 covers
    // rows 88..100.
    cv::Range RowsOf(int i) const {
        const int start = i * rows;
        return cv::Range(start, start + (i == last ? lastRows : rows));
    }
};

// Accepts a plane only with positive width, a height that fits the int a cv::Mat needs, and a byte
// step that holds width * channels floats. The product is formed in 64 bits so wide rows cannot
// wrap.
bool SizeOk(int32_t width, uint32_t height, int64_t step, int64_t channels) {
    if (width <= 0 || height == 0 || height > static_cast<uint32_t>(std::numeric_limits<int>::max())) return false;
    return step >= static_cast<int64_t>(width) * channels * static_cast<int64_t>(sizeof(float));
}

// Returns a header over caller memory with the caller's byte step; it owns and copies nothing. The
// const_cast lets read-only inputs use the same helper, and the bodies only read those inputs.
cv::Mat Wrap(int32_t width, uint32_t height, int64_t step, const void* p, int type = CV_32FC1) {
    return cv::Mat(static_cast<int>(height), width, type, const_cast<void*>(p), static_cast<size_t>(step));
}

#if defined(__SANITIZE_THREAD__)
// GCC marks ThreadSanitizer builds with __SANITIZE_THREAD__ and Clang reports it through
// __has_feature; either way QM_TSAN_BUILD switches RunBody to the other runner.
#define QM_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_TSAN_BUILD 1
#endif
#endif

// Several stripes per worker, so that a worker slowed by other load on the machine takes fewer of
// them instead of holding up the whole call. OpenCV's loop runs as many stripes at once as its own
// pool has threads, so with fewer worker threads asked for than that, one stripe per worker is
// what holds it to the count.
StripePlan PlanChunkStripes(uint32_t height, int32_t floorRows) {
    const uint32_t threads = GetWorkerThreadCount();
    // OpenCV's thread count is read as at least 1. With 8 workers and an 8-thread pool the plan
    // asks for 8 * kChunksPerThread stripes; with 4 workers and 8 pool threads it asks for 4.
    const bool allOfThePool = threads >= static_cast<uint32_t>(std::max(1, cv::getNumThreads()));
    return parallelops_detail::PlanStripes(height, floorRows, allOfThePool ? threads * dngkit::kChunksPerThread : threads);
}

// Working memory for stripe bodies, one slot per stripe that can run at once: OpenCV's loop does
// not say which worker runs a stripe, so a stripe takes a free slot for its run and gives it back.
class ScratchSlots {
public:
    // Slots for a plan of `stripes` stripes.
    static int CountFor(int32_t stripes) {
        // Uses the larger of the two thread counts as the most stripes that can overlap, capped at
        // the stripe count and raised to at least one. For example, 3 stripes and 8 threads give 3
        // slots.
        const int concurrent = std::max<int>(static_cast<int>(GetWorkerThreadCount()), cv::getNumThreads());
        return std::max(1, std::min<int>(stripes, concurrent));
    }
    explicit ScratchSlots(int count) {
        // Pushed in reverse so back() hands out slot 0 first, and the low slots are reused when
        // stripes run one after another.
        for (int i = count - 1; i >= 0; --i) free_.push_back(i);
    }
    // A slot taken for the life of the object.
    class Held {
    public:
        // Takes a slot on construction, possibly waiting for one. The destructor gives it back, so
        // the slot is freed even when the stripe body unwinds.
        explicit Held(ScratchSlots* slots) : slots_(slots), slot_(slots->Take()) {}
        ~Held() { slots_->Give(slot_); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        int Slot() const { return slot_; }

    private:
        ScratchSlots* slots_;
        int slot_;
    };

private:
    // Blocks until a slot is free. When more stripes run at once than there are slots, the extra
    // ones wait instead of sharing scratch rows. The predicate form also absorbs spurious wakeups.
    int Take() {
        std::unique_lock<std::mutex> g(lock_);
        given_.wait(g, [this] { return !free_.empty(); });
        const int slot = free_.back();
        free_.pop_back();
        return slot;
    }
    // The slot is pushed under the lock and one waiter is woken after the lock is released, so the
    // woken thread can take the lock at once.
    void Give(int slot) {
        {
            std::lock_guard<std::mutex> g(lock_);
            free_.push_back(slot);
        }
        given_.notify_one();
    }

private:
    std::mutex lock_;
    std::condition_variable given_;
    // Free slot indices used as a stack, guarded by lock_.
    std::vector<int> free_;
};

// One task per stripe on OpenCV's parallel loop, which hands the tasks to its workers as they
// come free. Under ThreadSanitizer the stripes run on our own thread layer instead: OpenCV's pool
// hands tasks over inside an uninstrumented library, which the sanitizer cannot see, so every
// stripe would be reported and real races hidden among them.
void RunBody(const cv::ParallelLoopBody& body, int32_t count) {
#if defined(QM_TSAN_BUILD)
    // Each chunk index is one stripe, run as a one-stripe range. The callback's second argument is
    // not needed here.
    dngkit::RunChunks(static_cast<uint32_t>(count), GetWorkerThreadCount(), [&](uint32_t i, uint32_t) {
        body(cv::Range(static_cast<int>(i), static_cast<int>(i) + 1));
    });
#else
    // OpenCV may hand a body a range of several stripe indices, which is why every body loops from
    // r.start to r.end. The -1 leaves that grouping to OpenCV.
    cv::parallel_for_(cv::Range(0, count), body, -1);
#endif
}

// Plans stripes for height, then builds Body from args with the stripe layout appended as its last
// constructor argument, and passes it to RunBody.
template <class Body, class... Args>
void RunStripes(uint32_t height, int32_t floorRows, Args&&... args) {
    const StripePlan plan = PlanChunkStripes(height, floorRows);
    Stripes s;
    s.last = plan.count - 1;
    s.rows = plan.rowsPerStripe;
    s.lastRows = plan.lastRows;
    Body body(std::forward<Args>(args)..., s);
    RunBody(body, plan.count);
}

// Our own box body: cv::boxFilter keeps running column sums from the first row it is given, so
// its rounding would depend on where a stripe starts. Here the running sums restart at fixed row
// blocks of the plane and every row sum runs from column 0, so each output depends only on its
// position.
constexpr int kBoxBlockRows = 128;

// Declared here because the box body uses it before its definition next to the bilateral tables.
inline int Reflect101(int i, int n);

// Box mean of side k_ over one float plane, with reflect-101 borders on all four sides. Each
// output is the window sum times 1 / (k * k), accumulated in doubles.
class BoxFilter_ParallelProcess : public cv::ParallelLoopBody {
public:
    BoxFilter_ParallelProcess(const cv::Mat* src, cv::Mat* dst, int32_t k, double* scratch, ScratchSlots* slots,
                              Stripes s)
        : src_(src), dst_(dst), k_(k), scratch_(scratch), slots_(slots), s_(s) {}

    // Holds one scratch slot for the whole range, then filters each stripe in blocks of
    // kBoxBlockRows rows.
    void operator()(const cv::Range& r) const override {
        const int width = src_->cols, height = src_->rows;
        const int anchor = k_ / 2;
        const double scale = 1.0 / (static_cast<double>(k_) * k_);
        const ScratchSlots::Held held(slots_);
        const int slot = held.Slot();
        for (int i = r.start; i < r.end; ++i) {
            // Each slot owns three rows of width doubles. col holds the running vertical sums, and
            // in and out hold the row sums entering and leaving the window.
            double* col = scratch_ + static_cast<size_t>(slot) * 3 * width;
            double* in = col + width;
            double* out = in + width;
            const cv::Range rows = s_.RowsOf(i);
            int y = rows.start;
            while (y < rows.end) {
                // Blocks align to multiples of 128 rows of the plane, not of the stripe. A stripe
                // starting at row 300 rebuilds the sums of block 256..384 from row 256 and writes
                // only from row 300, so row 300 gets the same value under any plan.
                const int blockStart = y / kBoxBlockRows * kBoxBlockRows;
                const int blockEnd = std::min({blockStart + kBoxBlockRows, height, rows.end});
                std::fill(col, col + width, 0.0);
                // Seeds col with the k row sums of the window for blockStart. For k 5 (anchor 2)
                // and blockStart 0 these are rows -2..2, reflected to 2, 1, 0, 1, 2.
                for (int t = 0; t < k_; ++t) {
                    RowSums(Reflect101(blockStart - anchor + t, height), in);
                    for (int x = 0; x < width; ++x) col[x] += in[x];
                }
                for (int yy = blockStart; yy < blockEnd; ++yy) {
                    // Stepping from row yy - 1 to yy drops source row yy - 1 - anchor and adds row
                    // yy - 1 - anchor + k. Subtracting before adding keeps the rounding order the
                    // same whatever the plan.
                    if (yy > blockStart) {
                        RowSums(Reflect101(yy - 1 - anchor, height), out);
                        RowSums(Reflect101(yy - 1 - anchor + k_, height), in);
                        for (int x = 0; x < width; ++x) col[x] = (col[x] - out[x]) + in[x];
                    }
                    // Rows before y are only stepped through to bring col up to y, so a stripe
                    // never writes rows that belong to its neighbour.
                    if (yy >= y) {
                        float* d = dst_->ptr<float>(yy);
                        for (int x = 0; x < width; ++x) d[x] = static_cast<float>(col[x] * scale);
                    }
                }
                y = blockEnd;
            }
        }
    }

private:
    // Horizontal window sums of one source row, always run from column 0.
    void RowSums(int row, double* sums) const {
        const float* s = src_->ptr<float>(row);
        const int width = src_->cols;
        const int anchor = k_ / 2;
        // Column 0 is summed directly over columns -anchor..k - 1 - anchor, and each later column
        // slides by one. enter is never negative and leave never reaches width, so each side needs
        // only one reflection test.
        double acc = 0.0;
        for (int t = 0; t < k_; ++t) acc += s[Reflect101(t - anchor, width)];
        sums[0] = acc;
        for (int x = 1; x < width; ++x) {
            const int enter = x - anchor + k_ - 1, leave = x - 1 - anchor;
            const float vin = enter < width ? s[enter] : s[Reflect101(enter, width)];
            const float vout = leave >= 0 ? s[leave] : s[Reflect101(leave, width)];
            acc = (acc - vout) + vin;
            sums[x] = acc;
        }
    }

    const cv::Mat* src_;
    cv::Mat* dst_;
    // Window side in rows and columns; the public wrapper rejects zero and negative sizes.
    int32_t k_;
    double* scratch_;  // three rows of doubles per slot, made by the wrapper
    ScratchSlots* slots_;
    Stripes s_;
};

// Our own bilateral body: OpenCV's filter builds its range table from the minimum and maximum of
// the matrix it is given, so per stripe a neighbour row beyond the stripe's range indexes past
// the table and a flat stripe is returned unfiltered. The range here is the whole plane's.
struct BilateralTables {
    // Per-call constants, shared read-only by all stripes. scaleIndex turns a colour difference
    // into a fractional index into expLut. spaceWeight, spaceDy and spaceDx are parallel arrays
    // with one entry per neighbour offset inside the disk of radius, centre excluded.
    int radius = 1;
    int channels = 1;
    float scaleIndex = 0.0f;
    float maxAlpha = 0.0f;  // last valid index of the table before the interpolation guard
    std::vector<float> expLut;
    std::vector<float> spaceWeight;
    std::vector<int> spaceDy, spaceDx;
};

// Reflect-101 index into 0..n-1, also for offsets larger than the plane.
inline int Reflect101(int i, int n) {
    // A one-wide plane has only index 0. Without this check, 2 * n - 2 - i would turn 1 into -1
    // and back forever.
    if (n == 1) return 0;
    // Mirrors about the edge sample, which is not repeated, until the index is in range. For n 5,
    // -2 becomes 2, 6 becomes 2, and 12 becomes -4 and then 4.
    while (i < 0 || i >= n) {
        if (i < 0) i = -i;
        if (i >= n) i = 2 * n - 2 - i;
    }
    return i;
}

// Bilateral filter over one- or three-channel interleaved float planes, using tables built from
// the whole plane. NaN samples are kept out of the sums, and the centre pixel counts with weight
// 1.
class Bilateral_ParallelProcess : public cv::ParallelLoopBody {
public:
    // The diameter and sigmas are folded into the tables.
    Bilateral_ParallelProcess(const cv::Mat* src, cv::Mat* dst, const BilateralTables* tables, float* accum,
                              ScratchSlots* slots, Stripes s)
        : src_(src), dst_(dst), t_(tables), accum_(accum), slots_(slots), s_(s) {}

    // The slot's accumulators serve every row of every stripe in the range; FilterRow clears them
    // for each row.
    void operator()(const cv::Range& r) const override {
        const int width = src_->cols;
        const int cn = t_->channels;
        const ScratchSlots::Held held(slots_);
        const int slot = held.Slot();
        for (int i = r.start; i < r.end; ++i) {
            // Accumulator rows of the slot, made by the wrapper.
            float* wsum = accum_ + static_cast<size_t>(slot) * width * (cn + 1);
            float* sum = wsum + width;
            const cv::Range rows = s_.RowsOf(i);
            for (int y = rows.start; y < rows.end; ++y) FilterRow(y, wsum, sum);
        }
    }

private:
    // Colour weight by linear interpolation in expLut, times the spatial weight. Differences at or
    // past the table end, including NaN and infinity, clamp to index bins. There idx + 1 is the
    // spare entry the table carries, so no lookup leaves the table.
    inline float Weight(float diff, float spaceW) const {
        float alpha = diff * t_->scaleIndex;
        if (!(alpha < t_->maxAlpha)) alpha = t_->maxAlpha;  // also non-finite differences
        const int idx = static_cast<int>(alpha);
        alpha -= static_cast<float>(idx);
        const float* lut = t_->expLut.data();
        return spaceW * (lut[idx] + alpha * (lut[idx + 1] - lut[idx]));
    }

    // For row y, adds each neighbour's weight into wsum and its weighted value into sum, then
    // normalises into dst row y. Rows above and below the plane are reflected.
    void FilterRow(int y, float* wsum, float* sum) const {
        const int width = src_->cols;
        const int height = src_->rows;
        const int cn = t_->channels;
        std::fill(wsum, wsum + static_cast<size_t>(width) * (cn + 1), 0.0f);
        const float* centre = src_->ptr<float>(y);
        const size_t maxk = t_->spaceWeight.size();
        for (size_t k = 0; k < maxk; ++k) {
            const float* row = src_->ptr<float>(Reflect101(y + t_->spaceDy[k], height));
            const int dx = t_->spaceDx[k];
            const float sw = t_->spaceWeight[k];
            // Columns whose neighbour lies inside the plane take the fast path.
            const int jBegin = std::min(width, std::max(0, -dx));
            // For width 10 and dx -3, columns 3..9 read j + dx directly and columns 0..2 reflect.
            // For dx 3, columns 0..6 are direct and 7..9 reflect.
            const int jEnd = std::max(jBegin, std::min(width, width - dx));
            auto one = [&](int j, int sx) {
                if (cn == 1) {
                    const float val = row[sx];
                    const float c = centre[j];
                    // A NaN neighbour adds nothing. A NaN centre cannot be compared, so each
                    // neighbour then counts with its spatial weight alone.
                    if (std::isnan(val)) return;
                    const float w = std::isnan(c) ? sw : Weight(std::abs(val - c), sw);
                    wsum[j] += w;
                    sum[j] += val * w;
                } else {
                    const float* v = row + 3 * sx;
                    const float* c = centre + 3 * j;
                    // The three channels share one weight, taken from the sum of absolute channel
                    // differences. That sum can reach three times the plane range, which is the
                    // table's length. A NaN in any channel of either pixel skips the neighbour.
                    const float diff = std::abs(v[0] - c[0]) + std::abs(v[1] - c[1]) + std::abs(v[2] - c[2]);
                    if (std::isnan(diff)) return;
                    const float w = Weight(diff, sw);
                    wsum[j] += w;
                    sum[3 * j] += v[0] * w;
                    sum[3 * j + 1] += v[1] * w;
                    sum[3 * j + 2] += v[2] * w;
                }
            };
            for (int j = 0; j < jBegin; ++j) one(j, Reflect101(j + dx, width));
            for (int j = jBegin; j < jEnd; ++j) one(j, j + dx);
            for (int j = jEnd; j < width; ++j) one(j, Reflect101(j + dx, width));
        }
        float* out = dst_->ptr<float>(y);
        for (int j = 0; j < width; ++j) {
            // The centre pixel joins with weight 1.
            const float w = wsum[j] + 1.0f;
            for (int c = 0; c < cn; ++c) {
                const float v = centre[cn * j + c];
                // A NaN centre value is left out and only the neighbours are averaged; otherwise
                // the centre joins the sums with weight 1.
                out[cn * j + c] = std::isnan(v) ? sum[cn * j + c] / wsum[j] : (sum[cn * j + c] + v) / w;
            }
        }
    }

    const cv::Mat* src_;
    cv::Mat* dst_;
    const BilateralTables* t_;
    float* accum_;
    ScratchSlots* slots_;
    Stripes s_;
};

// Finds the finite range of the whole plane and copies the plane unchanged when that range is
// below float epsilon. Otherwise it builds the tables once and runs the stripe body. It returns 0
// both after filtering and when it rejects its arguments; allocation failures leave as
// std::bad_alloc.
int RunBilateral(int32_t width, uint32_t height, int64_t step, int32_t diameter, float colourSigma,
                 float spaceSigma, const float* src, float* dst, int cn) {
    if (!src || !dst || !SizeOk(width, height, step, cn)) return 0;
    const cv::Mat s = Wrap(width, height, step, src, cn == 1 ? CV_32FC1 : CV_32FC3);
    cv::Mat d = Wrap(width, height, step, dst, cn == 1 ? CV_32FC1 : CV_32FC3);

    // Range over the whole plane, finite values only.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (int y = 0; y < s.rows; ++y) {
        const float* p = s.ptr<float>(y);
        for (int x = 0; x < width * cn; ++x) {
            if (std::isfinite(p[x])) {
                lo = std::min(lo, p[x]);
                hi = std::max(hi, p[x]);
            }
        }
    }
    if (!(hi - lo >= std::numeric_limits<float>::epsilon())) {  // flat (or nothing finite): nothing to smooth
        for (int y = 0; y < s.rows; ++y)
            std::memmove(d.ptr<float>(y), s.ptr<float>(y), sizeof(float) * static_cast<size_t>(width) * cn);
        return 0;
    }

    // Non-positive sigmas fall back to 1, which keeps both coefficients finite.
    double sc = colourSigma > 0.0f ? colourSigma : 1.0;
    double ss = spaceSigma > 0.0f ? spaceSigma : 1.0;
    const double colourCoeff = -0.5 / (sc * sc);
    const double spaceCoeff = -0.5 / (ss * ss);
    BilateralTables t;
    t.channels = cn;
    // The radius is half the diameter, or 1.5 times the space sigma rounded when no diameter is
    // given, and never below 1. Diameter 9 gives 4; diameter 0 with space sigma 2 gives 3.
    t.radius = std::max(diameter <= 0 ? static_cast<int>(std::lround(ss * 1.5)) : diameter / 2, 1);
    const int bins = (1 << 12) * cn;
    const float len = (hi - lo) * static_cast<float>(cn);
    // Sets the number of bins per unit of difference so that the largest possible difference, len,
    // lands on the last bin. With cn 1 and a range of 0.5 there are 8192 bins per unit, so a
    // difference of 0.25 reads index 2048.
    t.scaleIndex = static_cast<float>(bins) / len;
    t.maxAlpha = static_cast<float>(bins);
    t.expLut.resize(static_cast<size_t>(bins) + 2);
    float last = 1.0f;
    // Entry i is exp(-d * d / (2 * sigma * sigma)) with d = i / scaleIndex. Once an entry
    // underflows to 0, the rest are set to 0 without calling exp, because the curve only falls.
    // The two extra entries back the interpolation in Weight.
    for (int i = 0; i < bins + 2; ++i) {
        if (last > 0.0f) {
            const double v = i / t.scaleIndex;
            t.expLut[i] = static_cast<float>(std::exp(v * v * colourCoeff));
            last = t.expLut[i];
        } else {
            t.expLut[i] = 0.0f;
        }
    }
    const int r = t.radius;
    // Collects the offsets inside the disk of radius r, centre left out. Radius 1 gives the 4
    // direct neighbours; radius 2 gives 12.
    for (int i = -r; i <= r; ++i) {
        for (int j = -r; j <= r; ++j) {
            const double dist = std::sqrt(static_cast<double>(i) * i + static_cast<double>(j) * j);
            if (dist > r || (i == 0 && j == 0)) continue;
            t.spaceWeight.push_back(static_cast<float>(std::exp(dist * dist * spaceCoeff)));
            t.spaceDy.push_back(i);
            t.spaceDx.push_back(j);
        }
    }

    // Stripe floor in rows: four diameters for one channel, one diameter for three. A non-positive
    // diameter sets no floor.
    const int32_t floorRows = cn == 1 ? 4 * diameter : diameter;
    const StripePlan plan = PlanChunkStripes(height, floorRows);
    const int slotCount = ScratchSlots::CountFor(plan.count);
    ScratchSlots slots(slotCount);
    // One wsum row plus cn sum rows per slot, laid out as the body reads them.
    std::vector<float> accum(static_cast<size_t>(slotCount) * width * (cn + 1));
    Stripes st{plan.count - 1, plan.rowsPerStripe, plan.lastRows};
    Bilateral_ParallelProcess body(&s, &d, &t, accum.data(), &slots, st);
    RunBody(body, plan.count);
    return 0;
}

// With a factor, each sample is scaled first: one pass for MulC_32F then ToneCurve16U, with the
// same product (the table sends any zero or negative value to 0, so its sign never matters).
template <bool kScaled>
class ToneCurve16U_ParallelProcess : public cv::ParallelLoopBody {
public:
    // Copies 65536 entries, so the caller's table must hold that many. The body itself carries 128
    // KiB for it.
    ToneCurve16U_ParallelProcess(const cv::Mat* src, cv::Mat* dst, const uint16_t* table, float factor, Stripes s)
        : src_(src), dst_(dst), factor_(factor), s_(s) {
        std::memcpy(table_, table, sizeof(table_));
    }
    void operator()(const cv::Range& r) const override {
        for (int i = r.start; i < r.end; ++i) {
            const cv::Range rows = s_.RowsOf(i);
            for (int y = rows.start; y < rows.end; ++y) {
                const float* s = src_->ptr<float>(y);
                float* d = dst_->ptr<float>(y);
                for (int x = 0; x < src_->cols; ++x) {
                    const float v = kScaled ? s[x] * factor_ : s[x];
                    // Values of 1 and above map to 1. Values in (0, 1) round to the nearest of
                    // 65536 indices: 0.5 reads index 32768, and values just below 1 reach at most
                    // 65535.
                    if (v >= 1.0f) {
                        d[x] = 1.0f;
                    } else if (v > 0.0f) {
                        d[x] = static_cast<float>(table_[static_cast<int>(v * 65535.0f + 0.5f)]) / 65535.0f;
                    } else {
                        d[x] = 0.0f;  // also NaN, which must never index the table
                    }
                }
            }
        }
    }

private:
    const cv::Mat* src_;
    cv::Mat* dst_;
    float factor_;
    uint16_t table_[65536];
    Stripes s_;
};

// Direct sums in a fixed order: cv::filter2D switches to a DFT for large kernels, whose rounding
// depends on the block it is given and so on the stripe count.
class Convolve_32F_ParallelProcess : public cv::ParallelLoopBody {
public:
    // 2-D correlation of one plane with kernel_, anchored at (kw / 2, kh / 2), with edge samples
    // replicated.
    Convolve_32F_ParallelProcess(const cv::Mat* src, cv::Mat* dst, cv::Mat kernel, Stripes s)
        : src_(src), dst_(dst), kernel_(kernel), s_(s) {}
    void operator()(const cv::Range& r) const override {
        const int width = src_->cols, height = src_->rows;
        const int kw = kernel_.cols, kh = kernel_.rows;
        for (int i = r.start; i < r.end; ++i) {
            const cv::Range rows = s_.RowsOf(i);
            for (int y = rows.start; y < rows.end; ++y) {
                float* out = dst_->ptr<float>(y);
                std::fill(out, out + width, 0.0f);
                for (int j = 0; j < kh; ++j) {
                    // Rows beyond the plane repeat the edge row; for kh 3, output row 0 reads
                    // source rows 0, 0 and 1.
                    const float* row = src_->ptr<float>(std::clamp(y + j - kh / 2, 0, height - 1));
                    const float* kr = kernel_.ptr<float>(j);
                    // Terms are added kernel row by kernel row and tap by tap for every pixel. The
                    // order is the same in every stripe, so results do not change with the thread
                    // count.
                    for (int t = 0; t < kw; ++t) {
                        const float c = kr[t];
                        const int dx = t - kw / 2;
                        // Columns xBegin..xEnd read x + dx inside the row; only the edge columns
                        // pay for the clamp.
                        const int xBegin = std::min(width, std::max(0, -dx));
                        const int xEnd = std::max(xBegin, std::min(width, width - dx));
                        for (int x = 0; x < xBegin; ++x) out[x] += c * row[std::clamp(x + dx, 0, width - 1)];
                        for (int x = xBegin; x < xEnd; ++x) out[x] += c * row[x + dx];
                        for (int x = xEnd; x < width; ++x) out[x] += c * row[std::clamp(x + dx, 0, width - 1)];
                    }
                }
            }
        }
    }

private:
    const cv::Mat* src_;
    cv::Mat* dst_;
    cv::Mat kernel_;  // a header over the caller's kernel, released with the body
    Stripes s_;
};

// The remaining bodies share their stripe loop; each names its operation's fields and applies the
// operation to the rows of one stripe.
template <class Op>
class StripeBody : public cv::ParallelLoopBody {
public:
    // Keeps its own copy of the operation and applies it to each stripe in the range.
    StripeBody(const Op& op, Stripes s) : op_(op), s_(s) {}
    void operator()(const cv::Range& r) const override {
        for (int i = r.start; i < r.end; ++i) op_.Apply(s_.RowsOf(i));
    }

private:
    Op op_;
    Stripes s_;
};

template <class Op>
void RunOp(uint32_t height, const Op& op) {
    // Every operation run this way keeps stripes at least 8 rows high.
    const StripePlan plan = PlanChunkStripes(height, 8);
    StripeBody<Op> body(op, Stripes{plan.count - 1, plan.rowsPerStripe, plan.lastRows});
    RunBody(body, plan.count);
}

// Returns a header over a band of rows of m that shares its data. OpenCV outputs given such a band
// already match in size and type, so results go straight into the caller's rows.
inline cv::Mat Rows(const cv::Mat* m, const cv::Range& rows) { return (*m)(rows, cv::Range::all()); }

struct SubOp {  // d = b - a
    const cv::Mat* a;
    const cv::Mat* b;
    cv::Mat* d;
    void Apply(const cv::Range& r) const {
        cv::Mat out = Rows(d, r);
        cv::subtract(Rows(b, r), Rows(a, r), out, cv::noArray(), CV_32F);
    }
};
struct AddOp {
    const cv::Mat* a;
    const cv::Mat* b;
    cv::Mat* d;
    void Apply(const cv::Range& r) const {
        cv::Mat out = Rows(d, r);
        cv::add(Rows(a, r), Rows(b, r), out);
    }
};
struct DistOp {
    const cv::Mat* a;
    const cv::Mat* b;
    cv::Mat* d;
    void Apply(const cv::Range& r) const {
        cv::Mat out = Rows(d, r);
        // Per sample, sqrt(a * a + b * b).
        cv::magnitude(Rows(a, r), Rows(b, r), out);
    }
};
struct MulCOp {
    const cv::Mat* s;
    float factor;
    cv::Mat* d;
    void Apply(const cv::Range& r) const {
        cv::Mat out = Rows(d, r);
        // convertTo with a scale and no offset: d = s * factor.
        Rows(s, r).convertTo(out, CV_32F, static_cast<double>(factor), 0.0);
    }
};
struct PowOp {
    const cv::Mat* s;
    double exponent;
    cv::Mat* d;
    void Apply(const cv::Range& r) const {
        cv::Mat out = Rows(d, r);
        cv::pow(Rows(s, r), exponent, out);
    }
};
struct AddCOp {
    const cv::Mat* s;
    float addend;
    cv::Mat* d;
    void Apply(const cv::Range& r) const {
        cv::Mat out = Rows(d, r);
        cv::add(Rows(s, r), cv::Scalar(static_cast<double>(addend)), out);
    }
};
struct MulCAddCOp {
    const cv::Mat* s;
    float factor;
    float addend;
    cv::Mat* d;
    void Apply(const cv::Range& r) const {
        cv::Mat out = Rows(d, r);
        // d = s * factor + addend, in one pass.
        Rows(s, r).convertTo(out, CV_32F, static_cast<double>(factor), static_cast<double>(addend));
    }
};
struct AddWeightedOp {
    const cv::Mat* a;
    double alpha;
    const cv::Mat* b;
    double beta;
    cv::Mat* d;
    void Apply(const cv::Range& r) const {
        cv::Mat out = Rows(d, r);
        // d = a * alpha + b * beta, with no added offset.
        cv::addWeighted(Rows(a, r), alpha, Rows(b, r), beta, 0.0, out, CV_32F);
    }
};
struct DilateOp {
    const cv::Mat* s;
    cv::Mat* d;
    cv::Mat element;  // a header over the caller's bytes, released with the body
    void Apply(const cv::Range& r) const {
        cv::Mat out = Rows(d, r);
        // The band is a view inside the plane, so OpenCV reads rows past the stripe from the plane
        // itself and replicates only at the plane's real edges. The anchor is the element's
        // centre, and one iteration runs.
        cv::dilate(Rows(s, r), out, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    }
};

// Per-pixel loops of our own.
struct ClipOp {
    const cv::Mat* s;
    float low;
    float high;
    cv::Mat* d;
    void Apply(const cv::Range& r) const {
        for (int y = r.start; y < r.end; ++y) {
            const float* in = s->ptr<float>(y);
            float* out = d->ptr<float>(y);
            for (int x = 0; x < s->cols; ++x) {
                // Only samples above high or below low are written. Any other sample, NaN
                // included, keeps what dst already held at that position.
                if (in[x] > high)
                    out[x] = high;
                else if (in[x] < low)
                    out[x] = low;
            }
        }
    }
};
struct MulCAddCClipOp {
    const cv::Mat* s;
    float factor;
    float addend;
    float low;
    float high;
    cv::Mat* d;
    void Apply(const cv::Range& r) const {
        for (int y = r.start; y < r.end; ++y) {
            const float* in = s->ptr<float>(y);
            float* out = d->ptr<float>(y);
            for (int x = 0; x < s->cols; ++x) {
                // A NaN result fails both tests and is stored as NaN.
                const float v = in[x] * factor + addend;
                out[x] = v > high ? high : (v < low ? low : v);
            }
        }
    }
};
// Tone value of ToneCurve16U for one sample.
inline float ToneOf(const uint16_t* table, float v) {
    if (v >= 1.0f) return 1.0f;
    // Same rounding as the tone body: the index never passes 65535, and NaN falls through to 0.
    if (v > 0.0f) return static_cast<float>(table[static_cast<int>(v * 65535.0f + 0.5f)]) / 65535.0f;
    return 0.0f;
}
// Each chroma plane is rewritten in place as 2 c - 1. Red and blue are luma plus the converted
// chroma, and green is luma; each goes through the tone table and then its factor.
struct LumaChromaToToneRgbOp {
    const cv::Mat* y;
    cv::Mat* cr;
    cv::Mat* cb;
    const uint16_t* table;
    float factors[3];
    cv::Mat* out[3];
    void Apply(const cv::Range& r) const {
        for (int row = r.start; row < r.end; ++row) {
            const float* py = y->ptr<float>(row);
            float* pr = cr->ptr<float>(row);
            float* pb = cb->ptr<float>(row);
            float* o[3] = {out[0]->ptr<float>(row), out[1]->ptr<float>(row), out[2]->ptr<float>(row)};
            for (int x = 0; x < y->cols; ++x) {
                // 2 c - 1 is exact up to the one rounding of the subtraction, as in MulCAddC_32F.
                const float dr = pr[x] * 2.0f + -1.0f, db = pb[x] * 2.0f + -1.0f;
                // cr and cb keep the converted values after the call.
                pr[x] = dr;
                pb[x] = db;
                // For y 0.4, cr 0.6 and cb 0.5: dr is 0.2 and db is 0, so the red input is 0.6 and
                // the green and blue inputs are 0.4.
                const float rgb[3] = {py[x] + dr, py[x], py[x] + db};
                for (int c = 0; c < 3; ++c) {
                    const float t = ToneOf(table, rgb[c]);
                    // Never below +0 here, so the product is that of MulC_32F.
                    o[c][x] = factors[c] != 1.0f ? t * factors[c] : t;
                }
            }
        }
    }
};
// Mixes, in place, the sharpened plane clamped to 0..1 with the unsharpened plane by the mask: e =
// (1 - m) * o + clamp(e) * m. For m 0.25, o 0.5 and e 1.2 the result is 0.75 * 0.5 + 0.25 = 0.625.
struct ApplyEdgeMaskOp {
    const cv::Mat* unsharpened;
    cv::Mat* sharpened;
    const cv::Mat* mask;
    void Apply(const cv::Range& r) const {
        for (int y = r.start; y < r.end; ++y) {
            const float* o = unsharpened->ptr<float>(y);
            float* e = sharpened->ptr<float>(y);
            const float* m = mask->ptr<float>(y);
            for (int x = 0; x < unsharpened->cols; ++x) {
                // The clamp comes before the multiply: above 1 gives m, below 0 gives 0, and a NaN
                // in e stays NaN.
                const float masked = e[x] > 1.0f ? m[x] : (e[x] < 0.0f ? 0.0f : e[x] * m[x]);
                e[x] = (1.0f - m[x]) * o[x] + masked;
            }
        }
    }
};
// Mixes top into base with a weight chosen by the base value: full opacity on innerLow..innerHigh,
// linear ramps down to 0 at outerLow and outerHigh, and 0 outside.
struct BlendOp {
    const cv::Mat* base;
    const cv::Mat* top;
    cv::Mat* d;
    float opacity, outerLow, innerLow, innerHigh, outerHigh;
    void Apply(const cv::Range& r) const {
        for (int y = r.start; y < r.end; ++y) {
            const float* u = base->ptr<float>(y);
            const float* t = top->ptr<float>(y);
            float* out = d->ptr<float>(y);
            for (int x = 0; x < base->cols; ++x) {
                const float b = u[x];
                float w = 0.0f;
                // The ramps are entered only strictly between an outer and an inner bound, so
                // their divisors are positive there. With outerLow 0.1, innerLow 0.3, opacity 1
                // and base 0.2, the weight is 0.5.
                if (b >= innerLow && b <= innerHigh)
                    w = opacity;
                else if (b > outerLow && b < innerLow)
                    w = opacity * (b - outerLow) / (innerLow - outerLow);
                else if (b > innerHigh && b < outerHigh)
                    w = opacity * (outerHigh - b) / (outerHigh - innerHigh);
                // Weight 0 leaves the base value; weight 1 gives top.
                out[x] = t[x] * w + b * (1.0f - w);
            }
        }
    }
};
// Copies a band of rows into the caller's plane.
struct CopyOp {
    const cv::Mat* s;
    cv::Mat* d;
    void Apply(const cv::Range& r) const {
        cv::Mat out = Rows(d, r);
        Rows(s, r).copyTo(out);
    }
};

using Sub_32F_ParallelProcess = StripeBody<SubOp>;
using Add_32F_ParallelProcess = StripeBody<AddOp>;
using Dist_32F_ParallelProcess = StripeBody<DistOp>;
using MulC_32F_ParallelProcess = StripeBody<MulCOp>;
using Pow_32F_ParallelProcess = StripeBody<PowOp>;
using AddC_32F_ParallelProcess = StripeBody<AddCOp>;
using MulCAddC_32F_ParallelProcess = StripeBody<MulCAddCOp>;
using AddWeighted_32F_ParallelProcess = StripeBody<AddWeightedOp>;
using Dilate_32F_ParallelProcess = StripeBody<DilateOp>;
using Clip_32F_ParallelProcess = StripeBody<ClipOp>;
using MulCAddC_Clip_32F_ParallelProcess = StripeBody<MulCAddCClipOp>;
using ApplyEdgeMask_32F_ParallelProcess = StripeBody<ApplyEdgeMaskOp>;
using Blend_32F_ParallelProcess = StripeBody<BlendOp>;

}  // namespace

// Box mean over one plane. Returns 0 after filtering and also when arguments are rejected, in
// which case dst is untouched. Returns -1 when an allocation fails.
int BoxFilter_32F(int32_t width, uint32_t height, int64_t step, int32_t kernelSize, const float* src,
                  float* dst) {
    if (!src || !dst || kernelSize <= 0 || !SizeOk(width, height, step, 1)) return 0;
    const cv::Mat s = Wrap(width, height, step, src);
    cv::Mat d = Wrap(width, height, step, dst);
    // Stripes are kept at least kernelSize rows high.
    const StripePlan plan = PlanChunkStripes(height, kernelSize);
    try {
        const int slotCount = ScratchSlots::CountFor(plan.count);
        ScratchSlots slots(slotCount);
        // Scratch grows with the slot count, not the stripe count: three rows of doubles per slot.
        std::vector<double> scratch(static_cast<size_t>(slotCount) * 3 * width);
        Stripes st{plan.count - 1, plan.rowsPerStripe, plan.lastRows};
        BoxFilter_ParallelProcess body(&s, &d, kernelSize, scratch.data(), &slots, st);
        RunBody(body, plan.count);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// Single-channel bilateral filter. Returns 0 after filtering or on rejected arguments, and -1 when
// an allocation fails.
int Bilateral_32F(int32_t width, uint32_t height, int64_t step, int32_t diameter, float colourSigma,
                  float spaceSigma, const float* src, float* dst) {
    try {
        return RunBilateral(width, height, step, diameter, colourSigma, spaceSigma, src, dst, 1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Three interleaved channels, so step must hold 3 * width floats. Same return values as the
// single-channel form.
int Bilateral_32FC3(int32_t width, uint32_t height, int64_t step, int32_t diameter, float colourSigma,
                    float spaceSigma, const float* src, float* dst) {
    try {
        return RunBilateral(width, height, step, diameter, colourSigma, spaceSigma, src, dst, 3);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Maps every sample through the tone table. Rejected arguments return without touching dst.
void ToneCurve16U(int32_t width, uint32_t height, int64_t step, const uint16_t* table, const float* src,
                  float* dst) {
    if (!table || !src || !dst || !SizeOk(width, height, step, 1)) return;
    const cv::Mat s = Wrap(width, height, step, src);
    cv::Mat d = Wrap(width, height, step, dst);
    RunStripes<ToneCurve16U_ParallelProcess<false>>(height, 8, &s, &d, table, 1.0f);
}

// Scales each sample by factor before the table lookup, in the same pass.
void MulCToneCurve16U(int32_t width, uint32_t height, int64_t step, const float* src, float factor,
                      const uint16_t* table, float* dst) {
    if (!table || !src || !dst || !SizeOk(width, height, step, 1)) return;
    const cv::Mat s = Wrap(width, height, step, src);
    cv::Mat d = Wrap(width, height, step, dst);
    RunStripes<ToneCurve16U_ParallelProcess<true>>(height, 8, &s, &d, table, factor);
}

// Headers over the caller's planes for one call; they copy nothing.
#define QM_PLANE(name, ptr) const cv::Mat name = Wrap(width, height, step, ptr)
// Both macros expect width, height and step in scope, so every plane of a call shares one size and
// byte step.
#define QM_OUT(name, ptr) cv::Mat name = Wrap(width, height, step, ptr)

// dst = b - a.
void Sub_32F(int32_t width, uint32_t height, int64_t step, const float* a, const float* b, float* dst) {
    if (!a || !b || !dst || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(ma, a);
    QM_PLANE(mb, b);
    QM_OUT(md, dst);
    RunOp(height, SubOp{&ma, &mb, &md});
}

void Add_32F(int32_t width, uint32_t height, int64_t step, const float* a, const float* b, float* dst) {
    if (!a || !b || !dst || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(ma, a);
    QM_PLANE(mb, b);
    QM_OUT(md, dst);
    RunOp(height, AddOp{&ma, &mb, &md});
}

// dst = sqrt(a * a + b * b).
void Dist_32F(int32_t width, uint32_t height, int64_t step, const float* a, const float* b, float* dst) {
    if (!a || !b || !dst || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(ma, a);
    QM_PLANE(mb, b);
    QM_OUT(md, dst);
    RunOp(height, DistOp{&ma, &mb, &md});
}

void MulC_32F(int32_t width, uint32_t height, int64_t step, const float* src, float factor, float* dst) {
    if (!src || !dst || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(ms, src);
    QM_OUT(md, dst);
    RunOp(height, MulCOp{&ms, factor, &md});
}

// The exponent is widened to double for cv::pow.
void Pow_32F(int32_t width, uint32_t height, int64_t step, const float* src, float exponent, float* dst) {
    if (!src || !dst || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(ms, src);
    QM_OUT(md, dst);
    RunOp(height, PowOp{&ms, static_cast<double>(exponent), &md});
}

// dst = a * alpha + b * beta.
void AddWeighted_32F(int32_t width, uint32_t height, int64_t step, const float* a, float alpha, const float* b,
                     float beta, float* dst) {
    if (!a || !b || !dst || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(ma, a);
    QM_PLANE(mb, b);
    QM_OUT(md, dst);
    RunOp(height, AddWeightedOp{&ma, static_cast<double>(alpha), &mb, static_cast<double>(beta), &md});
}

// dst = src + addend.
void AddC_32F(int32_t width, uint32_t height, int64_t step, const float* src, float addend, float* dst) {
    if (!src || !dst || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(ms, src);
    QM_OUT(md, dst);
    RunOp(height, AddCOp{&ms, addend, &md});
}

void MulCAddC_32F(int32_t width, uint32_t height, int64_t step, const float* src, float factor, float addend,
                  float* dst) {
    if (!src || !dst || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(ms, src);
    QM_OUT(md, dst);
    RunOp(height, MulCAddCOp{&ms, factor, addend, &md});
}

// Writes low or high where src lies outside that range.
void Clip_32F(int32_t width, uint32_t height, int64_t step, const float* src, float low, float high, float* dst) {
    if (!src || !dst || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(ms, src);
    QM_OUT(md, dst);
    RunOp(height, ClipOp{&ms, low, high, &md});
}

// dst = clamp(src * factor + addend, low, high).
void MulCAddC_Clip_32F(int32_t width, uint32_t height, int64_t step, const float* src, float factor,
                       float addend, float low, float high, float* dst) {
    if (!src || !dst || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(ms, src);
    QM_OUT(md, dst);
    RunOp(height, MulCAddCClipOp{&ms, factor, addend, low, high, &md});
}

// Chooses among three paths. A masked blend runs when the inner range leaves part of 0..1 out. A
// single weighted sum runs when the inner range covers 0..1 and opacity is below 1. Otherwise top
// is copied.
void Blend_32F(int32_t width, uint32_t height, int64_t step, const float* base, const float* top, float* dst,
               float opacity, float outerLow, float innerLow, float innerHigh, float outerHigh) {
    if (!base || !top || !dst || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(mb, base);
    QM_PLANE(mt, top);
    QM_OUT(md, dst);
    if (innerLow > 0.0f || innerHigh < 1.0f) {
        RunOp(height, BlendOp{&mb, &mt, &md, opacity, outerLow, innerLow, innerHigh, outerHigh});
    } else if (opacity < 1.0f) {
        // The inner range covers 0..1: no mask, a plain weighted sum.
        RunOp(height, AddWeightedOp{&mt, static_cast<double>(opacity), &mb, 1.0 - static_cast<double>(opacity), &md});
    } else if (dst != top) {
        // At full opacity with the inner range covering 0..1 the result is top, so nothing is done
        // when dst already is top.
        RunOp(height, CopyOp{&mt, &md});
    }
}

void Convolve_32F(int32_t width, uint32_t height, int64_t step, const float* src, float* dst, const float* kernel,
                  int32_t kernelWidth, int32_t kernelHeight) {
    if (!src || !dst || !kernel || kernelWidth <= 0 || kernelHeight <= 0 || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(ms, src);
    QM_OUT(md, dst);
    // Header over the caller's kernel, with rows packed kernelWidth floats apart.
    const cv::Mat k(kernelHeight, kernelWidth, CV_32FC1, const_cast<float*>(kernel),
                    static_cast<size_t>(kernelWidth) * sizeof(float));
    RunStripes<Convolve_32F_ParallelProcess>(height, 8, &ms, &md, k);
}

void Dilate_32F(int32_t width, uint32_t height, int64_t step, const float* src, float* dst,
                const uint8_t* element, int32_t kernelWidth, int32_t kernelHeight) {
    if (!src || !dst || !element || kernelWidth <= 0 || kernelHeight <= 0 || !SizeOk(width, height, step, 1))
        return;
    QM_PLANE(ms, src);
    QM_OUT(md, dst);
    // Element header over the caller's bytes, kernelWidth bytes per row; OpenCV takes the nonzero
    // entries as the neighbourhood.
    const cv::Mat e(kernelHeight, kernelWidth, CV_8UC1, const_cast<uint8_t*>(element),
                    static_cast<size_t>(kernelWidth));
    RunOp(height, DilateOp{&ms, &md, e});
}

// Rewrites sharpened in place; unsharpened and mask are only read.
void ApplyEdgeMask_32F(int32_t width, uint32_t height, int64_t step, const float* unsharpened, float* sharpened,
                       const float* mask) {
    if (!unsharpened || !sharpened || !mask || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(mo, unsharpened);
    QM_OUT(me, sharpened);
    QM_PLANE(mm, mask);
    RunOp(height, ApplyEdgeMaskOp{&mo, &me, &mm});
}

// Converts luma and two chroma planes into toned red, green and blue planes, overwriting cr and cb
// with 2 c - 1.
void LumaChromaToToneRgb_32F(int32_t width, uint32_t height, int64_t step, const float* y, float* cr, float* cb,
                             const uint16_t* table, const float factors[3], float* r, float* g, float* b) {
    if (!y || !cr || !cb || !table || !factors || !r || !g || !b || !SizeOk(width, height, step, 1)) return;
    QM_PLANE(my, y);
    QM_OUT(mcr, cr);
    QM_OUT(mcb, cb);
    QM_OUT(mr, r);
    QM_OUT(mg, g);
    QM_OUT(mb, b);
    // The three factors are copied into the operation, so the caller's array is read only once,
    // here.
    RunOp(height, LumaChromaToToneRgbOp{&my, &mcr, &mcb, table, {factors[0], factors[1], factors[2]}, {&mr, &mg, &mb}});
}

#undef QM_PLANE
#undef QM_OUT
