#!/usr/bin/python3
"""Measures the piano font: how even it is across the keyboard, how its
timbre answers the touch, what a mono sum (left plus right) loses, and how
much of its power lies in the low end.

It writes a MIDI file of its own (a chromatic sweep of the 88 keys at one
velocity, then a few keys at velocities 50 and 120), has it rendered dry (no
reverb, no chorus) at 48 kHz by FluidSynth, as the native programs play the
font, or by the page's engine (web/tools/render-midi.mjs, spessasynth's core
in node), and measures each note:

  level      K-weighted energy (ITU-R BS.1770's filters) of both channels,
             in the note's attack (its first half second) and in its body
             (the second after, at most 40 dB below the attack, where the
             highest notes have died away): the samples' decays differ too
  steps      the level's change from each key to the next, in either
  spread     the level's largest deviation from a smooth curve (a quartic in
             the key), in either
  touch      the rise of the share of energy above 2 kHz from velocity 50 to
             120, in dB, the mean over keys 36 to 84
  mono loss  the energy of the 500 Hz to 2 kHz band in the two channels
             against that band in their mean (L+R)/2, in dB: 0 for one
             source in both, 3 for unrelated channels, more for opposed ones
  low end    the share of the sweep's energy under 100 Hz, in dB

  tools/piano_evenness.py [--engine fluidsynth|page] [--check] [FONT]

--check ends with status 1, saying why, when the font misses a bound:
steps at most 4 dB, spread at most 1.5 dB, touch at least 3 dB, mono loss
at most 1.5 dB, low end at most -9 dB (FluidR3's piano as it came: steps of
3.3 dB in the attack and 10.6 in the body, spreads of 3.0 and 8.3, touch 0,
mono loss 4.1, low end -5.5; in its pieces, -5.4 to -7.1 dB).
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 48000
KEYS = range(21, 109)
SWEEP_VELOCITY = 80
TOUCH_KEYS = (36, 43, 48, 55, 60, 67, 72, 79, 84)
TOUCH_VELOCITIES = (50, 120)
NOTE_SECONDS = 1.5     # held, then released
STRIDE_SECONDS = 2.0   # from one onset to the next: the release dies away
WINDOWS = {'attack': (0.0, 0.5), 'body': (0.5, 1.5)}  # seconds from each onset
BODY_FLOOR = 40.0      # dB below the attack: the note has died away
TICKS = 480            # a beat of 0.5 s at the file's tempo: 960 ticks a second

BOUNDS = {  # name: (bound, the bound is a maximum)
    'largest step': (4.0, True),
    'spread': (1.5, True),
    'touch': (3.0, False),
    'mono loss': (1.5, True),
    'low end': (-9.0, True),
}

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def notes():
    """(onset in seconds, key, velocity) of every note, in order."""
    played = [(key, SWEEP_VELOCITY) for key in KEYS]
    played += [(key, velocity) for key in TOUCH_KEYS for velocity in TOUCH_VELOCITIES]
    return [(0.5 + i * STRIDE_SECONDS, key, velocity) for i, (key, velocity) in enumerate(played)]


def midi_file(played):
    """A format-0 MIDI file at 120 beats a minute of the notes given."""
    ticks_per_second = 2 * TICKS
    events = []
    for onset, key, velocity in played:
        events.append((round(onset * ticks_per_second), 1, bytes([0x90, key, velocity])))
        events.append((round((onset + NOTE_SECONDS) * ticks_per_second), 0, bytes([0x80, key, 0])))
    events.sort()
    track = bytearray(b'\x00\xff\x51\x03\x07\xa1\x20')  # 500,000 microseconds a beat
    track += b'\x00\xc0\x00'                             # the grand piano
    now = 0
    for tick, _, body in events:
        track += variable_length(tick - now) + body
        now = tick
    track += b'\x00\xff\x2f\x00'
    return (b'MThd' + struct.pack('>IHHH', 6, 0, 1, TICKS) +
            b'MTrk' + struct.pack('>I', len(track)) + bytes(track))


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def render(engine, font, midi, folder):
    """The piece rendered dry at 48 kHz: an array of frames by 2 channels."""
    wav = os.path.join(folder, 'sweep.wav')
    if engine == 'fluidsynth':
        # The programs' rate and gain (src/audio/piano_synth.cpp).
        command = ['fluidsynth', '-q', '-n', '-i', '-R', '0', '-C', '0', '-g', '0.5',
                   '-r', str(RATE), '-T', 'wav', '-O', 's16', '-F', wav, font, midi]
    else:
        command = ['node', os.path.join(ROOT, 'web', 'tools', 'render-midi.mjs'), font, midi, wav]
    # FluidSynth warns that the piano has no drums for channel 10: said only
    # when the rendering fails.
    # FluidSynth falls back on the system's font when it cannot load the one
    # given, and ends with status 0: its word that it failed is taken.
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0 or 'Failed to load' in done.stderr:
        sys.exit(f'piano_evenness: {os.path.basename(command[0])} cannot render with {font}:\n'
                 + done.stderr.strip())
    with wave.open(wav) as audio:
        if audio.getnchannels() != 2 or audio.getframerate() != RATE or audio.getsampwidth() != 2:
            sys.exit(f'piano_evenness: {wav}: not 16-bit stereo at {RATE} Hz')
        data = np.frombuffer(audio.readframes(audio.getnframes()), dtype='<i2')
    audio = data.reshape(-1, 2).astype(np.float64) / 32768.0
    if not audio.any():
        sys.exit(f'piano_evenness: {font} gave no sound')
    return audio


# BS.1770's shelf and high-pass at 48 kHz, as (numerator, denominator).
K_FILTERS = (
    ([1.53512485958697, -2.69169618940638, 1.19839281085285], [1.0, -1.69065929318241, 0.73248077421585]),
    ([1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621]),
)


def power_spectrum(signal):
    """The energy of each channel at each frequency (summing to the signal's
    own, as Parseval's theorem has it), and the frequencies."""
    power = np.abs(np.fft.rfft(signal, axis=0)) ** 2 / signal.shape[0]
    power[1:(signal.shape[0] + 1) // 2] *= 2  # the negative frequencies' share
    return power, np.fft.rfftfreq(signal.shape[0], 1.0 / RATE)


def k_weighting(frequencies):
    """The K-weighting filters' power gain at each frequency."""
    z = np.exp(-2j * np.pi * frequencies / RATE)
    gain = np.ones_like(frequencies)
    for numerator, denominator in K_FILTERS:
        gain = gain * np.abs(np.polyval(numerator[::-1], z) / np.polyval(denominator[::-1], z)) ** 2
    return gain


def k_weighted_energy(signal):
    """Energy of both channels through the K-weighting, by the spectrum."""
    power, frequencies = power_spectrum(signal)
    return float((power.sum(axis=1) * k_weighting(frequencies)).sum())


def band_energy(signal, low, high):
    """Energy of each channel between two frequencies, by the spectrum."""
    power, frequencies = power_spectrum(signal)
    return power[(frequencies >= low) & (frequencies < high)].sum(axis=0)


def db(value):
    return 10.0 * np.log10(max(float(value), 1e-30))


def window_of(audio, onset, window):
    start, end = (int((onset + seconds) * RATE) for seconds in WINDOWS[window])
    return audio[start:end]


def smooth_curve(levels):
    """A quartic in the key fitted to the levels: the treble's faster decay
    bends the body's curve down more than a cubic follows."""
    keys = np.array(KEYS, dtype=np.float64)
    return np.polyval(np.polyfit(keys, levels, 4), keys)


def evenness(levels):
    """The largest step, the keys it lies between, and the largest deviation."""
    curve = smooth_curve(levels)
    steps = np.diff(levels)
    largest = int(np.argmax(np.abs(steps)))
    return abs(float(steps[largest])), (KEYS[largest], KEYS[largest + 1]), \
        float(np.max(np.abs(levels - curve)))


def measure(audio, played):
    level = {window: {} for window in WINDOWS}
    share_high = {}
    # The sweep's spectrum, note by note (from each onset to the next):
    # its energy in all, under 100 Hz, K-weighted, and in 500 Hz-2 kHz in
    # the channels and in their mean.
    whole = low = weighted = band_channels = band_mono = 0.0
    for onset, key, velocity in played:
        if velocity == SWEEP_VELOCITY and key not in level['attack']:
            for window, levels in level.items():
                levels[key] = db(k_weighted_energy(window_of(audio, onset, window)))
            start = int(onset * RATE)
            note = audio[start:start + int(STRIDE_SECONDS * RATE)]
            power, frequencies = power_spectrum(note)
            melody = (frequencies >= 500) & (frequencies < 2000)
            whole += power.sum()
            low += power[frequencies < 100].sum()
            weighted += (power.sum(axis=1) * k_weighting(frequencies)).sum()
            band_channels += power[melody].sum() / 2
            band_mono += power_spectrum(note.mean(axis=1, keepdims=True))[0][melody].sum()
        if key in TOUCH_KEYS and velocity in TOUCH_VELOCITIES:
            part = window_of(audio, onset, 'attack')
            high = band_energy(part, 2000, RATE).sum()
            share_high[key, velocity] = db(high / band_energy(part, 0, RATE).sum())
    found = {}
    for window, levels in level.items():
        found[window] = np.array([levels[key] for key in KEYS])
    # A note that has died away is as even as any other: below the floor
    # the body is the tail of the sample's own noise, not what one hears.
    found['body'] = np.maximum(found['body'], found['attack'] - BODY_FLOOR)
    for window in WINDOWS:
        found[window + ' step'], found[window + ' step keys'], found[window + ' spread'] = \
            evenness(found[window])
    rises = [share_high[key, 120] - share_high[key, 50] for key in TOUCH_KEYS]
    found['largest step'] = max(found[window + ' step'] for window in WINDOWS)
    found['spread'] = max(found[window + ' spread'] for window in WINDOWS)
    return found | {
        'touch': float(np.mean(rises)),
        'touch by key': rises,
        'mono loss': db(band_channels) - db(band_mono),
        'low end': db(low / whole),
        'sweep level': db(weighted / (len(KEYS) * STRIDE_SECONDS * RATE) / 2),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('font', nargs='?', default=os.path.join(ROOT, 'web', 'piano.sf3'))
    parser.add_argument('--engine', choices=('fluidsynth', 'page'), default='fluidsynth')
    parser.add_argument('--check', action='store_true', help='fail when a bound is missed')
    parser.add_argument('--levels', action='store_true', help='print every key\'s level')
    arguments = parser.parse_args()
    # FluidSynth takes a missing file for no font at all, and plays its own.
    if not os.path.isfile(arguments.font):
        sys.exit(f'piano_evenness: {arguments.font}: no such file')
    played = notes()
    with tempfile.TemporaryDirectory() as folder:
        midi = os.path.join(folder, 'sweep.mid')
        with open(midi, 'wb') as out:
            out.write(midi_file(played))
        found = measure(render(arguments.engine, arguments.font, midi, folder), played)
    if arguments.levels:
        for i, key in enumerate(KEYS):
            print(f'key {key:3d} ' + ''.join(f' {window} {found[window][i]:6.1f} dB' for window in WINDOWS))
    print(f'{arguments.font} ({arguments.engine}):')
    for window in WINDOWS:
        low, high = found[window + ' step keys']
        print(f'  {window + ":":7s} largest step {found[window + " step"]:4.1f} dB (keys {low} to {high}),'
              f' spread {found[window + " spread"]:4.1f} dB about a quartic')
    print(f'  touch        {found["touch"]:5.1f} dB more above 2 kHz at velocity 120 than 50'
          f' (keys {TOUCH_KEYS[0]}-{TOUCH_KEYS[-1]}: '
          + ' '.join(f'{rise:.1f}' for rise in found['touch by key']) + ')')
    print(f'  mono loss    {found["mono loss"]:5.1f} dB in 500 Hz-2 kHz')
    print(f'  low end      {found["low end"]:5.1f} dB of the energy under 100 Hz')
    print(f'  sweep level  {found["sweep level"]:5.1f} dB, K-weighted, while notes sound')
    if arguments.check:
        missed = [f'{name} {found[name]:.1f} dB, bound {bound}' for name, (bound, maximum)
                  in BOUNDS.items() if (found[name] > bound if maximum else found[name] < bound)]
        if missed:
            sys.exit('piano_evenness: ' + '; '.join(missed))
        print('  within every bound')


if __name__ == '__main__':
    main()
