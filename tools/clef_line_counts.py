#!/usr/bin/python3
"""Counts, in MusicXML scores, what a reader meets in their clefs and octave
lines: octave clefs (a clef with clef-octave-change), the octave lines and
their ends that fall inside a beam or a tie, pairs of lines of one kind on a
staff less than two bars apart, clef changes that come after a note already
in the new clef's range (a note the new clef shows with fewer ledger lines
than the old, with no note after it that the old clef shows with fewer), and
the notes beyond three ledger lines. Each note is read as it is shown: by
the clef in force and under any octave line. A score per file; prints a
Markdown table, a row for each.

Usage: clef_line_counts.py SCORE.musicxml ..."""
import sys
import xml.etree.ElementTree as ET
from collections import Counter
from fractions import Fraction
from pathlib import Path

STEPS = 'CDEFGAB'
# The staff step (C4 is 28) of the line each clef sign names.
CLEF_NOTE = {'G': 32, 'F': 24, 'C': 28}
LIMIT = 3
COLUMNS = ['octave clefs', 'octave lines', 'line ends inside a beam or tie',
           'lines less than two bars apart', 'clef changes',
           'clef changes after a note in the new range',
           'notes beyond three ledger lines']


def ledger_lines(shown, bottom_line):
    top_line = bottom_line + 8
    if shown > top_line:
        return (shown - top_line) // 2
    if shown < bottom_line:
        return (bottom_line - shown) // 2
    return 0


class Staff:
    """What a reader keeps in mind along one staff."""

    def __init__(self):
        self.bottom_line = 30
        self.shift = 0          # steps the notes show below their pitch
        self.run = []           # shown steps of the notes since the last clef
        self.beam_open = False  # the last note's beam goes on to the next
        self.tie_open = False   # the last note is tied to the next
        self.line_ended = {}    # kind of line -> when the last one ended


def clef_bottom(clef):
    return (CLEF_NOTE.get(clef.findtext('sign'), 28)
            - 2 * (int(clef.findtext('line') or 2) - 1)
            + 7 * int(clef.findtext('clef-octave-change') or 0))


def late_change(run, old, new):
    """Whether the notes `run` shown in the clef of bottom line `old` end
    with a note the clef of bottom line `new` shows with fewer ledger lines,
    after the last one that `old` shows with fewer."""
    for shown in reversed(run):
        before, after = ledger_lines(shown, old), ledger_lines(shown, new)
        if before != after:
            return after < before
    return False


def counts_of(path):
    counts = Counter()
    root = ET.parse(path).getroot()
    for part in root.iter('part'):
        staves = {}
        divisions = 1
        now = Fraction(0)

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
                        if clef.findtext('clef-octave-change') not in (None, '0'):
                            counts['octave clefs'] += 1
                        bottom = clef_bottom(clef)
                        if bottom != staff.bottom_line and staff.run:
                            counts['clef changes'] += 1
                            if late_change(staff.run, staff.bottom_line, bottom):
                                counts['clef changes after a note in the new range'] += 1
                        staff.bottom_line = bottom
                        staff.run = []
                elif element.tag == 'direction':
                    for shift in element.iter('octave-shift'):
                        staff = staff_of(element)
                        octaves = {'8': 1, '15': 2, '22': 3}[shift.get('size', '8')]
                        kind = shift.get('type')
                        if staff.beam_open or staff.tie_open:
                            counts['line ends inside a beam or tie'] += 1
                        if kind in ('up', 'down'):
                            counts['octave lines'] += 1
                            ended = staff.line_ended.get(kind)
                            if ended is not None and now - ended < 8:
                                counts['lines less than two bars apart'] += 1
                            staff.shift = 7 * octaves * (1 if kind == 'down' else -1)
                        elif kind == 'stop':
                            staff.line_ended['down' if staff.shift > 0 else 'up'] = now
                            staff.shift = 0
                elif element.tag == 'backup':
                    now -= Fraction(int(element.findtext('duration')), divisions)
                elif element.tag == 'forward':
                    now += Fraction(int(element.findtext('duration')), divisions)
                elif element.tag == 'note':
                    if element.find('grace') is not None:
                        continue
                    if element.find('chord') is None:
                        now += Fraction(int(element.findtext('duration')), divisions)
                    staff = staff_of(element)
                    beams = [b.text for b in element.findall('beam') if b.get('number', '1') == '1']
                    staff.beam_open = bool(beams) and beams[0] in ('begin', 'continue')
                    staff.tie_open = any(t.get('type') == 'start' for t in element.findall('tie'))
                    pitch = element.find('pitch')
                    if pitch is None:
                        continue
                    shown = (int(pitch.findtext('octave')) * 7
                             + STEPS.index(pitch.findtext('step')) - staff.shift)
                    staff.run.append(shown)
                    if ledger_lines(shown, staff.bottom_line) > LIMIT:
                        counts['notes beyond three ledger lines'] += 1
    return counts


def main(paths):
    if not paths:
        print(__doc__, file=sys.stderr)
        return 2
    print('| score | ' + ' | '.join(COLUMNS) + ' |')
    print('|' + '---|' * (len(COLUMNS) + 1))
    for path in paths:
        counts = counts_of(path)
        print(f'| {Path(path).stem} | ' + ' | '.join(str(counts[c]) for c in COLUMNS) + ' |')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
