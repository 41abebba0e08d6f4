#!/usr/bin/python3
"""The door for real, on a copy of the sample board: a local logon in a tmux
pane (the sysop's screen), and a remote call with a caller on a TCP socket
whose screen, rendered by pyte, equals the sysop's rows 1-23 cell for cell and
colour for colour while the door waits before its banner."""

import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import pyte

BUILD = os.environ.get("VELMORA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("VELMORA_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
DOOR = os.path.abspath(os.path.join(BUILD, "velmora"))
DEADLINE = 20.0

# pyte's colour names in the PC's order of colour numbers.
PC_OF_NAME = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4, "magenta": 5,
              "brown": 6, "white": 7, "default": None}


def pascal(text, capacity):
    data = text.encode("cp437")[:capacity]
    return bytes([len(data)]) + data + b"\0" * (capacity - len(data))


def sponsor_record(name="", sponsored=0, delay_ms=0):
    return (pascal(name, 30) + bytes([sponsored]) + struct.pack("<H", delay_ms) + b"\0"
            + pascal("", 12) * 3)


def pc_colours(char, default_fg=7, default_bg=0):
    """(foreground 0-15, background 0-7) of a pyte cell, bright as +8."""
    fg, bg = char.fg, char.bg
    base = {"brightblack": 8, "brightblue": 9, "brightgreen": 10, "brightcyan": 11,
            "brightred": 12, "brightmagenta": 13, "brightbrown": 14, "brightwhite": 15}
    if fg in base:
        f = base[fg]
    else:
        f = PC_OF_NAME.get(fg, default_fg)
        f = default_fg if f is None else f
        if char.bold:
            f |= 8
    b = PC_OF_NAME.get(bg, default_bg)
    b = default_bg if b is None else b
    return f, b


SGR_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]     # ANSI colour order to PC colour numbers


def parse_capture(text):
    """Rows of `tmux capture-pane -e -p`: tmux changes the SGR state only where
    it differs, across line ends too, so the state is carried from row to row."""
    import re
    rows = []
    fg, bg, bright = 7, 0, False
    for line in text.split("\n")[:25]:
        row = []
        i = 0
        while i < len(line):
            m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
            if not m:
                row.append((line[i], ((fg | (8 if bright else 0)), bg)))
                i += 1
                continue
            for p in [int(x) if x else 0 for x in m.group(1).split(";")]:
                if p == 0:
                    fg, bg, bright = 7, 0, False
                elif p == 1:
                    bright = True
                elif p == 22:
                    bright = False
                elif 30 <= p <= 37:
                    fg = SGR_TO_PC[p - 30]
                elif p == 39:
                    fg = 7
                elif 90 <= p <= 97:
                    fg, bright = SGR_TO_PC[p - 90] | 8, False
                elif 40 <= p <= 47:
                    bg = SGR_TO_PC[p - 40]
                elif p == 49:
                    bg = 0
            i += m.end()
        row += [(" ", ((fg | (8 if bright else 0)), bg))] * (80 - len(row))
        rows.append(row[:80])
    return rows


def screen_from(data):
    screen = pyte.Screen(80, 25)
    stream = pyte.Stream(screen)
    stream.feed(data)
    return screen


def cells(screen, rows):
    """Row by row: a list of (char, fg, bg) for screen rows 1..rows."""
    out = []
    for y in range(rows):
        line = screen.buffer[y]
        out.append([(line[x].data, pc_colours(line[x])) for x in range(80)])
    return out


def blank_colours(row):
    # A blank's colour does not show, except its background.
    return [(c, (0 if c == " " else fg, bg)) for c, (fg, bg) in row]


class Board:
    """A copy of the sample board in a scratch directory."""

    def __init__(self, delay_ms, sponsor="", sponsored=0, com_port=2):
        self.dir = tempfile.mkdtemp(prefix="velmora-door-")
        shutil.copytree(os.path.join(SOURCE, "sample", "NODE1"), os.path.join(self.dir, "NODE1"))
        shutil.copy(os.path.join(SOURCE, "sample", "VELMORA.CFG"), self.dir)
        with open(os.path.join(self.dir, "Velmora.Dat"), "wb") as f:
            f.write(sponsor_record(sponsor, sponsored, delay_ms))

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Tmux:
    def __init__(self, name):
        self.name = name
        self.run("kill-server", check=False)

    def run(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.name] + list(args), capture_output=True,
                              text=True, check=check)

    def start(self, command, cwd, env):
        exports = " ".join("%s=%s" % (k, shlex_quote(v)) for k, v in env.items())
        shell = "cd %s && env %s %s; echo EXIT=$?; sleep 60" % (shlex_quote(cwd), exports, command)
        end = time.time() + DEADLINE
        while True:                   # a server still going away refuses at first
            if self.run("new-session", "-d", "-x", "80", "-y", "25", shell, check=False).returncode == 0:
                return
            if time.time() > end:
                raise RuntimeError("tmux would not start")
            time.sleep(0.1)

    def text(self):
        return self.run("capture-pane", "-p").stdout

    def colour_rows(self):
        """The pane's rows as lists of (char, (fg, bg)) in PC colour numbers."""
        return parse_capture(self.run("capture-pane", "-p", "-e").stdout)

    def wait_for(self, needle, deadline=DEADLINE):
        end = time.time() + deadline
        while time.time() < end:
            if needle in self.text():
                return True
            time.sleep(0.05)
        return False

    def kill(self):
        self.run("kill-server", check=False)


