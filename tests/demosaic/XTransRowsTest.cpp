// The X-Trans demosaic's row kernels: the AVX2 path and the portable loops give the same bytes,
// on row tails, odd lengths, clamped colours, derivatives past 32 bits and NaN or signed zeros.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "XTransDetail.h"

using namespace xtrans_detail;

namespace {

const int kLengths[] = {1, 7, 8, 9, 15, 16, 17, 243};

class XTransRowKernels : public ::testing::Test {
protected:
    void TearDown() override { AllowWideVectors(true); }

    // Runs `kernel` once wide and once portable and returns both results.
    template <typename Out, typename Kernel>
    void BothWays(Kernel kernel, std::vector<Out>* wide, std::vector<Out>* portable) {
        AllowWideVectors(true);
        kernel(wide);
        AllowWideVectors(false);
        kernel(portable);
        AllowWideVectors(true);
    }

    uint16_t Sample() {
        static const uint16_t kEdges[] = {0, 1, 32767, 32768, 65534, 65535};
        return rng_() % 4 == 0 ? kEdges[rng_() % 6] : uint16_t(rng_());
    }

    std::vector<float> CubeRoots() const {
        std::vector<float> t(65536);
        for (int i = 0; i < 65536; ++i) {
            const double r = i / 65535.0;
            t[size_t(i)] = float(r > 0.008856 ? std::cbrt(r) : 7.787 * r + 16.0 / 116.0);
        }
        return t;
    }

    std::mt19937 rng_{19};
};

// Lab rows: the camera matrix with white balance, and a wild one that drives XYZ below zero and
// past 65535 so both clamps act.
TEST_F(XTransRowKernels, LabRowsAgree) {
    const std::vector<float> table = CubeRoots();
    float camera[9];
    BuildCamToXyz(SelectXTransCameraMatrix("X-T3"), 1.9f, 1.0f, 1.6f, camera);
    const float wild[9] = {3.0f, -2.5f, 0.7f, -1.5f, 2.75f, -0.2f, 0.1f, -3.0f, 4.0f};
    for (const float* m : {static_cast<const float*>(camera), wild})
        for (int n : kLengths) {
            SCOPED_TRACE(n);
            std::vector<uint16_t> rgb(size_t(3 * n));
            for (auto& v : rgb) v = Sample();
            auto run = [&](std::vector<int16_t>* out) {
                out->assign(size_t(3 * n), -1);
                int16_t* p = out->data();
                uint16_t* q = rgb.data();
                CandidateLabRow(RgbRow{{q, q + n, q + 2 * n}}, n, m, table.data(), LabRow{{p, p + n, p + 2 * n}});
            };
            std::vector<int16_t> wide, portable;
            BothWays<int16_t>(run, &wide, &portable);
            EXPECT_EQ(wide, portable);
        }
}

// Derivatives from Lab rows of random colours, and from extreme Lab values whose squares pass
// 2^31 and whose sum needs more than a float's 24 bits.
TEST_F(XTransRowKernels, DerivativeRowsAgree) {
    const std::vector<float> table = CubeRoots();
    float camera[9];
    BuildCamToXyz(SelectXTransCameraMatrix("X-T3"), 2.0f, 1.0f, 1.5f, camera);
    for (bool extreme : {false, true})
        for (bool smoother : {false, true})
            for (int n : kLengths) {
                SCOPED_TRACE(std::to_string(n) + (extreme ? " extreme" : "") + (smoother ? " smoother" : ""));
                std::vector<int16_t> lab[3];
                LabRow rows[3];
                for (int k = 0; k < 3; ++k) {
                    lab[k].resize(size_t(3 * n));
                    int16_t* p = lab[k].data();
                    rows[k] = LabRow{{p, p + n, p + 2 * n}};
                    if (extreme) {
                        for (auto& v : lab[k]) v = int16_t(rng_() % 3 == 0 ? (rng_() & 1 ? 32767 : -32768) : rng_());
                    } else {
                        std::vector<uint16_t> rgb(size_t(3 * n));
                        for (auto& v : rgb) v = Sample();
                        uint16_t* q = rgb.data();
                        CandidateLabRow(RgbRow{{q, q + n, q + 2 * n}}, n, camera, table.data(), rows[k]);
                    }
                }
                auto run = [&](std::vector<float>* out) {
                    out->assign(size_t(n), -1.0f);
                    CandidateDerivativeRow(rows[0], rows[1], rows[2], n, smoother, out->data());
                };
                std::vector<float> wide, portable;
                BothWays<float>(run, &wide, &portable);
                ASSERT_EQ(0, std::memcmp(wide.data(), portable.data(), wide.size() * sizeof(float)));
            }
}

// Derivatives drawn from a few values so that many tie with eight times the smallest, plus NaN
// and both zeros.
TEST_F(XTransRowKernels, HomogeneityRowsAgree) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float kValues[] = {0.0f, -0.0f, 1.0f, 2.0f, 8.0f, 16.0f, 0.125f, 3e10f, nan};
    for (int n : kLengths) {
        SCOPED_TRACE(n);
        const int64_t stride = n + 2;
        std::vector<float> planes[8];
        const float *up[8], *mid[8], *down[8];
        for (int d = 0; d < 8; ++d) {
            planes[d].resize(size_t(3 * stride));
            for (auto& v : planes[d]) v = kValues[rng_() % (rng_() % 5 == 0 ? 9 : 8)];
            up[d] = planes[d].data() + 1;
            mid[d] = up[d] + stride;
            down[d] = mid[d] + stride;
        }
        auto run = [&](std::vector<uint8_t>* out) {
            out->assign(size_t(8 * n), 0xEE);
            uint8_t* homo[8];
            for (int d = 0; d < 8; ++d) homo[d] = out->data() + d * n;
            HomogeneityRow(up, mid, down, n, homo);
        };
        std::vector<uint8_t> wide, portable;
        BothWays<uint8_t>(run, &wide, &portable);
        EXPECT_EQ(wide, portable);
    }
}

