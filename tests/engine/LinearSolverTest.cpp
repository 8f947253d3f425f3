/*
 * Checks SolveLinearSystem(n, a, b, x) for a row-major n by n matrix a. On success it returns 0
 * and leaves the solution of a·x = b in x. For singular systems, a NaN entry or n of 0 it returns
 * -1 and leaves x all zeros. Known small systems cover a zero first pivot and tied pivot
 * candidates. Random systems built from a known x must give that x back closely.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "LinearSolver.h"

TEST(LinearSolver, KnownSystems) {
    double x1;
    const double a1 = 4, b1 = 10;
    // 4x = 10, so x = 2.5.
    ASSERT_EQ(SolveLinearSystem(1, &a1, &b1, &x1), 0);
    EXPECT_DOUBLE_EQ(x1, 2.5);

    // The first pivot comes from the second row.
    const double a2[] = {0, 1, 2, 3}, b2[] = {4, 5};
    double x2[2];
    // Row 0 reads x1 = 4; row 1 reads 2·x0 + 3·4 = 5, so x0 = -3.5.
    ASSERT_EQ(SolveLinearSystem(2, a2, b2, x2), 0);
    EXPECT_DOUBLE_EQ(x2[0], -3.5);
    EXPECT_DOUBLE_EQ(x2[1], 4.0);

    // Two equal largest entries in the first column (rows 0 and 2).
    const double a3[] = {2, 1, 1, 1, 3, 2, -2, 0, 4}, b3[] = {6, 10, 10};
    double x3[3];
    // Check by hand: 2+1+3 = 6, 1+3+6 = 10, -2+0+12 = 10.
    ASSERT_EQ(SolveLinearSystem(3, a3, b3, x3), 0);
    EXPECT_NEAR(x3[0], 1.0, 1e-12);
    EXPECT_NEAR(x3[1], 1.0, 1e-12);
    EXPECT_NEAR(x3[2], 3.0, 1e-12);
}

TEST(LinearSolver, RandomSystemsLeaveSmallResiduals) {
    // A fixed seed gives the same systems on every run.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-3, 3);
    for (int n = 2; n <= 6; ++n) {
        std::vector<double> a(n * n), x(n), b(n, 0.0), got(n);
        for (double& v : a) v = d(rng);
        for (double& v : x) v = d(rng);
        // b is computed from a chosen x, so the exact answer is known before solving.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) b[i] += a[i * n + j] * x[j];
        ASSERT_EQ(SolveLinearSystem(n, a.data(), b.data(), got.data()), 0);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], x[i], 1e-9) << n << " " << i;
    }
}

// A singular system used to come back "solved" with NaNs or huge values in x.
TEST(LinearSolver, SingularSystemsFail) {
    struct Case {
        const char* name;
        int n;
        std::vector<double> a, b;
    } cases[] = {
        {"zeros", 2, {0, 0, 0, 0}, {1, 2}},
        {"dependent rows", 2, {1, 2, 3, 6}, {1, 2}},
        {"dependent by rounding", 2, {0.1, 0.3, 0.2, 0.6}, {1, 2}},
        {"zero column", 3, {1, 0, 2, 3, 0, 1, 5, 0, 7}, {1, 2, 3}},
        {"NaN entry", 2, {1, std::nan(""), 0, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        // x starts at 42 so the test can see that a failed solve overwrites it with zeros.
        std::vector<double> x(c.n, 42.0);
        EXPECT_EQ(SolveLinearSystem(c.n, c.a.data(), c.b.data(), x.data()), -1) << c.name;
        for (double v : x) EXPECT_EQ(v, 0.0) << c.name;
    }
    double x = 0;
    // An empty system is rejected, not treated as trivially solved.
    EXPECT_EQ(SolveLinearSystem(0, &x, &x, &x), -1);
}
