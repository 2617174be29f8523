#!/usr/bin/python3
"""Checks an Ogg Opus file that quindelia-audio made from a MIDI piece.

From the file itself (opusinfo, which reads and checks the Ogg container
and the Opus stream): one Opus stream at 48 kHz in stereo, whose TITLE is
the piece's name. Decoded (opusdec): exactly
as many frames as the piece sounds from its first tick, by the chain's rule
(chain_rule.py), ending quiet; not silent and not clipped; and its
sound follows the piece: the rises of loudness line up with the notes'
onsets; at -16 LUFS integrated within 0.5 LU, its true peak at most -1 dBTP
(loudness.py). Usage: check_opus.py PIECE.mid AUDIO.opus TITLE"""
import os
import subprocess
import sys

import mido
import numpy

sys.dont_write_bytecode = True  # leaves no __pycache__ in .ci/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chain_rule  # noqa: E402
import loudness  # noqa: E402

RATE = 48000
HOP = 480  # 10 ms
# How many times the rises of loudness at the onsets must exceed those
# away from them (see main).
MINIMUM_CONTRAST = 2.0


def onset_seconds(midi):
    """The times of the note-ons, in seconds, at the first tempo."""
    tempo = None
    ticks = set()
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type == 'set_tempo' and tempo is None:
                tempo = message.tempo
            if message.type == 'note_on' and message.velocity > 0:
                ticks.add(tick)
    tempo = tempo or 500000
    return sorted(t * tempo / midi.ticks_per_beat / 1e6 for t in ticks)


def probe(path):
    """opusinfo's account of the file: its lines, and the comments."""
    out = subprocess.run(['opusinfo', path], check=True, capture_output=True, text=True)
    lines = out.stdout.splitlines() + out.stderr.splitlines()
    tags = {}
    for line in lines:
        if line.startswith('\t') and '=' in line:
            name, _, value = line.strip().partition('=')
            tags.setdefault(name.upper(), value)
    return lines, tags


def decode(path):
    """The decoded audio as frames of two samples."""
    out = subprocess.run(['opusdec', '--quiet', '--float', '--rate', str(RATE), path, '-'],
                         check=True, capture_output=True)
    return numpy.frombuffer(out.stdout, dtype='<f4').reshape(-1, 2)


def onset_alignment(audio, onsets):
    """The lag (in hops, within 50 ms) at which the rises of loudness best
    match the onsets, and how many times the mean rise there exceeds the
    mean rise 50 ms or more away from every onset."""
    mono = audio.mean(axis=1)
    hops = len(mono) // HOP
    energy = numpy.sqrt((mono[:hops * HOP].reshape(hops, HOP) ** 2).mean(axis=1) + 1e-12)
    flux = numpy.maximum(numpy.diff(numpy.log(energy)), 0)
    at = numpy.array([int(round(t * RATE / HOP)) - 1 for t in onsets])
    at = at[(at >= 5) & (at < len(flux) - 5)]
    lags = list(range(-5, 6))
    scores = [float(flux[at + lag].mean()) for lag in lags]
    best = int(numpy.argmax(scores))
    away = numpy.ones(len(flux), dtype=bool)
    for lag in range(-5, 6):
        away[at + lag] = False
    return lags[best], scores[best] / (float(flux[away].mean()) + 1e-12)


def main():
    midi_path, audio_path, title = sys.argv[1:4]
    midi = mido.MidiFile(midi_path)
    failures = []

    lines, tags = probe(audio_path)
    streams = [line for line in lines if line.startswith('New logical stream')]
    if len(streams) != 1 or not streams[0].endswith('type opus'):
        failures.append(f'logical streams: {streams}, not one Opus stream')
    for expected in ('\tChannels: 2', '\tOriginal sample rate: 48000 Hz'):
        if expected not in lines:
            failures.append(f'no line {expected.strip()!r} from opusinfo')
    warnings = [line for line in lines if 'WARNING' in line or 'ERROR' in line]
    if warnings:
        failures.append(f'opusinfo: {warnings}')
    if tags.get('TITLE') != title:
        failures.append(f"TITLE {tags.get('TITLE')!r}, not {title!r}")
    for field in ('ARTIST', 'COPYRIGHT'):
        if not tags.get(field):
            failures.append(f'no {field}')

    audio = decode(audio_path)
    expected = -(-chain_rule.sound_end_microseconds(midi) * RATE // 1_000_000)
    if len(audio) != expected:
        failures.append(f'{len(audio)} frames, not the piece\'s sound: {expected}')
    # It ends where its sound does: its last 10 ms below -50 dBFS, fading to
    # nothing; and the sound went on until no more than 2 s before the end.
    loud = numpy.flatnonzero(numpy.abs(audio).max(axis=1) >= 10 ** (-50 / 20))
    quiet_end = (len(audio) - 1 - loud[-1]) / RATE if len(loud) else len(audio) / RATE
    if quiet_end < 0.01 or quiet_end > 2.0 or float(numpy.abs(audio[-48:]).max()) > 1e-4:
        failures.append(f'its end: {quiet_end:.2f} s below -50 dBFS, last samples up to '
                        f'{float(numpy.abs(audio[-48:]).max()):.5f}')
    peak = float(numpy.abs(audio).max())
    rms = float(numpy.sqrt((audio ** 2).mean()))
    if rms < 0.02 or peak > 1.0:
        failures.append(f'level: rms {rms:.4f}, peak {peak:.3f}')
    lufs, dbtp = loudness.measure(audio)
    failures += loudness.failures(lufs, dbtp)
    lag, contrast = onset_alignment(audio, onset_seconds(midi))
    # Measured on 121 pieces: the rises at a piece's own onsets stand out
    # 2.3 to 13 times (median 5.0) from the rest; at the onsets of another
    # piece at most 1.6 times.
    if abs(lag) > 2 or contrast < MINIMUM_CONTRAST:
        failures.append(f'onsets: best lag {lag * 10} ms, contrast {contrast:.1f}')

    print(f'{audio_path}: {len(audio) / RATE:.2f} s ({len(audio)} frames, the last '
          f'{quiet_end:.2f} s below -50 dBFS), rms {rms:.3f}, '
          f'peak {peak:.3f}, {lufs:.2f} LUFS, true peak {dbtp:.2f} dBTP, '
          f'onsets at {lag * 10:+d} ms with contrast {contrast:.1f}')
    for failure in failures:
        print(f'  {failure}')
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
