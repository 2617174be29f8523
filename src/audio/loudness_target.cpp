/*
 * Turns a measured loudness into a linear gain by way of decibels.
 */
#include "audio/loudness_target.h"

#include <algorithm>
#include <cmath>

#include "audio/series_math.h"

double normalizing_gain(double integrated_lufs) {
  // At -23 LUFS this gives 7.2 dB.
  const double db = std::isfinite(integrated_lufs)
                        ? TARGET_LUFS + AIM_ABOVE_TARGET_LU - integrated_lufs
                        : LARGEST_GAIN_DB;
  return gain_of_decibels(std::min(db, LARGEST_GAIN_DB));
}
