#!/usr/bin/python3
"""Measures the joins of a chained Ogg Opus file from quindelia-radio
--pieces N, as opusdec decodes it: at each join, the silence between the
last moment of the piece before that is at or above -50 dBFS (the peak of
a 10 ms window) and the first of the piece after. Fails when a join holds
more than MOST_SILENCE seconds of it, or none: a piece still sounding at
the moment the next begins is an overlap (or a cut). Usage:
chain_joins.py FILE.opus"""
import os
import subprocess
import sys

import numpy

sys.dont_write_bytecode = True  # leaves no __pycache__ in .ci/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ogg_opus  # noqa: E402

THRESHOLD = 10 ** (-50 / 20)
WINDOW = ogg_opus.RATE // 100
MOST_SILENCE = 3.0


def loud_windows(samples):
    """Whether each 10 ms window of `samples` (frames x 2) reaches the
    threshold."""
    whole = len(samples) // WINDOW * WINDOW
    peaks = numpy.abs(samples[:whole]).reshape(-1, WINDOW * 2).max(axis=1)
    return peaks >= THRESHOLD


def main():
    path = sys.argv[1]
    with open(path, 'rb') as f:
        links = ogg_opus.links(f.read())
    decoded = subprocess.run(['opusdec', '--quiet', '--float', '--rate', '48000', path, '-'],
                             check=True, capture_output=True).stdout
    audio = numpy.frombuffer(decoded, dtype='<f4').reshape(-1, 2)
    starts = [0]
    for link in links:
        starts.append(starts[-1] + link['granule'] - link['pre_skip'])
    failures = []
    silences = []
    for i in range(1, len(links)):
        before = loud_windows(audio[starts[i - 1]:starts[i]])
        after = loud_windows(audio[starts[i]:starts[i + 1]])
        last = numpy.flatnonzero(before)
        first = numpy.flatnonzero(after)
        if not len(last) or not len(first):
            failures.append(f'join {i}: a piece without sound')
            continue
        tail = (len(before) - 1 - last[-1]) * WINDOW / ogg_opus.RATE
        silence = tail + first[0] * WINDOW / ogg_opus.RATE
        silences.append(silence)
        print(f'  join {i}: {silence:.2f} s below -50 dBFS ({tail:.2f} s after the piece before)')
        if tail <= 0:
            failures.append(f'join {i}: the piece before still sounds as the next begins')
        if silence > MOST_SILENCE:
            failures.append(f'join {i}: {silence:.2f} s of silence, more than {MOST_SILENCE} s')
    if silences:
        print(f'{path}: {len(silences)} joins, {min(silences):.2f} to {max(silences):.2f} s '
              f'of silence (mean {sum(silences) / len(silences):.2f} s)')
    for failure in failures:
        print(f'  {failure}')
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
