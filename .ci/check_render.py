#!/usr/bin/python3
"""Checks that a rendered WAV file holds a MIDI piece: the audio lasts as
long as the piece (plus at most a few seconds of dying notes), the piece
lasts as long as the program's pieces can (2 min 24.5 s to 3 min 54.4 s),
and the audio is not silent.  Usage: check_render.py PIECE.mid PIECE.wav"""
import array
import sys
import wave

import mido

SHORTEST, LONGEST = 144.4, 234.5  # seconds, with a margin of rounding


def main():
    midi, wav = sys.argv[1], sys.argv[2]
    expected = mido.MidiFile(midi).length
    with wave.open(wav) as audio:
        frames = audio.getnframes()
        seconds = frames / audio.getframerate()
        samples = array.array('h', audio.readframes(frames))
    loudest = max(abs(s) for s in samples[::7]) if samples else 0
    print(f'{midi}: piece {expected:.1f} s, audio {seconds:.1f} s, '
          f'peak {loudest}')
    ok = (SHORTEST <= expected <= LONGEST
          and expected <= seconds <= expected + 5 and loudest > 1000)
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main()
