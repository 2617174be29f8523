#!/usr/bin/python3
"""quindelia-radio through the faults of a network and a server, in a network
and mount namespace of its own (unshare -n -m, as root): only a loopback
device, small TCP buffers, its own /etc/hosts (a name with ::1 first, where
nothing listens, then 127.0.0.1) and /etc/resolv.conf (a name server here
that answers NXDOMAIN for .invalid and never answers anything else). The
servers are fakes of Icecast's source protocol, started and stopped here.

Checked, each scenario in a thread of its own: a wrong password recognised
on the second address of a name; a reset, a mount still held and a source
limit retried with growing waits in true words; a server that answers and
never reads given up; SIGTERM in every phase (resolving, connecting,
logging in, a blocked send, rendering, waiting, retrying) and SIGINT while
rendering, the stream on air ended with its own page; the watchdog fed while the four addresses of
a name never answer; the wall clock
stepped 15 s (a paused machine) and both clocks leaping 55 hours and 100
years; systemd's notify socket and watchdog; the password gone from
/proc/PID/environ and core dumps off; messages for an unknown name, a name
server that does not answer, an IPv6 address, a link slower than the
stream. Prints the figures; any failed check fails the run. It leaves
nothing behind, however it ends (a scenario that fails, times out or
breaks, a signal to the script): its files are in one temporary folder
(under $TMPDIR), removed, and every process it started is killed, each
scenario's as the scenario ends; the namespaces go with the script.
Usage: radio_faults.py PATH/TO/quindelia-radio"""
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # leaves no __pycache__ in .ci/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ogg_opus  # noqa: E402
import radio_process  # noqa: E402
from radio_process import RadioProcess  # noqa: E402

PASSWORD = 'quindelia-fault-source'
MOUNT = '/radio.opus'
# Bounds on waits for conditions, far above what they take on a quiet
# machine: a check fails only when the condition does not come at all.
PATIENCE = 120
# Routed into the namespace's loopback but held by no interface: a SYN sent
# to it is dropped, and a connection waits in SYN_SENT. The name four.test
# has four such addresses (the first and three more).
SILENT_ADDRESS = '10.9.9.2'
SILENT_ADDRESSES = ['10.9.9.2', '10.9.9.3', '10.9.9.4', '10.9.9.5']
# The watchdog of the check of a name whose addresses never answer: far
# shorter than the unit's 60 s, and far shorter than the 10 s the radio
# gives each address, so that a radio silent through one address starves it.
WATCHDOG_SECONDS = 6
SIGTERM_PATIENCE = 5
# A bound on each wave of scenarios: above the longest one's waits for
# conditions that never come, one after another, so that only a scenario
# that hangs reaches it.
WAVE_PATIENCE = 15 * 60

# Set by main: the folder of all the files the checks make, and where
# libfaketime is.
scratch = None
faketime = None

failures = []
lock = threading.Lock()


def check(ok, what):
    with lock:
        print(('  ok: ' if ok else '  FAILED: ') + what, flush=True)
        if not ok:
            failures.append(what)


def wait_until(condition, seconds=PATIENCE, step=0.2):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


