#!/usr/bin/python3
"""Measures the scores of a few pieces as a pianist meets them, for each of
several builds of quindelia-score (an older tree beside a newer one) and
beside MuseScore 3's own import of the MIDI file.

For every score it counts:
- spelling: black keys struck in a bar whose notes (every note sounding in
  the bar, on any staff) fit only keys of sharps, or only keys of flats, and
  spelt the other way; a pitch class struck on a staff in two neighbouring
  bars and spelt another way in the second (all of them, and the most of
  one pitch class on one staff); pairs of notes of one pitch class sounding
  at once on two staves and spelt two ways, and the bars in which one
  pitch class is struck spelt two ways on two staves or more;
- octaves: clefs with a clef-octave-change and the longest stretch in bars
  that a staff stays in one; octave lines, the longest in bars, and the
  lines that begin or end inside a beamed group or a tie (on their staff);
- clefs: the changes that come after a note the new clef already shows
  with fewer ledger lines than the old (with no note after it that the old
  shows with fewer), at a bar line and within a bar; and, as a check, the
  notes beyond three ledger lines;
- the hands: the onsets at which one staff strikes notes more than a
  tenth apart, the most notes sounding at once on one staff, and the bars
  in which the staff that plays in the fewest plays at all;
- the piece: its bars, its seconds by the score's tempos, and its lowest
  and highest key;
- the page: the staff height in mm by the score's scaling, the pages
  MuseScore 3 lays out, the pages LilyPond lays out (musicxml2ly, then
  lilypond) and how many times it says "compressing over-full page".

Each build is a build directory with quindelia-score and tests/piece_of_seed
in it, given as NAME=DIR: it writes the open score of each piece and, where
its `quindelia-score --help` names --piano, the piano score too;
NAME:open=DIR or NAME:piano=DIR takes one of them alone. Scores of two
builds that are the same bytes are measured once. Every build must compose the same MIDI
file for a seed; the script stops if one does not.

Usage: score_figures.py [--keep DIR] [--png] [--jobs N] [--seeds=S,S,...]
                        NAME[:LAYOUTS]=BUILD ...
The seeds default to six pieces of the faults an engraver found: -14144
(bars 1 to 3 an A-flat major chord), 12822 (the smallest file, 68 bars in an
octave clef before octave lines), -19839 (the largest file), -15778 (the
shortest piece), -4288 and -17984 (the most black keys spelt against their
bar, and the most respellings, before spelling by harmony). --keep leaves
the pieces, scores, PDF files and logs in DIR; --png (with --keep) also
renders the first two pages of every PDF file at 60 dpi. Needs Debian's
musescore3 and lilypond (Ghostscript, which LilyPond brings, counts the
pages); no more than two MuseScore processes run at once. Prints three
Markdown tables."""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import xml.etree.ElementTree as ET
from collections import Counter, defaultdict
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from fractions import Fraction
from pathlib import Path

from clef_line_counts import ledger_lines  # beside this script

SEEDS = [-14144, 12822, -19839, -15778, -4288, -17984]
STEPS = 'CDEFGAB'
NATURAL = [0, 2, 4, 5, 7, 9, 11]  # the semitones of C to B above C, the major scale's
BLACK = {1, 3, 6, 8, 10}
# The staff step (C4 is 28) of the line each clef sign names.
CLEF_NOTE = {'G': 32, 'F': 24, 'C': 28}
LIMIT = 3  # ledger lines a reader takes in stride
BAR = 4    # quarters in a bar: every score measured is in 4/4
TIMEOUT = 900  # seconds for one engraving program's run
# The pitch classes of the major keys of six flats (-6) to six sharps (6).
SCALES = {key: {(7 * key + degree) % 12 for degree in NATURAL} for key in range(-6, 7)}

SPELLING = ['black keys against the bar\'s side', 'respellings bar to bar',
            'most respellings of one pitch class on a staff',
            'two spellings sounding at once on two staves',
            'bars with a pitch class spelt two ways on two staves']
OCTAVES = ['octave clefs', 'longest octave clef stretch (bars)', 'octave lines',
           'longest octave line (bars)', 'lines with an end inside a beam or tie']
