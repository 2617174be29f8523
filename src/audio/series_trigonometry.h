// Sine and cosine summed from their Taylor series, for the few angles the
// limiter's interpolation and the page's meter need when they are set up:
// within a few ulps of the C library's, without its trigonometry, which
// would add some 4.7 KB (gzipped) to the page's sound module.
#ifndef QUINDELIA_AUDIO_SERIES_TRIGONOMETRY_H_
#define QUINDELIA_AUDIO_SERIES_TRIGONOMETRY_H_

/// sin(x) for |x| <= 7 (beyond, less exactly).
double series_sin(double x);

/// cos(x) for |x| <= 7 (beyond, less exactly).
double series_cos(double x);

#endif  // QUINDELIA_AUDIO_SERIES_TRIGONOMETRY_H_
