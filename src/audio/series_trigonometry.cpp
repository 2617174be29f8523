#include "audio/series_trigonometry.h"

namespace {

// Terms enough that the last is below 1e-20 for |x| <= 7 (7^50 / 50!).
constexpr int TERMS = 25;

// The sum of (-1)^k x^(2k + first) / (2k + first)! over k.
double series(double x, int first) {
  double term = 1.0;
  for (int n = 1; n <= first; ++n) term *= x / n;
  double sum = term;
  for (int k = 1; k < TERMS; ++k) {
    const int n = 2 * k + first;
    term *= -x * x / ((n - 1.0) * n);
    sum += term;
  }
  return sum;
}

}  // namespace

double series_sin(double x) { return series(x, 1); }

double series_cos(double x) { return series(x, 0); }