CLEFS = ['clef changes', 'late clef changes at a bar line',
         'late clef changes within a bar', 'notes beyond three ledger lines']
HANDS = ['onsets a staff strikes over more than a tenth',
         'most notes sounding at once on a staff', 'bars in which the emptiest staff plays']
PAGE = ['bars', 'seconds', 'range', 'staves', 'staff (mm)', 'MuseScore pages', 'LilyPond pages',
        'LilyPond "compressing over-full page"']


def run(args, log=None, **kwargs):
    """Runs a program to its end, its output into `log` (or nowhere)."""
    with open(log or os.devnull, 'w') as out:
        subprocess.run(args, check=True, stdout=out, stderr=subprocess.STDOUT,
                       timeout=TIMEOUT, **kwargs)


MUSESCORE_AT_ONCE = threading.Semaphore(2)


def musescore(source, target):
    """MuseScore converts `source` into `target` by the target's suffix."""
    program = shutil.which('musescore3') or shutil.which('mscore3')
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
    with MUSESCORE_AT_ONCE:
        run([program, '-o', str(target), str(source)],
            log=f'{target}.log', env=env)


def pdf_pages(pdf):
    """The pages of a PDF file, as Ghostscript (which LilyPond needs) counts
    them."""
    said = subprocess.run(['gs', '-q', '-dNODISPLAY', '-dNOSAFER', '-dBATCH', '-c',
                           f'({pdf}) (r) file runpdfbegin pdfpagecount = quit'],
                          check=True, capture_output=True, text=True, timeout=TIMEOUT).stdout
    return int(said.split()[-1])


def lilypond(score):
    """Pages LilyPond lays out of `score`, and how often it compressed an
    over-full page."""
    stem = score.with_suffix('')
    ly = Path(f'{stem}.ly')
    run(['musicxml2ly', f'--output={ly}', str(score)], log=f'{stem}.musicxml2ly.log')
    log = Path(f'{stem}.lilypond.log')
    run(['lilypond', f'--output={stem}.lilypond', str(ly)], log=log)
    said = log.read_text(errors='replace')
    return pdf_pages(f'{stem}.lilypond.pdf'), said.count('compressing over-full page')


def render(pdf):
    """The first two pages of `pdf` as PNG pictures beside it."""
    run(['gs', '-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=png16m', '-r60',
         '-dFirstPage=1', '-dLastPage=2', f'-sOutputFile={str(pdf)[:-4]}-%d.png', str(pdf)])


# ---------------------------------------------------------------- reading

@dataclass
class Note:
    staff: tuple
    voice: str
    start: Fraction   # quarters from the start of the piece
    end: Fraction
    midi: int
    step: str
    alter: int
    octave: int
    struck: bool      # not the continuation of a tie
    tied_on: bool     # tied to a later note
    beam: str         # the first beam's begin, continue or end, or ''


@dataclass
class Staff:
    clefs: list = field(default_factory=list)   # (time, bottom line, octave change)
    lines: list = field(default_factory=list)   # (time, 'up', 'down' or 'stop')
    notes: list = field(default_factory=list)


def clef_bottom(sign, line, change):
    """The staff step of a clef's bottom line (E4, 30, for the treble)."""
    return CLEF_NOTE.get(sign, 28) - 2 * (line - 1) + 7 * change


