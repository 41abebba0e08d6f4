#!/usr/bin/python3
"""The fault matrix: build/velmora in a remote call that goes wrong, one row
of a table per fault. The caller hangs up at each stage of the door's
sequence, floods the receive ring, holds output with XOFF and then hangs up,
stops taking bytes on a pty (the pty's stand-in for CTS never raised); the
board stops the door with SIGTERM or SIGHUP; the sysop's terminal goes away.
The sysop's screen is a tmux pane (a private server per row); the caller is
this script on a socket pair or a pty.

Every row: the door ends with exit code 0 within its deadline; its shutdown
ran exactly once (the caller, where the line still stands, gets the colour
reset once after the door's last text; the sysop's rows 24-25 are cleared);
the sysop's terminal is back in the mode it had (stty -a before and after);
no process of the door's session is left; no file of the board changed."""

import concurrent.futures
import os
import pty
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import RIP_QUERY  # noqa: E402

DOOR = e2elib.built("velmora")
# The runtime's test program: the door's start-up, then key waits (chat on
# the sysop's F10, the paged display of a file on the caller's D).
LAB = e2elib.built("tests", "runtimelab")
DEADLINE = 30.0

BBS_NAME = "The Fault Line"
THANKS = ("Thank you from %s !" % BBS_NAME).encode()
BANNER = b"Velmora!"
RESET = b"\x1b[0;37;40m"          # the colour reset of the shutdown (light grey on black)
XOFF = b"\x13"
PROMPT = b"<S>top, <N>onstop, <ENTER> to continue"
CHAT = b" Chat Mode "      # between the colour changes of "[ Chat Mode ]"
PAGE_FILE = b"".join(b"Line %d of the page file\r\n" % i for i in range(1, 61))

# A screen file long enough that no kernel buffer between the door and the
# caller holds it: "during output" lasts until the caller lets it go on.
BIG_LINES = 12000
BIG_SCREEN = b"".join(b"\x1b[1;3%dmline %05d of the sysop's long screen file\r\n" % (i % 7 + 1, i)
                      for i in range(BIG_LINES))


def make_board(top, delay_ms, screen_file, minutes=60):
    """A board for one caller on COM2 at 38400 in colour. With screen_file the
    sponsor record names APPEAL.ANS, the long screen file, instead of the
    built-in appeal."""
    sponsor = e2elib.sponsor_record(delay_ms=delay_ms, use_files=screen_file,
                                    screen_file="APPEAL.ANS" if screen_file else "")
    e2elib.remote_board(top, BBS_NAME, sponsor, minutes)
    if screen_file:
        with open(os.path.join(top, "APPEAL.ANS"), "wb") as f:
            f.write(BIG_SCREEN)
    with open(os.path.join(top, "PAGE.TXT"), "wb") as f:
        f.write(PAGE_FILE)


def snapshot(top):
    """Every file under top with its bytes and modification time."""
    files = {}
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, top)] = (f.read(), os.stat(path).st_mtime_ns)
    return files


def cpu_seconds(pid):
    """User and system time of a running process, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def session_processes(sid):
    """The processes of a session, other than zombies already reaped."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append(int(entry))
    return found


def stty(tty):
    """The settings of a terminal, as `stty -a` shows them."""
    return subprocess.run(["stty", "-a", "-F", tty], check=True, capture_output=True, text=True).stdout


class Caller:
    """The caller's end of the line: everything the door sent, read as it
    comes, until told to stop reading. Unlike e2elib's Line, a look reads
    one piece only, so that the door is still in the middle of its output
    when a fault strikes after the first few kilobytes."""

    def __init__(self, fd, hang_up):
        self.fd = fd
        self.hang_up_now = hang_up
        self.data = bytearray()
        self.closed = False
        self.reading = True
        self.gone = False

    def pump(self, timeout):
        if self.closed or not self.reading:
            time.sleep(timeout)
            return
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return
        try:
            chunk = os.read(self.fd, 1 << 16)
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
        self.data += chunk

    def send(self, data):
        try:
            os.write(self.fd, data)
        except OSError:
            pass

    def hang_up(self):
        if not self.gone:
            self.gone = True
            self.closed = True
            self.hang_up_now()


