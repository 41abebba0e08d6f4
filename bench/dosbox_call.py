#!/usr/bin/python3
"""The whole call on the sample board, probes unanswered, twice over: the
hosted door (build-bench/velmora, COM2 on a socket pair) and the real-mode
door (build-bench/dos/VELMORA.COM) under DOSBox, its COM2 a nullmodem that
connects to this script's TCP port when the door raises DTR. The caller is
this script in both cases; it times the stream the same way:

  wall        hosted: spawn to exit; DOSBox: the batch file's marker files
              written just before and just after VELMORA.COM (their times)
  probes      from the first RIP query to the first byte after the second
              query's wait, at the caller
  own time    wall - probes - the sponsor record's delay

and prints the two side by side with the ratio DOSBox / hosted.

  bench/dosbox_call.py [runs (3)] [DOSBox cycles (max)]
"""

import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
BUILD = os.environ.get("VELMORA_BUILD", os.path.join(TOP, "build-bench"))
SAMPLE = os.path.join(TOP, "sample")
LINE_SPEED = 38400   # the sample board's DOOR.SYS: COM2 at 38400 bps, 8N1

# The DOSBox machine of the end-to-end tests, with its own COM2 and speed.
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import dosbox_run  # noqa: E402
import e2elib  # noqa: E402


def delay_ms():
    with open(os.path.join(SAMPLE, "Velmora.Dat"), "rb") as f:
        return struct.unpack_from("<H", f.read(74), 32)[0]


def read_call(sock, started, timeout=40):
    """(time since start, bytes) of every piece until the far side hangs up."""
    pieces = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], 1.0)
        if not ready:
            continue
        data = sock.recv(65536)
        if not data:
            break
        pieces.append((time.monotonic() - started, data))
    return pieces


def probe_window(pieces):
    """Seconds from the first RIP query to the first byte after the second."""
    stream = b"".join(d for _, d in pieces)
    q1 = stream.find(b"\x1b[!")
    q2 = stream.find(b"\x1b[!", q1 + 1)
    if q1 < 0 or q2 < 0:
        return None

    def arrival(index):
        seen = 0
        for at, data in pieces:
            if index < seen + len(data):
                return at
            seen += len(data)
        return pieces[-1][0]

    return arrival(q2 + 12) - arrival(q1)


def hosted_call():
    door = os.path.join(BUILD, "velmora")
    ours, theirs = socket.socketpair()
    env = e2elib.clean_env(VELMORA_COM2="fd:%d" % theirs.fileno(), VELMORA_CONSOLE="none", VELMORA_DRIVE_C=SAMPLE)
    started = time.monotonic()
    proc = subprocess.Popen([door, "VELMORA.CFG"], cwd=SAMPLE, env=env, pass_fds=[theirs.fileno()],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, start_new_session=True)
    theirs.close()
    pieces = read_call(ours, started)
    proc.wait(timeout=30)
    wall = time.monotonic() - started
    ours.close()
    return wall, pieces, proc.returncode


def dosbox_call(cycles):
    program = os.path.join(BUILD, "dos", "VELMORA.COM")
    work = tempfile.mkdtemp(prefix="velmora-dosbox-")
    try:
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        box = dosbox_run.DosBox(work, cycles=cycles, serial2="nullmodem server:127.0.0.1 port:%d usedtr:1 txdelay:1"
                                % server.getsockname()[1])
        os.makedirs(box.path("NODE1"))
        shutil.copy(program, box.drive)
        for name in ("VELMORA.CFG", "Velmora.Dat", os.path.join("NODE1", "DOOR.SYS")):
            shutil.copy(os.path.join(SAMPLE, name), box.path(name))
        box.start(["echo go> GO.TXT", "VELMORA.COM VELMORA.CFG", "echo done> DONE.TXT"])
        server.settimeout(30)
        try:
            caller, _ = server.accept()
        except socket.timeout:
            box.stop()
            raise SystemExit("dosbox_call: the door under DOSBox never raised DTR")
        started = time.monotonic()
        pieces = read_call(caller, started)
        caller.close()
        code = box.wait(30)
        go = os.stat(box.path("GO.TXT")).st_mtime_ns
        done = os.stat(box.path("DONE.TXT")).st_mtime_ns
        return (done - go) / 1e9, pieces, code
    finally:
        shutil.rmtree(work, ignore_errors=True)


def machine_line():
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    u = os.uname()
    return "%s; %s, %d CPUs, %s %s; load average %.1f" % (
        time.strftime("%Y-%m-%d"), model, os.cpu_count(), u.sysname, u.release, os.getloadavg()[0])


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    cycles = sys.argv[2] if len(sys.argv) > 2 else "max"
    if not dosbox_run.dosbox_binary():
        print("dosbox_call: dosbox is not installed (tools/install-deps.sh installs it)")
        return 0
    for needed in (os.path.join(BUILD, "velmora"), os.path.join(BUILD, "dos", "VELMORA.COM")):
        if not os.path.exists(needed):
            print("dosbox_call: %s is not built" % needed)
            return 1
    delay = delay_ms() / 1000.0
    print("dosbox_call: %s; DOSBox cycles=%s" % (machine_line(), cycles))
    print()
    print("| door | wall | probe waits | own time (wall - probes - %d ms delay) | bytes to the caller | "
          "their time on a %d bps line | own time less the line's |" % (delay * 1000, LINE_SPEED))
    print("|---|---|---|---|---|---|---|")
    walls = {"hosted": [], "DOSBox": []}
    owns = {"hosted": [], "DOSBox": []}
    for _ in range(runs):
        for name, call in (("hosted", hosted_call), ("DOSBox", lambda: dosbox_call(cycles))):
            wall, pieces, code = call()
            probes = probe_window(pieces)
            if code != 0 or probes is None:
                print("| %s | the call did not run its course (exit %s) | | | |" % (name, code))
                continue
            own = wall - probes - delay
            walls[name].append(wall)
            owns[name].append(own)
            sent = sum(len(d) for _, d in pieces)
            # DOSBox's UART sends at the programmed speed, as a PC's does; the
            # hosted line runs as fast as the caller takes.
            line = sent * 10.0 / LINE_SPEED if name == "DOSBox" else 0.0
            print("| %s | %.1f ms | %.1f ms | %.1f ms | %d | %.1f ms | %.1f ms |" % (
                name, wall * 1000, probes * 1000, own * 1000, sent, line * 1000, (own - line) * 1000))
            sys.stdout.flush()
    if walls["hosted"] and walls["DOSBox"]:
        median = lambda v: sorted(v)[len(v) // 2]
        print()
        print("DOSBox / hosted, medians: wall %.3f, own time %.1f" % (
            median(walls["DOSBox"]) / median(walls["hosted"]), median(owns["DOSBox"]) / median(owns["hosted"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