def read_score(path):
    """The staves of a MusicXML score (a part's staves each one), with their
    clefs, octave lines and notes in time; the staff height in mm; the
    tempos."""
    root = ET.parse(path).getroot()
    millimeters = root.findtext('defaults/scaling/millimeters')
    tenths = root.findtext('defaults/scaling/tenths')
    height = 40 * float(millimeters) / float(tenths) if millimeters and tenths else None
    staves = defaultdict(Staff)
    tempos = []  # (quarters from the start, quarters a minute)
    for part in root.iter('part'):
        divisions = 1
        now = last_start = Fraction(0)
        for measure in part.iter('measure'):
            for element in measure:
                if element.tag == 'attributes':
                    divisions = int(element.findtext('divisions') or divisions)
                    for time in element.findall('time'):
                        if (time.findtext('beats'), time.findtext('beat-type')) != ('4', '4'):
                            raise ValueError(f'{path}: a time signature other than 4/4')
                    for clef in element.findall('clef'):
                        staff = staves[(part.get('id'), clef.get('number', '1'))]
                        staff.clefs.append((now, clef_bottom(
                            clef.findtext('sign'), int(clef.findtext('line') or 2),
                            int(clef.findtext('clef-octave-change') or 0)),
                            int(clef.findtext('clef-octave-change') or 0)))
                elif element.tag == 'direction':
                    for sound in element.iter('sound'):
                        if sound.get('tempo') and part is root.find('part'):
                            offset = Fraction(int(element.findtext('offset') or 0), divisions)
                            tempos.append((now + offset, float(sound.get('tempo'))))
                    for shift in element.iter('octave-shift'):
                        if shift.get('size', '8') != '8':
                            raise ValueError(f'{path}: an octave line of {shift.get("size")}')
                        staff = staves[(part.get('id'), element.findtext('staff') or '1')]
                        staff.lines.append((now, shift.get('type')))
                elif element.tag == 'backup':
                    now -= Fraction(int(element.findtext('duration')), divisions)
                elif element.tag == 'forward':
                    now += Fraction(int(element.findtext('duration')), divisions)
                elif element.tag == 'note':
                    if element.find('grace') is not None or element.find('cue') is not None:
                        continue
                    length = Fraction(int(element.findtext('duration')), divisions)
                    start = last_start if element.find('chord') is not None else now
                    last_start = start
                    if element.find('chord') is None:
                        now += length
                    pitch = element.find('pitch')
                    if pitch is None:
                        continue
                    ties = [tie.get('type') for tie in element.findall('tie')]
                    step, octave = pitch.findtext('step'), int(pitch.findtext('octave'))
                    alter = int(float(pitch.findtext('alter') or 0))
                    beams = [b.text for b in element.findall('beam') if b.get('number', '1') == '1']
                    staves[(part.get('id'), element.findtext('staff') or '1')].notes.append(Note(
                        (part.get('id'), element.findtext('staff') or '1'),
                        element.findtext('voice') or '1', start, start + length,
                        (octave + 1) * 12 + NATURAL[STEPS.index(step)] + alter,
                        step, alter, octave, 'stop' not in ties, 'start' in ties,
                        beams[0] if beams else ''))
    return staves, height, tempos


# ---------------------------------------------------------------- spelling

def only_side(pitch_classes):
    """1 where every key that holds these pitch classes is a key of sharps,
    -1 where every one is of flats, else 0 (none holds them, or both do)."""
    keys = [key for key, scale in SCALES.items() if pitch_classes <= scale]
    sharp, flat = any(k > 0 for k in keys), any(k < 0 for k in keys)
    return 0 if sharp == flat else 1 if sharp else -1


def struck_notes(staves):
    """Each struck note with its length through the ties that continue it."""
    struck = []
    for staff in staves.values():
        open_ties = {}  # (voice, pitch) -> the struck note it continues
        for note in sorted(staff.notes, key=lambda n: n.start):
            key = (note.voice, note.midi)
            if note.struck or key not in open_ties:
                held = Note(**vars(note))
                struck.append(held)
            else:
                held = open_ties.pop(key)
                held.end = max(held.end, note.end)
            if note.tied_on:
                open_ties[key] = held
    return struck


