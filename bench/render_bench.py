#!/usr/bin/python3
"""render_bench: what the sysop's screen costs on the terminal, per byte the
door sends its caller.

The door runs for real on the sample board (build/velmora, sample/), with the
caller on one end of a socket pair (VELMORA_COM2=fd:N) and the sysop's screen
on a pty (VELMORA_CONSOLE=<pty>). Both streams are counted until the door
ends; pyte renders the pty's stream so the last picture can be checked.

    bench/render_bench.py [build dir]

Goal: at most 3 bytes on the terminal per byte sent to the caller.
"""

import os
import pty
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import fcntl
import struct
import termios

import pyte

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))


def run(variant):
    board = tempfile.mkdtemp(prefix="velmora-render-bench-")
    try:
        shutil.copytree(os.path.join(TOP, "sample"), board, dirs_exist_ok=True)
        where = board if variant == "appeal" else os.path.join(board, variant)
        master, slave = pty.openpty()
        fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        door, caller = socket.socketpair()
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_")}
        env.update(VELMORA_COM2="fd:%d" % door.fileno(), VELMORA_CONSOLE=os.ttyname(slave),
                   VELMORA_DRIVE_C=board)
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(BUILD, "velmora"), "VELMORA.CFG"], cwd=where, env=env,
                                pass_fds=[door.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        door.close()
        screen = pyte.Screen(80, 25)
        stream = pyte.ByteStream(screen)
        sent = tty = 0
        open_ends = {master, caller.fileno()}
        while proc.poll() is None or open_ends:
            ready, _, _ = select.select(list(open_ends), [], [], 0.05)
            if not ready and proc.poll() is not None:
                break
            for fd in ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    data = b""
                if not data:
                    open_ends.discard(fd)
                elif fd == master:
                    tty += len(data)
                    stream.feed(data)
                else:
                    sent += len(data)
        proc.wait()
        errors = proc.stderr.read().decode(errors="replace").strip()
        os.close(master)
        os.close(slave)
        caller.close()
        return sent, tty, time.monotonic() - start, proc.returncode, errors, screen.display
    finally:
        shutil.rmtree(board, ignore_errors=True)


def main():
    if not os.path.exists(os.path.join(BUILD, "velmora")):
        sys.exit("render_bench: %s/velmora is not built" % BUILD)
    print("| screen | sent to the caller | on the terminal | per caller byte | run |")
    print("|---|---|---|---|---|")
    worst = 0.0
    for variant in ("appeal", "sponsored", "screens"):
        sent, tty, seconds, code, errors, display = run(variant)
        if code != 0 or not sent:
            print("%s: exit %s, %d bytes sent; %s" % (variant, code, sent, errors))
            continue
        ratio = tty / sent
        worst = max(worst, ratio)
        print("| %s | %d | %d | %.2f | %.1f s |" % (variant, sent, tty, ratio, seconds))
    print()
    print("goal: at most 3.00 bytes per caller byte; worst here %.2f" % worst)


if __name__ == "__main__":
    main()
