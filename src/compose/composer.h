// The composer: draws every musical choice of a piece from the random source
// and pushes the whole piece, nine monophonic voices, into the event stream.
#ifndef QUINDELIA_COMPOSE_COMPOSER_H_
#define QUINDELIA_COMPOSE_COMPOSER_H_

#include <cstdint>
#include <ctime>

constexpr int32_t VOICE_COUNT = 9;
constexpr int32_t PHRASE_PASSES = 5;
constexpr int32_t VOICE_LENGTH_LIMIT = 1000;  // steps (sixteenth notes)
constexpr int8_t PATTERN_END = -1;            // 0xFF ends every pattern row
constexpr int32_t INITIAL_LAST_PITCH = 60;
constexpr int32_t PATTERN_ROWS = 8;
constexpr int32_t PATTERN_CHOICES = 4;

/// Interval patterns: semitone offsets above a phrase root, in playing order,
/// each row closed by PATTERN_END.
constexpr int8_t PATTERN_TABLE[PATTERN_ROWS][8] = {
    {0, PATTERN_END},                     // the root alone
    {0, 7, PATTERN_END},                  // root and fifth
    {0, 5, PATTERN_END},                  // root and fourth
    {0, 4, 7, 12, 7, 4, PATTERN_END},     // up the triad to the octave and back
    {0, 4, 7, PATTERN_END},               // the triad
    {0, 4, 7, 4, PATTERN_END},            // the triad and back to the third
    {0, 4, 7, 4, 7, 4, PATTERN_END},      // a broken-chord figure
    {0, 0, 0, PATTERN_END},               // the root struck three times
};

/// The lowest root of each voice before the key offset is added: members of
/// one major triad spread over four octaves.
constexpr int32_t VOICE_BASE_PITCH[VOICE_COUNT] = {10, 22, 29, 34, 38,
                                                   41, 46, 50, 58};

/// The global choices of one piece, drawn before its first voice.
struct PieceChoices {
  int32_t tempo;               // quarter notes per minute, 70 .. 109
  int32_t broken_voice_count;  // voices below this index are broken voices
  int32_t pattern_cycle;       // voice i plays pattern_choice[i % cycle]
  int32_t key_offset;          // added to every base pitch; +48 is the ceiling
  int32_t pattern_choice[PATTERN_CHOICES];
  int32_t hold_length[VOICE_COUNT];  // long-note length per voice, in steps
};

/// Seeds the random source from the clock reading `now` and composes its
/// piece into the event stream.
void compose_piece(time_t now);

/// Composes the piece of `seed` into the event stream and returns its
/// global choices. Any earlier piece leaves nothing behind that changes it.
PieceChoices compose_piece_from_seed(int32_t seed);

/// The root of the phrase after one on `root`: a fifth up, four octaves down
/// once it passes the ceiling key_offset + 48.
int32_t next_root(int32_t root, int32_t key_offset);

/// Pushes a silent release of the last pitch lasting `r` steps; nothing for 0.
void play_rest(int32_t r);

/// A phrase in short notes of a freshly drawn length, with the last note of
/// each pass held for `hold` steps.
void play_phrase_broken(int32_t passes, const int8_t* pattern, int32_t hold,
                        int32_t root);

/// A phrase whose every note is held for `hold` steps.
void play_phrase_sustained(int32_t passes, const int8_t* pattern, int32_t hold,
                           int32_t root);

#endif  // QUINDELIA_COMPOSE_COMPOSER_H_