def spelling_counts(staves):
    counts = Counter()
    notes = struck_notes(staves)
    bars = defaultdict(set)  # bar -> the pitch classes sounding in it
    for n in notes:
        for bar in range(int(n.start // BAR), int(-(-n.end // BAR))):
            bars[bar].add(n.midi % 12)
    for n in notes:
        side = only_side(bars[int(n.start // BAR)])
        if n.midi % 12 in BLACK and side != 0 and n.alter != side:
            counts[SPELLING[0]] += 1
    by_staff = defaultdict(list)
    for n in notes:
        by_staff[n.staff].append(n)
    most = 0
    for staff_notes in by_staff.values():
        last = {}  # pitch class -> (bar it was last struck in, spelling there)
        respelt = Counter()
        for n in sorted(staff_notes, key=lambda n: n.start):
            bar, pc = int(n.start // BAR), n.midi % 12
            before = last.get(pc)
            if before and before[0] == bar - 1 and before[1] != (n.step, n.alter):
                respelt[pc] += 1
            last[pc] = (bar, (n.step, n.alter))
        counts[SPELLING[1]] += sum(respelt.values())
        most = max([most] + list(respelt.values()))
    counts[SPELLING[2]] = most
    spelt = defaultdict(set)  # (bar, pitch class) -> (staff, spelling) struck
    for n in notes:
        spelt[(int(n.start // BAR), n.midi % 12)].add((n.staff, n.step, n.alter))
    for ways in spelt.values():
        if len({w[1:] for w in ways}) > 1 and len({w[0] for w in ways}) > 1:
            counts[SPELLING[4]] += 1
    order = sorted(notes, key=lambda n: n.start)
    for k, a in enumerate(order):
        for b in order[k + 1:]:
            if b.start >= a.end:
                break
            if a.staff != b.staff and a.midi % 12 == b.midi % 12 and \
                    (a.step, a.alter) != (b.step, b.alter):
                counts[SPELLING[3]] += 1
    return counts


# ---------------------------------------------------------------- clefs and lines

def late_change(run, old, new):
    """Whether the notes `run` ((start, shown step) in time), shown in the
    clef of bottom line `old`, end with a note that the clef of bottom line
    `new` shows with fewer ledger lines, after the last one that `old` shows
    with fewer. Of notes struck together, the new clef must show one with
    fewer and none with more."""
    onsets = defaultdict(list)
    for start, shown in run:
        onsets[start].append(ledger_lines(shown, new) - ledger_lines(shown, old))
    for start in sorted(onsets, reverse=True):
        fewer = any(d < 0 for d in onsets[start])
        more = any(d > 0 for d in onsets[start])
        if fewer or more:
            return fewer and not more
    return False


def spans(staff):
    """The beamed groups and the tied notes of a staff, as (start, end) in
    quarters: an octave line's end strictly inside one cuts it."""
    found = []
    groups = {}  # voice -> start of its open beamed group
    ties = {}    # (voice, pitch) -> start of its open tie
    for note in sorted(staff.notes, key=lambda n: n.start):
        if note.beam == 'begin':
            groups.setdefault(note.voice, note.start)
        elif note.beam == 'end' and note.voice in groups:
            found.append((groups.pop(note.voice), note.end))
        key = (note.voice, note.midi)
        if not note.struck and key in ties and not note.tied_on:
            found.append((ties.pop(key), note.end))
        elif note.tied_on:
            ties.setdefault(key, note.start)
    return found


def clef_and_line_counts(staves):
    counts = Counter()
    for staff in staves.values():
        # At one moment: a line's end, then a clef, then a line's start,
        # then the notes that begin there.
        order = {'stop': 0, 'clef': 1, 'up': 2, 'down': 2, 'note': 3}
        events = ([(t, order[kind], kind, None) for t, kind in staff.lines]
                  + [(t, 1, 'clef', (bottom, change)) for t, bottom, change in staff.clefs]
                  + [(n.start, 3, 'note', n) for n in staff.notes])
        events.sort(key=lambda e: (e[0], e[1]))
        bottom, shift, run = None, 0, []
        octave_clef_from = None
        line_from = None
        cut = spans(staff)

        def inside(t):
            return any(s < t < e for s, e in cut)

        line_cut = False
        for t, _, kind, what in events:
            if kind == 'clef':
                new, change = what
                if change != 0:
                    counts[OCTAVES[0]] += 1
                if octave_clef_from is not None and change == 0:
                    counts[OCTAVES[1]] = max(counts[OCTAVES[1]],
                                             int(t // BAR) - int(octave_clef_from // BAR))
                    octave_clef_from = None
                if change != 0 and octave_clef_from is None:
                    octave_clef_from = t
                if bottom is not None and new != bottom and run:
                    counts[CLEFS[0]] += 1
                    if late_change(run, bottom, new):
                        counts[CLEFS[1] if t % BAR == 0 else CLEFS[2]] += 1
                if bottom is None or new != bottom:
                    run = []
                bottom = new
            elif kind in ('up', 'down'):
                counts[OCTAVES[2]] += 1
                shift = 7 if kind == 'down' else -7
                line_from, line_cut = t, inside(t)
            elif kind == 'stop':
                if line_from is not None:
                    last_bar = int((t - Fraction(1, 64)) // BAR)
                    counts[OCTAVES[3]] = max(counts[OCTAVES[3]],
                                             last_bar - int(line_from // BAR) + 1)
                    if line_cut or inside(t):
                        counts[OCTAVES[4]] += 1
                shift, line_from = 0, None
            else:
                shown = what.octave * 7 + STEPS.index(what.step) - shift
                run.append((t, shown))
                if ledger_lines(shown, 30 if bottom is None else bottom) > LIMIT:
                    counts[CLEFS[3]] += 1
        if octave_clef_from is not None:
            end = max((n.end for n in staff.notes), default=octave_clef_from)
            counts[OCTAVES[1]] = max(counts[OCTAVES[1]],
                                     int(-(-end // BAR)) - int(octave_clef_from // BAR))
    return counts


def seconds(tempos, end):
    """The seconds from the start to `end` (in quarters) at these tempos."""
    total, at, tempo = 0.0, Fraction(0), 120.0
    for when, per_minute in sorted(tempos) + [(end, None)]:
        total += float(min(when, end) - at) * 60 / tempo
        at, tempo = min(when, end), per_minute
    return total


def name_of(midi):
    """A key's name, with sharps: C4 is middle C."""
    names = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']
    return names[midi % 12] + str(midi // 12 - 1)


def hand_counts(staves):
    """What a hand meets on each staff: the onsets whose notes, struck
    together there, span more than a tenth (16 semitones), the most notes
    sounding at once, and the bars in which the staff with the fewest plays
    (the others print it on every system all the same)."""
    counts = Counter()
    by_staff = defaultdict(list)
    for n in struck_notes(staves):
        by_staff[n.staff].append(n)
    counts[HANDS[2]] = min(len({bar for n in notes
                                for bar in range(int(n.start // BAR), int(-(-n.end // BAR)))})
                           for notes in by_staff.values())
    for notes in by_staff.values():
        onsets = defaultdict(list)
        for n in notes:
            onsets[n.start].append(n.midi)
        counts[HANDS[0]] += sum(1 for keys in onsets.values() if max(keys) - min(keys) > 16)
        edges = sorted([(n.start, 1) for n in notes] + [(n.end, -1) for n in notes])
        sounding = 0
        for _, change in edges:  # an end sorts before a start at one moment
            sounding += change
            counts[HANDS[1]] = max(counts[HANDS[1]], sounding)
    return counts


def measure(score):
    """Every count of one score, engraving it too."""
    staves, height, tempos = read_score(score)
    counts = spelling_counts(staves) + clef_and_line_counts(staves) + hand_counts(staves)
    notes = [n for staff in staves.values() for n in staff.notes]
    counts['bars'] = int(-(-max(n.end for n in notes) // BAR))
    counts['seconds'] = round(seconds(tempos, max(n.end for n in notes)))
    counts['range'] = f'{name_of(min(n.midi for n in notes))}-{name_of(max(n.midi for n in notes))}'
    counts['staves'] = len([s for s in staves.values() if s.notes or s.clefs])
    counts['staff (mm)'] = f'{height:.2f}' if height else '?'
    pdf = score.with_suffix('.musescore.pdf')
    musescore(score, pdf)
    counts['MuseScore pages'] = pdf_pages(pdf)
    return counts, pdf


def import_and_measure(piece, imported):
    """MuseScore's import of the MIDI file `piece`, measured."""
    musescore(piece, imported)
    return measure(imported)


# ---------------------------------------------------------------- the run

def has_piano(build):
    help_text = subprocess.run([str(build / 'quindelia-score'), '--help'],
                               capture_output=True, text=True).stdout
    return '--piano' in help_text


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--keep', type=Path, help='leave the files in this directory')
    parser.add_argument('--png', action='store_true', help='render PDF pages to PNG')
    parser.add_argument('--jobs', type=int, default=4)
    parser.add_argument('--seeds', type=lambda text: [int(s) for s in text.split(',')],
                        default=SEEDS, help='seeds, comma-separated')
    parser.add_argument('builds', nargs='+', metavar='NAME=BUILD')
    args = parser.parse_args()
    builds = []
    for given in args.builds:
        named, _, directory = given.partition('=')
        name, _, wanted = named.partition(':')
        if not directory or not re.fullmatch(r'[\w.-]+', name) or \
                wanted not in ('', 'open', 'piano', 'open+piano'):
            parser.error(f'{given}: not NAME[:LAYOUTS]=BUILD')
        build = Path(directory).resolve()
        known = ['open', 'piano'] if has_piano(build) else ['open']
        layouts = wanted.split('+') if wanted else known
        if not set(layouts) <= set(known):
            parser.error(f'{given}: {build} writes no piano score')
        builds.append((name, build, layouts))
    with tempfile.TemporaryDirectory() as temporary, \
            ThreadPoolExecutor(max_workers=args.jobs) as pool:
        work = (args.keep or Path(temporary) / 'work').resolve()
        work.mkdir(parents=True, exist_ok=True)
        # MuseScore leaves a lock file and a runtime folder in the temporary
        # folder: the programs get one of their own, removed at the end.
        own = Path(temporary) / 'programs'
        (own / 'runtime').mkdir(parents=True, mode=0o700)
        os.environ.update(TMPDIR=str(own), XDG_RUNTIME_DIR=str(own / 'runtime'))
        # The scores to measure, a row each: (seed, row name, file), MuseScore's
        # import of each seed's piece first.
        rows = []
        for seed in args.seeds:
            pieces, scores = [], []
            for name, build, layouts in builds:
                mid = work / f'seed{seed}.{name}.mid'
                run([str(build / 'tests' / 'piece_of_seed'), str(seed), str(mid)])
                pieces.append(mid)
                for layout in layouts:
                    option = ['--piano'] if layout == 'piano' else []
                    score = work / f'seed{seed}.{name}.{layout}.musicxml'
                    run([str(build / 'quindelia-score')] + option + [str(mid), str(score)])
                    scores.append((seed, f'{name} {layout}', score))
            if len({digest(p) for p in pieces}) != 1:
                sys.exit(f'seed {seed}: the builds compose different MIDI files')
            imported = work / f'seed{seed}.import.musicxml'
            rows.append((seed, 'MuseScore import', (pieces[0], imported)))
            rows += scores
        jobs, keys = {}, {}
        for seed, name, score in rows:
            if name == 'MuseScore import':
                keys[(seed, name)] = key = (seed, name)
                jobs[key] = (score[1], pool.submit(import_and_measure, *score), None)
                continue
            keys[(seed, name)] = key = digest(score)
            if key not in jobs:
                jobs[key] = (score, pool.submit(measure, score), pool.submit(lilypond, score))
        measured, same_as, first_row = {}, {}, {}
        for seed, name, score in rows:
            first, counting, engraving = jobs[keys[(seed, name)]]
            counts, pdf = counting.result()
            counts = Counter(counts)
            if engraving:
                counts['LilyPond pages'], counts['LilyPond "compressing over-full page"'] = \
                    engraving.result()
            else:
                counts['LilyPond pages'] = counts['LilyPond "compressing over-full page"'] = '-'
            measured[(seed, name)] = counts
            if keys[(seed, name)] in first_row:
                same_as[(seed, name)] = first_row[keys[(seed, name)]]
                continue
            first_row[keys[(seed, name)]] = name
            if args.png and args.keep:
                render(pdf)
                if engraving:
                    render(first.with_suffix('.lilypond.pdf'))
        for title, columns in (('Spelling', SPELLING), ('Octaves and clefs', OCTAVES + CLEFS),
                               ('Hands, sizes and pages', HANDS + PAGE)):
            print(f'\n{title}:\n')
            print('| seed | score | ' + ' | '.join(columns) + ' |')
            print('|' + '---|' * (len(columns) + 2))
            for seed, name, _ in rows:
                label = name + (f' (the bytes of {same_as[(seed, name)]})'
                                if (seed, name) in same_as else '')
                print(f'| {seed} | {label} | '
                      + ' | '.join(str(measured[(seed, name)][c]) for c in columns) + ' |')


if __name__ == '__main__':
    main()
