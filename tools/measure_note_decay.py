#!/usr/bin/python3
"""Writes src/chain/note_decay_table.h: how long each key of the piano font
sounds, at each band of velocities, as the audio programs render it at the
gain of a piece of middling loudness, until it stays below -50 dBFS: held from its
note-on, and after its note-off. The chain's rule (src/chain/piece_chain.cpp)
reads it to find where a piece's sound ends. Run it again whenever the font
(web/piano.sf3), the room or the gain changes, from the root of the source
with a test build in build/:

    cmake --build build --target note_decay && tools/measure_note_decay.py

Each velocity band is measured at its loudest velocity, and each band holds
at least the band below.

With --check it measures a few keys at a few bands again and fails when
the table differs from them (a font changed without the table); the
test build runs that as a test. NOTE_DECAY names the tool, FONT the font."""
import concurrent.futures
import os
import re
import subprocess
import sys

KEYS = 128
BAND = 8  # velocities 1-8, 9-16, ... 121-127
BANDS = (127 + BAND - 1) // BAND
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
TOOL = os.environ.get('NOTE_DECAY', os.path.join(ROOT, 'build', 'tests', 'note_decay'))
FONT = os.environ.get('FONT', os.path.join(ROOT, 'web', 'piano.sf3'))
OUT = os.path.join(ROOT, 'src', 'chain', 'note_decay_table.h')
# The keys and bands --check measures again: low, middle and high keys, at
# the bands of the composer's velocities (75 to 124).
CHECKED_KEYS = (28, 47, 60, 73, 90)
CHECKED_BANDS = (9, 15)


def measure(velocity, first=0, last=KEYS - 1):
    run = subprocess.run([TOOL, FONT, str(velocity), str(first), str(last)],
                         check=True, capture_output=True, text=True)
    rows = [tuple(int(x) for x in line.split()) for line in run.stdout.splitlines()]
    assert [r[0] for r in rows] == list(range(first, last + 1)), run.stdout
    return {key: (held, release) for key, held, release in rows}


def velocity_of(band):
    return min(127, BAND * (band + 1))


def check():
    """Measures CHECKED_KEYS at CHECKED_BANDS again against the table."""
    with open(OUT) as f:
        text = f.read()
    held = {int(key): [int(v) for v in row.split(',')]
            for row, key in re.findall(r'\{([\d, ]+)\},  // (\d+)', text)}
    release = [int(v) for v in re.findall(
        r'\d+', re.search(r'RELEASE_CENTISECONDS\[\d+\] = \{(.*?)\};', text, re.S).group(1))]
    wrong = []
    for band in CHECKED_BANDS:
        for key in CHECKED_KEYS:
            h, r = measure(velocity_of(band), key, key)[key]
            # The band holds at least the band below; the release is the
            # longest of every band.
            if held[key][band] != max(h // 10, held[key][band - 1]) or release[key] < r // 10:
                wrong.append(f'key {key} at velocity {velocity_of(band)}: held {h // 10}, released '
                             f'{r // 10}; the table has {held[key][band]} and {release[key]}')
    for line in wrong:
        print(line, file=sys.stderr)
    if wrong:
        print(f'{OUT} is not the piano\'s: run tools/measure_note_decay.py', file=sys.stderr)
        sys.exit(1)
    print(f'{OUT}: {len(CHECKED_KEYS) * len(CHECKED_BANDS)} notes measured again, as the table has them')


def main():
    if sys.argv[1:] == ['--check']:
        check()
        return
    velocities = [velocity_of(band) for band in range(BANDS)]
    with concurrent.futures.ThreadPoolExecutor(min(8, os.cpu_count() or 1)) as pool:
        measured = list(pool.map(measure, velocities))
    held = [[0] * BANDS for _ in range(KEYS)]
    release = [0] * KEYS
    for key in range(KEYS):
        for band in range(BANDS):
            h, r = measured[band][key]
            below = held[key][band - 1] if band else 0
            held[key][band] = max(h // 10, below)  # in hundredths of a second
            release[key] = max(release[key], r // 10)
    lines = [
        '// How long each key of the piano sounds until it stays below -50 dBFS, at',
        '// the gain of a piece of middling loudness: measured from web/piano.sf3 through',
        '// the audio programs\' synthesizer and room by tools/measure_note_decay.py,',
        '// which writes this file (run it again when the font, the room or the',
        '// gain changes). In hundredths of a second.',
        '#ifndef QUINDELIA_CHAIN_NOTE_DECAY_TABLE_H_',
        '#define QUINDELIA_CHAIN_NOTE_DECAY_TABLE_H_',
        '',
        '#include <cstdint>',
        '',
        f'constexpr int DECAY_VELOCITY_BAND = {BAND};  // velocities 1-{BAND} are band 0, and so on',
        f'constexpr int DECAY_BANDS = {BANDS};',
        '',
        '/// From the note-on of a key held down, by key and velocity band.',
        f'constexpr uint16_t HELD_CENTISECONDS[{KEYS}][DECAY_BANDS] = {{',
    ]
    for key in range(KEYS):
        lines.append('    {' + ', '.join(str(v) for v in held[key]) + f'}},  // {key}')
    lines += [
        '};',
        '',
        '/// From the note-off of a key, by key, at any velocity.',
        f'constexpr uint16_t RELEASE_CENTISECONDS[{KEYS}] = {{',
    ]
    for start in range(0, KEYS, 16):
        lines.append('    ' + ', '.join(str(v) for v in release[start:start + 16]) + ',')
    lines += ['};', '', '#endif  // QUINDELIA_CHAIN_NOTE_DECAY_TABLE_H_', '']
    with open(OUT, 'w') as f:
        f.write('\n'.join(lines))
    print(f'{OUT}: {KEYS} keys, {BANDS} velocity bands', file=sys.stderr)


if __name__ == '__main__':
    main()
