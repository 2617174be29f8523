#!/usr/bin/env python3
"""Checks that a rendered WAV file holds a MIDI piece: as long as the piece
(plus at most a few seconds of dying notes), two and a half to four minutes,
and not silent.  Usage: check_render.py PIECE.mid PIECE.wav"""
import array
import struct
import sys
import wave


def varlen(data, at):
    value = 0
    while True:
        byte = data[at]
        at += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return value, at


def piece_seconds(path):
    data = open(path, 'rb').read()
    division = struct.unpack('>H', data[12:14])[0]
    at, end_tick, tempo = 14, 0, 500000
    while at < len(data):
        length = struct.unpack('>I', data[at + 4:at + 8])[0]
        track, at = data[at + 8:at + 8 + length], at + 8 + length
        pos, tick = 0, 0
        while pos < len(track):
            delta, pos = varlen(track, pos)
            tick += delta
            status = track[pos]
            pos += 1
            if status == 0xFF:
                kind = track[pos]
                size, pos = varlen(track, pos + 1)
                if kind == 0x51:
                    tempo = int.from_bytes(track[pos:pos + 3], 'big')
                pos += size
            else:
                pos += 1 if status & 0xF0 in (0xC0, 0xD0) else 2
        end_tick = max(end_tick, tick)
    return end_tick * tempo / division / 1e6


def main():
    midi, wav = sys.argv[1], sys.argv[2]
    expected = piece_seconds(midi)
    with wave.open(wav) as audio:
        frames = audio.getnframes()
        seconds = frames / audio.getframerate()
        samples = array.array('h', audio.readframes(frames))
    loudest = max(abs(s) for s in samples[::7]) if samples else 0
    print(f'{midi}: piece {expected:.1f} s, audio {seconds:.1f} s, '
          f'peak {loudest}')
    ok = (150 <= expected <= 240 and expected <= seconds <= expected + 5
          and loudest > 1000)
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main()
