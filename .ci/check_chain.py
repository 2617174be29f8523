#!/usr/bin/python3
"""Checks a chained Ogg Opus file from quindelia-radio --pieces N started at
a known second (read in UTC): its logical streams are the pieces that the
chain's rule names, in order, each with its name as TITLE and lasting until
the next piece's second; the whole lasts their sum, as the file's positions say and as opusdec
decodes it.

The rule is worked out apart from the program, in chain_rule.py: a piece
that begins at second s lasts until its sound ends, from its notes and the
table of how long each key sounds; the next piece is that of s plus that
plus a breath of 0.5 s, rounded up to a whole second.
Usage: check_chain.py FILE.opus START_SECOND N PIECE_OF_SEED"""
import os
import subprocess
import sys
import tempfile
import time

import mido

sys.dont_write_bytecode = True  # leaves no __pycache__ in .ci/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chain_rule  # noqa: E402
import ogg_opus  # noqa: E402


def seed_of(second):
    low = second & 0xFFFF
    return low - 0x10000 if low >= 0x8000 else low


def expected_chain(start, count, piece_of_seed):
    chain = []
    second = start
    with tempfile.TemporaryDirectory() as scratch:
        for _ in range(count):
            path = os.path.join(scratch, 'piece.mid')
            subprocess.run([piece_of_seed, str(seed_of(second)), path], check=True)
            sound = chain_rule.sound_end_microseconds(mido.MidiFile(path))
            following = chain_rule.next_second(second, sound)
            name = time.strftime('Piece_%a_%b_%d_%H_%M_%S_%Y', time.gmtime(second))
            chain.append((name, (following - second) * ogg_opus.RATE))
            second = following
    return chain


def main():
    path, start, count, piece_of_seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    with open(path, 'rb') as f:
        found = ogg_opus.links(f.read())
    expected = expected_chain(start, count, piece_of_seed)
    failures = []
    if len(found) != len(expected):
        failures.append(f'{len(found)} logical streams, not {len(expected)}')
    total = 0
    for link, (name, frames) in zip(found, expected):
        title = [v for k, v in link['tags'] if k == 'TITLE']
        length = link['granule'] - link['pre_skip']
        total += length
        print(f"  {title} serial {link['serial']:08x}: {length} frames "
              f"({length / ogg_opus.RATE:.2f} s); the rule: {name}, {frames} frames")
        if title != [name]:
            failures.append(f'TITLE {title}, not {name}')
        if length != frames:
            failures.append(f'{name}: {length} frames, not {frames}')
        if not link['ended']:
            failures.append(f'{name}: its stream has no end')
    if len({link['serial'] for link in found}) != len(found):
        failures.append('two logical streams share a serial number')
    whole = sum(frames for _, frames in expected)
    print(f'{path}: {len(found)} pieces, {total / ogg_opus.RATE:.2f} s; the rule gives '
          f'{whole / ogg_opus.RATE:.2f} s')
    if total != whole:
        failures.append(f'the stream lasts {total} frames, not {whole}')
    decoded = subprocess.run(['opusdec', '--quiet', '--rate', '48000', path, '-'],
                             check=True, capture_output=True).stdout
    frames = len(decoded) // 4  # 16-bit stereo
    print(f'opusdec decodes {frames} frames')
    if frames != whole:
        failures.append(f'opusdec decodes {frames} frames, not {whole}')
    for failure in failures:
        print(f'  {failure}')
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