def shlex_quote(s):
    import shlex
    return shlex.quote(s)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def door_env(board, **extra):
    env = {"VELMORA_DRIVE_C": board.dir, "TERM": "xterm-256color"}
    env.update(extra)
    return env


class LocalLogon(unittest.TestCase):
    def setUp(self):
        self.board = Board(delay_ms=4000)
        self.tmux = Tmux("door-local-%d" % os.getpid())

    def tearDown(self):
        self.tmux.kill()
        self.board.remove()

    def test_appeal_box_in_the_window_and_status_area_below(self):
        self.tmux.start(DOOR + " VELMORA.CFG /L", self.board.dir, door_env(self.board))
        self.assertTrue(self.tmux.wait_for("Please enter your name"), self.tmux.text())
        self.tmux.run("send-keys", "Test Caller", "Enter")
        self.assertTrue(self.tmux.wait_for("Thank you from The Lantern Room !"), self.tmux.text())
        rows = self.tmux.text().split("\n")
        self.assertEqual(rows[2], " " * 10 + "╒" + "═" * 59 + "╕")
        self.assertIn("│      Velmora v1.4", rows[3])
        self.assertIn("Please help offset the high cost of running a bbs...", rows[6])
        self.assertTrue(rows[23].startswith(" Test Caller "), rows[23])
        self.assertIn("Time On  :   0", rows[23])
        self.assertIn("Security Level: 0", rows[24])
        self.assertIn("[HOME] For Help", rows[24])
        self.assertIn("(LOCAL)", rows[24])
        self.assertIn("Time Left : 60", rows[24])
        # Colours as the sysop's terminal shows them: light red box, light
        # magenta title, light blue text, black on light grey status rows.
        grid = self.tmux.colour_rows()
        self.assertEqual(grid[2][10], ("╒", (12, 0)))
        self.assertEqual(grid[3][17], ("V", (13, 0)))
        self.assertEqual(grid[6][13], ("P", (9, 0)))
        self.assertEqual(grid[24][1][1], (0, 7))
        # The banner, then the end: status rows cleared, the shell's turn.
        self.assertTrue(self.tmux.wait_for("EXIT=0"), self.tmux.text())
        rows = self.tmux.text().split("\n")
        self.assertTrue(any(r.startswith("Velmora! v1.4") for r in rows), rows)
        self.assertTrue(any(r.startswith("Compiled : 11/08/98") for r in rows), rows)
        self.assertNotIn("Security Level", self.tmux.text())

    def test_startup_errors_stay_readable_and_the_terminal_comes_back(self):
        cases = [
            ("", "■ ERROR: Config file name not specified on command line!"),
            ("MISSING.CFG", "■ ERROR: Unable to open file 'MISSING.CFG'!"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.tmux.kill()
                self.tmux.start(DOOR + " " + args, self.board.dir, door_env(self.board))
                self.assertTrue(self.tmux.wait_for("EXIT=0"), self.tmux.text())
                self.assertIn(message, self.tmux.text())


class RemoteCall(unittest.TestCase):
    def setUp(self):
        self.tmux = Tmux("door-remote-%d" % os.getpid())
        self.boards = []

    def tearDown(self):
        self.tmux.kill()
        for b in self.boards:
            b.remove()

    def call(self, board, read_until, port):
        """Connect as the caller; read until read_until has arrived and no
        byte followed for a moment. Returns the bytes and the socket."""
        end = time.time() + DEADLINE
        while True:
            try:
                sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.time() > end:
                    raise
                time.sleep(0.05)
        sock.settimeout(0.3)
        data = b""
        while time.time() < end:
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                if read_until in data:
                    break
                continue
            if not chunk:
                break
            data += chunk
        return data, sock

    def test_caller_screen_equals_the_sysop_window(self):
        for sponsored, expected in ((0, b"Please help offset"), (1, b"adopted by : Jonas Brandt")):
            with self.subTest(sponsored=sponsored):
                self.tmux.kill()
                board = Board(delay_ms=5000, sponsor="Jonas Brandt", sponsored=sponsored)
                self.boards.append(board)
                port = free_port()
                self.tmux.start(DOOR + " VELMORA.CFG", board.dir,
                                door_env(board, VELMORA_COM2="listen:127.0.0.1:%d" % port))
                data, sock = self.call(board, b"Thank you from The Lantern Room !", port)
                self.assertIn(expected, data)
                # The door now waits before the banner: both screens hold still.
                caller = screen_from(data.decode("cp437"))
                self.assertTrue(self.tmux.wait_for("Thank you from"), self.tmux.text())
                caller_rows = cells(caller, 23)
                sysop_rows = self.tmux.colour_rows()[:23]
                for y in range(23):
                    self.assertEqual(blank_colours(caller_rows[y]), blank_colours(sysop_rows[y]),
                                     "row %d" % (y + 1))
                status = self.tmux.text().split("\n")
                self.assertIn("Marta Velez", status[23])
                self.assertIn("(38400)", status[24])
                # The rest of the call: banner, colour reset, hang-up by the door.
                sock.settimeout(DEADLINE)
                rest = b""
                while True:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    rest += chunk
                sock.close()
                self.assertIn(b"Compiled ", rest)
                self.assertTrue(rest.endswith(b"\x1b[0;37;40m"), rest[-40:])
                self.assertTrue(self.tmux.wait_for("EXIT=0"), self.tmux.text())


if __name__ == "__main__":
    unittest.main()
