#pragma once
#include <cstdint>

// Solves the n x n system A x = b (A row after row) by Gauss-Jordan elimination with partial
// pivoting. A and b are only read. Returns 0 with x filled, or -1 when n <= 0, working memory
// cannot be had, or the system is singular (a pivot vanishes against the size of its column, or
// the solution is not finite); x is then all zeros (n > 0) so no NaN leaks into a fit.
int SolveLinearSystem(int32_t n, const double* a, const double* b, double* x);
