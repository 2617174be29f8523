// Where a piece's audio ends and how its sound fades out there, so that the
// native audio programs and the page's download end a piece alike: at the
// moment the chain's rule says its sound has ended, in a fade of half a
// second.
#ifndef QUINDELIA_AUDIO_PIECE_END_H_
#define QUINDELIA_AUDIO_PIECE_END_H_

#include <cstdint>

constexpr int SAMPLE_RATE = 48000;
constexpr int CHANNELS = 2;
/// The sound fades to nothing over this many frames (half a second).
constexpr int FADE_FRAMES = SAMPLE_RATE / 2;
/// A piece none of whose notes the piano's table hears keeps its notes'
/// length and this much release, unfaded.
constexpr int64_t UNHEARD_RELEASE_MICROSECONDS = 2000000;

/// Frames at SAMPLE_RATE for `microseconds`, rounded up.
int64_t frames_of_microseconds(int64_t microseconds);

/// The frames of a piece's audio file, given where its sound ends and where
/// its last note does (piece_sound_microseconds and
/// piece_length_microseconds): to its sound's end, or, where no note is
/// heard (a sound of 0), its notes' length and a release.
int64_t audio_file_frames(int64_t sound_microseconds, int64_t length_microseconds);

/// The frame at which audio of `frames` frames, whose sound ends at
/// `sound_microseconds`, has faded out: its sound's end, within the frames;
/// `frames` where no note is heard, so that nothing is faded.
int64_t silent_frame(int64_t sound_microseconds, int64_t frames);

/// Fades `count` interleaved frames of `block`, the first of them frame `at`
/// of the piece, along a line to nothing at frame `silent` and after it.
void fade_out(float* block, int count, int64_t at, int64_t silent);

#endif  // QUINDELIA_AUDIO_PIECE_END_H_
