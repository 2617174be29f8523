#!/usr/bin/python3
"""The integrated loudness (LUFS) and true peak (dBTP) of audio, measured by
Debian's libebur128 (EBU R128 and ITU-R BS.1770-4, the true peak at four
times the rate) through ctypes, and the bounds every piece's audio is held
to. As a program: checks each Ogg Opus file named, decoded by opusdec, and
prints what it measured. Usage: loudness.py AUDIO.opus..."""
import ctypes
import math
import subprocess
import sys

import numpy

RATE = 48000
TARGET_LUFS = -16.0
TOLERANCE_LU = 0.5
CEILING_DBTP = -1.0
# libebur128's modes: integrated loudness, and the true peak.
MODE_I = (1 << 2) | 1
MODE_TRUE_PEAK = (1 << 5) | (1 << 4) | 1

_library = ctypes.CDLL('libebur128.so.1')
_library.ebur128_init.restype = ctypes.c_void_p
_library.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_library.ebur128_add_frames_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
_library.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
_library.ebur128_true_peak.argtypes = [ctypes.c_void_p, ctypes.c_uint,
                                       ctypes.POINTER(ctypes.c_double)]
_library.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]


def measure(audio):
    """Integrated loudness and true peak of stereo frames (a float array of
    shape (frames, 2)) at 48 kHz."""
    frames = numpy.ascontiguousarray(audio, dtype=numpy.float32)
    state = ctypes.c_void_p(_library.ebur128_init(2, RATE, MODE_I | MODE_TRUE_PEAK))
    if not state.value:
        raise MemoryError('libebur128 cannot be set up')
    try:
        _library.ebur128_add_frames_float(state, frames.ctypes.data, len(frames))
        lufs = ctypes.c_double()
        _library.ebur128_loudness_global(state, ctypes.byref(lufs))
        peak = 0.0
        for channel in range(2):
            value = ctypes.c_double()
            _library.ebur128_true_peak(state, channel, ctypes.byref(value))
            peak = max(peak, value.value)
    finally:
        _library.ebur128_destroy(ctypes.byref(state))
    return lufs.value, 20 * math.log10(peak) if peak > 0 else -math.inf


def failures(lufs, dbtp):
    """What a piece's loudness and true peak break of the bounds."""
    found = []
    if not abs(lufs - TARGET_LUFS) <= TOLERANCE_LU:
        found.append(f'loudness {lufs:.2f} LUFS, not {TARGET_LUFS} ± {TOLERANCE_LU}')
    if not dbtp <= CEILING_DBTP:
        found.append(f'true peak {dbtp:.2f} dBTP, above {CEILING_DBTP}')
    return found


def main():
    failed = False
    for path in sys.argv[1:]:
        out = subprocess.run(['opusdec', '--quiet', '--float', '--rate', str(RATE), path, '-'],
                             check=True, capture_output=True)
        lufs, dbtp = measure(numpy.frombuffer(out.stdout, dtype='<f4').reshape(-1, 2))
        print(f'{path}: {lufs:.2f} LUFS integrated, true peak {dbtp:.2f} dBTP')
        for failure in failures(lufs, dbtp):
            print(f'  {failure}')
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
