#!/usr/bin/python3
"""A remote call for real: build/velmora on a board whose DOOR.SYS names COM2
at 38400, with VELMORA_COM2 set to each connection form (an inherited socket,
a TCP caller, plain and telnet, standard input/output, a pty as the serial
device). The sysop's screen is a tmux pane (a private server per test); the
caller is this script, its screen rendered by pyte from the bytes it gets.
Rows 1-23 of both must show the same characters in the same colours; the
door's RIP probe must see the caller's answer; a caller who hangs up ends the
door with exit code 0, never by a signal and never by a hang."""

import concurrent.futures
import fcntl
import os
import pty
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import termios
import time
import tty
import unittest

import pyte

BUILD = os.environ.get("VELMORA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
DOOR = os.path.abspath(os.path.join(BUILD, "velmora"))
DEADLINE = 30.0

BBS_NAME = "The Quiet Harbour"
RIP_QUERY = b"\x1b[!"
RIP_ANSWER = b"RIPSCRIP015400"

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
TELNET_OK = (0, 3)   # binary, suppress go-ahead

# SGR colour digit -> PC colour name as pyte names them.
SGR_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


def pascal(text, capacity):
    data = text.encode("cp437")[:capacity]
    return bytes([len(data)]) + data + b"\0" * (capacity - len(data))


def crlf_lines(*items):
    return "".join(item + "\r\n" for item in items).encode("cp437")


def make_board(top, delay_ms):
    """A board for one caller on COM2 at 38400: configuration, DOOR.SYS in
    the node directory, a sponsor record with the built-in appeal."""
    os.makedirs(os.path.join(top, "NODE1"))
    with open(os.path.join(top, "VELMORA.CFG"), "wb") as f:
        f.write(crlf_lines("GAP", "C:\\NODE1\\", BBS_NAME, "Ines Marlow", "0"))
    door_sys = ["COM2:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y",
                "Tomas Reyes", "Port Clyde, ME", "207 555-0101", "207 555-0102", "",
                "20", "7", "01/02/26", "3600", "60", "GR", "23", "Y", "", "", "12/31/26",
                "9", "Y", "3", "0", "0", "0", "0", "0", "0", "0", "tomas", "0", "Y"]
    with open(os.path.join(top, "NODE1", "DOOR.SYS"), "wb") as f:
        f.write(crlf_lines(*door_sys))
    record = (pascal("", 30) + bytes([0]) + struct.pack("<H", delay_ms) + bytes([0])
              + pascal("", 12) + pascal("", 12) + pascal("", 12))
    with open(os.path.join(top, "Velmora.Dat"), "wb") as f:
        f.write(record)


class BbsScreen(pyte.Screen):
    """The caller's terminal is a BBS terminal: ED 2 (ESC [2J) also puts the
    cursor home, as ANSI.SYS does; pyte, a VT100, leaves it where it was."""

    def erase_in_display(self, how=0, *args, **kwargs):
        super().erase_in_display(how, *args, **kwargs)
        if how == 2:
            self.cursor_position()


class Caller:
    """The caller's terminal: takes what the door sends (telnet negotiation
    answered and stripped when asked), renders it with pyte, and answers the
    RIP query when it is a RIP terminal."""

    def __init__(self, fd, telnet=False, rip=False):
        self.fd = fd
        self.telnet = telnet
        self.rip = rip
        self.screen = BbsScreen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.data = bytearray()      # every data byte, for searching
        self.raw = bytearray()
        self.negotiation = 0
        self.closed = False
        self.queries_answered = 0
        self.scanned = 0             # the queries before this have been answered
        self.last_cr = False

    def pump(self, timeout):
        if self.closed:
            time.sleep(timeout)
            return
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return
        data = self._telnet(chunk) if self.telnet else chunk
        before = len(self.data)
        self.data += data
        self.stream.feed(data.decode("cp437"))
        if self.rip:
            start = max(self.scanned, before - len(RIP_QUERY) + 1)
            while True:
                found = self.data.find(RIP_QUERY, start)
                if found < 0:
                    break
                self.send(RIP_ANSWER)
                self.queries_answered += 1
                start = found + len(RIP_QUERY)
                self.scanned = start

    def _telnet(self, chunk):
        self.raw += chunk
        raw, out, i = self.raw, bytearray(), 0
        while i < len(raw):
            b = raw[i]
            if b != IAC:
                # NVT: a lone CR travels as CR NUL until binary mode is agreed.
                if not (b == 0 and self.last_cr):
                    out.append(b)
                self.last_cr = b == 13
                i += 1
                continue
            if i + 1 >= len(raw):
                break
            self.last_cr = False
            cmd = raw[i + 1]
            if cmd == IAC:
                out.append(IAC)
                i += 2
            elif cmd in (DO, DONT, WILL, WONT):
                if i + 2 >= len(raw):
                    break
                opt = raw[i + 2]
                self.negotiation += 1
                if cmd == DO:
                    self._write(bytes([IAC, WILL if opt in TELNET_OK else WONT, opt]))
                elif cmd == WILL:
                    self._write(bytes([IAC, DO if opt in TELNET_OK else DONT, opt]))
                i += 3
            elif cmd == SB:
                end = raw.find(bytes([IAC, SE]), i + 2)
                if end < 0:
                    break
                i = end + 2
            else:
                i += 2
        del raw[:i]
        return bytes(out)

    def _write(self, data):
        try:
            os.write(self.fd, data)
        except OSError:
            pass

    def send(self, data):
        if self.telnet:
            data = data.replace(b"\xff", b"\xff\xff")
        self._write(data)

    def text(self):
        return "\n".join(self.screen.display)

    def cells(self):
        rows = []
        for y in range(25):
            line = self.screen.buffer[y]
            row = []
            for x in range(80):
                c = line[x]
                fg = "white" if c.fg == "default" else c.fg
                bg = "black" if c.bg == "default" else c.bg
                row.append((c.data, fg, c.bold, bg))
            rows.append(row)
        return rows


def parse_capture(text):
    """Rows of (character, fg, bright, bg) from `tmux capture-pane -e -p`,
    which changes the SGR state only where it differs, across lines too."""
    rows = []
    fg, aixterm, bold, bg = "white", False, False, "black"
    for line in text.split("\n")[:25]:
        row = []
        i = 0
        while i < len(line):
            m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
            if m:
                params = [int(p) if p else 0 for p in m.group(1).split(";")]
                j = 0
                while j < len(params):
                    p = params[j]
                    if p == 0:
                        fg, aixterm, bold, bg = "white", False, False, "black"
                    elif p == 1:
                        bold = True
                    elif p == 22:
                        bold = False
                    elif 30 <= p <= 37:
                        fg, aixterm = SGR_NAMES[p - 30], False
                    elif 90 <= p <= 97:
                        fg, aixterm = SGR_NAMES[p - 90], True
                    elif p == 39:
                        fg, aixterm = "white", False
                    elif 40 <= p <= 47:
                        bg = SGR_NAMES[p - 40]
                    elif p == 49:
                        bg = "black"
                    elif p in (38, 48):
                        j += 2
                    j += 1
                i += m.end()
                continue
            row.append((line[i], fg, bold or aixterm, bg))
            i += 1
        while len(row) < 80:
            row.append((" ", fg, bold or aixterm, bg))
        rows.append(row)
    return rows


def differences(caller_rows, sysop_rows, rows=23):
    """Cells of rows 1-23 that differ: the character, and the colours; a
    blank shows only its background."""
    out = []
    for y in range(rows):
        for x in range(80):
            c = caller_rows[y][x]
            s = sysop_rows[y][x] if y < len(sysop_rows) else (" ", "white", False, "black")
            cc = " " if c[0] in (" ", "\xa0", "") else c[0]
            sc = " " if s[0] in (" ", "\xa0", "") else s[0]
            if cc != sc or c[3] != s[3] or (cc != " " and (c[1], c[2]) != (s[1], s[2])):
                out.append((y + 1, x + 1, c, s))
    return out


class Sysop:
    """The sysop's terminal: a tmux pane whose tty the door takes as its
    console (VELMORA_CONSOLE); the pane itself runs nothing that reads it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmora-remote-")
        self.name = "velmora-remote-%d-%s" % (os.getpid(), os.path.basename(self.dir))
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g history-limit 100\n")
        self.base = ["tmux", "-L", self.name, "-f", conf]
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_")}
        env["TERM"] = "xterm-256color"
        subprocess.run(self.base + ["new-session", "-d", "-x", "80", "-y", "25", "-s", "s",
                                    "exec sleep 3600"], check=True, env=env, capture_output=True)
        self.tty = self.tmux("display-message", "-p", "-t", "s", "#{pane_tty}").strip()

    def tmux(self, *args):
        return subprocess.run(self.base + list(args), check=True, capture_output=True, text=True).stdout

    def cells(self):
        return parse_capture(self.tmux("capture-pane", "-e", "-p", "-t", "s"))

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", "s")

    def close(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class RemoteCall(unittest.TestCase):
    """Each case has its own board, door and sysop's terminal, so the cases of
    a test run side by side."""

    def run_cases(self, cases, body):
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            futures = [pool.submit(body, **case) for case in cases]
            for case, future in zip(cases, futures):
                with self.subTest(**case):
                    future.result()

    def start_door(self, setting, sysop, delay_ms, **popen):
        board = tempfile.mkdtemp(prefix="velmora-board-")
        self.addCleanup(shutil.rmtree, board, True)
        make_board(board, delay_ms)
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_")}
        env.update(VELMORA_COM2=setting, VELMORA_CONSOLE=sysop.tty, VELMORA_DRIVE_C=board,
                   TERM="xterm-256color")
        proc = subprocess.Popen([DOOR, "VELMORA.CFG"], cwd=board, env=env,
                                stderr=subprocess.PIPE, **popen)

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.communicate()
        self.addCleanup(stop)
        return proc

    def sysop(self):
        sysop = Sysop()
        self.addCleanup(sysop.close)
        return sysop

    def wait_listening(self, port, proc):
        # The door's listening socket, seen in the kernel's table without
        # connecting to it (a connection would be the call).
        end = time.monotonic() + DEADLINE
        while True:
            with open("/proc/net/tcp") as f:
                if any(line.split()[1].endswith(":%04X" % port) and line.split()[3] == "0A"
                       for line in f.readlines()[1:]):
                    return
            if time.monotonic() > end or proc.poll() is not None:
                self.fail("the door did not listen on %d" % port)
            time.sleep(0.02)

    def connect(self, form, sysop, rip=False, delay_ms=4000):
        """The door on a board, and a caller on the connection form:
        (process, caller, hang-up)."""
        if form in ("fd", "stdio"):
            mine, theirs = socket.socketpair()
            if form == "fd":
                proc = self.start_door("fd:%d" % theirs.fileno(), sysop, delay_ms, pass_fds=[theirs.fileno()])
            else:
                proc = self.start_door("stdio", sysop, delay_ms, stdin=theirs.fileno(), stdout=theirs.fileno())
            theirs.close()
            self.addCleanup(mine.close)
            return proc, Caller(mine.fileno(), rip=rip), lambda: mine.shutdown(socket.SHUT_RDWR)
        if form in ("listen", "listen telnet"):
            port = free_port()
            telnet = form.endswith("telnet")
            proc = self.start_door("listen:127.0.0.1:%d%s" % (port, " telnet" if telnet else ""), sysop, delay_ms)
            self.wait_listening(port, proc)
            sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
            self.addCleanup(sock.close)
            return proc, Caller(sock.fileno(), telnet=telnet, rip=rip), lambda: sock.shutdown(socket.SHUT_RDWR)
        if form == "pty":
            master, slave = pty.openpty()
            tty.setraw(master)
            proc = self.start_door(os.ttyname(slave), sysop, delay_ms)
            caller = Caller(master, rip=rip)
            # The slave stays open here until the door has it, so that the
            # master never sees the hang-up of a line nobody holds.
            self.wait(caller, lambda: len(caller.data) > 0, "the first bytes on the pty")
            os.close(slave)
            closed = []

            def hang_up():
                if not closed:
                    closed.append(True)
                    os.close(master)
            self.addCleanup(hang_up)
            return proc, caller, hang_up
        if form == "telnet client":
            # A stock telnet client on a terminal of ours: what it writes to
            # the terminal is the caller's screen.
            port = free_port()
            proc = self.start_door("listen:127.0.0.1:%d telnet" % port, sysop, delay_ms)
            self.wait_listening(port, proc)
            master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            env = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_")}
            env["TERM"] = "ansi"
            client = subprocess.Popen(["telnet", "127.0.0.1", str(port)], stdin=slave, stdout=slave,
                                      stderr=slave, env=env, start_new_session=True)
            os.close(slave)

            def stop_client():
                if client.poll() is None:
                    client.kill()
                    client.wait()
                    os.close(master)
            self.addCleanup(stop_client)
            return proc, Caller(master, rip=rip), stop_client
        raise ValueError(form)

    def wait(self, caller, predicate, what, deadline=DEADLINE):
        end = time.monotonic() + deadline
        while not predicate():
            if time.monotonic() > end:
                self.fail("timed out waiting for %s; the caller's screen:\n%s" % (what, caller.text()))
            caller.pump(0.02)

    def wait_for_same_screens(self, caller, sysop, what):
        """Rows 1-23 of both screens equal, under a deadline."""
        end = time.monotonic() + DEADLINE
        while True:
            caller.pump(0.02)
            diff = differences(caller.cells(), sysop.cells())
            if not diff:
                return
            if time.monotonic() > end:
                self.fail("%s: the screens differ in %d cells, first %r\ncaller:\n%s\nsysop:\n%s"
                          % (what, len(diff), diff[:3], caller.text(), sysop.text()))

    def wait_exit(self, proc, caller, within=DEADLINE):
        end = time.monotonic() + within
        while proc.poll() is None:
            if time.monotonic() > end:
                self.fail("the door did not end; the caller's screen:\n%s" % caller.text())
            caller.pump(0.02)
        err = proc.stderr.read().decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, "exit status %s, stderr: %s" % (proc.returncode, err))
        return err

    def test_every_connection_form_mirrors_the_call(self):
        def call(form):
            sysop = self.sysop()
            proc, caller, _ = self.connect(form, sysop)
            self.wait(caller, lambda: ("Thank you from " + BBS_NAME) in caller.text(), "the appeal's last line")
            self.wait_for_same_screens(caller, sysop, "the appeal")
            self.assertIn(RIP_QUERY, caller.data)
            if form == "listen telnet":
                self.assertGreater(caller.negotiation, 0)
            self.wait_exit(proc, caller)
            # The banner came last; then the line closes with the door.
            self.wait(caller, lambda: caller.closed, "the end of the line")
            self.assertIn(b"Velmora!", bytes(caller.data))

        self.run_cases([{"form": f} for f in ("fd", "listen", "listen telnet", "stdio", "pty", "telnet client")],
                       call)

    def test_rip_caller_gets_the_rip_screen(self):
        def call(form):
            proc, caller, _ = self.connect(form, self.sysop(), rip=True, delay_ms=500)
            started = time.monotonic()
            self.wait(caller, lambda: b"!|" in caller.data, "the RIP screen")
            # Both probes were answered at once, not waited out (3 s each).
            self.assertLess(time.monotonic() - started, 5.0)
            self.assertEqual(caller.queries_answered, 2)
            self.wait_exit(proc, caller)

        self.run_cases([{"form": "fd"}, {"form": "listen telnet"}], call)

    def test_caller_hanging_up_ends_the_door(self):
        # While the door waits for the probe's answer, and while it waits
        # before the banner, which then goes to a line nobody holds.
        def call(form, when):
            proc, caller, hang_up = self.connect(form, self.sysop(), delay_ms=20000 if when == "probe" else 1500)
            if when == "probe":
                self.wait(caller, lambda: RIP_QUERY in caller.data, "the RIP query")
            else:
                self.wait(caller, lambda: b"Thank you" in caller.data, "the appeal")
            hang_up()
            caller.closed = True
            started = time.monotonic()
            self.wait_exit(proc, caller, within=10)
            if when == "probe":
                # No wait waited out: the lost carrier ends the probe.
                self.assertLess(time.monotonic() - started, 2.5)

        self.run_cases([{"form": f, "when": w} for f in ("fd", "listen", "stdio", "pty")
                        for w in ("probe", "writing")], call)


if __name__ == "__main__":
    if not os.path.exists(DOOR):
        raise SystemExit("velmora is not built: " + DOOR)
    unittest.main()
