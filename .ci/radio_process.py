"""quindelia-radio started for a check, its lines kept as they come, for
.ci/radio_live.py and .ci/radio_faults.py; and what those checks share to
leave nothing behind: each process they start leads a process group of its
own and is killed with it on every way out (an end, a failure, an exception,
SIGINT, SIGTERM or SIGHUP to the script), and libfaketime's files in
/dev/shm go as soon as it has made them."""
import os
import signal
import subprocess
import threading
import time

_lock = threading.Lock()
_started = []  # (process, the thread that started it)
_closing = False
# libfaketime is in place as soon as the program runs: a bound for a
# machine so busy that the program takes this long to start.
FAKETIME_PATIENCE = 30


def libfaketime():
    """libfaketime.so.1 where its package put it, for this machine's
    architecture."""
    arch = subprocess.run(['dpkg', '--print-architecture'], capture_output=True, text=True,
                          check=True).stdout.strip()
    listed = subprocess.run(['dpkg', '-L', f'libfaketime:{arch}'], capture_output=True, text=True)
    found = [path for path in listed.stdout.splitlines() if path.endswith('/libfaketime.so.1')]
    if listed.returncode != 0 or not found:
        raise SystemExit(f'libfaketime is not installed (apt-get install faketime): {listed.stderr}')
    return found[0]


def faketime_files(pid):
    """The shared memory and the semaphore that libfaketime makes for the
    process `pid`."""
    return [f'/dev/shm/faketime_shm_{pid}', f'/dev/shm/sem.faketime_sem_{pid}']


def forget_faketime_files(process):
    """libfaketime makes a shared memory and a semaphore named after the
    process it runs in, and removes them only when that process ends through
    exit(): one killed, or ended by _exit() (as the radio ends on SIGTERM in
    the middle of a render), leaves them in /dev/shm. They are unlinked as
    soon as both are there, while the process holds them open, or once it
    has ended but is not yet reaped: either way its number is still its own,
    so the files are its and no other's."""
    end = time.monotonic() + FAKETIME_PATIENCE
    while True:
        ended = os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
        names = faketime_files(process.pid)
        if ended or all(os.path.exists(name) for name in names) or time.monotonic() > end:
            break
        time.sleep(0.01)
    for name in names:
        try:
            os.unlink(name)
        except FileNotFoundError:
            pass


def start(command, **options):
    """`command` started in a process group of its own and remembered, so
    that stop() ends it; refused once the checks are ending. Under
    libfaketime (LD_PRELOAD in options' env), its files are forgotten."""
    environment = options.get('env') or os.environ
    with _lock:  # so that stop() finds every process, and no other reaps it here
        if _closing:
            raise RuntimeError('the checks are ending: nothing more is started')
        process = subprocess.Popen(command, process_group=0, **options)
        _started.append((process, threading.current_thread()))
        if ('libfaketime' in environment.get('LD_PRELOAD', '') and
                'FAKETIME_SHARED' not in environment):
            forget_faketime_files(process)
    return process


def kill(process):
    """SIGKILL to the process group of `process`, and the process reaped;
    nothing is sent once it has been reaped, when its number may be
    another's."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait()


def stop(thread=None):
    """Kills what was started (by `thread` alone, if given) and is still
    running; without a thread, nothing more is started after it."""
    global _closing
    with _lock:
        if thread is None:
            _closing = True
        chosen = [p for p, by in _started if thread is None or by is thread]
    for process in chosen:
        kill(process)


def end_on_signals():
    """SIGINT, SIGTERM and SIGHUP end the script through its finally blocks,
    where what it started is stopped and its files removed (Python's own
    default for SIGTERM and SIGHUP ends it at once). A signal ignored when
    the script began (SIGINT for a shell's background job) stays ignored; a
    second signal waits for the first one's cleanup."""
    handled = [number for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
               if signal.getsignal(number) is not signal.SIG_IGN]

    def leave(number, _):
        for one in handled:
            signal.signal(one, signal.SIG_IGN)
        raise SystemExit(128 + number)
    for number in handled:
        signal.signal(number, leave)


class RadioProcess:
    """The radio at `url` (or the list of addresses `url`), its password in
    the environment, with the
    variables of `extra`; its standard output and error kept in `out` and
    `err` as (time, line)."""

    def __init__(self, program, url, password, extra=None):
        environment = dict(os.environ, QUINDELIA_RADIO_PASSWORD=password, TZ='UTC')
        environment.update(extra or {})
        self.began = time.monotonic()
        urls = url if isinstance(url, list) else [url]
        self.process = start([program] + urls, env=environment, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        self.out, self.err = [], []
        self.readers = [threading.Thread(target=self.keep, args=(stream, lines), daemon=True)
                        for stream, lines in ((self.process.stdout, self.out),
                                              (self.process.stderr, self.err))]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def keep(stream, lines):
        for line in stream:
            lines.append((time.monotonic(), line.rstrip('\n')))

    def wait_to_end(self, seconds):
        """Its status, killed if it has not ended within `seconds`; its
        lines all read."""
        try:
            status = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            kill(self.process)
            status = self.process.returncode
        for reader in self.readers:
            reader.join(timeout=5)
        return status

    def cpu_seconds(self):
        with open(f'/proc/{self.process.pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')
