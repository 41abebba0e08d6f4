#!/usr/bin/python3
"""The door's waits and memory on Linux on ARM, EMULATED: each ARM build's
door under qemu-user beside the machine's own door, in the same run, on the
sample board with the RIP queries unanswered (COM2 on a socket pair):

  probe     CPU share of one core over the first query's 3 s wait, from 0.4 s
            after it came to 2.6 s
  delay     over the sponsor record's delay (the longest pause after the
            probes), less 0.4 s at each end
  memory    peak resident memory (VmHWM) of the process: under qemu-user the
            emulator's own memory and translated code are in it
  wall      spawn to exit; the waits are the door's own (timed by the clock)

The CPU is every thread's /proc/PID/task/*/schedstat (qemu-user runs a thread
of its own beside the program's). Emulated figures say how the door's waits
behave (asleep, not polling), not what a Raspberry Pi spends: qemu translates
each ARM instruction into several of the host's.

  bench/emulated_idle.py [runs (3)] [DIR=LABEL ...]

Each DIR holds a velmora; one built for ARM runs under its qemu (default:
build-bench=x86-64, build-bench-arm64=arm64 and build-bench-armhf=armhf,
those that exist).
"""

import os
import socket
import subprocess
import sys
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SAMPLE = os.path.join(TOP, "sample")

sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from dosbox_call import machine_line, read_call  # noqa: E402
from dosbox_idle import Sampler, cpu_seconds  # noqa: E402

RIP_QUERY = b"\x1b[!"
# ELF machine numbers: the emulator for each (the target's libraries are
# Debian's multiarch packages, as cmake/LinuxCross.cmake says).
EMULATORS = {183: ("arm64", ["qemu-aarch64"]), 40: ("armhf", ["qemu-arm"])}


def how_to_run(door):
    with open(door, "rb") as f:
        machine = int.from_bytes(f.read(20)[18:20], "little")
    return EMULATORS.get(machine, (None, []))[1] + [door]


class MemorySampler(Sampler):
    """The Sampler's CPU samples, and the process's peak VmHWM as last seen."""

    peak_kb = 0

    def run(self):
        while not self.stopped and os.path.exists("/proc/%d" % self.pid):
            try:
                with open("/proc/%d/status" % self.pid) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            self.peak_kb = max(self.peak_kb, int(line.split()[1]))
            except (OSError, ValueError):
                pass
            self.samples.append((time.monotonic(), cpu_seconds(self.pid)))
            time.sleep(0.02)


def call(door):
    ours, theirs = socket.socketpair()
    env = e2elib.clean_env(VELMORA_COM2="fd:%d" % theirs.fileno(), VELMORA_CONSOLE="none", VELMORA_DRIVE_C=SAMPLE)
    started = time.monotonic()
    proc = subprocess.Popen(how_to_run(door) + ["VELMORA.CFG"], cwd=SAMPLE, env=env, pass_fds=[theirs.fileno()],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, start_new_session=True)
    theirs.close()
    sampler = MemorySampler(proc.pid)
    sampler.start()
    pieces = [(started + at, data) for at, data in read_call(ours, started)]
    proc.wait(timeout=60)
    wall = time.monotonic() - started
    sampler.stopped = True
    sampler.join()
    ours.close()
    stream = b"".join(d for _, d in pieces)

    def arrival(index):
        seen = 0
        for at, data in pieces:
            if index < seen + len(data):
                return at
            seen += len(data)
        return pieces[-1][0]

    figures = {"wall": wall, "memory": sampler.peak_kb / 1024.0, "code": proc.returncode}
    first, last = stream.find(RIP_QUERY), stream.rfind(RIP_QUERY)
    if first >= 0:
        figures["probe"] = sampler.share(arrival(first) + 0.4, arrival(first) + 2.6)
        after = [at for at, _ in pieces if at > arrival(last) + 1.0]   # from the appeal on
        gaps = [(b - a, a, b) for a, b in zip(after, after[1:])]
        if gaps and max(gaps)[0] > 2.0:
            _, a, b = max(gaps)
            figures["delay"] = sampler.share(a + 0.4, b - 0.4)
    return figures, stream


def median(values):
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else None


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    doors = [a.split("=", 1) for a in sys.argv[2:]] or [
        [os.path.join(TOP, d), label] for d, label in
        (("build-bench", "x86-64"), ("build-bench-arm64", "arm64"), ("build-bench-armhf", "armhf"))
        if os.path.exists(os.path.join(TOP, d, "velmora"))]
    print("emulated_idle: " + machine_line())
    print("| door | run as | probe wait CPU | delay CPU | peak memory | wall | caller's bytes |")
    print("|---|---|---|---|---|---|---|")
    reference = None
    for directory, label in doors:
        door = os.path.abspath(os.path.join(directory, "velmora"))
        results = [call(door) for _ in range(runs)]
        streams = {s for _, s in results}
        if reference is None:
            reference = results[0][1]
        same = "the same" if streams == {reference} else "DIFFERENT"
        figures = [f for f, _ in results]
        emulated = how_to_run(door)[:-1]
        run_as = ("EMULATED, " + emulated[0]) if emulated else "native"

        def share(key):
            value = median(f.get(key) for f in figures)
            return "n/a" if value is None else "%.2f%%" % (100 * value)

        print("| %s | %s | %s | %s | %.1f MB | %.2f s | %s (%d) |" % (
            label, run_as, share("probe"), share("delay"), median(f["memory"] for f in figures),
            median(f["wall"] for f in figures), same, len(reference)))
    print("(medians of %d calls each; emulated figures are qemu-user's on this machine, not a Pi's)" % runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
