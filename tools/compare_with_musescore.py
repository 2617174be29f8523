#!/usr/bin/python3
"""Puts MuseScore 3's own import of a piece's MIDI file beside the score that
quindelia-score writes of it, and counts for each: the pages MuseScore lays
out, the notes beyond three ledger lines, the accidentals, the ties, the ties
between two notes within one beat, the clef changes, the octave lines (and
the most bars one spans), the pairs of notes of one pitch class that sound
at once on two staves spelt two ways, the E#, B#, Cb and Fb, the rests, and
the notes of the file whose pitch, start or length the score does not hold.

Usage: compare_with_musescore.py [--build DIR] [--keep DIR] [SEED ...]
The seeds default to 12822 (the piece with the fewest notes), -19839 (the
one with the most), 4242 and 0; the shortest and the longest in time are
-15778 and 10383. Needs the build's quindelia-score and tests/piece_of_seed, and
Debian's musescore3, poppler-utils (pdfinfo) and python3-mido. Prints a
Markdown table."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from collections import Counter
from fractions import Fraction
from pathlib import Path

import mido

SEEDS = [12822, -19839, 4242, 0]
STEPS = 'CDEFGAB'
NATURAL = [0, 2, 4, 5, 7, 9, 11]
# The staff step (C4 is 28) of the line each clef sign names.
CLEF_NOTE = {'G': 32, 'F': 24, 'C': 28}
LIMIT = 3


def run(args, **kwargs):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, **kwargs)


def musescore(source, target):
    """MuseScore converts `source` into `target` by the target's suffix."""
    program = shutil.which('mscore3') or shutil.which('musescore3')
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
    run([program, '-o', str(target), str(source)], env=env)


