#!/usr/bin/python3
"""What the DOS door's waits cost DOSBox's host: the processor time of the
whole DOSBox process (every thread's /proc/PID/task/*/schedstat) while the
door waits, as a share of one core, beside DOSBox's own floor measured in the
same run, HALT.COM, a program that only halts.

  floor     HALT.COM: 4 s of a 6 s halt, from 1 s after it raised DTR
  probe     VELMORA.COM on the sample board, its RIP queries unanswered: the
            3 s wait of the first query that came, from 0.4 s after it to 2.6 s
  delay     the same call: the sponsor record's 3 s delay (the longest pause
            of the stream after the probes), less 0.4 s at each end
  key wait  KEYWAIT.COM (DoorStartup, then DoorReadKey) on the sample board:
            4 s of waiting for the caller's key, then 'q'

The door's COM2 is a nullmodem that connects to this script's TCP port when
the door raises DTR (as in bench/dosbox_call.py); HALT.COM raises DTR too,
so that its DOSBox keeps the same connection while it halts.

  bench/dosbox_idle.py [runs (3)] [cycles (auto,max)] [DIR=LABEL ...]

Each DIR holds a VELMORA.COM and a KEYWAIT.COM (default: build-bench/dos,
labelled "now"); HALT.COM comes from build-bench/dos.
"""

import glob
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
BUILD = os.environ.get("VELMORA_BUILD", os.path.join(TOP, "build-bench"))
SAMPLE = os.path.join(TOP, "sample")

sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_run  # noqa: E402
from dosbox_call import machine_line, read_call  # noqa: E402

RIP_QUERY = b"\x1b[!"


def cpu_seconds(pid):
    """Processor time of every thread of pid so far."""
    total = 0
    for path in glob.glob("/proc/%d/task/*/schedstat" % pid):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


class Sampler(threading.Thread):
    """(monotonic time, CPU seconds) of a process every 20 ms until it ends."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.samples = []
        self.stopped = False

    def run(self):
        while not self.stopped and os.path.exists("/proc/%d" % self.pid):
            self.samples.append((time.monotonic(), cpu_seconds(self.pid)))
            time.sleep(0.02)

    def share(self, start, end):
        """CPU seconds per second between two times (the nearest samples)."""
        inside = [s for s in self.samples if start <= s[0] <= end]
        if len(inside) < 2 or inside[-1][0] - inside[0][0] < 0.5:
            return None
        (t0, c0), (t1, c1) = inside[0], inside[-1]
        return (c1 - c0) / (t1 - t0)


def machine(work, cycles):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    box = dosbox_run.DosBox(work, cycles=cycles, serial2="nullmodem server:127.0.0.1 port:%d usedtr:1 txdelay:1"
                            % server.getsockname()[1])
    return box, server


def board(box):
    os.makedirs(box.path("NODE1"))
    for name in ("VELMORA.CFG", "Velmora.Dat", os.path.join("NODE1", "DOOR.SYS")):
        shutil.copy(os.path.join(SAMPLE, name), box.path(name))


def start(box, commands):
    box.start(commands)
    sampler = Sampler(box.proc.pid)
    sampler.start()
    return sampler


def floor(cycles):
    work = tempfile.mkdtemp(prefix="velmora-idle-")
    try:
        box, server = machine(work, cycles)
        shutil.copy(os.path.join(BUILD, "dos", "HALT.COM"), box.drive)
        sampler = start(box, ["HALT 6 DTR"])
        server.settimeout(30)
        caller, _ = server.accept()
        go = time.monotonic()
        caller.settimeout(20)
        try:
            while caller.recv(4096):
                pass
        except OSError:
            pass
        caller.close()
        box.wait(40)
        server.close()
        return {"floor": sampler.share(go + 1.0, go + 5.0)}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def door(directory, cycles):
    work = tempfile.mkdtemp(prefix="velmora-idle-")
    try:
        box, server = machine(work, cycles)
        board(box)
        shutil.copy(os.path.join(directory, "VELMORA.COM"), box.drive)
        sampler = start(box, ["VELMORA.COM VELMORA.CFG"])
        server.settimeout(30)
        caller, _ = server.accept()
        started = time.monotonic()
        pieces = [(started + at, data) for at, data in read_call(caller, started)]
        caller.close()
        box.wait(30)
        server.close()
        stream = b"".join(d for _, d in pieces)

        def arrival(index):
            seen = 0
            for at, data in pieces:
                if index < seen + len(data):
                    return at
                seen += len(data)
            return pieces[-1][0]

        # DOSBox's nullmodem connects when the door raises DTR; what the door
        # sends before the connection stands (the first query, often) is lost.
        first, last = stream.find(RIP_QUERY), stream.rfind(RIP_QUERY)
        figures = {}
        if first >= 0:
            figures["probe"] = sampler.share(arrival(first) + 0.4, arrival(first) + 2.6)
            after = [at for at, _ in pieces if at > arrival(last) + 3.0]
            gaps = [(b - a, a, b) for a, b in zip(after, after[1:])]
            if gaps and max(gaps)[0] > 2.0:
                _, a, b = max(gaps)
                figures["delay"] = sampler.share(a + 0.4, b - 0.4)
        return figures
    finally:
        shutil.rmtree(work, ignore_errors=True)


def keywait(directory, cycles):
    work = tempfile.mkdtemp(prefix="velmora-idle-")
    try:
        box, server = machine(work, cycles)
        board(box)
        shutil.copy(os.path.join(directory, "KEYWAIT.COM"), box.drive)
        sampler = start(box, ["KEYWAIT.COM VELMORA.CFG"])
        server.settimeout(30)
        caller, _ = server.accept()
        connected = time.monotonic()
        time.sleep(6.0)
        # Sixteen: a door without the FIFO's character time-out under DOSBox
        # gets its first character only once the trigger level (14) is met.
        caller.sendall(b"q" * 16)
        caller.settimeout(10)
        try:
            while caller.recv(4096):
                pass
        except OSError:
            pass
        caller.close()
        box.wait(30)
        server.close()
        return {"key wait": sampler.share(connected + 1.5, connected + 5.5)}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    cycle_list = (sys.argv[2] if len(sys.argv) > 2 else "auto,max").split(",")
    doors = [a.split("=", 1) for a in sys.argv[3:]] or [[os.path.join(BUILD, "dos"), "now"]]
    if not dosbox_run.dosbox_binary():
        print("dosbox_idle: dosbox is not installed (tools/install-deps.sh installs it)")
        return 0
    for needed in [os.path.join(BUILD, "dos", "HALT.COM")] + [os.path.join(d, n) for d, _ in doors
                                                                for n in ("VELMORA.COM", "KEYWAIT.COM")]:
        if not os.path.exists(needed):
            print("dosbox_idle: %s is not built" % needed)
            return 1
    print("dosbox_idle: %s" % machine_line())
    print()
    print("| cycles | program | floor | probe | delay | key wait |")
    print("|---|---|---|---|---|---|")
    columns = ("floor", "probe", "delay", "key wait")

    def row(cycles, label, figures):
        cells = ["%.1f %%" % (figures[c] * 100) if figures.get(c) is not None else "" for c in columns]
        print("| %s | %s | %s |" % (cycles, label, " | ".join(cells)))
        sys.stdout.flush()

    for cycles in cycle_list:
        for _ in range(runs):
            row(cycles, "HALT.COM", floor(cycles))
            for directory, label in doors:
                figures = door(directory, cycles)
                figures.update(keywait(directory, cycles))
                row(cycles, label, figures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
