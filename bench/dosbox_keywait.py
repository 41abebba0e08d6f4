#!/usr/bin/python3
"""The DOS door's key wait under DOSBox, timed at the caller: KEYWAIT.COM
(DoorStartup, then DoorReadKey, every key written back) on the sample board,
its COM2 a nullmodem that connects to this script when the door raises DTR
(as in bench/dosbox_idle.py). Single bytes, each sent when the last has come
back, back to back and after each pause of a list; the round trip's median,
p99 and max per pause.

  bench/dosbox_keywait.py [round trips (200)] [cycles (auto)] [DIR=LABEL ...]

Each DIR holds a KEYWAIT.COM (default: build-bench/dos, labelled "now").
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dosbox_idle import BUILD, board, dosbox_run, machine, machine_line  # noqa: E402

PAUSES = (0.0, 0.001, 0.005, 0.020, 0.060)


def drain(caller, seconds):
    caller.settimeout(seconds)
    try:
        while caller.recv(4096):
            pass
    except OSError:
        pass


def round_trips(directory, cycles, trips):
    """{pause: sorted round trips in seconds}, or None when a byte did not come back."""
    work = tempfile.mkdtemp(prefix="velmora-keywait-")
    try:
        box, server = machine(work, cycles)
        board(box)
        shutil.copy(os.path.join(directory, "KEYWAIT.COM"), box.drive)
        box.start(["KEYWAIT.COM VELMORA.CFG"])
        server.settimeout(30)
        caller, _ = server.accept()
        time.sleep(3.0)               # the start-up's screen sent
        drain(caller, 0.3)
        caller.settimeout(2)
        found = {}
        try:
            for pause in PAUSES:
                times = []
                for i in range(trips):
                    time.sleep(pause)
                    byte = bytes([ord("A") + i % 26])   # never 'q'
                    start = time.monotonic()
                    caller.sendall(byte)
                    got = b""
                    while byte not in got:
                        got += caller.recv(64)
                    times.append(time.monotonic() - start)
                found[pause] = sorted(times)
        except OSError:
            found = None
        caller.sendall(b"q" * 16)     # 16: past the FIFO's trigger level in any case
        drain(caller, 10)
        caller.close()
        box.wait(30)
        server.close()
        return found
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    trips = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    cycles = sys.argv[2] if len(sys.argv) > 2 else "auto"
    doors = [a.split("=", 1) for a in sys.argv[3:]] or [[os.path.join(BUILD, "dos"), "now"]]
    if not dosbox_run.dosbox_binary():
        print("dosbox_keywait: dosbox is not installed (tools/install-deps.sh installs it)")
        return 0
    for directory, _ in doors:
        if not os.path.exists(os.path.join(directory, "KEYWAIT.COM")):
            print("dosbox_keywait: %s is not built" % os.path.join(directory, "KEYWAIT.COM"))
            return 1
    print("dosbox_keywait: %s; DOSBox cycles=%s; %d round trips per pause" % (machine_line(), cycles, trips))
    print()
    print("| program | pause before each | median | p99 | max |")
    print("|---|---|---|---|---|")
    for directory, label in doors:
        found = round_trips(directory, cycles, trips)
        if found is None:
            print("| %s | a byte did not come back | | | |" % label)
            continue
        for pause in PAUSES:
            t = found[pause]
            print("| %s | %s | %.2f ms | %.2f ms | %.2f ms |" % (
                label, "%g ms" % (pause * 1000) if pause else "none", t[len(t) // 2] * 1000,
                t[min(len(t) - 1, int(len(t) * 0.99))] * 1000, t[-1] * 1000))
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