# The rows of the matrix. when: the stage at which the fault strikes
# (probe: the RIP query has arrived; output: a few kilobytes of the long
# screen file have; delay: the appeal's last line has, and the door waits
# before its banner; chat: the sysop has pressed F10 in the runtime's test
# program; page prompt: its paged display asks). line: "fd" (a socket pair)
# or "pty" (a pty as the serial device). After a fault that leaves the line
# up, the caller reads on until the door closes it.
ROWS = [
    dict(name="hang-up during the probe", line="fd", when="probe", fault="hang-up"),
    dict(name="hang-up during output", line="fd", when="output", fault="hang-up"),
    dict(name="hang-up during the delay", line="fd", when="delay", fault="hang-up"),
    # A key wait tests the carrier when it begins, not while it waits: the
    # wait ends by itself (here by the caller's time limit of one minute), or
    # at the sysop's next function key; chat ends at the sysop's Esc.
    dict(name="hang-up in chat, then the sysop's Esc", line="fd", when="chat", fault="hang-up", then="Escape"),
    dict(name="hang-up at the page prompt", line="fd", when="page prompt", fault="hang-up", minutes=1),
    dict(name="pty hang-up during output", line="pty", when="output", fault="hang-up"),
    dict(name="pty hang-up during the delay", line="pty", when="delay", fault="hang-up"),
    dict(name="pty hang-up at the page prompt, then the sysop's Home", line="pty", when="page prompt",
         fault="hang-up", then="Home"),
    dict(name="flood of the ring during output", line="fd", when="output", fault="flood"),
    dict(name="XOFF held, then carrier lost", line="fd", when="output", fault="xoff-hang-up"),
    dict(name="pty output held (no CTS), SIGTERM, line free", line="pty", when="output", fault="stall-sigterm"),
    dict(name="SIGTERM during output", line="fd", when="output", fault="SIGTERM"),
    dict(name="SIGTERM during the delay", line="fd", when="delay", fault="SIGTERM"),
    dict(name="SIGTERM in chat", line="fd", when="chat", fault="SIGTERM"),
    dict(name="SIGHUP during the delay", line="pty", when="delay", fault="SIGHUP"),
    dict(name="SIGHUP during the probe", line="fd", when="probe", fault="SIGHUP"),
    dict(name="SIGHUP at the page prompt", line="fd", when="page prompt", fault="SIGHUP"),
    dict(name="sysop's pane killed during the delay", line="fd", when="delay", fault="kill-pane"),
    dict(name="sysop's pane killed during output", line="fd", when="output", fault="kill-pane"),
    # Chat waits for the sysop's Esc alone: with the sysop's terminal gone,
    # the board's signal ends it.
    dict(name="sysop's pane killed in chat, then SIGHUP", line="fd", when="chat", fault="kill-pane", then="SIGHUP"),
]


