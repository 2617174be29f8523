#!/usr/bin/python3
"""quindelia-radio live, against Debian's icecast2 started here on 127.0.0.1
(as nobody when run as root: icecast refuses to run as root) and stopped
here. In order: a wrong password; the radio on air on an Ogg Opus mount
and an MP3 mount, three listeners for 20 s (one on the master, one on a
relay, one on the MP3 mount reading its ICY titles); a second source on
each mount (on the MP3 mount alone), which waits for it;
200 listeners arriving within 2 s, for 30 s; the MP3 mount's source cut
off by the server, which the Ogg Opus mount's listener does not hear; the
master stopped and started again, and the MP3 mount's title set again;
SIGTERM. Prints the figures;
any failed check fails the run.
As root it runs in a network namespace of its own (unshare -n), where the
ports it chose stay free for it whatever else the machine runs. It leaves
nothing behind, however it ends (a failure, an exception, SIGINT, SIGTERM
or SIGHUP): its files are in one temporary folder (under $TMPDIR), removed,
and every process it started is killed.
Usage: radio_live.py PATH/TO/quindelia-radio"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # leaves no __pycache__ in .ci/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import base64  # noqa: E402
import ogg_opus  # noqa: E402
import radio_process  # noqa: E402
from radio_process import RadioProcess  # noqa: E402

PASSWORD = 'quindelia-test-source'
MOUNT = '/radio.opus'
MP3_MOUNT = '/radio.mp3'
CONFIG = """<icecast>
  <location>test</location>
  <admin>nobody@localhost</admin>
  <limits>
    <clients>400</clients>
    <sources>4</sources>
    <burst-size>65536</burst-size>
  </limits>
  <authentication>
    <source-password>{password}</source-password>
    <relay-password>{password}</relay-password>
    <admin-user>admin</admin-user>
    <admin-password>{password}</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket>
    <port>{port}</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
  {relay}
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>{logs}</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
  </logging>
