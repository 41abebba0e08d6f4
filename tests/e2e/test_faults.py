#!/usr/bin/python3
"""The fault matrix: build/velmora in a remote call that goes wrong, one row
of a table per fault. The caller hangs up at each stage of the door's
sequence, floods the line without end, holds output with XOFF and then hangs
up, stops taking bytes on a pty (the pty's stand-in for CTS never raised);
the board or the sysop stops the door with a signal, one of each kind that
ends a process by default, spread over the stages; a fault signal strikes;
the sysop's terminal goes away. The sysop's screen is a tmux pane (a private
server per row); the caller is this script on a socket pair, a pty, or a
telnet connection to the door's listen: port.

Every row: the door ends with exit code 0 within its deadline (a fault
signal: by that signal); its shutdown ran exactly once (the caller, where the
line still stands, gets the colour reset once after the door's last text; the
sysop's rows 24-25 are cleared); the sysop's terminal is back in the mode it
had (stty -a before and after); no process of the door's session is left; no
file of the board changed but the door's own log, which grew by whole lines
of this door's (the runtime's test program keeps none); and the processor time the door took from the
fault to its end is checked against the row's bound (CPU_BOUNDS).

Besides the matrix: a stop signal while a listen: port waits for its caller,
and Ctrl-C at the local logon's name prompt."""

import concurrent.futures
import os
import pty
import re
import resource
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
    with open(os.path.join(top, LOG), "wb") as f:
        f.write(EARLIER_CALL)


# The door's own log in the board's directory, with an earlier call's line in
# it before each row.
LOG = "velmora.log"
EARLIER_CALL = b"2026-03-14 21:07:02 node 1 pid 4711 end normal length 7 s\n"
LOG_LINE = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node \d+ pid (\d+) (start|terminal|end) ")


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
    """The processor time of a running process so far, in seconds, as the
    scheduler counts it (exact, short wake-ups included)."""
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0]) / 1e9


# The bound on the processor time from the fault to the end of the call, by
# the row's "cpu": a wait sleeps (at most 1% of a core, plus the ending's own
# work); "tail": the fault leaves work to do (the rest of a long screen file),
# then the door waits its delay, which must sleep: 1% of a core over the last
# seconds of that delay; "line": a flood costs what the line's rate costs,
# whatever the caller sends (38400 bits per second here); "line tail": the
# same over the last seconds of the delay after the output, where the flood
# goes on but the output's own work is done.
IDLE_SHARE = 0.01
# (Under qemu-user the ending's code is translated afresh as it first runs.)
ENDING_SECONDS = 0.4 if e2elib.EMULATED else 0.08
LINE_SHARE = 0.10
TAIL_DELAY_MS = 4000


