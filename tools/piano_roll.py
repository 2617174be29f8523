#!/usr/bin/python3
"""Draws the piano roll of a piece: every note of the nine voices as a bar
over time, one colour per voice.
Usage: piano_roll.py PIECE.mid PICTURE.png
Needs Debian's python3-mido and python3-matplotlib."""
import sys

import matplotlib
matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402
import mido  # noqa: E402


def notes_of(path):
    """(channel, pitch, start, end) of every note, in seconds."""
    notes, sounding, now = [], {}, 0.0
    for message in mido.MidiFile(path):  # merged tracks, times in seconds
        now += message.time
        if message.type == 'note_on' and message.velocity > 0:
            sounding[(message.channel, message.note)] = now
        elif message.type in ('note_on', 'note_off'):
            start = sounding.pop((message.channel, message.note), None)
            if start is not None:
                notes.append((message.channel, message.note, start, now))
    return notes


def main():
    midi, picture = sys.argv[1], sys.argv[2]
    notes = notes_of(midi)
    figure, axes = plt.subplots(figsize=(12, 5), dpi=100)
    colours = plt.get_cmap('tab10')
    for voice in range(9):
        bars = [(start, end - start) for channel, _, start, end in notes
                if channel == voice]
        pitches = [pitch for channel, pitch, _, _ in notes if channel == voice]
        for (start, length), pitch in zip(bars, pitches):
            axes.broken_barh([(start, length)], (pitch - 0.4, 0.8),
                             color=colours(voice))
        axes.plot([], [], color=colours(voice), linewidth=6,
                  label=f'Staff-{voice + 1}')
    axes.set_xlabel('time (s)')
    axes.set_ylabel('MIDI note number')
    axes.set_title(midi.rsplit('/', 1)[-1])
    axes.legend(loc='upper left', bbox_to_anchor=(1.0, 1.0), fontsize='small')
    axes.grid(True, alpha=0.3)
    figure.tight_layout()
    figure.savefig(picture)
    print(f'{picture}: {len(notes)} notes')


if __name__ == '__main__':
    main()
