#include "compose/composer.h"

#include "compose/event_stream.h"
#include "compose/random_source.h"

namespace {

int32_t last_pitch = 0;   // the last note of the most recent phrase
int32_t voice_clock = 0;  // steps played so far in the current voice

int32_t draw_velocity() { return random_below(50) + 75; }

// One sounding note and its release, and the voice's time moving on.
void play_note(int32_t pitch, int32_t velocity, int32_t delay) {
  stream_push(pitch);
  stream_push(velocity);
  stream_push(delay);
  stream_push(pitch);
  stream_push(0);
  stream_push(0);
  voice_clock += delay;
}

// The two phrase variants differ only in the length of the notes that are not
// the last of a pass: `short_length` for a broken phrase, `hold` otherwise.
void play_phrase(int32_t passes, const int8_t* pattern, int32_t hold,
                 int32_t root, int32_t short_length) {
  int32_t pitch = root;
  for (int32_t pass = 0; pass < passes; ++pass) {
    for (const int8_t* e = pattern; *e != PATTERN_END; ++e) {
      pitch = root + *e;
      const int32_t delay = e[1] == PATTERN_END ? hold : short_length;
      play_note(pitch, draw_velocity(), delay);
      if (voice_clock > VOICE_LENGTH_LIMIT) {
        // The voice has run past its length: close it on one long note.
        play_note(pitch, draw_velocity(), hold);
        last_pitch = pitch;
        return;
      }
    }
  }
  last_pitch = pitch;
}

void play_voice(int32_t voice, const PieceChoices& choices) {
  stream_push(0);  // program 0: acoustic grand piano
  voice_clock = 0;
  int32_t root = VOICE_BASE_PITCH[voice] + choices.key_offset;
  play_rest(random_below(static_cast<uint32_t>(2 * voice + 2)));
  const int8_t* pattern =
      PATTERN_TABLE[choices.pattern_choice[voice % choices.pattern_cycle]];
  const int32_t hold = choices.hold_length[voice];
  while (voice_clock < VOICE_LENGTH_LIMIT) {
    if (voice < choices.broken_voice_count)
      play_phrase_broken(PHRASE_PASSES, pattern, hold, root);
    else
      play_phrase_sustained(PHRASE_PASSES, pattern, hold, root);
    root = next_root(root, choices.key_offset);
  }
  stream_push(END_OF_VOICE);
}

}  // namespace

void compose_piece(time_t now) { compose_piece_from_seed(seed_of_clock(now)); }

// The draws come in a fixed order, so the seed alone decides every value.
PieceChoices compose_piece_from_seed(int32_t seed) {
  last_pitch = INITIAL_LAST_PITCH;
  seed_random(seed);
  PieceChoices choices{};
  choices.tempo = random_below(40) + 70;
  choices.broken_voice_count = random_below(8);
  choices.pattern_cycle = random_below(4) + 1;
  stream_push(VOICE_COUNT);
  stream_push(4);  // time signature 4/4
  stream_push(4);
  stream_push(choices.tempo);
  choices.key_offset = random_below(12) + 18;
  for (int32_t& row : choices.pattern_choice) row = random_below(8);
  for (int32_t& hold : choices.hold_length) hold = random_below(30) + 20;
  for (int32_t voice = 0; voice < VOICE_COUNT; ++voice)
    play_voice(voice, choices);
  return choices;
}

int32_t next_root(int32_t root, int32_t key_offset) {
  root += 7;
  return root > key_offset + 48 ? root - 48 : root;
}

void play_rest(int32_t r) {
  if (r == 0) return;
  stream_push(last_pitch);
  stream_push(0);
  stream_push(r);
  voice_clock += r;
}

void play_phrase_broken(int32_t passes, const int8_t* pattern, int32_t hold,
                        int32_t root) {
  const int32_t short_length = random_below(4) + 1;
  play_phrase(passes, pattern, hold, root, short_length);
}

void play_phrase_sustained(int32_t passes, const int8_t* pattern, int32_t hold,
                           int32_t root) {
  play_phrase(passes, pattern, hold, root, hold);
}
