#!/usr/bin/env python3
"""Compares the notes of pieces with the notes that Verovio read from their
scores: for each SEED.mid in the directory, SEED.verovio.mid must hold the
same notes, voice by voice (pitch, start and length, tied notes as one), in
quarter notes. The score sets the last voice at the top, and Verovio writes
a track for each staff from the top down: its voices are read in reverse. Verovio ends each note one tick early so that repeated notes
do not overlap: its times are taken to the nearest sixteenth, and no time
may lie further than a tick from it. With --piano, SEED.piano.verovio.mid,
read from the piano score, must strike and release the same pitches at the
same times as the piece, all its voices taken together: the piano score
lays them out by register, not by voice, and Verovio writes a staff's two
notes of one pitch held at once on one channel, where a reader cannot tell
which release ends which. Reads MIDI with mido, a reader this project did
not write."""
import sys
from fractions import Fraction
from pathlib import Path

import mido


def on_grid(tick, ticks_per_beat):
    """The sixteenth nearest to `tick`, in quarter notes, if it is within a
    tick of it."""
    sixteenths = round(Fraction(4 * tick, ticks_per_beat))
    nearest = Fraction(sixteenths, 4)
    if abs(nearest - Fraction(tick, ticks_per_beat)) > Fraction(1, ticks_per_beat):
        raise ValueError(f'tick {tick} lies off the sixteenth-note grid')
    return nearest


def voices(path):
    """The notes of each track and channel that has any, in file order."""
    midi = mido.MidiFile(path)
    beat = midi.ticks_per_beat
    found = []
    for track in midi.tracks:
        tick, sounding, notes = 0, {}, {}
        for message in track:
            tick += message.time
            if message.type == 'note_on' and message.velocity > 0:
                sounding[(message.channel, message.note)] = tick
            elif message.type in ('note_on', 'note_off'):
                start = sounding.pop((message.channel, message.note), None)
                if start is not None and tick > start:
                    begins = on_grid(start, beat)
                    notes.setdefault(message.channel, []).append(
                        (message.note, begins, on_grid(tick, beat) - begins))
        for channel in sorted(notes):
            found.append(sorted(notes[channel], key=lambda n: (n[1], n[0])))
    return found


def all_events(path):
    """Every strike and every release of a struck note in the file, as
    (time, 'on' or 'off', pitch), in order; a release at the tick of its
    strike, which sounds not at all, is left out with it."""
    midi = mido.MidiFile(path)
    found = []
    for track in midi.tracks:
        tick, sounding = 0, {}
        for message in track:
            tick += message.time
            if message.type not in ('note_on', 'note_off'):
                continue
            key = (message.channel, message.note)
            time = on_grid(tick, midi.ticks_per_beat)
            if message.type == 'note_on' and message.velocity > 0:
                sounding.setdefault(key, []).append(time)
            elif sounding.get(key):
                start = sounding[key].pop(0)
                if time > start:
                    found += [(start, 'on', message.note), (time, 'off', message.note)]
    return [sorted(found)]


def main(directory, piano=False):
    checked = failed = 0
    for piece in sorted(Path(directory).glob('*.mid')):
        if piece.name.endswith('.verovio.mid'):
            continue
        if piano:
            read = piece.with_suffix('.piano.verovio.mid')
            if not read.exists():
                continue
            expected, got = all_events(piece), all_events(read)
        else:
            read = piece.with_suffix('.verovio.mid')
            expected, got = voices(piece), voices(read)[::-1]
        checked += 1
        if expected != got:
            failed += 1
            print(f'{piece.name}: Verovio reads other notes from its score')
            for number, (a, b) in enumerate(zip(expected, got)):
                if a != b:
                    wrong = next((x, y) for x, y in zip(a + [None], b + [None]) if x != y)
                    print(f'  voice {number + 1}: expected {wrong[0]}, read {wrong[1]}')
                    break
            if len(expected) != len(got):
                print(f'  {len(expected)} voices, Verovio read {len(got)}')
    print(f'{checked - failed} passed, {failed} failed')
    return 1 if failed or not checked else 0


if __name__ == '__main__':
    if sys.argv[1:2] == ['--piano']:
        sys.exit(main(sys.argv[2], piano=True))
    sys.exit(main(sys.argv[1]))