def cpu_between(samples, start, end):
    """The processor time and wall time between two times, from the samples
    (time, cpu) nearest inside them."""
    inside = [s for s in samples if start <= s[0] <= end]
    if len(inside) < 2:
        return None
    return inside[-1][1] - inside[0][1], inside[-1][0] - inside[0][0]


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

    def __init__(self, fd, hang_up, telnet=False):
        self.fd = fd
        self.hang_up_now = hang_up
        self.data = bytearray()
        self.closed = False
        self.reading = True
        self.gone = False
        self.telnet = e2elib.Telnet(self.send) if telnet else None
        self.arrivals = []         # (time, len(data) after a piece came)
        self.flooding = None       # bytes to send without end, as fast as the line takes them
        self.flooded = 0

    def pump(self, timeout):
        flood = [self.fd] if self.flooding and not self.gone else []
        if self.closed or not self.reading:
            if flood:
                select.select([], flood, [], timeout)
                self.write_flood()
            else:
                time.sleep(timeout)
            return
        r, w, _ = select.select([self.fd], flood, [], timeout)
        if w:
            self.write_flood()
        if not r:
            return
        try:
            chunk = os.read(self.fd, 1 << 16)
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
        self.data += self.telnet.decode(chunk) if self.telnet else chunk
        self.arrivals.append((time.monotonic(), len(self.data)))

    def write_flood(self):
        try:
            self.flooded += os.write(self.fd, self.flooding[self.flooded % len(self.flooding):] or self.flooding)
        except OSError:
            pass
        if self.flooded >= len(self.flooding) and self.flooding[0:1] != b"x":
            self.flooding = b"x" * 4096       # only the first piece begins with the RIP answer's "R"

    def arrival(self, index):
        """When the byte at index of data came."""
        for when, end in self.arrivals:
            if end > index:
                return when
        return None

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
# program; page prompt: its paged display asks). line: "fd" (a socket pair),
# "pty" (a pty as the serial device) or "listen" (the door's listen: port,
# spoken to as telnet). After a fault that leaves the line up, the caller
# reads on until the door closes it. cpu: the row's bound on the processor
# time from the fault to the end (see CPU_BOUNDS above), None where the door
# ends as the fault strikes.
ROWS = [
    dict(name="hang-up during the probe", line="fd", when="probe", fault="hang-up", cpu="idle"),
    dict(name="hang-up during output", line="fd", when="output", fault="hang-up", cpu="tail"),
    dict(name="hang-up during the delay", line="fd", when="delay", fault="hang-up", cpu="idle"),
    # A key wait tests the carrier when it begins, not while it waits: the
    # wait ends by itself (here by the caller's time limit of one minute), or
    # at the sysop's next function key; chat ends at the sysop's Esc.
    dict(name="hang-up in chat, then the sysop's Esc", line="fd", when="chat", fault="hang-up", then="Escape",
         cpu="idle"),
    dict(name="hang-up at the page prompt", line="fd", when="page prompt", fault="hang-up", minutes=1, cpu="idle"),
    dict(name="pty hang-up during output", line="pty", when="output", fault="hang-up", cpu="tail"),
    dict(name="pty hang-up during the delay", line="pty", when="delay", fault="hang-up", cpu="idle"),
    dict(name="pty hang-up at the page prompt, then the sysop's Home", line="pty", when="page prompt",
         fault="hang-up", then="Home", cpu="idle"),
    dict(name="telnet hang-up during output", line="listen", when="output", fault="hang-up", cpu="tail"),
    dict(name="telnet hang-up during the delay", line="listen", when="delay", fault="hang-up", cpu="idle"),
    # A flood without end: the ring drops what it cannot hold, the probes, the
    # output and the delay keep their time, the board's stop acts at once.
    dict(name="flood answering the probe", line="fd", when="probe", fault="flood", cpu="line"),
    dict(name="flood during output", line="fd", when="output", fault="flood", cpu="line tail"),
    dict(name="flood during the delay", line="fd", when="delay", fault="flood", cpu="line"),
    dict(name="telnet flood during the delay", line="listen", when="delay", fault="flood", cpu="line"),
    dict(name="flood answering the probe, then SIGTERM", line="fd", when="probe", fault="flood", then="SIGTERM",
         cpu="line"),
    # (Its processor time is the output's own work, which the stop ends.)
    dict(name="flood during output, then SIGTERM", line="fd", when="output", fault="flood", then="SIGTERM"),
    dict(name="flood during the delay, then SIGTERM", line="fd", when="delay", fault="flood", then="SIGTERM",
         cpu="line"),
    dict(name="XOFF held, then carrier lost", line="fd", when="output", fault="xoff-hang-up", cpu="tail"),
    dict(name="pty output held (no CTS), SIGTERM, line free", line="pty", when="output", fault="stall-sigterm",
         cpu="idle"),
    # Every signal that ends a process by default, each at one stage or more.
    dict(name="SIGTERM during output", line="fd", when="output", fault="signal", sig="SIGTERM", cpu="idle"),
    dict(name="SIGTERM during the delay", line="fd", when="delay", fault="signal", sig="SIGTERM", cpu="idle"),
    dict(name="SIGTERM in chat", line="fd", when="chat", fault="signal", sig="SIGTERM", cpu="idle"),
    dict(name="SIGHUP during the delay (pty)", line="pty", when="delay", fault="signal", sig="SIGHUP", cpu="idle"),
    dict(name="SIGHUP during the probe", line="fd", when="probe", fault="signal", sig="SIGHUP", cpu="idle"),
    dict(name="SIGHUP at the page prompt", line="fd", when="page prompt", fault="signal", sig="SIGHUP", cpu="idle"),
    dict(name="SIGQUIT during the probe", line="fd", when="probe", fault="signal", sig="SIGQUIT", cpu="idle"),
    dict(name="SIGQUIT during output", line="fd", when="output", fault="signal", sig="SIGQUIT", cpu="idle"),
    dict(name="SIGQUIT during the delay", line="pty", when="delay", fault="signal", sig="SIGQUIT", cpu="idle"),
    dict(name="SIGQUIT in chat", line="fd", when="chat", fault="signal", sig="SIGQUIT", cpu="idle"),
    dict(name="SIGQUIT at the page prompt", line="fd", when="page prompt", fault="signal", sig="SIGQUIT", cpu="idle"),
    dict(name="SIGINT during the delay", line="fd", when="delay", fault="signal", sig="SIGINT", cpu="idle"),
    dict(name="SIGUSR1 during the probe", line="fd", when="probe", fault="signal", sig="SIGUSR1", cpu="idle"),
    dict(name="SIGUSR2 during output", line="fd", when="output", fault="signal", sig="SIGUSR2", cpu="idle"),
    dict(name="SIGALRM during output", line="pty", when="output", fault="signal", sig="SIGALRM", cpu="idle"),
    dict(name="SIGVTALRM during the delay", line="fd", when="delay", fault="signal", sig="SIGVTALRM", cpu="idle"),
    dict(name="SIGPROF during the delay", line="listen", when="delay", fault="signal", sig="SIGPROF", cpu="idle"),
    dict(name="SIGPOLL in chat", line="fd", when="chat", fault="signal", sig="SIGPOLL", cpu="idle"),
    dict(name="SIGPWR in chat", line="fd", when="chat", fault="signal", sig="SIGPWR", cpu="idle"),
    dict(name="SIGXCPU at the page prompt", line="fd", when="page prompt", fault="signal", sig="SIGXCPU", cpu="idle"),
    dict(name="SIGXFSZ at the page prompt", line="fd", when="page prompt", fault="signal", sig="SIGXFSZ", cpu="idle"),
    # A fault in the program: the terminal back, then the signal's own end.
    dict(name="SIGSEGV during the delay", line="fd", when="delay", fault="fault-signal", sig="SIGSEGV"),
    dict(name="SIGBUS during output", line="fd", when="output", fault="fault-signal", sig="SIGBUS"),
    dict(name="SIGFPE during the probe", line="fd", when="probe", fault="fault-signal", sig="SIGFPE"),
    dict(name="SIGILL in chat", line="fd", when="chat", fault="fault-signal", sig="SIGILL"),
    dict(name="SIGABRT at the page prompt", line="fd", when="page prompt", fault="fault-signal", sig="SIGABRT"),
    dict(name="SIGSYS during the delay", line="pty", when="delay", fault="fault-signal", sig="SIGSYS"),
    dict(name="SIGTRAP during output", line="fd", when="output", fault="fault-signal", sig="SIGTRAP"),
    dict(name="sysop's pane killed during the delay", line="fd", when="delay", fault="kill-pane", cpu="idle"),
    dict(name="sysop's pane killed during output", line="fd", when="output", fault="kill-pane", cpu="tail"),
    # Chat waits for the sysop's Esc alone: with the sysop's terminal gone,
    # the board's signal ends it.
    dict(name="sysop's pane killed in chat, then SIGHUP", line="fd", when="chat", fault="kill-pane", then="SIGHUP",
         cpu="idle"),
]