class NameServer:
    """UDP on 127.0.0.1:53: NXDOMAIN for names under .invalid, silence for
    the rest; remembers the names asked for."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(('127.0.0.1', 53))
        self.asked = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                query, peer = self.sock.recvfrom(512)
            except OSError:
                return
            labels, at = [], 12
            while at < len(query) and query[at]:
                labels.append(query[at + 1:at + 1 + query[at]].decode(errors='replace'))
                at += 1 + query[at]
            name = '.'.join(labels)
            self.asked.append(name)
            if name.endswith('.invalid'):
                # The query back with QR, RD, RA and rcode 3; no answers.
                answer = query[:2] + struct.pack('>HHHHH', 0x8183, 1, 0, 0, 0) + query[12:at + 5]
                self.sock.sendto(answer, peer)


class FakeServer:
    """A fake Icecast on 127.0.0.1 (or ::1): each connection gets the next
    behaviour of `behaviours` (the last repeats)."""

    def __init__(self, behaviours, family=socket.AF_INET):
        self.behaviours = list(behaviours)
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.bind(('::1' if family == socket.AF_INET6 else '127.0.0.1', 0))
        self.port = self.sock.getsockname()[1]
        self.sock.listen(8)
        self.requests, self.streams, self.kept = [], [], []
        self.ended = []  # the streams whose connection has closed
        self.accepted = []  # (moment, behaviour)
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            behaviour = self.behaviours.pop(0) if len(self.behaviours) > 1 else self.behaviours[0]
            self.accepted.append((time.monotonic(), behaviour))
            threading.Thread(target=self.serve, args=(conn, behaviour), daemon=True).start()

    def serve(self, conn, behaviour):
        conn.settimeout(10)
        head = b''
        try:
            while b'\r\n\r\n' not in head:
                data = conn.recv(1)
                if not data:
                    return
                head += data
        except OSError:
            return
        self.requests.append(head.decode(errors='replace'))
        if behaviour == 'silent':
            self.kept.append(conn)
            return
        answers = {
            '401': b'HTTP/1.0 401 Authentication Required\r\n\r\nYou need to authenticate\r\n',
            '403-mount': b'HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n'
                         b'<b>Mountpoint in use</b>\r\n',
            '403-limit': b'HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n'
                         b'<b>too many sources connected</b>\r\n',
        }
        if behaviour in answers:
            conn.sendall(answers[behaviour])
            conn.close()
            return
        conn.sendall(b'HTTP/1.0 200 OK\r\n\r\n')
        if behaviour == 'stall':
            self.kept.append(conn)
            return
        stream = bytearray()
        self.streams.append(stream)
        conn.settimeout(None)
        while True:
            try:
                data = conn.recv(1000 if behaviour == 'slow' else 65536)
            except OSError:
                break
            if not data:
                break
            stream += data
            if behaviour == 'reset' and len(stream) > 20000:
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
                break
            if behaviour == 'slow':
                time.sleep(0.25)  # 4 KB/s, a third of the stream
        conn.close()
        self.ended.append(stream)

    def close(self):
        self.sock.close()
        for conn in self.kept:
            conn.close()


class Radio(RadioProcess):
    """quindelia-radio at `url`, with the password of these checks."""

    def __init__(self, program, url, password=PASSWORD, extra=None):
        super().__init__(program, url, password, extra)

    def said(self, lines, pattern, count=1, seconds=PATIENCE):
        """The first `count` lines that hold `pattern`, once there are that
        many (or the program has ended), within `seconds`."""
        def found():
            hits = [(t, line) for t, line in lines if re.search(pattern, line)]
            if len(hits) >= count:
                return hits
            return hits if self.process.poll() is not None and not hits else None
        return wait_until(found, seconds) or []

    def terminate(self, how=signal.SIGTERM):
        """SIGTERM (or `how`): the status and the seconds it took to end."""
        asked = time.monotonic()
        self.process.send_signal(how)
        status = self.wait_to_end(SIGTERM_PATIENCE)
        return status, time.monotonic() - asked

    def lines(self):
        return [line for _, line in self.out + self.err]


def url(port, host='127.0.0.1'):
    return f'http://{host}:{port}{MOUNT}'


def titles_and_audio(stream):
    """The titles of the logical streams in `stream` and the audio pages
    each carries."""
    titles, audio, serials = [], {}, {}
    for _, _, serial, granule, _, body in ogg_opus.pages(bytes(stream)):
        if body.startswith(b'OpusTags'):
            title = [v for k, v in ogg_opus.tags(body) if k == 'TITLE']
            serials[serial] = title[0] if title else '?'
            titles.append(serials[serial])
        elif not body.startswith(b'OpusHead') and granule >= 0 and serial in serials:
            audio[serials[serial]] = audio.get(serials[serial], 0) + 1
    return titles, audio


def chain_faults(stream):
    """What breaks a chained Ogg stream in `stream`: a logical stream that
    begins before the one before it ended, a page sent twice or out of
    order, a page whose checksum is wrong. (Pages skipped are not: a radio
    behind its clock goes on from the moment.)"""
    faults, sequence, open_serial = [], {}, None
    for at, end, serial, _, flags, _ in ogg_opus.pages(bytes(stream)):
        page = bytearray(stream[at:end])
        page[22:26] = b'\0\0\0\0'
        if ogg_opus.checksum(page) != struct.unpack_from('<I', stream, at + 22)[0]:
            faults.append(f'page {at}: its checksum is wrong')
        number, = struct.unpack_from('<I', stream, at + 18)
        if flags & 2:
            if open_serial is not None:
                faults.append(f'stream {serial} begins before stream {open_serial} ended')
            open_serial = serial
        elif number <= sequence.get(serial, -1):
            faults.append(f'stream {serial}: page {number} after page {sequence.get(serial)}')
        sequence[serial] = number
        if flags & 4:
            open_serial = None
    return faults


def last_stream_ended(server):
    """Whether the last stream `server` received, once its connection has
    closed, ends its last logical stream with an end-of-stream page, the
    chain sound; and what it holds, in words."""
    if not wait_until(lambda: server.ended and len(server.ended) == len(server.streams)):
        return False, 'its connection never closed'
    stream = bytes(server.ended[-1])
    links = ogg_opus.links(stream)
    faults = chain_faults(stream)
    last = list(ogg_opus.pages(stream))[-1] if links else None
    words = (f'{len(links)} logical stream(s), the last ' +
             (f'{"ended" if links[-1]["ended"] else "NOT ended"} (its last page of '
              f'{last[1] - last[0]} bytes, flags {last[4]:#x})' if links else 'none') +
             (f'; {faults}' if faults else ''))
    return bool(links) and links[-1]['ended'] and not faults, words


def socket_states(port):
    """The states and send queues of this namespace's TCP sockets to `port`."""
    found = []
    for table in ('/proc/net/tcp', '/proc/net/tcp6'):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if int(fields[2].rsplit(':', 1)[1], 16) == port:
                        found.append((fields[3], int(fields[4].split(':')[0], 16)))
        except OSError:
            pass
    return found


