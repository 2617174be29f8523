#!/usr/bin/python3
"""A long run of quindelia-radio, by hand (not part of CI): the radio under a
clock shim (libfaketime) that runs SPEED times as fast, streaming to a fake
Icecast on 127.0.0.1 that reads the stream as it comes. Every minute of wall
time it prints the radio's RSS and its share of a core; at the end, the
hours of stream, and whether the chain rule held: every logical stream
whole (OpusHead, OpusTags, audio, end of stream, positions that never go
back), each piece lasting until the second of the piece after it (its
TITLE).
Usage: radio_soak.py PATH/TO/quindelia-radio SPEED WALL_MINUTES"""
import datetime
import os
import socket
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # leaves no __pycache__ in .ci/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ogg_opus  # noqa: E402
import radio_process  # noqa: E402


def second_of(title):
    """Piece_Tue_Dec_15_00_08_06_2026, read in UTC, as a Unix second."""
    moment = datetime.datetime.strptime(title[len('Piece_'):], '%a_%b_%d_%H_%M_%S_%Y')
    return int(moment.replace(tzinfo=datetime.timezone.utc).timestamp())


class Listener:
    """Reads the radio's stream and keeps, for each logical stream, its
    title, its pre-skip, its last granule position and whether it ended."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.streams = []  # [title, pre_skip, last granule, ended, pages]
        self.connections = 0
        self.bytes = 0
        self.faults = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            conn, _ = self.sock.accept()
            self.connections += 1
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        head = b''
        while b'\r\n\r\n' not in head:
            data = conn.recv(4096)
            if not data:
                return
            head += data
        conn.sendall(b'HTTP/1.0 200 OK\r\n\r\n')
        buffer = head.partition(b'\r\n\r\n')[2]
        by_serial = {}
        while True:
            data = conn.recv(65536)
            if not data:
                return
            self.bytes += len(data)
            buffer += data
            end = 0
            for _, end, serial, granule, flags, body in ogg_opus.pages(buffer):
                if body.startswith(b'OpusHead'):
                    stream = [None, body[10] | body[11] << 8, 0, False, 0]
                    by_serial[serial] = stream
                    self.streams.append(stream)
                elif serial not in by_serial:
                    self.faults.append(f'a page of stream {serial} before its head')
                elif body.startswith(b'OpusTags'):
                    titles = [v for k, v in ogg_opus.tags(body) if k == 'TITLE']
                    by_serial[serial][0] = titles[0] if titles else '?'
                else:
                    stream = by_serial[serial]
                    if granule >= 0:
                        if granule < stream[2]:
                            self.faults.append(f'{stream[0]}: its position goes back')
                        stream[2] = granule
                    stream[4] += 1
                    if flags & 4:
                        stream[3] = True
            buffer = buffer[end:]


def usage(pid):
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')
    with open(f'/proc/{pid}/status') as f:
        rss = [line.split()[1] for line in f if line.startswith('VmRSS')][0]
    return cpu, int(rss)


def main():
    """The soak; the radio is killed however it ends (an exception, SIGINT,
    SIGTERM or SIGHUP), and libfaketime leaves no file in /dev/shm."""
    radio_process.end_on_signals()
    try:
        soak()
    finally:
        radio_process.stop()


def soak():
    program, speed, minutes = sys.argv[1], sys.argv[2], float(sys.argv[3])
    listener = Listener()
    environment = dict(os.environ, QUINDELIA_RADIO_PASSWORD='soak', TZ='UTC',
                       LD_PRELOAD=radio_process.libfaketime(), FAKETIME=f'+0 x{speed}')
    radio = radio_process.start([program, f'http://127.0.0.1:{listener.port}/soak.opus'],
                                env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
    lines = []
    threading.Thread(target=lambda: lines.extend(radio.stdout), daemon=True).start()
    began = time.monotonic()
    last_cpu, last_at = 0.0, began
    while time.monotonic() - began < minutes * 60 and radio.poll() is None:
        time.sleep(60)
        now = time.monotonic()
        cpu, rss = usage(radio.pid)
        print(f'{(now - began) / 60:5.1f} min: RSS {rss / 1024:.1f} MB, '
              f'{100 * (cpu - last_cpu) / (now - last_at):.1f} % of a core, '
              f'{len(listener.streams)} pieces, {listener.bytes / 1e6:.0f} MB', flush=True)
        last_cpu, last_at = cpu, now
    alive = radio.poll() is None
    cpu, rss = usage(radio.pid) if alive else (0, 0)
    radio.terminate()
    try:
        radio.wait(timeout=10)
    except subprocess.TimeoutExpired:
        radio_process.kill(radio)
    # The chain: each whole piece lasts until the next one's second. A piece
    # the radio left early (it fell a minute behind, or its clock leapt)
    # ends before that second and is counted apart, with what the radio
    # said of it.
    ended = [s for s in listener.streams if s[3]]
    broken, cut = [], []
    for one, after in zip(listener.streams, listener.streams[1:]):
        if not one[3]:
            broken.append(f'{one[0]} has no end')
            continue
        frames = one[2] - one[1]
        due = (second_of(after[0]) - second_of(one[0])) * 48000
        if frames < due:
            cut.append(f'{one[0]} ({frames / 48000:.1f} s of {due / 48000:.0f})')
        elif frames != due:
            broken.append(f'{one[0]} ({frames} frames) is followed by {after[0]}')
    hours = sum(s[2] - s[1] for s in ended) / 48000 / 3600
    print(f'{hours:.2f} hours of stream in {(time.monotonic() - began) / 60:.1f} min, '
          f'{len(ended) - len(cut)} whole pieces, {len(cut)} left early {cut[:5]}, '
          f'{listener.connections} connection(s); '
          f'the radio {"ran" if alive else "ENDED"}, {cpu:.0f} s of CPU, RSS {rss / 1024:.1f} MB')
    print(f'chain rule: {"held" if not broken and not listener.faults else "BROKEN"} '
          f'{broken[:5]} {listener.faults[:5]}')
    print('the radio on its clock:',
          ''.join(line for line in lines if 'behind' in line or 'chain begins' in line)[:2000])
    print('the radio said:', ''.join(lines[-10:]))
    sys.exit(0 if alive and not broken and not listener.faults else 1)


if __name__ == '__main__':
    main()