def pages(pdf):
    info = subprocess.run(['pdfinfo', str(pdf)], check=True,
                          capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.startswith('Pages:'):
            return int(line.split()[1])
    raise ValueError(f'{pdf}: no page count')


def file_notes(path):
    """(pitch, start, length) of every note in the MIDI file, in quarter
    notes."""
    midi = mido.MidiFile(path)
    notes = []
    for track in midi.tracks:
        tick, sounding = 0, {}
        for message in track:
            tick += message.time
            if message.type == 'note_on' and message.velocity > 0:
                sounding[(message.channel, message.note)] = tick
            elif message.type in ('note_on', 'note_off'):
                start = sounding.pop((message.channel, message.note), None)
                if start is not None and tick > start:
                    notes.append((message.note,
                                  Fraction(start, midi.ticks_per_beat),
                                  Fraction(tick - start, midi.ticks_per_beat)))
    return notes


class Staff:
    """What a reader keeps in mind along one staff: its clef and any octave
    line."""

    def __init__(self):
        self.bottom_line = None
        self.shift = 0  # steps the notes show below their pitch


def ledger_lines(shown, bottom_line):
    top_line = bottom_line + 8
    if shown > top_line:
        return (shown - top_line) // 2
    if shown < bottom_line:
        return (bottom_line - shown) // 2
    return 0


def score_counts(path):
    """The counts of one MusicXML score, and its notes with ties joined."""
    counts = Counter()
    notes = []
    root = ET.parse(path).getroot()
    spellings = []  # (staff, pitch class, step, alteration) of each note in `notes`
    for part in root.iter('part'):
        staves = {}
        line_from = {}  # staff -> where its open octave line began
        divisions = 1
        now = Fraction(0)
        last_start = now
        open_ties = {}  # pitch -> index in notes of the note a tie goes on from

        def staff_of_key(element):
            return element.findtext('staff') or element.get('number') or '1'

        def staff_of(element):
            number = element.findtext('staff') or element.get('number') or '1'
            return staves.setdefault(number, Staff())

        for measure in part.iter('measure'):
            for element in measure:
                if element.tag == 'attributes':
                    if element.findtext('divisions'):
                        divisions = int(element.findtext('divisions'))
                    for clef in element.findall('clef'):
                        staff = staff_of(clef)
                        bottom = (CLEF_NOTE.get(clef.findtext('sign'), 28)
                                  - 2 * (int(clef.findtext('line') or 2) - 1)
                                  + 7 * int(clef.findtext('clef-octave-change') or 0))
                        if staff.bottom_line is not None and bottom != staff.bottom_line:
                            counts['clef changes'] += 1
                        staff.bottom_line = bottom
                elif element.tag == 'direction':
                    for shift in element.iter('octave-shift'):
                        staff = staff_of(element)
                        octaves = {'8': 1, '15': 2, '22': 3}[shift.get('size', '8')]
                        kind = shift.get('type')
                        key = element.findtext('staff') or '1'
                        if kind in ('up', 'down'):
                            counts['octave lines'] += 1
                            line_from[key] = now
                        elif kind == 'stop' and key in line_from:
                            began = line_from.pop(key)
                            bars = (now - Fraction(1, 64)) // 4 - began // 4 + 1
                            counts['longest octave line (bars)'] = max(
                                counts['longest octave line (bars)'], int(bars))
                        staff.shift = (7 * octaves if kind == 'down' else
                                       -7 * octaves if kind == 'up' else
                                       0 if kind == 'stop' else staff.shift)
                elif element.tag == 'backup':
                    now -= Fraction(int(element.findtext('duration')), divisions)
                elif element.tag == 'forward':
                    now += Fraction(int(element.findtext('duration')), divisions)
                elif element.tag == 'note':
                    if element.find('grace') is not None:
                        continue
                    length = Fraction(int(element.findtext('duration')), divisions)
                    start = last_start if element.find('chord') is not None else now
                    last_start = start
                    if element.find('chord') is None:
                        now += length
                    if element.find('rest') is not None:
                        counts['rests'] += 1
                        continue
                    counts['accidentals'] += len(element.findall('accidental'))
                    ties = [tie.get('type') for tie in element.findall('tie')]
                    alter = int(float(element.find('pitch').findtext('alter') or 0))
                    letter = element.find('pitch').findtext('step')
                    if 'stop' not in ties and (alter, letter) in ((1, 'E'), (1, 'B'),
                                                                  (-1, 'F'), (-1, 'C')):
                        counts['E#, B#, Cb, Fb'] += 1
                    counts['ties'] += ties.count('start')
                    pitch = element.find('pitch')
                    step = STEPS.index(pitch.findtext('step'))
                    octave = int(pitch.findtext('octave'))
                    midi = ((octave + 1) * 12 + NATURAL[step]
                            + int(float(pitch.findtext('alter') or 0)))
                    staff = staff_of(element)
                    shown = octave * 7 + step - staff.shift
                    if ledger_lines(shown, staff.bottom_line or 30) > LIMIT:
                        counts['notes beyond three ledger lines'] += 1
                    joined, piece_from = open_ties.pop(midi, (None, None))
                    if 'stop' in ties and joined is not None and \
                            notes[joined][1] + notes[joined][2] == start:
                        p, s, n = notes[joined]
                        notes[joined] = (p, s, n + length)
                        index = joined
                        # Both pieces within one beat (a quarter: the
                        # scores are in 4/4 from the start).
                        if piece_from // 1 == -((-(start + length)) // 1) - 1:
                            counts['ties within a beat'] += 1
                    else:
                        notes.append((midi, start, length))
                        spellings.append(((part.get('id'), staff_of_key(element)), midi % 12,
                                          letter, alter))
                        index = len(notes) - 1
                    if 'start' in ties:
                        open_ties[midi] = (index, start)
    counts['spelling clashes'] = clashes(notes, spellings)
    return counts, notes


def clashes(notes, spellings):
    """Pairs of notes of one pitch class, on two staves, that sound at once
    spelt two ways."""
    order = sorted(range(len(notes)), key=lambda i: notes[i][1])
    found = 0
    for k, i in enumerate(order):
        end = notes[i][1] + notes[i][2]
        for j in order[k + 1:]:
            if notes[j][1] >= end:
                break
            a, b = spellings[i], spellings[j]
            if a[0] != b[0] and a[1] == b[1] and a[2:] != b[2:]:
                found += 1
    return found


def differing(file, score):
    """Notes of the file that the score does not hold with the same pitch,
    start and length."""
    return sum((Counter(file) - Counter(score)).values())


COLUMNS = ['pages', 'notes beyond three ledger lines', 'accidentals', 'ties',
           'ties within a beat', 'clef changes', 'octave lines',
           'longest octave line (bars)', 'spelling clashes', 'E#, B#, Cb, Fb',
           'rests', 'notes differing']


def compare(seed, build, work):
    mid = work / f'{seed}.mid'
    ours = work / f'{seed}.quindelia.musicxml'
    imported = work / f'{seed}.musescore.musicxml'
    run([str(build / 'tests' / 'piece_of_seed'), str(seed), str(mid)])
    run([str(build / 'quindelia-score'), str(mid), str(ours)])
    musescore(mid, imported)
    musescore(ours, work / f'{seed}.quindelia.pdf')
    musescore(mid, work / f'{seed}.musescore.pdf')
    notes = file_notes(mid)
    rows = []
    for name, score, pdf in (('MuseScore import', imported, f'{seed}.musescore.pdf'),
                             ('quindelia-score', ours, f'{seed}.quindelia.pdf')):
        counts, score_notes = score_counts(score)
        counts['pages'] = pages(work / pdf)
        counts['notes differing'] = differing(notes, score_notes)
        rows.append((name, counts))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--build', default='build', type=Path)
    parser.add_argument('--keep', type=Path, help='leave the files in this directory')
    parser.add_argument('seeds', nargs='*', type=int, default=SEEDS)
    args = parser.parse_args()
    build = args.build.resolve()
    with tempfile.TemporaryDirectory() as temporary:
        work = args.keep or Path(temporary)
        work.mkdir(parents=True, exist_ok=True)
        print('| seed | score | ' + ' | '.join(COLUMNS) + ' |')
        print('|' + '---|' * (len(COLUMNS) + 2))
        for seed in args.seeds:
            for name, counts in compare(seed, build, work):
                print(f'| {seed} | {name} | '
                      + ' | '.join(str(counts[c]) for c in COLUMNS) + ' |')
                sys.stdout.flush()


if __name__ == '__main__':
    main()