# The scenarios.

def wrong_password_on_the_second_address(program, _):
    server = FakeServer(['401'])
    radio = Radio(program, url(server.port, 'both.test'))
    status = radio.process.wait(timeout=PATIENCE)
    radio.terminate()
    check(status == 1 and len(radio.err) == 1 and 'wrong password' in radio.err[0][1] and
          len(server.requests) == 1,
          f'a wrong password, told by the second address of a name: status {status}, '
          f'{len(server.requests)} login(s), {radio.lines()}')
    server.close()


def comes_back(program, _):
    server = FakeServer(['reset', '403-mount', '403-limit', 'ok'])
    radio = Radio(program, url(server.port))
    connected = radio.said(radio.out, '^connected to', 2)
    wait_until(lambda: len(server.streams) == 2 and titles_and_audio(server.streams[1])[1])
    said = [line for _, line in radio.err]
    expected = [('reset|closed', '1 s'), ('is in use', '2 s'), ('source limit', '4 s')]
    ok = len(said) == 3 and all(re.search(words, line) and f'trying again in {wait}' in line
                                for (words, wait), line in zip(expected, said))
    audio = titles_and_audio(server.streams[1])[1] if len(server.streams) == 2 else {}
    check(ok and len(connected) == 2 and audio,
          f'a reset, a mount still held and a source limit, retried after 1, 2 and 4 s: {said}; '
          f'back on air: {[line for _, line in connected]}, audio pages {audio}')
    status, ended = radio.terminate()
    sound, words = last_stream_ended(server)
    check(status == 0 and sound, f'SIGTERM while on air after coming back: status {status} in '
                                 f'{ended:.3f} s; the server received {words}')
    server.close()


def never_reads(program, _):
    server = FakeServer(['stall', 'ok'])
    radio = Radio(program, url(server.port))
    given_up = radio.said(radio.err, 'taken none of the stream')
    back = radio.said(radio.out, '^connected to', 2)
    accepted = server.accepted[0][0] if server.accepted else None
    after = given_up[0][0] - accepted if given_up and accepted else None
    queued = max((q for _, q in socket_states(server.port)), default=0)
    check(given_up and len(back) == 2,
          f'a server that answers and never reads is given up '
          f'{"never" if after is None else f"{after:.1f} s after it answered"} and the radio '
          f'connects again: {[line for _, line in given_up]}; queued now {queued} bytes')
    radio.terminate()
    server.close()


