#include "audio/piano_synth.h"

#include <fluidsynth.h>

namespace {

constexpr double SYNTH_GAIN = 0.5;

// FluidSynth says what it thinks on standard error; the programs say one
// line of their own instead, so its messages are kept for that line.
std::string last_fluid_error;

void keep_message(int level, const char* message, void* /*data*/) {
  if (level <= FLUID_ERR && message != nullptr) last_fluid_error = message;
}

void quiet_fluidsynth() {
  for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
    fluid_set_log_function(level, keep_message, nullptr);
}

}  // namespace

int64_t frames_of_microseconds(int64_t microseconds) {
  return (microseconds * SAMPLE_RATE + 999999) / 1000000;
}

struct PianoSynth::Parts {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  fluid_player_t* player = nullptr;
};

PianoSynth::PianoSynth() : parts_(new Parts) {}

PianoSynth::~PianoSynth() {
  if (parts_->player != nullptr) {
    fluid_player_stop(parts_->player);
    delete_fluid_player(parts_->player);
  }
  if (parts_->synth != nullptr) delete_fluid_synth(parts_->synth);
  if (parts_->settings != nullptr) delete_fluid_settings(parts_->settings);
  delete parts_;
}

bool PianoSynth::start(const std::string& font, const std::vector<uint8_t>& midi,
                       std::string* why) {
  quiet_fluidsynth();
  last_fluid_error.clear();
  parts_->settings = new_fluid_settings();
  if (parts_->settings == nullptr) {
    *why = "the synthesizer cannot be set up";
    return false;
  }
  fluid_settings_setnum(parts_->settings, "synth.sample-rate", SAMPLE_RATE);
  // The player's clock is the rendered samples, not the wall clock, so
  // that rendering faster than real time keeps the piece's timing.
  fluid_settings_setstr(parts_->settings, "player.timing-source", "sample");
  // FluidSynth's default gain leaves the piano some 15 dB below full scale.
  fluid_settings_setnum(parts_->settings, "synth.gain", SYNTH_GAIN);
  parts_->synth = new_fluid_synth(parts_->settings);
  if (parts_->synth == nullptr) {
    *why = "the synthesizer cannot be set up";
    return false;
  }
  if (fluid_synth_sfload(parts_->synth, font.c_str(), 1) == FLUID_FAILED) {
    *why = "the piano " + font + " cannot be loaded" +
           (last_fluid_error.empty() ? "" : ": " + last_fluid_error);
    return false;
  }
  parts_->player = new_fluid_player(parts_->synth);
  if (parts_->player == nullptr ||
      fluid_player_add_mem(parts_->player, midi.data(), midi.size()) != FLUID_OK ||
      fluid_player_play(parts_->player) != FLUID_OK) {
    *why = "the synthesizer cannot play the piece" +
           (last_fluid_error.empty() ? "" : ": " + last_fluid_error);
    return false;
  }
  return true;
}

void PianoSynth::render(float* interleaved, int frames) {
  fluid_synth_write_float(parts_->synth, frames, interleaved, 0, CHANNELS, interleaved, 1,
                          CHANNELS);
}