</icecast>
"""
RELAY = """<relay>
    <server>127.0.0.1</server>
    <port>{port}</port>
    <mount>{mount}</mount>
    <local-mount>{mount}</local-mount>
    <on-demand>0</on-demand>
  </relay>"""

failures = []


def check(ok, what):
    print(('  ok: ' if ok else '  FAILED: ') + what, flush=True)
    if not ok:
        failures.append(what)


def free_ports(count):
    """`count` different ports of 127.0.0.1 that nothing holds now."""
    sockets = [socket.socket() for _ in range(count)]
    try:
        for one in sockets:
            one.bind(('127.0.0.1', 0))
        return [one.getsockname()[1] for one in sockets]
    finally:
        for one in sockets:
            one.close()


class Icecast:
    """An icecast2 of our own, with its configuration and logs in `folder`."""

    def __init__(self, folder, name, port, relay_of=None):
        self.port = port
        self.logs = os.path.join(folder, name)
        os.mkdir(self.logs)
        relay = RELAY.format(port=relay_of, mount=MOUNT) if relay_of else ''
        self.config = os.path.join(self.logs, 'icecast.xml')
        with open(self.config, 'w') as f:
            f.write(CONFIG.format(password=PASSWORD, port=port, relay=relay, logs=self.logs))
        if os.geteuid() == 0:
            shutil.chown(self.logs, 'nobody')
        self.process = None

    def start(self):
        command = ['icecast2', '-c', self.config]
        if os.geteuid() == 0:
            command = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'] + command
        output = os.path.join(self.logs, 'output.log')
        with open(output, 'w') as log:
            self.process = radio_process.start(command, stdout=log, stderr=subprocess.STDOUT)
        for _ in range(100):  # 10 s at most
            if self.process.poll() is not None:
                break
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=1):
                    return time.monotonic()
            except OSError:
                time.sleep(0.1)
        with open(output) as log:
            said = log.read().strip()
        raise RuntimeError(f'icecast on port {self.port} did not start: {said}')

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                radio_process.kill(self.process)
        self.process = None


class Radio(RadioProcess):
    """quindelia-radio on the mount of the server at `port`."""

    def __init__(self, program, port, password=PASSWORD, mp3=False):
        """On the Ogg Opus mount, and on the MP3 mount too when `mp3`, or on
        the MP3 mount alone when `mp3` is None."""
        mounts = {False: [MOUNT], True: [MOUNT, MP3_MOUNT], None: [MP3_MOUNT]}[mp3]
        urls = [f'http://127.0.0.1:{port}{mount}' for mount in mounts]
        super().__init__(program, urls, password)

    def wait_for(self, lines, text, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            found = [line for _, line in lines if text in line]
            if found:
                return found[-1]
            if self.process.poll() is not None:
                time.sleep(0.2)
                found = [line for _, line in lines if text in line]
                return found[-1] if found else None
            time.sleep(0.1)
        return None

    def finish(self, seconds):
        return self.wait_to_end(seconds)

    def memory(self):
        values = {}
        with open(f'/proc/{self.process.pid}/status') as f:
            for line in f:
                key, _, value = line.partition(':')
                values[key] = value.strip()
        return values['VmRSS'], values['VmHWM']


def listen(port, seconds, result, mount=MOUNT, titles=False):
    """Listens to `mount` for `seconds`, asking for its ICY titles when
    `titles`; result gets the arrival times and the bytes, and the head of
    the answer."""
    chunks = []
    began = time.monotonic()
    result['began'] = began
    result['chunks'] = chunks
    asked = 'Icy-MetaData: 1\r\n' if titles else ''
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=5) as s:
            s.sendall(f'GET {mount} HTTP/1.0\r\nUser-Agent: radio-test\r\n{asked}\r\n'.encode())
            s.settimeout(1)
            header = b''
            while time.monotonic() - began < seconds:
                try:
                    data = s.recv(65536)
                except socket.timeout:
                    continue
                if not data:
                    break
                if 'status' not in result:
                    header += data
                    if b'\r\n\r\n' not in header:
                        continue
                    head, _, data = header.partition(b'\r\n\r\n')
                    result['status'] = head.split(b'\r\n')[0].decode(errors='replace')
                    result['head'] = head.decode(errors='replace')
                chunks.append((time.monotonic(), data))
    except OSError as error:
        result['error'] = str(error)


def admin(port, path):
    """The status line of the server's answer to the admin's request `path`."""
    credentials = base64.b64encode(f'admin:{PASSWORD}'.encode()).decode()
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=5) as s:
            s.sendall(f'GET {path} HTTP/1.0\r\nAuthorization: Basic {credentials}\r\n\r\n'
                      .encode())
            return s.recv(4096).split(b'\r\n')[0].decode(errors='replace')
    except OSError as error:
        return str(error)


def audio_received(result, after):
    """Seconds of audio in the pages that arrived `after` seconds or more
    into the listening, the seconds they arrived over, the titles seen, and
    when the first audio arrived."""
    data = b''.join(chunk for _, chunk in result.get('chunks', []))
    ends, total = [], 0
    for moment, chunk in result.get('chunks', []):
        total += len(chunk)
        ends.append((total, moment))
    began = result['began']
    last_granule, titles, frames, first_audio = {}, [], 0, None
    index = 0
    for _, end, serial, granule, flags, body in ogg_opus.pages(data):
        while ends[index][0] < end:
            index += 1
        moment = ends[index][1] - began
        if body.startswith(b'OpusTags'):
            titles += [v for k, v in ogg_opus.tags(body) if k == 'TITLE']
        if body.startswith(b'OpusHead') or body.startswith(b'OpusTags') or granule < 0:
            continue
        if first_audio is None:
            first_audio = moment
        if serial in last_granule and moment >= after:
            frames += granule - last_granule[serial]
        last_granule[serial] = granule
    last = ends[-1][1] - began if ends else 0
    return frames / ogg_opus.RATE, max(0.0, last - after), titles, first_audio


def mp3_received(result, after):
    """What a listener of the MP3 mount received: the seconds of audio in
    the frames that arrived `after` seconds or more into the listening, the
    seconds they arrived over, the titles of the ICY metadata in order, and
    the frames' headers that are not MPEG-1 Layer III at 128 kb/s, 48 kHz,
    in stereo, each 384 bytes, one after another."""
    interval = re.search(r'(?im)^icy-metaint:\s*(\d+)', result.get('head', ''))
    if not interval:
        return 0, 0, [], ['no icy-metaint in the answer']
    interval = int(interval.group(1))
    audio, titles, metadata = [], [], b''
    left, wanted = interval, 0  # audio bytes to the next metadata; metadata bytes still to come
    for moment, chunk in result.get('chunks', []):
        at, kept = 0, b''
        while at < len(chunk):
            if left > 0:
                kept += chunk[at:at + left]
                taken = min(left, len(chunk) - at)
                left -= taken
                at += taken
            elif wanted == 0 and not metadata:
                wanted = chunk[at] * 16
                at += 1
                if wanted == 0:
                    left = interval
            else:
                metadata += chunk[at:at + wanted]
                taken = min(wanted, len(chunk) - at)
                wanted -= taken
                at += taken
                if wanted == 0:
                    titles += re.findall(rb"StreamTitle='(.*?)';", metadata)
                    metadata, left = b'', interval
        audio.append((moment, kept))
    data = b''.join(kept for _, kept in audio)
    ends, total = [], 0
    for moment, kept in audio:
        total += len(kept)
        ends.append((total, moment))
    # A listener joins the stream where Icecast's burst begins, which may be
    # within a frame: the frames begin at the first header whose next one
    # follows it.
    start = next((i for i in range(min(len(data), 4096))
                  if i + 388 < len(data) and data[i] == 0xFF and data[i + 1] & 0xE0 == 0xE0 and
                  data[i + 384] == 0xFF), None)
    if start is None:
        return 0, 0, [t.decode(errors='replace') for t in titles], ['no MP3 frame']
    wrong, frames, index, at = [], 0, 0, start
    while at + 384 <= len(data):
        header = data[at:at + 4]
        # 0xFFFB: MPEG-1 Layer III without CRC; 0x94: 128 kb/s, 48 kHz, no
        # padding; the mode's two top bits other than 11 (mono).
        if header[0:2] != b'\xff\xfb' or header[2] & 0xFE != 0x94 or header[3] & 0xC0 == 0xC0:
            wrong.append(f'at byte {at}: {header.hex()}')
            break
        at += 384
        while ends[index][0] < at:
            index += 1
        if ends[index][1] - result['began'] >= after:
            frames += 1
    last = ends[-1][1] - result['began'] if ends else 0
    return (frames * 1152 / 48000, max(0.0, last - after),
            [t.decode(errors='replace') for t in titles], wrong)


def main():
    program = os.path.abspath(sys.argv[1])
    own_network = os.environ.get('QUINDELIA_LIVE_NAMESPACE') == '1'
    if os.geteuid() == 0 and not own_network:
        environment = dict(os.environ, QUINDELIA_LIVE_NAMESPACE='1')
        os.execvpe('unshare', ['unshare', '-n', '--', sys.executable,
                               os.path.abspath(__file__), program], environment)
    radio_process.end_on_signals()
    folder = tempfile.mkdtemp(prefix='quindelia-radio-')
    try:
        run(program, folder, own_network)
    finally:
        radio_process.stop()
        shutil.rmtree(folder, ignore_errors=True)


def run(program, folder, own_network):
    os.chmod(folder, 0o755)
    if own_network:
        subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
    ports = free_ports(2)
    if own_network:
        # No connection of the namespace goes out from either port, so the
        # master finds its own free when it starts again.
        subprocess.run(['sysctl', '-q', '-w',
                        f'net.ipv4.ip_local_reserved_ports={ports[0]},{ports[1]}'], check=True)
    master = Icecast(folder, 'master', ports[0])
    relay = Icecast(folder, 'relay', ports[1], relay_of=master.port)
    radios = []
    try:
        master.start()
        print(f'icecast master on 127.0.0.1:{master.port}', flush=True)

        # A wrong password, while the real radio makes its first piece.
        wrong = Radio(program, master.port, password='not-the-password')
        radio = Radio(program, master.port, mp3=True)
        radios += [wrong, radio]
        status = wrong.finish(60)
        line = wrong.wait_for(wrong.err, 'refused', 1)
        check(status == 1 and line is not None and 'wrong password' in line and len(wrong.err) == 1,
              f'a wrong password: status {status}, {[l for _, l in wrong.err]}')

        piece = radio.wait_for(radio.out, 'Piece_', 60)
        check(piece is not None, f'the radio is on air: {piece}')
        if piece is None:
            print(radio.err)
            return
        name = piece.split()[2]
        began_cpu, began_wall = radio.cpu_seconds(), time.monotonic()

        relay.start()
        print(f'icecast relay on 127.0.0.1:{relay.port}', flush=True)
        for _ in range(50):  # the relay pulls the mount within 5 s
            probe = {}
            listen(relay.port, 0.5, probe)
            if probe.get('status', '').endswith('200 OK'):
                break
            time.sleep(0.1)

        # Three listeners for 20 s, one on the MP3 mount, and meanwhile a
        # second source on the mount.
        results = [{}, {}]
        threads = [threading.Thread(target=listen, args=(port, 20, result))
                   for port, result in zip((master.port, relay.port), results)]
        mp3_result = {}
        threads.append(threading.Thread(target=listen, args=(master.port, 20, mp3_result),
                                        kwargs={'mount': MP3_MOUNT, 'titles': True}))
        for thread in threads:
            thread.start()
        # A second source on each mount at once, the MP3 one alone.
        seconds = [Radio(program, master.port), Radio(program, master.port, mp3=None)]
        radios += seconds
        for second, mount in zip(seconds, (MOUNT, MP3_MOUNT)):
            line = second.wait_for(second.err, 'in use', 30)
            running = second.process.poll() is None
            second.process.send_signal(signal.SIGTERM)
            status = second.finish(10)
            check(running and status == 0 and line is not None and 'trying again' in line and
                  f'the mount {mount} is in use' in line,
                  f'a second source on {mount} waits for it: {[l for _, l in second.err]}, '
                  f'status {status} on SIGTERM')
        for thread in threads:
            thread.join(30)
        for where, result in zip(('master', 'relay'), results):
            seconds, over, titles, first = audio_received(result, 2)
            check(result.get('status', '').endswith('200 OK') and seconds >= 0.95 * over and
                  over >= 17 and name in titles,
                  f'a listener on the {where} for 20 s: {result.get("status")}, '
                  f'{seconds:.2f} s of audio over its last {over:.2f} s, first audio at '
                  f'{first if first is None else round(first, 2)} s, titles {titles}')
        seconds, over, titles, wrong_frames = mp3_received(mp3_result, 2)
        check(mp3_result.get('status', '').endswith('200 OK') and seconds >= 0.95 * over and
              over >= 17 and not wrong_frames and name in titles,
              f'a listener on the MP3 mount for 20 s: {mp3_result.get("status")}, '
              f'{seconds:.2f} s of MP3 at 128 kb/s over its last {over:.2f} s, ICY titles '
              f'{titles}, frames not as sent {wrong_frames}')

        # 200 listeners arriving within two seconds, 30 s each.
        load_cpu, load_wall = radio.cpu_seconds(), time.monotonic()
        results = [{} for _ in range(200)]
        threads = []
        for i, result in enumerate(results):
            threads.append(threading.Thread(target=listen, args=(master.port, 30, result)))
            threads[-1].start()
            time.sleep(0.01)
        for thread in threads:
            thread.join(60)
        load_cpu = radio.cpu_seconds() - load_cpu
        load_wall = time.monotonic() - load_wall
        shares, firsts, silent = [], [], 0
        for result in results:
            seconds, over, _, first = audio_received(result, 2)
            shares.append(seconds / over if over else 0)
            firsts.append(first if first is not None else 99)
            if first is None or first > 5:
                silent += 1
        shares.sort()
        firsts.sort()
        print(f'200 listeners: received/real time after their first 2 s: lowest '
              f'{shares[0]:.3f}, median {shares[100]:.3f}, highest {shares[-1]:.3f}; first audio '
              f'after {firsts[0]:.2f} s to {firsts[-1]:.2f} s (median {firsts[100]:.2f} s); '
              f'{silent} without audio for 5 s', flush=True)
        check(shares[0] >= 0.95, 'every one of 200 listeners receives 95 % of real time or more')
        # Steady: the next piece rendered a slice at a time over the piece
        # on air, whatever the listeners. The whole run, told beside it,
        # holds the start: the first piece measured before the radio logs
        # in, and the rest of it rendered at once once on air (the same work
        # as any piece's, done in its first seconds rather than spread).
        load_share = load_cpu / load_wall
        check(load_share < 0.05,
              f'the radio steady, under 200 listeners: {load_cpu:.2f} s of CPU in '
              f'{load_wall:.1f} s ({100 * load_share:.1f} % of a core)')
        whole_cpu = radio.cpu_seconds()
        live_cpu = whole_cpu - began_cpu
        live_wall = time.monotonic() - began_wall
        whole_wall = time.monotonic() - radio.began
        rss, peak = radio.memory()
        print(f'the radio\'s whole run: {whole_cpu:.2f} s of CPU in {whole_wall:.1f} s from its '
              f'start ({100 * whole_cpu / whole_wall:.1f} % of a core), of which '
              f'{began_cpu:.2f} s before its first piece was on air and {live_cpu:.2f} s in '
              f'{live_wall:.1f} s on air ({100 * live_cpu / live_wall:.1f} %), the rest of the '
              f'first piece rendered at once among it; memory {rss}, at most {peak}', flush=True)

        # The MP3 mount's source cut off by the server: the Ogg Opus mount's
        # listener hears nothing of it, and the MP3 mount is back on its own.
        def mp3_connections():
            return sum(1 for _, line in radio.out
                       if line.startswith('connected to') and line.endswith(MP3_MOUNT))
        opus_result = {}
        opus_thread = threading.Thread(target=listen, args=(master.port, 6, opus_result))
        opus_thread.start()
        time.sleep(1.5)
        killed = admin(master.port, f'/admin/killsource?mount={MP3_MOUNT}')
        cut = time.monotonic()
        while mp3_connections() < 2 and time.monotonic() - cut < 10:
            time.sleep(0.1)
        mp3_back = time.monotonic() - cut
        opus_thread.join(30)
        seconds, over, _, _ = audio_received(opus_result, 2)
        probe = {}
        listen(master.port, 1, probe, mount=MP3_MOUNT, titles=True)
        mp3_seconds, _, mp3_titles, _ = mp3_received(probe, 0)
        check(killed.endswith('200 OK') and mp3_connections() == 2 and seconds >= 0.95 * over and
              over >= 3.5 and mp3_seconds > 0.5 and any('Piece_' in t for t in mp3_titles),
              f'the MP3 mount cut off ({killed}): back after {mp3_back:.1f} s, {mp3_seconds:.2f} s '
              f'of MP3 received in a second then (the server\'s burst), ICY titles {mp3_titles}; '
              f'the Ogg Opus listener meanwhile: {seconds:.2f} s of audio over its last '
              f'{over:.2f} s')

        # The master stopped and started again.
        errors_before = len(radio.err)
        master.stop()
        stopped = time.monotonic()
        time.sleep(3)
        back = master.start()
        heard = None
        while heard is None and time.monotonic() - back < 30:
            probe = {}
            listen(master.port, 1, probe)
            if audio_received(probe, 0)[3] is not None:
                heard = time.monotonic() - back
            else:
                time.sleep(0.25)
        said = [line for _, line in radio.err[errors_before:]]
        check(radio.process.poll() is None and len(said) >= 1 and
              all('trying again' in line for line in said),
              f'the server stopped for {back - stopped:.1f} s: the radio said {said}')
        check(heard is not None and heard <= 10,
              f'listeners hear music again {heard if heard is None else round(heard, 2)} s '
              f'after the server is back')
        # Each mount connected on its own, at the start and once back (the
        # MP3 one after it was cut off too).
        connections = [line for _, line in radio.out if line.startswith('connected to')]
        check(len(connections) == 5 and
              all(sum(line.endswith(mount) for line in connections) == count
                  for mount, count in ((MOUNT, 2), (MP3_MOUNT, 3))),
              f'the radio says it is back: {connections}')
        # The server forgot the MP3 mount's title with its source: the radio
        # names the piece of the moment again.
        on_air = [line for _, line in radio.out if 'Piece_' in line][-1].split()[2]
        probe = {}
        listen(master.port, 1, probe, mount=MP3_MOUNT, titles=True)
        titles = mp3_received(probe, 0)[2]
        check(on_air in titles, f'back on air, the MP3 mount\'s title is {titles}, '
              f'the piece on air {on_air}')

        # SIGTERM ends it at once, with status 0.
        asked = time.monotonic()
        radio.process.send_signal(signal.SIGTERM)
        status = radio.finish(10)
        ended = time.monotonic() - asked
        check(status == 0 and ended < 1, f'SIGTERM: status {status} after {ended:.2f} s')
        print('the radio said:')
        for _, line in radio.out + radio.err:
            print(f'  {line}')
    finally:
        for one in radios:
            radio_process.kill(one.process)
        relay.stop()
        master.stop()


if __name__ == '__main__':
    main()
    sys.exit(1 if failures else 0)