DELAY_MS = {"probe": 6000, "delay": 6000, "output": TAIL_DELAY_MS}
LINE_BYTES_PER_SECOND = 3840      # 38400 bits per second, 10 bits a character
FLOOD = b"R" + b"x" * 4095        # a flood's first piece; the RIP probe takes its "R" for an answer
PROBE_DISCARD = (2.8, 3.8)        # seconds from the flood's "R" to the second RIP query
OUTPUT_FLOOD_SECONDS = 20         # the long screen file's rest under a flood
STOP_SECONDS = 0.1                # from the board's stop to the shutdown's colour reset
MAX_ROWS_AT_ONCE = 16


class FaultMatrix(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # A fault signal's core dump would be a new file in the board.
        resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))

    def test_every_fault_ends_the_call_in_order(self):
        # VELMORA_FAULT_ROWS: only the rows whose name has this text (trying one out).
        only = os.environ.get("VELMORA_FAULT_ROWS", "")
        rows = [row for row in ROWS if only in row["name"]]
        # The slow row (a minute's time limit) first, so that it runs beside the rest.
        rows.sort(key=lambda row: row.get("minutes", 60))
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(MAX_ROWS_AT_ONCE, len(rows))) as pool:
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
                 held_for_good=True, cpu="idle")

    def row(self, name, line, when, fault, then=None, minutes=60, held_for_good=False, sig=None, cpu=None):
        cleanups = []
        started = time.monotonic()
        try:
            figures = self.run_row(name, line, when, fault, then, minutes, held_for_good, sig, cpu, cleanups)
        finally:
            for cleanup in reversed(cleanups):
                cleanup()
        if os.environ.get("VELMORA_FAULT_TIMES"):
            print("%-55s %5.1f s  %s" % (name, time.monotonic() - started, figures))

    def run_row(self, name, line, when, fault, then, minutes, held_for_good, sig, cpu, cleanups):
        # The sysop's terminal: a tmux pane whose tty the door takes as its
        # console; the pane runs nothing that reads it.
        sysop = e2elib.Tmux("exec sleep 3600", deadline=DEADLINE)
        cleanups.append(sysop.close)
        console = sysop.pane_tty()
        board = tempfile.mkdtemp(prefix="velmora-faults-board-")
        cleanups.append(lambda: shutil.rmtree(board, ignore_errors=True))
        delay_ms = DELAY_MS.get(when, 0)
        make_board(board, delay_ms=delay_ms, screen_file=when == "output", minutes=minutes)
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
        elif line == "listen":
            port = e2elib.free_port()
            env["VELMORA_COM2"] = "listen:127.0.0.1:%d telnet" % port
            proc = subprocess.Popen(command, **popen)
            mine = e2elib.connect(port, DEADLINE, proc)
            mine.settimeout(None)
            cleanups.append(mine.close)
            caller = Caller(mine.fileno(), lambda: mine.shutdown(socket.SHUT_RDWR), telnet=True)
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

        # The door is reaped here, with its processor time to the end (wait4's
        # account: what a last look at /proc could no longer see).
        usage = {}

        def ended():
            if proc.returncode is not None:
                return True
            pid, status, rusage = os.wait4(proc.pid, os.WNOHANG)
            if pid == 0:
                return False
            proc.returncode = os.waitstatus_to_exitcode(status)
            usage.update(cpu=rusage.ru_utime + rusage.ru_stime, at=time.monotonic())
            return True

        def stop():
            if not ended():
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            proc.stderr.close()
        cleanups.append(stop)

        samples = []

        def sample():
            if not ended():
                try:
                    samples.append((time.monotonic(), cpu_seconds(proc.pid)))
                except (OSError, IndexError, ValueError):
                    pass          # ended between the two looks

        def wait(predicate, what, deadline=DEADLINE):
            def show():
                door = "running" if not ended() else "ended %s" % proc.returncode
                return "caller got %d bytes, door %s" % (len(caller.data), door)

            def step():
                caller.pump(0.02)
                sample()
            e2elib.wait_until(predicate, "%s: %s" % (name, what), deadline, show, step)

        if line == "pty":
            # The slave stays open here until the door has the line, so that
            # the master never sees the hang-up of a line nobody holds.
            wait(lambda: len(caller.data) > 0, "the first bytes on the pty")
            os.close(slave)

        # Each wait below is for the whole of what the door writes before it
        # waits itself: a slower door (emulated) is still writing at the first
        # bytes of it.
        if when == "probe":
            wait(lambda: RIP_QUERY + b"\b \b" * 3 in caller.data, "the RIP query")
        elif when == "chat":
            wait(lambda: b"Choice: " in caller.data, "the test program's menu")
            caller.send(b"e")
            wait(lambda: b"Esc ends." in caller.data, "the echo of keys")
            sysop.keys("F10")
            # The chat's title, then the cursor home and the sysop's colour.
            wait(lambda: CHAT in caller.data and caller.data.find(b"]", caller.data.find(CHAT)) > 0
                 and caller.data.endswith(b"40m"), "the chat")
        elif when == "page prompt":
            wait(lambda: b"Choice: " in caller.data, "the test program's menu")
            caller.send(b"d")
            wait(lambda: PROMPT in caller.data and not caller.data.endswith(PROMPT) and caller.data.endswith(b"m"),
                 "the page prompt and its colour after it")
        elif when == "output":
            wait(lambda: caller.data.count(b"of the sysop's long screen file") >= 50, "the screen file")
        else:
            # The thanks line, its line end and the next line's colour: the
            # line end may come in a later read than the colour before it.
            def appeal_written():
                at = caller.data.find(THANKS)
                after = bytes(caller.data[at + len(THANKS):]) if at >= 0 else b""
                return b"\r\n" in after and after.endswith(b"m")
            wait(appeal_written, "the appeal's last line")
        sent_before_fault = len(caller.data)
        fault_at = time.monotonic()
        sample()
        figures = {}

        line_stands = True
        if fault == "hang-up":
            caller.hang_up()
            line_stands = False
        elif fault == "flood":
            caller.flooding = FLOOD if when == "probe" else b"x" * 4096
            if then == "SIGTERM":
                # The stop comes while the flood goes on (in the probe: while
                # its answer is being thrown away).
                wait(lambda: time.monotonic() - fault_at > 1.0, "a second of flood")
                size = len(caller.data)
                stop_at = time.monotonic()
                proc.send_signal(signal.SIGTERM)
                wait(lambda: RESET in caller.data[max(0, size - len(RESET)):], "the reset after the stop")
                reset_after = caller.arrival(caller.data.index(RESET, max(0, size - len(RESET)))) - stop_at
                wait(ended, "the end after the stop", deadline=5)
                ended_after = time.monotonic() - stop_at
                figures.update(reset_after="%.4f s" % reset_after, ended_after="%.3f s" % ended_after)
                self.assertLess(reset_after, STOP_SECONDS, "%s: the shutdown began %.3f s after the stop"
                                % (name, reset_after))
                self.assertLess(ended_after, 1.5, "%s: the door ended %.2f s after the stop" % (name, ended_after))
                then = None
            else:
                wait(lambda: BANNER in caller.data, "the banner under the flood", deadline=60)
                self.check_flood_timing(name, when, caller, fault_at, sent_before_fault, delay_ms, figures)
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
            wait(ended, "the end after SIGTERM", deadline=10)
            self.assertLess(time.monotonic() - started, 10)
            caller.reading = True
        elif fault in ("signal", "fault-signal"):
            proc.send_signal(getattr(signal, sig))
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

        wait(ended, "the door to end", deadline=DEADLINE + 60 * (minutes < 60))
        ended_at = usage["at"]
        err = proc.stderr.read().decode("utf-8", "replace")
        if cpu:
            self.check_cpu(name, cpu, samples, fault_at, ended_at, usage["cpu"], figures)
        if fault == "flood":
            # The caller offered more than the line carries all along.
            offered = LINE_BYTES_PER_SECOND * (ended_at - fault_at)
            self.assertGreater(caller.flooded, offered, "%s: the flood was not sent" % name)
        if fault == "fault-signal":
            self.assertEqual(proc.returncode, -getattr(signal, sig), "%s: exit status %s, stderr: %s"
                             % (name, proc.returncode, err))
            self.assertEqual(stty(console), stty_before, "%s: the sysop's terminal mode changed" % name)
            self.assertEqual(session_processes(proc.pid), [], "%s: processes left" % name)
            self.check_board(name, board, files_before, proc.pid, lab)
            return figures
        self.assertEqual(proc.returncode, 0, "%s: exit status %s, stderr: %s" % (name, proc.returncode, err))
        if line_stands:
            wait(lambda: caller.closed, "the line to close")
            tail = bytes(caller.data[sent_before_fault:])
            # The shutdown's colour reset comes once, as the last thing the
            # caller gets.
            self.assertTrue(caller.data.endswith(RESET), "%s: the call does not end with the reset: %r"
                            % (name, bytes(caller.data[-40:])))
            if fault == "signal" and when in ("delay", "probe", "chat", "page prompt"):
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
        self.check_board(name, board, files_before, proc.pid, lab)
        return figures

    def check_board(self, name, board, files_before, pid, lab):
        """No file of the board changed but the door's log, which grew by
        whole lines of this door's, its start first (the runtime's test
        program keeps no log of its own)."""
        files = snapshot(board)
        log_before, log = files_before[LOG][0], files.pop(LOG)[0]
        self.assertEqual(files, {k: v for k, v in files_before.items() if k != LOG},
                         "%s: a file of the board changed" % name)
        self.assertTrue(log.startswith(log_before), "%s: the log changed: %r" % (name, log[:200]))
        grown = log[len(log_before):]
        self.assertTrue(grown.endswith(b"\n") or not grown, "%s: the log ends in a cut line: %r" % (name, grown))
        lines = grown.splitlines()
        for line in lines:
            m = LOG_LINE.match(line)
            self.assertTrue(m and int(m.group(1)) == pid, "%s: not a whole line of the door's: %r" % (name, line))
        if lab:
            self.assertEqual(lines, [], name)
        else:
            self.assertTrue(lines and LOG_LINE.match(lines[0]).group(2) == b"start", "%s: %r" % (name, lines))

    def check_flood_timing(self, name, when, caller, flood_at, sent_before_flood, delay_ms, figures):
        """Under the flood the probes keep their waits, the output moves and
        the delay holds (5% of delayMs, and the caller's reading late)."""
        data = caller.data
        if when == "probe":
            second = data.find(RIP_QUERY, sent_before_flood)
            self.assertGreater(second, 0, "%s: no second RIP query" % name)
            discard = caller.arrival(second) - flood_at
            figures["probe discard"] = "%.2f s" % discard
            self.assertTrue(PROBE_DISCARD[0] <= discard <= PROBE_DISCARD[1],
                            "%s: the second RIP query came %.2f s after the flood began" % (name, discard))
        if when == "output":
            last = data.rfind(b"line %05d of the sysop's long screen file" % (BIG_LINES - 1))
            self.assertGreater(last, 0, "%s: the screen file's end did not come" % name)
            rest = caller.arrival(last) - flood_at
            figures["rest of output"] = "%.2f s" % rest
            self.assertLess(rest, OUTPUT_FLOOD_SECONDS, "%s: the rest of the output took %.1f s" % (name, rest))
            screen_end = last
        else:
            screen_end = data.rfind(THANKS)
        banner = data.find(BANNER, screen_end)
        waited = caller.arrival(banner) - caller.arrival(screen_end)
        figures["delay"] = "%.3f s" % waited
        self.assertGreaterEqual(waited, 0.95 * delay_ms / 1000, "%s: a delay of %.3f s" % (name, waited))
        self.assertLessEqual(waited, 1.05 * delay_ms / 1000 + 0.1, "%s: a delay of %.3f s" % (name, waited))

    def check_cpu(self, name, kind, samples, fault_at, ended_at, cpu_at_end, figures):
        if kind in ("tail", "line tail"):
            # The last seconds of the delay that follows the rest of the work.
            found = cpu_between(samples, ended_at - (TAIL_DELAY_MS / 1000 - 1.0), ended_at - 0.3)
            self.assertIsNotNone(found, "%s: no processor time samples in the delay" % name)
            used, wall = found
            bound = (LINE_SHARE if kind == "line tail" else IDLE_SHARE) * wall
        else:
            # From the look at the fault to the end.
            share = LINE_SHARE if kind == "line" else IDLE_SHARE
            at_fault = [s for s in samples if s[0] >= fault_at][0]
            used, wall = cpu_at_end - at_fault[1], ended_at - at_fault[0]
            bound = share * wall + ENDING_SECONDS
        figures["cpu"] = "%.3f s in %.1f s (%.1f%%)" % (used, wall, 100 * used / wall if wall else 0)
        self.assertLess(used, bound, "%s: %.3f s of processor time in %.1f s from the fault (%s)"
                        % (name, used, wall, kind))


