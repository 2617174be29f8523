#include "audio/piano_synth.h"

#include <dlfcn.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cstddef>

#include "audio/room.h"

namespace {

constexpr double SYNTH_GAIN = 0.5;
constexpr int PERCUSSION_CHANNEL = 9;  // channel 10, counted from 0

// FluidSynth says what it thinks on standard error; the programs say one
// line of their own instead, so its messages are kept for that line.
std::string last_fluid_error;

void keep_message(int level, const char* message, void* /*data*/) {
  if (level <= FLUID_ERR && message != nullptr) last_fluid_error = message;
}

// Channel 10 is General MIDI's percussion, which FluidSynth plays from a
// drum bank that the piano has not: its notes would be silent. The piano
// plays it as every other channel. A reset (the synthesizer's own, or a
// system exclusive message of General MIDI or GS) makes it percussion again.
void percussion_on_the_piano(fluid_synth_t* synth) {
  fluid_synth_set_channel_type(synth, PERCUSSION_CHANNEL, CHANNEL_TYPE_MELODIC);
  fluid_synth_bank_select(synth, PERCUSSION_CHANNEL, 0);
  fluid_synth_program_change(synth, PERCUSSION_CHANNEL, 0);
}

// FluidSynth decodes the piano's samples in an OpenMP parallel region whose
// team is as large as OpenMP's default: a thread for each processor, kept
// for the life of the program, and an exit with status 1 from the OpenMP
// library when one cannot be made (under a service's task limit, say). One
// thread decodes the same samples in some 0.1 s (40 ms more than fifteen,
// with a quarter of their CPU), so the thread that loads the piano asks
// OpenMP for teams of one (a setting of that thread alone, which outranks
// OMP_NUM_THREADS). The function is looked up in the process rather than
// linked: it is there only where FluidSynth was built with OpenMP.
void one_thread_for_openmp() {
  using SetThreads = void (*)(int);
  void* found = dlsym(RTLD_DEFAULT, "omp_set_num_threads");
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym's way
  if (found != nullptr) reinterpret_cast<SetThreads>(found)(1);
}

void quiet_fluidsynth() {
  for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
    fluid_set_log_function(level, keep_message, nullptr);
}

}  // namespace

struct PianoSynth::Parts {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
};

PianoSynth::PianoSynth() : parts_(new Parts) {}

PianoSynth::~PianoSynth() {
  if (parts_->synth != nullptr) delete_fluid_synth(parts_->synth);
  if (parts_->settings != nullptr) delete_fluid_settings(parts_->settings);
  delete parts_;
}

bool PianoSynth::start(const std::string& font, std::vector<uint8_t> midi, std::string* why) {
  quiet_fluidsynth();
  last_fluid_error.clear();
  parts_->settings = new_fluid_settings();
  if (parts_->settings == nullptr) {
    *why = "the synthesizer cannot be set up";
    return false;
  }
  fluid_settings_setnum(parts_->settings, "synth.sample-rate", SAMPLE_RATE);
  // FluidSynth's default gain leaves the piano some 15 dB below full scale.
  fluid_settings_setnum(parts_->settings, "synth.gain", SYNTH_GAIN);
  // Rendering on the calling thread alone (FluidSynth's default, said
  // here): more cores would each render some voices, in threads of their
  // own, for one piano.
  fluid_settings_setint(parts_->settings, "synth.cpu-cores", 1);
  set_up_room(parts_->settings);
  parts_->synth = new_fluid_synth(parts_->settings);
  if (parts_->synth == nullptr) {
    *why = "the synthesizer cannot be set up";
    return false;
  }
  one_thread_for_openmp();
  if (fluid_synth_sfload(parts_->synth, font.c_str(), 1) == FLUID_FAILED) {
    *why = "the piano " + font + " cannot be loaded" +
           (last_fluid_error.empty() ? "" : ": " + last_fluid_error);
    return false;
  }
  percussion_on_the_piano(parts_->synth);
  send_to_room(parts_->synth);
  return play(std::move(midi), why);
}

bool PianoSynth::play(std::vector<uint8_t> midi, std::string* why) {
  if (started_) {
    fluid_synth_system_reset(parts_->synth);
    percussion_on_the_piano(parts_->synth);
    send_to_room(parts_->synth);
  }
  started_ = true;
  rendered_ = 0;
  if (!sequence_.start(std::move(midi), why)) {
    *why = "the synthesizer cannot play the piece: " + *why;
    return false;
  }
  return true;
}

bool PianoSynth::render(float* interleaved, int frames, std::string* why) {
  int done = 0;
  while (done < frames) {
    // The events due by this frame first; FluidSynth starts them at its
    // next block of 64 frames, as its own player does.
    while (sequence_.next_frame() <= rendered_) {
      TrackEvent event;
      if (!sequence_.next(&event, why)) {
        *why = "the synthesizer cannot play the piece: " + *why;
        return false;
      }
      send(event);
    }
    const int64_t until = std::min<int64_t>(sequence_.next_frame(), rendered_ + frames - done);
    const int count = static_cast<int>(until - rendered_);
    float* at = interleaved + static_cast<ptrdiff_t>(done) * CHANNELS;
    fluid_synth_write_float(parts_->synth, count, at, 0, CHANNELS, at, 1, CHANNELS);
    done += count;
    rendered_ += count;
  }
  return true;
}

// One event of the file to the synthesizer, as FluidSynth's player would
// send it. Meta events other than tempo (which the sequence follows) and
// system exclusive continuations do not sound.
void PianoSynth::send(const TrackEvent& event) {
  fluid_synth_t* synth = parts_->synth;
  const int channel = event.status & 0x0F;
  const uint8_t* data = event.body;
  switch (event.status >> 4) {
    case 0x8:
      fluid_synth_noteoff(synth, channel, data[0]);
      break;
    case 0x9:
      if (data[1] == 0)
        fluid_synth_noteoff(synth, channel, data[0]);
      else
        fluid_synth_noteon(synth, channel, data[0], data[1]);
      break;
    case 0xA:
      fluid_synth_key_pressure(synth, channel, data[0], data[1]);
      break;
    case 0xB:
      fluid_synth_cc(synth, channel, data[0], data[1]);
      break;
    case 0xC:
      fluid_synth_program_change(synth, channel, data[0]);
      break;
    case 0xD:
      fluid_synth_channel_pressure(synth, channel, data[0]);
      break;
    case 0xE:
      fluid_synth_pitch_bend(synth, channel, data[0] | data[1] << 7);
      break;
    default:
      if (event.status == SYSEX_EVENT && event.length > 0) {
        // Without its closing 0xF7, as the synthesizer takes it.
        const uint32_t length = event.length - (event.body[event.length - 1] == 0xF7 ? 1 : 0);
        const std::string message(event.body, event.body + length);
        fluid_synth_sysex(synth, message.data(), static_cast<int>(message.size()), nullptr,
                          nullptr, nullptr, 0);
        percussion_on_the_piano(synth);
        send_to_room(synth);
      }
      break;
  }
}
