#!/usr/bin/python3
"""quindelia-radio as its systemd unit runs it, against Debian's icecast2
started here on 127.0.0.1 as nobody (a master, and two relays configured
as doc/audio-and-radio.md shows) and stopped here.

The radio runs under a limit of tasks equal to the unit's TasksMax (a pids
control group of its own, or else RLIMIT_NPROC for a user of its own),
with OMP_NUM_THREADS=24 as on a machine of 24 processors: it must stay on
the air through a break of the source of 5 s (the radio ended and started
again) and a restart of the master, and the listeners of both relays must
hear the stream again within 15 s of the source's return.
Prints the figures; any failed check fails the run.
As root it runs in a network namespace of its own (unshare -n), as
radio_live.py does, and leaves nothing behind however it ends: its files in
one temporary folder, every process it started killed, its control group
removed.
Usage: radio_service.py PATH/TO/quindelia-radio PATH/TO/quindelia-radio.service"""
import os
import re
import shutil
import signal
import stat
import sys
import subprocess
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # leaves no __pycache__ in .ci/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import radio_process  # noqa: E402
from radio_live import MOUNT, PASSWORD, Icecast, Radio, audio_received, free_ports, listen  # noqa: E402

DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'doc', 'audio-and-radio.md')
OPENMP_THREADS = '24'
BREAK = 5            # seconds without a source
RELAY_BACK = 15      # seconds within which a relay's listeners hear it again
MASTER_BACK = 10     # the same for the master's, after its restart
PATIENCE = 60        # for anything else that must come
# Where a pids control group can be made: cgroup v2, where the root hands
# the pids controller down, then cgroup v1's pids hierarchy.
PIDS_PARENTS = (('/sys/fs/cgroup', '/sys/fs/cgroup/cgroup.subtree_control'),
                ('/sys/fs/cgroup/pids', None))

failures = []


def check(ok, what):
    print(('  ok: ' if ok else '  FAILED: ') + what, flush=True)
    if not ok:
        failures.append(what)


def tasks_max(unit):
    with open(unit) as f:
        found = re.findall(r'^TasksMax=(\d+)$', f.read(), re.M)
    if len(found) != 1:
        raise RuntimeError(f'{unit} sets no one TasksMax')
    return int(found[0])


def relay_settings(port):
    """The page's two relay configurations, for the master at `port`."""
    with open(DOC) as f:
        blocks = re.findall(r'^```xml\n(.*?)^```$', f.read(), re.M | re.S)
    relays = [b for b in blocks if "In each relay's icecast.xml" in b]
    if len(relays) != 2:
        raise RuntimeError(f'{DOC} shows {len(relays)} relay configurations, not 2')
    return [b.replace('master.example.org', '127.0.0.1').replace('>8000<', f'>{port}<')
             .replace('change-me-relay', PASSWORD).replace('/quindelia.opus', MOUNT)
            for b in relays]


