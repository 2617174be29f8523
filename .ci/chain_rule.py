"""The chain's rule, worked out here apart from the program, from a MIDI
file read with mido and the table of how long each key sounds that the
program is built with (src/chain/note_decay_table.h, read as data): each
note's sound ends at the earlier of its note-off plus its key's release and
its note-on plus the time its key at its velocity's band takes to die away
held; the piece's sound ends at the latest of those; the next piece is that
of the piece's second plus its sound plus a breath of 0.5 s, rounded up to
a whole second."""
import fractions
import os
import re

BREATH_US = 500_000
TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src', 'chain',
                     'note_decay_table.h')


def _table():
    with open(TABLE) as f:
        text = f.read()
    band = int(re.search(r'DECAY_VELOCITY_BAND = (\d+)', text).group(1))
    held_text = re.search(r'HELD_CENTISECONDS\[\d+\]\[DECAY_BANDS\] = \{(.*?)\n\};', text, re.S).group(1)
    held = [[int(v) for v in row.split(',')] for row in re.findall(r'\{([\d, ]+)\}', held_text)]
    release_text = re.search(r'RELEASE_CENTISECONDS\[\d+\] = \{(.*?)\};', text, re.S).group(1)
    release = [int(v) for v in re.findall(r'\d+', release_text)]
    assert len(held) == 128 and len(release) == 128, 'the table has not 128 keys'
    return band, held, release


def sound_end_microseconds(midi):
    """Where the sound of `midi` (a mido.MidiFile) ends, in microseconds."""
    band, held, release = _table()
    events = []  # (tick, order, message) of every track, in time order
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            events.append((tick, len(events), message))
    events.sort(key=lambda e: (e[0], e[1]))
    tempo, at_tick, at_us = 500000, 0, fractions.Fraction(0)
    sounding = {}  # (channel, key) -> (note-on in microseconds, velocity)
    end = 0
    for tick, _, message in events:
        now = at_us + fractions.Fraction((tick - at_tick) * tempo, midi.ticks_per_beat)
        if message.type == 'set_tempo':
            tempo, at_tick, at_us = message.tempo, tick, now
        elif message.type == 'note_on' and message.velocity > 0:
            sounding[(message.channel, message.note)] = (now, message.velocity)
        elif message.type in ('note_on', 'note_off') and (message.channel, message.note) in sounding:
            on, velocity = sounding.pop((message.channel, message.note))
            key = message.note
            on_us, off_us = -(-on.numerator // on.denominator), -(-now.numerator // now.denominator)
            end = max(end, min(on_us + held[key][(velocity - 1) // band] * 10_000,
                               off_us + release[key] * 10_000))
    return end


def next_second(second, sound_us):
    return second + -(-(sound_us + BREATH_US) // 1_000_000)
