/*
 * Solves a dense system by Gauss-Jordan elimination on a private augmented copy, exchanging
 * entries of a row permutation instead of moving rows.
 */
#include "LinearSolver.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

int SolveLinearSystem(int32_t n, const double* a, const double* b, double* x) {
    if (n <= 0) return -1;
    if (!a || !b || !x) return -1;
    const size_t w = static_cast<size_t>(n) + 1;
    double* m = static_cast<double*>(std::calloc(w * w, sizeof(double)));
    int32_t* perm = static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), sizeof(int32_t)));
    // colMax holds each column's largest magnitude in the original A, starting from calloc's
    // zeros; the pivot test scales by it.
    double* colMax = static_cast<double*>(std::calloc(static_cast<size_t>(n), sizeof(double)));
    auto fail = [&] {
        for (int32_t i = 0; i < n; ++i) x[i] = 0.0;
        std::free(m);
        std::free(perm);
        std::free(colMax);
        return -1;
    };
    if (!m || !perm || !colMax) return fail();

    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            m[i * w + j] = a[static_cast<size_t>(i) * n + j];
            colMax[j] = std::fmax(colMax[j], std::fabs(m[i * w + j]));
        }
        m[i * w + n] = b[i];
        perm[i] = i;
    }
    // A pivot this small against its column is rounding noise of a singular system.
    const double tolerance = n * DBL_EPSILON;
    // Example: A = [[2,1],[1,3]], b = [3,5]. Pivot 2 leaves row 0 as 0.5, 1.5 and row 1 as 2.5,
    // 3.5; pivot 2.5 gives 1.4, row 0 ends at 0.8, so x = (0.8, 1.4).
    for (int32_t l = 0; l < n; ++l) {
        int32_t best = l;
        for (int32_t r = l + 1; r < n; ++r)
            if (std::fabs(m[perm[r] * w + l]) > std::fabs(m[perm[best] * w + l])) best = r;
        const int32_t t = perm[l];
        perm[l] = perm[best];
        perm[best] = t;

        double* pr = m + perm[l] * w;
        const double p = pr[l];
        // Written as !(>) so a NaN pivot fails too.
        if (!(std::fabs(p) > tolerance * colMax[l])) return fail();
        // Columns up to l are never read again, so only the columns after l are updated.
        for (int32_t j = l + 1; j <= n; ++j) pr[j] /= p;
        for (int32_t f = 0; f < n; ++f) {
            if (f == l) continue;
            double* fr = m + perm[f] * w;
            const double s = fr[l];
            for (int32_t j = l + 1; j <= n; ++j) fr[j] -= s * pr[j];
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        x[i] = m[perm[i] * w + n];
        if (!std::isfinite(x[i])) return fail();
    }
    std::free(m);
    std::free(perm);
    std::free(colMax);
    return 0;
}