def sigterm_in_every_phase(program, names):
    times = {}

    def phase(name, radio, ready, server=None, how=signal.SIGTERM):
        got = wait_until(ready)
        status, ended = radio.terminate(how)
        times[f'{how.name} {name}'] = ended
        # On air, the stream the server received ends with its own page.
        sound, words = last_stream_ended(server) if server else (True, '')
        check(got and status == 0 and ended < SIGTERM_PATIENCE and sound,
              f'{how.name} while {name}: status {status} after {ended:.3f} s '
              f'(the phase {"reached" if got else "NOT reached"})' +
              (f'; the server received {words}' if server else ''))

    runs = []
    # Resolving: the name server never answers.
    radio = Radio(program, url(9, 'silent.test'))
    runs.append(('resolving a name that gets no answer', radio,
                 lambda: 'silent.test' in names.asked))
    # Connecting: an address routed into the loopback that no one holds,
    # so the radio's SYN is never answered. (A listener with a full queue
    # does not do: the kernel may let one more connection in.)
    port = 9
    radio = Radio(program, url(port, SILENT_ADDRESS))
    runs.append(('connecting to a server that does not answer', radio,
                 lambda: any(state == '02' for state, _ in socket_states(port))))
    # Logging in: the server takes the request and says nothing.
    silent = FakeServer(['silent'])
    radio = Radio(program, url(silent.port))
    runs.append(('logging in to a server that does not answer', radio,
                 lambda: silent.requests))
    # Sending: the server has stopped reading and the buffers are full.
    stalled = FakeServer(['stall'])
    radio = Radio(program, url(stalled.port))
    runs.append(('sending to a server that stopped reading', radio,
                 lambda: stalled.accepted and any(q > 0 for _, q in socket_states(stalled.port))))
    # Rendering: the piece on air is rendered as fast as it goes once its
    # first slice is out.
    rendering = FakeServer(['ok'])
    radio = Radio(program, url(rendering.port))
    runs.append(('rendering the piece on air', radio,
                 lambda r=radio: any('Piece_' in line for _, line in r.out), rendering))
    # SIGINT (a radio run by hand, stopped with Ctrl-C) ends the stream on
    # air the same way.
    interrupted = FakeServer(['ok'])
    radio = Radio(program, url(interrupted.port))
    runs.append(('rendering the piece on air', radio,
                 lambda r=radio: any('Piece_' in line for _, line in r.out), interrupted,
                 signal.SIGINT))
    # Waiting for the next page, once the rendering has settled.
    waiting = FakeServer(['ok'])
    radio = Radio(program, url(waiting.port))

    def settled(r=radio):
        if not any('Piece_' in line for _, line in r.out):
            return False
        before = r.cpu_seconds()
        time.sleep(0.5)
        return r.cpu_seconds() - before < 0.05
    runs.append(('waiting for the next page', radio, settled, waiting))
    # Waiting to retry after a refusal.
    held = FakeServer(['403-mount'])
    radio = Radio(program, url(held.port))
    runs.append(('waiting to retry', radio,
                 lambda r=radio: any('trying again' in line for _, line in r.err)))

    threads = [threading.Thread(target=phase, args=run) for run in runs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print('Times to end: ' + ', '.join(f'{name}: {seconds:.3f} s' for name, seconds in times.items()),
          flush=True)
    for one in [silent, stalled, rendering, interrupted, waiting, held]:
        one.close()


def set_clock(stamp, offset):
    """Moves the clock of a radio under faketime to `offset` seconds ahead.
    libfaketime reads the file at every reading of the clock: the new offset
    is written beside it and renamed over it, so that a reading never finds
    the file emptied and not yet written (the radio saw the step twice)."""
    new = stamp + '.new'
    with open(new, 'w') as f:
        f.write(f'+{offset}\n')
    os.replace(new, stamp)


def radio_on_a_clock_of_its_own(program, server, extra=None):
    """The radio on `server` under faketime, its clock moved by set_clock on
    the file it returns with it."""
    stamp = os.path.join(tempfile.mkdtemp(dir=scratch), 'clock')
    set_clock(stamp, 0)
    radio = Radio(program, url(server.port), extra={
        'LD_PRELOAD': faketime, 'FAKETIME_TIMESTAMP_FILE': stamp, 'FAKETIME_NO_CACHE': '1',
        **(extra or {})})
    return radio, stamp


def clock_leaps(program, _):
    """Both clocks leap (as a process up for 55 h and for 100 years sees
    them): the stream goes on with the piece of the new moment."""
    server = FakeServer(['ok'])
    radio, stamp = radio_on_a_clock_of_its_own(program, server)
    first = radio.said(radio.out, 'Piece_')
    results = []
    for offset, year in ((200000, None), (3155760000, '21[23]\\d')):
        count = len([1 for _, line in radio.out if 'Piece_' in line])
        set_clock(stamp, offset)
        lines = radio.said(radio.out, 'Piece_', count + 1)
        line = lines[-1][1] if len(lines) > count else ''
        heard = wait_until(lambda: any(line.split()[2] in titles_and_audio(s)[1]
                                       for s in server.streams) if line else False)
        ok = bool(line) and heard and (year is None or re.search(f'_{year}$', line.split()[2]))
        results.append((offset, ok, line))
    alive = radio.process.poll() is None
    radio.terminate()
    faults = [fault for stream in server.streams for fault in chain_faults(stream)]
    check(first and alive and all(ok for _, ok, _ in results) and not faults,
          f'both clocks leap 55.6 h, then 100 years: the stream goes on with '
          f'{[line for _, _, line in results]}, each piece left ended: {faults}; '
          f'{radio.lines()[-4:]}')
    server.close()


def wall_clock_step(program, _):
    """The wall clock steps 15 s against the monotonic one (a machine that
    was paused): the stream follows it within its piece. Set back 4 s, the
    stream waits for it without sending a page twice; set back a minute, a
    new chain begins at the moment, the piece left ended."""
    server = FakeServer(['ok'])
    radio, stamp = radio_on_a_clock_of_its_own(program, server, {'FAKETIME_DONT_FAKE_MONOTONIC': '1'})
    radio.said(radio.out, 'Piece_')
    set_clock(stamp, 15)
    lines = radio.said(radio.out, 'Piece_', 2)
    set_clock(stamp, 11)
    back = radio.said(radio.out, 'Piece_', 3)[2:]
    set_clock(stamp, -49)
    chain = radio.said(radio.err, 'a new chain begins')
    streams = wait_until(lambda: len(titles_and_audio(server.streams[0])[1]) >= 2
                         if server.streams else False)
    radio.terminate()
    faults = chain_faults(server.streams[0]) if server.streams else ['no stream']
    check(back and chain and streams and not faults,
          f'the wall clock set back 4 s, then a minute: the stream waits, then a new chain '
          f'begins, no page sent twice, the piece left ended: {faults}; {radio.lines()}')

    def position(line):
        # The stamp less the piece's own second: where the chain's clock
        # stands; and where the line says the stream goes on from.
        stamp, name = line.split()[1], line.split()[2]
        at = sum(int(x) * f for x, f in zip(stamp.split(':'), (3600, 60, 1)))
        began = sum(int(x) * f for x, f in zip(name.split('_')[4:7], (3600, 60, 1)))
        said = re.search(r'\(from (\d+):(\d\d)\)', line)
        return at - began, int(said[1]) * 60 + int(said[2]) if said else 0
    # The chain's clock starts once its first piece's first pages exist,
    # the time they took after the piece's second: the stream is that far
    # behind the chain's seconds from then on, as its first line shows
    # (said in whole seconds too, hence a second more of leeway).
    lag = position(lines[0][1])[0] - position(lines[0][1])[1] if lines else 0
    on_time = [abs(clock - said - lag) <= 3
               for clock, said in map(position, [l for _, l in lines + back])]
    # The stream goes on from the page that holds the moment 15 s on: it
    # begins up to half a second (a page) before it, and is said in whole
    # seconds, so a step taken within half a second of the piece's start
    # is said from 0:14.
    leapt = len(lines) == 2 and position(lines[1][1])[1] - position(lines[0][1])[1] >= 14
    check(leapt and all(on_time),
          f'the wall clock steps 15 s: the stream follows it on the chain\'s seconds: '
          f'{radio.lines()}')
    server.close()


def notify_and_secrets(program, _):
    server = FakeServer(['ok'])
    path = os.path.join(tempfile.mkdtemp(dir=scratch), 'notify')
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(path)
    radio = Radio(program, url(server.port), extra={
        'NOTIFY_SOCKET': path, 'WATCHDOG_USEC': '1000000', 'WATCHDOG_PID': ''})
    messages = []

    def heard():
        while select.select([notify], [], [], 0)[0]:
            messages.append(notify.recv(4096).decode())
        return ('READY=1' in messages and any(m.startswith('STATUS=on air') for m in messages) and
                messages.count('WATCHDOG=1') >= 3)
    ok = wait_until(heard)
    check(ok, f'systemd hears READY=1, the status and the watchdog: {sorted(set(messages))}, '
              f'{messages.count("WATCHDOG=1")} watchdog messages')
    with open(f'/proc/{radio.process.pid}/environ', 'rb') as f:
        environment = f.read()
    with open(f'/proc/{radio.process.pid}/limits') as f:
        core = [line for line in f if line.startswith('Max core file size')]
    check(PASSWORD.encode() not in environment and b'QUINDELIA_RADIO_PASSWORD=' in environment,
          'the password is gone from /proc/PID/environ (its variable blanked)')
    check(core and core[0].split()[4:6] == ['0', '0'], f'no core dumps: {core}')
    radio.terminate()
    notify.close()
    server.close()


def watchdog_through_silent_addresses(program, _):
    """A name of four addresses that never answer, each given up after
    10 s: the radio goes on telling the watchdog it is alive all the while,
    so that no gap between WATCHDOG=1 reaches the watchdog's interval."""
    path = os.path.join(tempfile.mkdtemp(dir=scratch), 'notify')
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(path)
    radio = Radio(program, url(9, 'four.test'), extra={
        'NOTIFY_SOCKET': path, 'WATCHDOG_USEC': str(WATCHDOG_SECONDS * 1000000),
        'WATCHDOG_PID': ''})
    alive = []

    def heard():
        while select.select([notify], [], [], 0)[0]:
            if notify.recv(4096) == b'WATCHDOG=1':
                alive.append(time.monotonic())
        return radio.process.poll() is not None or any('trying again' in l for _, l in radio.err)
    wait_until(heard, step=0.05)
    given_up = [(t, line) for t, line in radio.err if 'trying again' in line]
    moments = [radio.began] + alive + ([given_up[0][0]] if given_up else [])
    gap = max((b - a for a, b in zip(moments, moments[1:])), default=0)
    addresses = re.findall(r'10\.9\.9\.\d:9: no answer within 10 s', given_up[0][1]) if given_up else []
    check(len(addresses) == 4 and gap < WATCHDOG_SECONDS,
          f'a name of four addresses that never answer, given up after '
          f'{given_up[0][0] - radio.began if given_up else 0:.1f} s: the largest gap between '
          f'WATCHDOG=1 is {gap:.1f} s, under the watchdog\'s {WATCHDOG_SECONDS} s '
          f'({len(alive)} in all); {[line for _, line in given_up]}')
    radio.terminate()
    notify.close()


def true_words(program, _):
    unknown = Radio(program, url(9, 'nowhere.invalid'))
    silent = Radio(program, url(9, 'quiet.test'))
    # A port of ::1 held by a socket that never listens, for as long as the
    # check lasts: a connection to it is refused, and no listener (nor an
    # outgoing connection) can take the port in the meantime.
    refused = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    refused.bind(('::1', 0))
    port = refused.getsockname()[1]
    six = Radio(program, url(port, '[::1]'))
    listener = FakeServer(['ok'], socket.AF_INET6)
    on_six = Radio(program, url(listener.port, '[::1]'))
    slow_server = FakeServer(['slow'])
    slow = Radio(program, url(slow_server.port))
    cases = [
        (unknown, 'the name nowhere.invalid is not known to the name server; trying again'),
        (silent, 'the name server did not answer for quiet.test within 10 s; trying again'),
        (six, f'cannot connect to \\[::1\\]:{port}{MOUNT} \\(\\[::1\\]:{port}: Connection refused\\)'),
        (slow, r'is slower than the stream: \d+ s behind'),
    ]
    for radio, words in cases:
        lines = radio.said(radio.err, words)
        check(bool(lines), f'says {words!r}: {radio.lines()[:2]}')
    connected = on_six.said(on_six.out, re.escape(f'connected to [::1]:{listener.port}{MOUNT}'))
    check(connected and f'Host: [::1]:{listener.port}\r\n' in ''.join(listener.requests),
          f'an IPv6 address in brackets, said and sent: {on_six.lines()[:1]}, '
          f'{[r.splitlines()[1] for r in listener.requests]}')
    for radio in (unknown, silent, six, on_six, slow):
        radio.terminate()
    refused.close()
    listener.close()
    slow_server.close()


SCENARIOS = [wrong_password_on_the_second_address, comes_back, never_reads,
             sigterm_in_every_phase, clock_leaps, wall_clock_step, notify_and_secrets,
             true_words]
# Scenarios that wait far more than they work (40 s of connections that are
# never answered): they run beside both waves, adding no time of their own.
BESIDE_THE_WAVES = [watchdog_through_silent_addresses]


def enter_namespace(folder):
    """The namespace's loopback, an address that never answers, small
    buffers, names and name server."""
    subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
    for address in SILENT_ADDRESSES:
        subprocess.run(['ip', 'route', 'add', address + '/32', 'dev', 'lo'], check=True)
    subprocess.run(['sysctl', '-q', '-w', 'net.ipv4.tcp_wmem=4096 8192 16384',
                    'net.ipv4.tcp_rmem=4096 8192 16384'], check=True)
    hosts = os.path.join(folder, 'hosts')
    with open(hosts, 'w') as f:
        f.write('127.0.0.1 localhost\n::1 both.test\n127.0.0.1 both.test\n' +
                ''.join(f'{address} four.test\n' for address in SILENT_ADDRESSES))
    resolv = os.path.join(folder, 'resolv.conf')
    with open(resolv, 'w') as f:
        f.write('nameserver 127.0.0.1\noptions timeout:30 attempts:1\n')
    subprocess.run(['mount', '--bind', hosts, '/etc/hosts'], check=True)
    subprocess.run(['mount', '--bind', resolv, '/etc/resolv.conf'], check=True)


def run(scenario, program, names):
    """A scenario in a thread of its own: one that breaks is a failure, and
    what it started and left running is killed as it ends."""
    try:
        scenario(program, names)
    except Exception as error:
        check(False, f'{scenario.__name__}: {error!r}')
    finally:
        radio_process.stop(threading.current_thread())


def main():
    global scratch, faketime
    program = os.path.abspath(sys.argv[1])
    if os.environ.get('QUINDELIA_FAULTS_NAMESPACE') != '1':
        if os.geteuid() != 0:
            print('radio_faults.py needs root for its network namespace', file=sys.stderr)
            sys.exit(1)
        environment = dict(os.environ, QUINDELIA_FAULTS_NAMESPACE='1')
        os.execvpe('unshare', ['unshare', '-n', '-m', '--', sys.executable,
                               os.path.abspath(__file__), program], environment)
    radio_process.end_on_signals()
    faketime = radio_process.libfaketime()
    scratch = tempfile.mkdtemp(prefix='quindelia-faults-')
    try:
        enter_namespace(scratch)
        names = NameServer()
        def begin(scenarios):
            threads = {scenario.__name__: threading.Thread(target=run, args=(scenario, program, names),
                                                           daemon=True)
                       for scenario in scenarios}
            for thread in threads.values():
                thread.start()
            return threads

        def hung(threads, seconds):
            end = time.monotonic() + seconds
            for thread in threads.values():
                thread.join(max(0, end - time.monotonic()))
            left = [name for name, thread in threads.items() if thread.is_alive()]
            if left:
                check(False, f'{", ".join(left)} did not end within {seconds} s')
            return left

        beside = begin(BESIDE_THE_WAVES)
        # In two waves, so that no more than half the radios render their
        # first piece at once on a busy machine.
        for wave in (SCENARIOS[0::2], SCENARIOS[1::2]):
            if hung(begin(wave), WAVE_PATIENCE):
                break
        else:
            hung(beside, WAVE_PATIENCE)
    finally:
        radio_process.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