class TaskLimit:
    """At most `count` tasks (threads) for the radios started through
    `program()`: a pids control group of their own where the machine has
    one (cgroup v2 or v1), else RLIMIT_NPROC for a user id that no process
    has (the limit counts a user's tasks, root's never)."""

    def __init__(self, folder, count):
        self.count, self.group, self.how = count, None, None
        for parent, controllers in PIDS_PARENTS:
            try:
                if controllers and 'pids' not in open(controllers).read().split():
                    continue
                group = os.path.join(parent, f'quindelia-radio-test-{os.getpid()}-{count}')
                os.mkdir(group)
            except OSError:
                continue
            try:
                with open(os.path.join(group, 'pids.max'), 'w') as f:
                    f.write(str(count))
            except OSError:
                os.rmdir(group)
                continue
            self.group, self.how = group, f'the pids control group {group}'
            break
        self.wrapper = os.path.join(folder, f'limited-radio-{count}')
        if self.group:
            start = f'echo $$ >{self.group}/cgroup.procs && exec '
        else:
            self.uid = self.free_uid()
            self.how = f'RLIMIT_NPROC for the user id {self.uid}'
            start = (f'exec prlimit --nproc={count}:{count} setpriv --reuid={self.uid} '
                     f'--regid={self.uid} --clear-groups -- ')
        self.start = start

    @staticmethod
    def free_uid():
        taken = set()
        for entry in os.listdir('/proc'):
            if entry.isdigit():
                try:
                    taken.add(os.stat(f'/proc/{entry}').st_uid)
                except OSError:
                    pass
        with open('/etc/passwd') as f:
            taken |= {int(line.split(':')[2]) for line in f if line.count(':') >= 2}
        return next(uid for uid in range(61000, 62000) if uid not in taken)

    def program(self, radio):
        """An executable that runs `radio` with its arguments within the
        limit, with OMP_NUM_THREADS set: the radio itself, once it execs."""
        with open(self.wrapper, 'w') as f:
            f.write(f'#!/bin/sh\nexport OMP_NUM_THREADS={OPENMP_THREADS}\n'
                    f'{self.start}{radio} "$@"\n')
        os.chmod(self.wrapper, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        return self.wrapper

    def counted(self, name):
        """A figure of the control group's (None without one, or where the
        kernel keeps no such figure)."""
        try:
            with open(os.path.join(self.group, name)) as f:
                return int(f.read().split()[-1])
        except (OSError, TypeError):
            return None

    def close(self):
        """Removes the control group, once its processes (all killed by
        then) have gone."""
        for _ in range(50) if self.group else ():
            try:
                os.rmdir(self.group)
                return
            except FileNotFoundError:
                return
            except OSError:
                time.sleep(0.1)
        if self.group:
            os.rmdir(self.group)


class Threads:
    """The largest number of threads seen in a process, looked at every
    20 ms while it runs."""

    def __init__(self, pid):
        self.pid, self.most, self.first = pid, 0, None
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while True:
            try:
                count = len(os.listdir(f'/proc/{self.pid}/task'))
                with open(f'/proc/{self.pid}/stat') as f:
                    if f.read().rsplit(')', 1)[1].split()[0] == 'Z':
                        return
            except OSError:
                return
            self.most = max(self.most, count)
            time.sleep(0.02)


def heard_again(port, since, seconds, result, key):
    """Seconds after `since` at which a new listener on `port` first gets
    audio, looked for during `seconds`; None if never."""
    while time.monotonic() - since < seconds:
        probe = {}
        listen(port, 1, probe)
        if audio_received(probe, 0)[3] is not None:
            result[key] = time.monotonic() - since
            return
        time.sleep(0.2)
    result[key] = None


def all_heard(servers, since, seconds):
    result = {}
    # Daemons, so that a signal ends the script without waiting for them.
    threads = [threading.Thread(target=heard_again, args=(server.port, since, seconds, result, name),
                                daemon=True)
               for name, server in servers.items()]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return result


def shown(seconds):
    return 'never' if seconds is None else f'{seconds:.1f} s'


def connections(radio):
    return sum(1 for _, line in radio.out if line.startswith('connected to'))


def main():
    program, unit = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    own_network = os.environ.get('QUINDELIA_SERVICE_NAMESPACE') == '1'
    if os.geteuid() == 0 and not own_network:
        environment = dict(os.environ, QUINDELIA_SERVICE_NAMESPACE='1')
        os.execvpe('unshare', ['unshare', '-n', '--', sys.executable,
                               os.path.abspath(__file__), program, unit], environment)
    radio_process.end_on_signals()
    folder = tempfile.mkdtemp(prefix='quindelia-radio-service-')
    limits = []
    try:
        run(program, unit, folder, own_network, limits)
    finally:
        radio_process.stop()
        shutil.rmtree(folder, ignore_errors=True)
        for limit in limits:
            limit.close()


def run(program, unit, folder, own_network, limits):
    limit_count = tasks_max(unit)
    os.chmod(folder, 0o755)
    if own_network:
        subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
    ports = free_ports(3)
    if own_network:
        # No connection of the namespace goes out from these ports, so the
        # master finds its own free when it starts again.
        subprocess.run(['sysctl', '-q', '-w',
                        'net.ipv4.ip_local_reserved_ports=' + ','.join(map(str, ports))], check=True)
    master = Icecast(folder, 'master', ports[0])
    servers = {'master': master}
    radios = []
    try:
        limits.append(TaskLimit(folder, limit_count))
        limit = limits[0]
        limited = limit.program(os.path.abspath(program))
        print(f'the radio under TasksMax={limit_count}, {limit.how}, with '
              f'OMP_NUM_THREADS={OPENMP_THREADS}', flush=True)
        for name, settings in zip(('relay of all mounts', 'relay of one mount'),
                                  relay_settings(master.port)):
            relay = Icecast(folder, name.replace(' ', '-'), ports[len(servers)])
            with open(relay.config) as f:
                config = f.read()
            with open(relay.config, 'w') as f:
                f.write(config.replace('</listen-socket>', '</listen-socket>\n' + settings, 1))
            servers[name] = relay
        for server in servers.values():
            server.start()

        def on_air(what):
            radio = Radio(limited, master.port)
            radios.append(radio)
            threads = Threads(radio.process.pid)
            line = radio.wait_for(radio.out, 'connected to', PATIENCE)
            ok = line is not None and radio.process.poll() is None
            check(ok, f'{what}: {line}, {[l for _, l in radio.err]}')
            return radio, threads, time.monotonic(), ok

        # A thread that cannot be made (under a limit of one task, the
        # lookup's) is a failed attempt that the radio tries again, never
        # its status 1 (a refused password, which the unit does not restart).
        limits.append(TaskLimit(folder, 1))
        alone = Radio(limits[1].program(os.path.abspath(program)), master.port)
        radios.append(alone)
        line = alone.wait_for(alone.err, 'no thread', PATIENCE)
        alone.process.send_signal(signal.SIGTERM)
        status = alone.finish(10)
        check(line is not None and 'trying again' in line and status == 0,
              f'under a limit of one task: {line}, status {status} on SIGTERM')

        radio, threads, since, ok = on_air('the radio on air')
        if not ok:
            return
        heard = all_heard(servers, since, PATIENCE)
        check(all(heard.values()), 'listeners hear it on ' +
              ', '.join(f'the {name} after {shown(s)}' for name, s in heard.items()))

        # A break of the source: the radio ended, and another started 5 s on.
        radio.process.send_signal(signal.SIGTERM)
        status = radio.finish(10)
        check(status == 0, f'the radio ends on SIGTERM with status {status}, '
                           f'having run {threads.most} threads at most')
        time.sleep(BREAK)
        radio, threads, since, ok = on_air(f'the radio again after {BREAK} s')
        if not ok:
            return
        heard = all_heard(servers, since, PATIENCE)
        check(all(s is not None and (name == 'master' or s <= RELAY_BACK) for name, s in heard.items()),
              f'after a break of {BREAK} s, listeners hear it again on ' +
              ', '.join(f'the {name} {shown(s)} after the radio is back' for name, s in heard.items()))

        # The master restarted under the radio, which stays on the air.
        master.stop()
        time.sleep(3)
        back = master.start()
        for _ in range(PATIENCE * 10):
            if connections(radio) == 2 or radio.process.poll() is not None:
                break
            time.sleep(0.1)
        heard = all_heard(servers, back, PATIENCE)
        # The master's listeners counted from its return, the relays' from
        # the radio's.
        again = [moment for moment, line in radio.out if line.startswith('connected to')][1:]
        late = again[0] - back if again else 0
        heard = {name: s if s is None or name == 'master' else s - late for name, s in heard.items()}
        check(radio.process.poll() is None and connections(radio) == 2 and
              all(s is not None and s <= (MASTER_BACK if name == 'master' else RELAY_BACK)
                  for name, s in heard.items()),
              'the master restarted: the radio ' +
              ('runs on' if radio.process.poll() is None else f'ended with status {radio.process.poll()}') +
              f', says {[l for _, l in radio.err]}, is back {late:.1f} s after the master; '
              f'listeners hear it again on the master {shown(heard.pop("master"))} after its return, ' +
              ', '.join(f'the {name} {shown(s)} after the radio\'s' for name, s in heard.items()))

        asked = time.monotonic()
        radio.process.send_signal(signal.SIGTERM)
        status = radio.finish(10)
        check(status == 0 and time.monotonic() - asked < 1,
              f'SIGTERM: status {status} after {time.monotonic() - asked:.2f} s')
        # The control group counts every task; the look at /proc may miss
        # a short one (the thread of a name's lookup).
        refused, peak = limit.counted('pids.events'), limit.counted('pids.peak')
        check(threads.most <= limit_count and refused in (None, 0),
              f'the radio ran {threads.most} threads at most as seen in /proc'
              f'{"" if peak is None else f", {peak} tasks at most in its control group"}; '
              f'the limit refused {"(not counted)" if refused is None else refused}')
    finally:
        for one in radios:
            radio_process.kill(one.process)
        for server in servers.values():
            server.stop()


if __name__ == '__main__':
    main()
    sys.exit(1 if failures else 0)