class Endings(unittest.TestCase):
    """Endings before the call: the board's stop while the door's listen: port
    still waits for its caller, and the sysop's Ctrl-C at the local logon's
    name prompt (where the break check is still on)."""

    def test_stop_signal_while_waiting_for_a_caller(self):
        for name in ("SIGTERM", "SIGHUP", "SIGINT", "SIGQUIT"):
            with self.subTest(name):
                sysop = e2elib.Tmux.started(self, "exec sleep 3600", deadline=DEADLINE)
                console = sysop.pane_tty()
                stty_before = stty(console)
                board = e2elib.scratch(self, "velmora-faults-listen-")
                make_board(board, delay_ms=0, screen_file=False)
                port = e2elib.free_port()
                env = e2elib.clean_env(VELMORA_CONSOLE=console, VELMORA_DRIVE_C=board, TERM="xterm-256color",
                                       VELMORA_COM2="listen:127.0.0.1:%d telnet" % port)
                proc = e2elib.start(self, [DOOR, "VELMORA.CFG"], cwd=board, env=env, stderr=subprocess.PIPE,
                                    start_new_session=True)
                os.set_blocking(proc.stderr.fileno(), False)
                err = bytearray()

                def read_err():
                    try:
                        err.extend(proc.stderr.read() or b"")
                    except (BlockingIOError, TypeError):
                        pass
                    return err
                e2elib.wait_until(lambda: b"listening on" in read_err(), "the listen notice", DEADLINE,
                                  lambda: err.decode(errors="replace"))
                stopped_at = time.monotonic()
                proc.send_signal(getattr(signal, name))
                e2elib.wait_until(lambda: proc.poll() is not None, "the end after %s" % name, 5)
                self.assertLess(time.monotonic() - stopped_at, 1.0)
                os.set_blocking(proc.stderr.fileno(), True)
                text = (bytes(read_err()) + proc.stderr.read()).decode(errors="replace")
                self.assertEqual(proc.returncode, 0, text)
                self.assertTrue(text.endswith("stopped by %s while waiting for a caller on 127.0.0.1:%d\n"
                                              % (name, port)), text)
                self.assertEqual(stty(console), stty_before)
                self.assertEqual(session_processes(proc.pid), [])
                with self.assertRaises(OSError):        # nobody listens any more
                    socket.create_connection(("127.0.0.1", port), timeout=2).close()

    def test_ctrl_c_at_the_name_prompt(self):
        work = e2elib.scratch(self, "velmora-faults-logon-")
        e2elib.sample_board(work, node=False)
        sysop = e2elib.Tmux.started(self, e2elib.shell_line("%s VELMORA.CFG /L" % DOOR, directory=work),
                                    cwd=work, deadline=DEADLINE)
        sysop.wait("the name prompt", lambda rows: any("Please enter your name:" in row for row in rows))
        sysop.type("JO")
        sysop.keys("C-c")
        self.assertEqual(e2elib.exit_code(work), "0")
        before, after = e2elib.same_stty(work)
        self.assertEqual(after, before)
        self.assertEqual([r.strip() for r in sysop.rows()[23:25]], ["", ""])


