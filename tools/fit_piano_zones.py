#!/usr/bin/python3
"""Fits the table of zones in web/tools/make-piano-font.mjs (each zone's gain,
hold, decay and decay by key) so that neighbouring keys of the piano match:
makes the font, measures it with tools/piano_evenness.py in FluidSynth and
in the page's engine, moves each zone toward the smooth curves of both, and
writes the table back; after the rounds asked for, the table of the best
round (the smallest of the largest steps and spreads) stays: a round can
overshoot, the curves moving with the zones.

  tools/fit_piano_zones.py [ROUNDS]

It takes some 10 s a round. Run it after a change to the mending that
moves the levels (the shelf, the filter, another source font), then the
making script, then tools/piano_evenness.py --check.

The volume envelope is modelled as both engines run it: after its hold, a
fall of 96 dB over the decay time, linear in decibels.
"""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

sys.dont_write_bytecode = True  # leaves no __pycache__ in tools/
import piano_evenness as measuring  # noqa: E402

MAKER = os.path.join(measuring.ROOT, 'web', 'tools', 'make-piano-font.mjs')
FLUIDR3 = '/usr/share/sounds/sf2/FluidR3_GM.sf2'  # Debian's fluid-soundfont-gm
ENGINES = ('fluidsynth', 'page')
FALL_DB = 96.0
HOLDS = (-1200, -12000)                 # half a second, or none (timecents)
DECAYS = np.arange(0, 8001, 50)         # timecents, within both engines' range
DECAYS_BY_KEY = np.arange(-400, 401, 25)
DAMPING = 0.9                           # of each round's change of gain
TABLE = re.compile(r'const ZONES = new Map\(\[\n(.*?)\]\);', re.S)
ROW = re.compile(r'\[(\d+), \[(-?[\d.]+), (-?\d+), (-?\d+), (-?\d+)\]\]')


def read_table(text):
    rows = ROW.findall(TABLE.search(text).group(1))
    return {int(low): [float(gain), int(hold), int(decay), int(by_key)]
            for low, gain, hold, decay, by_key in rows}


def write_table(text, table):
    rows = ''.join(f'  [{low}, [{gain:.1f}, {hold}, {decay}, {by_key}]],\n'
                   for low, (gain, hold, decay, by_key) in sorted(table.items()))
    return TABLE.sub(lambda _: 'const ZONES = new Map([\n' + rows + ']);', text)


def envelope_db(seconds, decay, hold):
    """The envelope's mean power over the times given, in dB, for decays and
    holds in timecents (arrays that broadcast)."""
    decay_seconds = 2.0 ** (np.asarray(decay, float)[..., None] / 1200)
    hold_seconds = 2.0 ** (np.asarray(hold, float)[..., None] / 1200)
    fall = FALL_DB / decay_seconds * np.maximum(0.0, seconds - hold_seconds)
    return 10 * np.log10(np.maximum(np.mean(10 ** (-fall / 10), axis=-1), 1e-30))


def body_against_attack(decay, hold):
    attack, body = (np.linspace(*measuring.WINDOWS[window], 40) for window in ('attack', 'body'))
    return envelope_db(body, decay, hold) - envelope_db(attack, decay, hold)


def measure(folder):
    """Each engine's findings on the font the making script makes now."""
    font = os.path.join(folder, 'piano.sf3')
    subprocess.run(['node', MAKER, FLUIDR3, font], check=True, stdout=subprocess.DEVNULL)
    played = measuring.notes()
    midi = os.path.join(folder, 'sweep.mid')
    with open(midi, 'wb') as out:
        out.write(measuring.midi_file(played))
    return {engine: measuring.measure(measuring.render(engine, font, midi, folder), played)
            for engine in ENGINES}


def refit(table, found):
    """The table moved toward the curves: each zone's gain by its keys' mean
    deviation in the attack, its envelope by the deviation of the body from
    the attack, key by key."""
    residual = {window: np.mean([found[engine][window] - measuring.smooth_curve(found[engine][window])
                                 for engine in ENGINES], axis=0) for window in measuring.WINDOWS}
    keys = list(measuring.KEYS)
    lows = sorted(table)
    for number, low in enumerate(lows):
        high = lows[number + 1] - 1 if number + 1 < len(lows) else keys[-1]
        chosen = [i for i, key in enumerate(keys) if low <= key <= high]
        zone_keys = np.array([keys[i] for i in chosen], float)
        attack, body = residual['attack'][chosen], residual['body'][chosen]
        gain, hold, decay, by_key = table[low]
        now = decay + by_key * (60 - zone_keys)
        wanted = body_against_attack(now, hold) - (body - attack)
        best = None
        for new_hold in HOLDS:
            trial = DECAYS[:, None, None] + DECAYS_BY_KEY[None, :, None] * (60 - zone_keys)
            error = ((body_against_attack(trial, new_hold) - wanted) ** 2).sum(axis=-1)
            error[(trial.min(axis=-1) < 0) | (trial.max(axis=-1) > 8000)] = np.inf
            i, j = np.unravel_index(np.argmin(error), error.shape)
            if best is None or error[i, j] < best[0]:
                best = (error[i, j], new_hold, int(DECAYS[i]), int(DECAYS_BY_KEY[j]))
        _, new_hold, new_decay, new_by_key = best
        new = new_decay + new_by_key * (60 - zone_keys)
        attack_change = envelope_db(np.linspace(*measuring.WINDOWS['attack'], 40), new, new_hold) - \
            envelope_db(np.linspace(*measuring.WINDOWS['attack'], 40), now, hold)
        table[low] = [gain - DAMPING * float(np.mean(attack + attack_change)), new_hold, new_decay, new_by_key]
    return table


def score(found):
    return max(max(result['largest step'], result['spread']) for result in found.values())


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    with open(MAKER) as source:
        text = source.read()
    best = None
    with tempfile.TemporaryDirectory() as folder:
        for round_number in range(rounds + 1):
            found = measure(folder)
            print(f'round {round_number}: ' + ', '.join(
                f'{engine} steps {result["largest step"]:.1f} spread {result["spread"]:.1f}'
                for engine, result in found.items()))
            if best is None or score(found) < best[0]:
                best = (score(found), text)
            if round_number == rounds:
                break
            text = write_table(text, refit(read_table(text), found))
            with open(MAKER, 'w') as out:
                out.write(text)
    with open(MAKER, 'w') as out:
        out.write(best[1])
    print(f'kept the table whose largest step or spread is {best[0]:.1f} dB')


if __name__ == '__main__':
    main()
