"""quindelia-radio started for a check, its lines kept as they come, for
.ci/radio_live.py and .ci/radio_faults.py."""
import os
import subprocess
import threading
import time


class RadioProcess:
    """The radio at `url`, its password in the environment, with the
    variables of `extra`; its standard output and error kept in `out` and
    `err` as (time, line)."""

    def __init__(self, program, url, password, extra=None):
        environment = dict(os.environ, QUINDELIA_RADIO_PASSWORD=password, TZ='UTC')
        environment.update(extra or {})
        self.began = time.monotonic()
        self.process = subprocess.Popen([program, url], env=environment, stdout=subprocess.PIPE,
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
            self.process.kill()
            status = self.process.wait()
        for reader in self.readers:
            reader.join(timeout=5)
        return status

    def cpu_seconds(self):
        with open(f'/proc/{self.process.pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')