class FaultMatrix(unittest.TestCase):

    def test_every_fault_ends_the_call_in_order(self):
        # VELMORA_FAULT_ROWS: only the rows whose name has this text (trying one out).
        only = os.environ.get("VELMORA_FAULT_ROWS", "")
        rows = [row for row in ROWS if only in row["name"]]
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(rows)) as pool:
            futures = [pool.submit(self.row, **row) for row in rows]
            for row, future in zip(rows, futures):
                with self.subTest(row["name"]):
                    future.result()

    # With the line held for good (no CTS, or a caller who takes nothing) the
    # board's stop signal lets the line go: the shutdown's colour reset is
    # lost instead of each character waiting out the driver's two-minute
    # budget, and the door ends at once.
    def test_output_held_for_good_then_sigterm(self):
        self.row("pty output held for good, then SIGTERM", line="pty", when="output", fault="stall-sigterm",
                 held_for_good=True)

    def row(self, name, line, when, fault, then=None, minutes=60, held_for_good=False):
        cleanups = []
        started = time.monotonic()
        try:
            self.run_row(name, line, when, fault, then, minutes, held_for_good, cleanups)
        finally:
            if os.environ.get("VELMORA_FAULT_TIMES"):
                print("%-45s %5.1f s" % (name, time.monotonic() - started))
            for cleanup in reversed(cleanups):
                cleanup()

    def run_row(self, name, line, when, fault, then, minutes, held_for_good, cleanups):
        # The sysop's terminal: a tmux pane whose tty the door takes as its
        # console; the pane runs nothing that reads it.
        sysop = e2elib.Tmux("exec sleep 3600", deadline=DEADLINE)
        cleanups.append(sysop.close)
        console = sysop.pane_tty()
        board = tempfile.mkdtemp(prefix="velmora-faults-board-")
        cleanups.append(lambda: shutil.rmtree(board, ignore_errors=True))
        make_board(board, delay_ms=6000 if when in ("delay", "probe") else 0, screen_file=when == "output",
                   minutes=minutes)
        files_before = snapshot(board)
        stty_before = stty(console)

        env = e2elib.clean_env(VELMORA_CONSOLE=console, VELMORA_DRIVE_C=board, TERM="xterm-256color")
        popen = dict(cwd=board, env=env, stderr=subprocess.PIPE, start_new_session=True)
        lab = when in ("chat", "page prompt")
        command = [LAB, "VELMORA.CFG", "0", "PAGE.TXT"] if lab else [DOOR, "VELMORA.CFG"]
        if line == "fd":
            mine, theirs = socket.socketpair()
            env["VELMORA_COM2"] = "fd:%d" % theirs.fileno()
            proc = subprocess.Popen(command, pass_fds=[theirs.fileno()], **popen)
            theirs.close()
            cleanups.append(mine.close)
            caller = Caller(mine.fileno(), lambda: mine.shutdown(socket.SHUT_RDWR))
        else:
            master, slave = pty.openpty()
            tty.setraw(master)
            env["VELMORA_COM2"] = os.ttyname(slave)
            proc = subprocess.Popen(command, **popen)
            closed = []

            def close_master():
                if not closed:
                    closed.append(True)
                    os.close(master)
            cleanups.append(close_master)
            caller = Caller(master, close_master)

        def stop():
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            proc.stderr.close()
        cleanups.append(stop)

        def wait(predicate, what, deadline=DEADLINE):
            def show():
                door = "running" if proc.poll() is None else "ended %s" % proc.returncode
                return "caller got %d bytes, door %s" % (len(caller.data), door)
            e2elib.wait_until(predicate, "%s: %s" % (name, what), deadline, show, lambda: caller.pump(0.02))

        if line == "pty":
            # The slave stays open here until the door has the line, so that
            # the master never sees the hang-up of a line nobody holds.
            wait(lambda: len(caller.data) > 0, "the first bytes on the pty")
            os.close(slave)

        if when == "probe":
            wait(lambda: RIP_QUERY in caller.data, "the RIP query")
        elif when == "chat":
            wait(lambda: b"Choice: " in caller.data, "the test program's menu")
            caller.send(b"e")
            wait(lambda: b"Esc ends." in caller.data, "the echo of keys")
            sysop.keys("F10")
            wait(lambda: CHAT in caller.data, "the chat")
        elif when == "page prompt":
            wait(lambda: b"Choice: " in caller.data, "the test program's menu")
            caller.send(b"d")
            wait(lambda: PROMPT in caller.data, "the page prompt")
        elif when == "output":
            wait(lambda: caller.data.count(b"of the sysop's long screen file") >= 50, "the screen file")
        else:
            wait(lambda: THANKS in caller.data and caller.data.rstrip(b"\r\n").endswith(b"m"),
                 "the appeal's last line")
        sent_before_fault = len(caller.data)

        line_stands = True
        if fault == "hang-up":
            caller.hang_up()
            line_stands = False
        elif fault == "flood":
            # Bytes the door never reads, as fast as the line takes them,
            # while it writes: its ring fills and overflows.
            flood = b"x" * 4096
            sent = 0

            def flooding():
                nonlocal sent
                r, w, _ = select.select([caller.fd], [caller.fd] if sent < (1 << 20) else [], [], 0.02)
                if w:
                    try:
                        sent += os.write(caller.fd, flood)
                    except OSError:
                        pass
                if r:
                    caller.pump(0)
                return BANNER in caller.data
            wait(flooding, "the banner after the flood", deadline=60)
            self.assertGreater(sent, 1 << 16, "%s: the flood was not sent" % name)
        elif fault == "xoff-hang-up":
            caller.send(XOFF)
            # What was on its way when the door stopped; then nothing comes.
            quiet_since = [time.monotonic()]
            size = [len(caller.data)]

            def quiet():
                if len(caller.data) != size[0]:
                    size[0] = len(caller.data)
                    quiet_since[0] = time.monotonic()
                return time.monotonic() - quiet_since[0] > 1.0
            wait(quiet, "the output to stop after XOFF")
            self.assertLess(len(caller.data), len(BIG_SCREEN) // 2,
                            "%s: the door went on writing after XOFF" % name)
            caller.hang_up()
            line_stands = False
        elif fault == "stall-sigterm":
            # A pty has no modem lines, so CTS cannot be held low on it: the
            # caller stops reading instead, the kernel's buffer fills, and the
            # UART's transmitter stays busy as it does without CTS.
            caller.reading = False
            size = [0]

            def stuck():
                # The pty's buffer is full once the door has no more room:
                # the master's readable count stops growing.
                import fcntl
                import termios as t
                n = struct.unpack("i", fcntl.ioctl(caller.fd, t.FIONREAD, b"\0\0\0\0"))[0]
                grew = n != size[0]
                size[0] = n
                time.sleep(0.2)
                return not grew and n > 0
            wait(stuck, "the pty's buffer to fill")
            started = time.monotonic()
            proc.send_signal(signal.SIGTERM)
            if not held_for_good:
                caller.reading = True
            else:
                line_stands = False      # let go: what it never took is lost
            wait(lambda: proc.poll() is not None, "the end after SIGTERM", deadline=10)
            self.assertLess(time.monotonic() - started, 10)
            caller.reading = True
        elif fault in ("SIGTERM", "SIGHUP"):
            proc.send_signal(getattr(signal, fault))
        elif fault == "kill-pane":
            sysop.tmux("kill-pane", "-t", "t")
        else:
            raise ValueError(fault)

        if fault == "kill-pane" and when == "chat":
            # Chat goes on for the caller without the sysop's terminal.
            caller.send(b"still here?")
            wait(lambda: b"still here?" in caller.data, "the caller's text in chat")
        if then in ("Escape", "Home"):
            sysop.keys(then)
        elif then:
            proc.send_signal(getattr(signal, then))

        samples = []

        def ended():
            if proc.poll() is not None:
                return True
            try:
                samples.append((time.monotonic(), cpu_seconds(proc.pid)))
            except (OSError, IndexError, ValueError):
                pass          # ended between the two looks
            return False
        wait(ended, "the door to end", deadline=DEADLINE + 60 * (minutes < 60))
        if fault == "kill-pane" and when == "delay":
            # Without its terminal the door still sleeps while it waits.
            wall = samples[-1][0] - samples[0][0]
            cpu = samples[-1][1] - samples[0][1]
            self.assertGreater(wall, 1.0, "%s: the delay was over at once" % name)
            self.assertLess(cpu, 0.2 * wall, "%s: %.2f s of CPU in %.1f s of waiting without the terminal"
                            % (name, cpu, wall))
        err = proc.stderr.read().decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, "%s: exit status %s, stderr: %s" % (name, proc.returncode, err))
        if line_stands:
            wait(lambda: caller.closed, "the line to close")
            tail = bytes(caller.data[sent_before_fault:])
            # The shutdown's colour reset comes once, as the last thing the
            # caller gets.
            self.assertTrue(caller.data.endswith(RESET), "%s: the call does not end with the reset: %r"
                            % (name, bytes(caller.data[-40:])))
            if fault in ("SIGTERM", "SIGHUP") and when in ("delay", "probe", "chat", "page prompt"):
                self.assertEqual(tail, RESET, "%s: after the stop came %r" % (name, tail))
            else:
                # Before it, a reset only as the line end's own, right after
                # a line of the screen file (a stop between that reset and
                # the CR LF that follows it).
                before = bytes(caller.data[:-len(RESET)])
                self.assertFalse(before.endswith(RESET) and not before[:-len(RESET)].endswith(b"long screen file"),
                                 "%s: the reset came twice at the end: %r" % (name, before[-60:]))
        if not fault.startswith("kill-pane"):
            rows = sysop.rows()
            self.assertEqual([r.strip() for r in rows[23:25]], ["", ""],
                             "%s: rows 24-25 not cleared: %r" % (name, rows[23:25]))
            self.assertEqual(stty(console), stty_before, "%s: the sysop's terminal mode changed" % name)
        self.assertEqual(session_processes(proc.pid), [], "%s: processes left" % name)
        self.assertEqual(snapshot(board), files_before, "%s: a file of the board changed" % name)


if __name__ == "__main__":
    for program in (DOOR, LAB):
        if not os.path.exists(program):
            raise SystemExit("not built: " + program)
    unittest.main()
