#include "audio/loudness_target.h"

#include <algorithm>
#include <cmath>

double normalizing_gain(double integrated_lufs) {
  const double db = std::isfinite(integrated_lufs)
                        ? TARGET_LUFS + AIM_ABOVE_TARGET_LU - integrated_lufs
                        : LARGEST_GAIN_DB;
  return std::pow(10.0, std::min(db, LARGEST_GAIN_DB) / 20.0);
}
