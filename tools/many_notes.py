#!/usr/bin/python3
"""Writes a Standard MIDI File of many notes that the project's reader
accepts (on the sixteenth-note grid, one note at a time in each track's
channel), for measuring by hand what quindelia-audio takes near its limits,
as its manual page gives it.
Usage: many_notes.py FILE TRACKS NOTES_PER_TRACK QUARTER_MICROSECONDS [STEPS]
Each track plays one channel (its number modulo 16) with notes of STEPS
sixteenths (1 to 127, 1 by default), back to back from the first tick; the
first track sets the tempo. For example, 10 million sixteenth notes over an
hour in 60 MB, and as many in 19 s:
  many_notes.py hour.mid 64 156000 92000
  many_notes.py burst.mid 65535 150 500000
  /usr/bin/time quindelia-audio hour.mid"""
import struct
import sys


def track(index, notes, tempo, steps):
    body = bytearray()
    if index == 0:
        body += b'\x00\xff\x51\x03' + tempo.to_bytes(3, 'big')
    status = 0x90 | (index % 16)
    key = 21 + (index * 5) % 88
    body += bytes([0, status, key, 64])  # from here on, running status
    for i in range(1, notes):
        released, key = key, 21 + (index * 5 + i * 7) % 88
        body += bytes([steps, released, 0, 0, key, 1 + (i * 13 + index) % 127])
    body += bytes([steps, key, 0]) + b'\x00\xff\x2f\x00'
    return b'MTrk' + struct.pack('>I', len(body)) + bytes(body)


def main():
    name, tracks, notes, tempo = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    steps = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    with open(name, 'wb') as f:
        f.write(b'MThd' + struct.pack('>IHHH', 6, 1, tracks, 4))
        for index in range(tracks):
            f.write(track(index, notes, tempo, steps))
    seconds = notes * steps * tempo / 4 / 1e6
    print(f'{name}: {tracks} tracks of {notes} notes ({tracks * notes} in all), {seconds:.0f} s')


main()
