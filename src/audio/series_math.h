// Sine, cosine and the exponential summed from their Taylor series, for
// the few values the gain, the limiter and the page's meter need when they
// are set up: within a few ulps of the C library's, without its
// trigonometry and its pow and exp, whose code and tables would add some
// 8 KB (gzipped) to the page's sound module.
#ifndef QUINDELIA_AUDIO_SERIES_TRIGONOMETRY_H_
#define QUINDELIA_AUDIO_SERIES_TRIGONOMETRY_H_

/// sin(x) for |x| <= 7 (beyond, less exactly).
double series_sin(double x);

/// cos(x) for |x| <= 7 (beyond, less exactly).
double series_cos(double x);

/// e^x for |x| <= 7 (beyond, less exactly).
double series_exp(double x);

/// The linear gain of `db` decibels, for |db| <= 60.
double gain_of_decibels(double db);

#endif  // QUINDELIA_AUDIO_SERIES_TRIGONOMETRY_H_