// The two red-and-blue fills on a candidate of five rows: sites of every colour and block phase in
// random order, neighbours across the row and across rows, full-scale samples that drive the
// result past both ends of 16 bits, and negative green differences whose quarter truncates. Both
// ways must write the same pixels and leave every other one alone. As in the pattern, no pixel
// reads a value the fill writes.
TEST_F(XTransRowKernels, RedBlueFillsAgree) {
    for (int n : kLengths)
        for (int way = 0; way < 4; ++way) {
            const bool blocks = way >= 2, across = (way & 1) != 0;
            SCOPED_TRACE(std::to_string(n) + (blocks ? " blocks" : " sites") + (across ? " across" : " along"));
            const int64_t stride = n + 4, plane = 5 * stride;
            std::vector<uint16_t> samples(size_t(3 * plane));
            for (auto& v : samples) v = Sample();
            std::vector<uint8_t> kinds(static_cast<size_t>(n));
            for (size_t c = 0; c < kinds.size(); ++c) {
                kinds[c] = uint8_t(rng_() % 3);
                // Along the row, a red or blue site never borders one of its own colour.
                if (!blocks && !across && c > 0 && kinds[c] != 1 && kinds[c] == kinds[c - 1]) kinds[c] = 1;
            }
            // Block phases read pixels up to two rows and two columns away, in other rows.
            const int64_t offsets[2][2] = {{-stride - 1, 2 * stride - (across ? 2 : 1)},
                                           {-2 * stride + 2, stride + (across ? 0 : 1)}};
            auto run = [&](std::vector<uint16_t>* out) {
                *out = samples;
                const int64_t at = 2 * stride + 2;  // the middle row, two pixels in
                uint16_t* p = out->data();
                const RgbRow row{{p + at, p + plane + at, p + 2 * plane + at}};
                if (blocks)
                    RedBlueAtGreenBlockRow(row, offsets, kinds.data(), n);
                else
                    RedBlueAtRedBlueRow(row, across ? stride : 1, kinds.data(), n);
            };
            std::vector<uint16_t> wide, portable;
            BothWays<uint16_t>(run, &wide, &portable);
            EXPECT_EQ(wide, portable);
            for (int c = 0; c < n; ++c) {
                const size_t r = size_t(2 * stride + 2 + c), g = size_t(plane) + r, b = g + size_t(plane);
                const bool redKept = blocks ? kinds[size_t(c)] == 0 : kinds[size_t(c)] != 2;
                const bool blueKept = blocks ? kinds[size_t(c)] == 0 : kinds[size_t(c)] != 0;
                EXPECT_EQ(portable[g], samples[g]);
                if (redKept) {
                    EXPECT_EQ(portable[r], samples[r]);
                }
                if (blueKept) {
                    EXPECT_EQ(portable[b], samples[b]);
                }
            }
        }
}