def board_entries(top):
    """Every entry under top with its kind, size and modification time, read
    with lstat only (a FIFO among them is never opened)."""
    entries = {}
    for folder, dirs, names in os.walk(top):
        for name in dirs + names:
            st = os.lstat(os.path.join(folder, name))
            entries[os.path.relpath(os.path.join(folder, name), top)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return entries


class BoardFiles(unittest.TestCase):
    """What stands in the board's directory where a text file should be: a
    FIFO (that nobody writes), a device, a sparse file of 2 GB. Each is
    refused as a file that cannot be opened, or ends the start-up for its
    size, at once: exit code 0 (the sponsor record's input/output error: its
    number), the message on standard error (no console) and in the door's
    log, nothing else changed."""

    def test_no_file_of_the_board_can_hold_the_door(self):
        local_call = e2elib.crlf("0", "-1", "0", "Board", "1", "Tomas Reyes", "tomas", "20", "45", "1", "2")

        def fifo(path):
            os.mkfifo(path)

        def sparse(path):
            with open(path, "wb") as f:
                f.truncate(2 << 30)
        cases = [
            # (name, what is made: {path: maker}, arguments, exit code, stderr's last line, with {dir})
            ("the drop file a FIFO", {"NODE2/DOOR32.SYS": fifo}, [], 0,
             "\u25a0 ERROR: {dir}/NODE2/DOOR32.SYS not found!"),
            ("/D: a FIFO", {"NODE2/f": fifo}, ["/D:{dir}/NODE2/f"], 0, "\u25a0 ERROR: {dir}/NODE2/f/door32.sys not found!"),
            ("/D: a device", {}, ["/D:/dev/zero"], 0, "\u25a0 ERROR: /dev/zero/door32.sys not found!"),
            ("the configuration a FIFO", {"velmora.cfg": fifo}, [], 0,
             "\u25a0 ERROR: Unable to open file 'velmora.cfg'!"),
            ("a drop file of 2 GB", {"NODE2/DOOR32.SYS": sparse}, [], 0,
             "\u25a0 ERROR: {dir}/NODE2/DOOR32.SYS is larger than 64 KB: not a drop file!"),
            ("the sponsor record a FIFO", {"NODE2/DOOR32.SYS": local_call, "Velmora.Dat": fifo}, [], 5,
             "Input/output error 5 (access denied): Velmora.Dat"),
        ]
        for name, made, args, code, last in cases:
            with self.subTest(name):
                where = e2elib.scratch(self, "velmora-faults-files-")
                os.mkdir(os.path.join(where, "NODE2"))
                files = {"velmora.cfg": e2elib.crlf("DOOR32", "C:\\NODE2\\", BBS_NAME, "Ines Marlow", "0"),
                         "Velmora.Dat": e2elib.sponsor_record()}
                files.update(made)
                for path, content in files.items():
                    full = os.path.join(where, path)
                    if os.path.lexists(full):
                        os.remove(full)
                    if callable(content):
                        content(full)
                    else:
                        with open(full, "wb") as f:
                            f.write(content)
                before = board_entries(where)
                env = e2elib.clean_env(VELMORA_CONSOLE="none", VELMORA_DRIVE_C=where)
                proc = e2elib.start(self, [DOOR, "velmora.cfg"] + [a.format(dir=where) for a in args], cwd=where,
                                    env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, start_new_session=True)
                try:
                    _, err = proc.communicate(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.send_signal(signal.SIGTERM)
                    try:
                        proc.communicate(timeout=5)
                        self.fail("%s: still running after 10 s, ended by SIGTERM" % name)
                    except subprocess.TimeoutExpired:
                        self.fail("%s: still running 5 s after SIGTERM" % name)
                err = err.decode("utf-8", "replace")
                self.assertEqual(proc.returncode, code, err)
                self.assertEqual(err.splitlines()[-1:], [last.format(dir=where)])
                after = board_entries(where)
                after.pop(LOG, None)
                self.assertEqual(after, before)
                self.check_log(name, os.path.join(where, LOG), proc.pid)
                self.assertEqual(session_processes(proc.pid), [])

    def check_log(self, name, path, pid):
        """The door's log, new beside the configuration, holds whole lines of
        this door's only, the reason for its end last."""
        with open(path, "rb") as f:
            log = f.read()
        self.assertTrue(log.endswith(b"\n"), "%s: the log ends in a cut line: %r" % (name, log))
        lines = log.splitlines()
        mark = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node \d+ pid %d " % pid)
        for line in lines:
            self.assertRegex(line, mark, name)
        self.assertRegex(lines[-1], rb" (start-up error|end error \d+) ", name)


if __name__ == "__main__":
    for program in (DOOR, LAB):
        if not os.path.exists(program):
            raise SystemExit("not built: " + program)
    unittest.main()
