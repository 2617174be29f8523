#include "audio/series_math.h"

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

double series_exp(double x) {
  // Summed for |x| and inverted for a negative x, which would otherwise
  // lose digits to terms of alternating sign.
  constexpr int EXP_TERMS = 50;  // 7^50 / 50! is below 1e-22
  const double a = x < 0.0 ? -x : x;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n < EXP_TERMS; ++n) {
    term *= a / n;
    sum += term;
  }
  return x < 0.0 ? 1.0 / sum : sum;
}

double gain_of_decibels(double db) {
  constexpr double NEPERS_PER_DECIBEL = 0.11512925464970228;  // ln(10) / 20
  return series_exp(db * NEPERS_PER_DECIBEL);
}