// Column sums from a narrow range, so that candidates tie and pairs cancel, and full-scale
// samples, so that the means' sums are as large as they get.
TEST_F(XTransRowKernels, HomogeneousMeansAgree) {
    for (int range : {3, 46})
        for (int n : kLengths) {
            SCOPED_TRACE(std::to_string(n) + " range " + std::to_string(range));
            std::vector<int32_t> sums[8];
            std::vector<uint16_t> pixels[8];
            const int32_t* colSums[8];
            RgbRow candidates[8];
            for (int d = 0; d < 8; ++d) {
                sums[d].resize(size_t(n + 4));
                for (auto& v : sums[d]) v = int32_t(rng_() % unsigned(range));
                pixels[d].resize(size_t(3 * n));
                for (auto& v : pixels[d]) v = Sample();
                colSums[d] = sums[d].data() + 2;
                uint16_t* p = pixels[d].data();
                candidates[d] = RgbRow{{p, p + n, p + 2 * n}};
            }
            auto run = [&](std::vector<uint16_t>* out) {
                out->assign(size_t(3 * n), 0xBEEF);
                HomogeneousMeanRow(colSums, candidates, n, out->data());
            };
            std::vector<uint16_t> wide, portable;
            BothWays<uint16_t>(run, &wide, &portable);
            EXPECT_EQ(wide, portable);
        }
}

// An independent check of the mean: a pixel where only one candidate is most homogeneous takes
// that candidate's colour, and a full tie averages all eight with the quotient truncated.
TEST_F(XTransRowKernels, MeanTakesTheMostHomogeneousCandidates) {
    for (bool wideAllowed : {true, false}) {
        AllowWideVectors(wideAllowed);
        const int n = 11;
        std::vector<int32_t> sums[8];
        std::vector<uint16_t> pixels[8];
        const int32_t* colSums[8];
        RgbRow candidates[8];
        for (int d = 0; d < 8; ++d) {
            // Candidate 5 counts 9 in every column, the others 1: only 5 survives.
            sums[d].assign(size_t(n + 4), d == 5 ? 9 : 1);
            pixels[d].assign(size_t(3 * n), 0);
            uint16_t* p = pixels[d].data();
            candidates[d] = RgbRow{{p, p + n, p + 2 * n}};
            for (int c = 0; c < n; ++c) {
                candidates[d].ch[0][c] = uint16_t(1000 * d + c);
                candidates[d].ch[1][c] = uint16_t(65535 - d);
                candidates[d].ch[2][c] = uint16_t(d);
            }
            colSums[d] = sums[d].data() + 2;
        }
        std::vector<uint16_t> out(size_t(3 * n));
        HomogeneousMeanRow(colSums, candidates, n, out.data());
        for (int c = 0; c < n; ++c) {
            EXPECT_EQ(out[size_t(3 * c)], 5000 + c);
            EXPECT_EQ(out[size_t(3 * c + 1)], 65530);
            EXPECT_EQ(out[size_t(3 * c + 2)], 5);
        }
        for (auto& s : sums) std::fill(s.begin(), s.end(), 4);
        HomogeneousMeanRow(colSums, candidates, n, out.data());
        for (int c = 0; c < n; ++c) {
            EXPECT_EQ(out[size_t(3 * c)], (28000 + 8 * c) / 8);
            EXPECT_EQ(out[size_t(3 * c + 1)], (8 * 65535 - 28) / 8);  // 65531.5 truncated
            EXPECT_EQ(out[size_t(3 * c + 2)], 28 / 8);
        }
    }
}

}  // namespace
