#!/usr/bin/python3
"""The sysop's terminal, for real: tests/programs/screendemo runs in a tmux
pane (a private server per test) and on a pty read by pyte. What it draws
into video memory must show as the same CP437 glyphs and PC colours, keys
typed at the terminal must arrive as PC key codes, a terminal too small gets
a notice, and the terminal's settings are as before when the program ends,
by its own end, by SIGTERM or SIGHUP, or by a crash."""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pyte

BUILD = os.environ.get("VELMORA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
DEMO = os.path.abspath(os.path.join(BUILD, "tests", "screendemo"))
DEADLINE = 15.0

# The PC's colour numbers as SGR colours, normal and bright.
SGR_OF_PC = [0, 4, 2, 6, 1, 5, 3, 7]


def pc_fg(colour):
    return (90 if colour & 8 else 30) + SGR_OF_PC[colour & 7]


def pc_bg(colour):
    return 40 + SGR_OF_PC[colour & 7]


BOX_ROW = "┌─┐│└┘├┤┬┴┼░▒▓█▄▀▌▐■"
CONTROL_GLYPHS = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂"
HIGH_GLYPHS = "ÇüéäöÜ£ñ¿½αßπΩ±°√²"


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def clean_env(**settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_")}
    env.update(settings)
    return env


class Cell:
    def __init__(self, char=" ", fg=None, bg=None, blink=False):
        self.char, self.fg, self.bg, self.blink = char, fg, bg, blink

    def __repr__(self):
        return "Cell(%r, fg=%s, bg=%s, blink=%s)" % (self.char, self.fg, self.bg, self.blink)


def parse_capture(text):
    """Rows of cells from `tmux capture-pane -e -p`: the glyphs with the SGR
    state tmux gives for them (it changes the state only where it differs,
    across line ends too)."""
    rows = []
    fg = bg = None   # tmux carries the colours from one line to the next
    blink = False
    for line in text.split("\n"):
        cells = []
        i = 0
        while i < len(line):
            m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
            if m:
                params = [int(p) if p else 0 for p in m.group(1).split(";")]
                j = 0
                while j < len(params):
                    p = params[j]
                    if p == 0:
                        fg = bg = None
                        blink = False
                    elif p == 5:
                        blink = True
                    elif p == 25:
                        blink = False
                    elif 30 <= p <= 37 or 90 <= p <= 97:
                        fg = p
                    elif p == 39:
                        fg = None
                    elif 40 <= p <= 47:
                        bg = p
                    elif p == 49:
                        bg = None
                    elif p in (38, 48):
                        j += 2   # 256-colour forms: not ours
                    j += 1
                i += m.end()
                continue
            cells.append(Cell(line[i], fg, bg, blink))
            i += 1
        rows.append(cells)
    return rows


class Tmux:
    """A private tmux server with one window of the given size."""

    count = 0

    def __init__(self, test, width, height, command):
        Tmux.count += 1
        self.test = test
        self.dir = tempfile.mkdtemp(prefix="velmora-term-")
        self.name = "velmora-term-%d-%d" % (os.getpid(), Tmux.count)
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g history-limit 100\n")
        self.base = ["tmux", "-L", self.name, "-f", conf]
        subprocess.run(self.base + ["new-session", "-d", "-x", str(width), "-y", str(height),
                                    "-s", "t", "-c", os.getcwd(), command], check=True, env=clean_env(TERM="xterm-256color"))

    def tmux(self, *args):
        return subprocess.run(self.base + list(args), check=True, capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "t")

    def cells(self):
        return parse_capture(self.tmux("capture-pane", "-e", "-p", "-t", "t"))

    def display(self, fmt):
        return self.tmux("display-message", "-p", "-t", "t", fmt).strip()

    def send(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + DEADLINE
        while True:
            screen = self.screen()
            if predicate(screen):
                return screen
            if time.monotonic() > deadline:
                self.test.fail("timed out waiting for %s; the screen:\n%s" % (what, screen))
            time.sleep(0.02)

    def program_pid(self):
        """The screendemo process: the pane's process, or its shell's child."""
        pid = int(self.display("#{pane_pid}"))
        deadline = time.monotonic() + DEADLINE
        while True:
            if read("/proc/%d/comm" % pid).strip() == "screendemo":
                return pid
            for child in read("/proc/%d/task/%d/children" % (pid, pid)).split():
                if read("/proc/%s/comm" % child).strip() == "screendemo":
                    return int(child)
            if time.monotonic() > deadline:
                self.test.fail("no screendemo process in the pane")
            time.sleep(0.02)

    def close(self):
        socket_path = subprocess.run(self.base + ["display-message", "-p", "#{socket_path}"],
                                     capture_output=True, text=True).stdout.strip()
        subprocess.run(self.base + ["kill-server"], capture_output=True)
        if socket_path.endswith(self.name):   # the server leaves its socket behind
            try:
                os.unlink(socket_path)
            except OSError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


def row_text(cells, row, start, length):
    return "".join(c.char for c in cells[row][start:start + length])


class TerminalInTmux(unittest.TestCase):
    def start(self, width=80, height=25, args="", env=""):
        self.tmuxes = getattr(self, "tmuxes", [])
        t = Tmux(self, width, height, "%s %s %s" % (env, DEMO, args))
        self.tmuxes.append(t)
        self.addCleanup(t.close)
        return t

    def test_box_characters_colours_blink_and_cursor_show_as_drawn(self):
        t = self.start()
        t.wait_for(lambda s: "Screen demo" in s, "the demo screen")
        cells = t.cells()
        # The double box in yellow on blue.
        self.assertEqual(row_text(cells, 0, 1, 3), "╔══")
        self.assertEqual(cells[0][44].char, "╗")
        self.assertEqual(cells[8][1].char, "╚")
        self.assertEqual(cells[8][44].char, "╝")
        self.assertEqual(cells[4][1].char, "║")
        for cell in (cells[0][1], cells[0][20], cells[8][44], cells[4][1]):
            self.assertEqual((cell.fg, cell.bg), (93, 44), cell)
        # The 16 foregrounds on black.
        for colour in range(16):
            cell = cells[2][3 + 2 * colour]
            self.assertEqual((cell.char, cell.fg, cell.bg), ("█", pc_fg(colour), 40), colour)
        # The 8 backgrounds, each with the foreground 15 - colour.
        for colour in range(8):
            cell = cells[3][3 + 2 * colour]
            self.assertEqual((cell.char, cell.fg, cell.bg), ("o", pc_fg(15 - colour), pc_bg(colour)), colour)
            self.assertFalse(cell.blink)
        # Blink: attribute bit 7.
        self.assertEqual((cells[3][20].char, cells[3][20].fg, cells[3][20].bg, cells[3][20].blink),
                         ("B", 93, 40, True))
        self.assertEqual((cells[3][22].char, cells[3][22].fg, cells[3][22].bg, cells[3][22].blink),
                         ("K", 97, 41, True))
        self.assertFalse(cells[3][21].blink and cells[3][21].char != " ")
        # Lines, shades and blocks; the control-code glyphs; accented letters and Greek.
        self.assertEqual(row_text(cells, 4, 3, len(BOX_ROW)), BOX_ROW)
        self.assertEqual((cells[4][3].fg, cells[4][3].bg), (92, 44))
        self.assertEqual(row_text(cells, 5, 3, len(CONTROL_GLYPHS)), CONTROL_GLYPHS)
        self.assertEqual(row_text(cells, 6, 3, len(HIGH_GLYPHS)), HIGH_GLYPHS)
        self.assertEqual((cells[6][3].fg, cells[6][3].bg), (91, 44))
        # The cursor where the BIOS has it, shown.
        self.assertEqual(t.display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "20,15,1")

    def test_keys_arrive_as_pc_key_codes(self):
        t = self.start()
        t.wait_for(lambda s: "Last key:" in s, "the demo screen")
        keys = [
            (["F1"], "3B00"), (["F2"], "3C00"), (["F5"], "3F00"), (["F6"], "4000"), (["F7"], "4100"),
            (["F8"], "4200"), (["F9"], "4300"), (["F10"], "4400"), (["F11"], "8500"), (["F12"], "8600"),
            (["Home"], "4700"), (["End"], "4F00"), (["Up"], "4800"), (["Down"], "5000"),
            (["Left"], "4B00"), (["Right"], "4D00"), (["PPage"], "4900"), (["NPage"], "5100"),
            (["IC"], "5200"), (["DC"], "5300"), (["M-d"], "2000"), (["M-x"], "2D00"),
            (["C-Right"], "7400"), (["S-F6"], "5900"), (["Enter"], "1C0D"), (["BSpace"], "0E08"),
            (["Tab"], "0F09"), (["a"], "1E61"), (["Z"], "2C5A"), (["C-a"], "1E01"),
            (["-l", "é"], "0082"), (["Escape"], "011B"), (["M-D"], "2000"),
        ]
        for send, code in keys:
            t.send(*send)
            t.wait_for(lambda s: ("Last key: " + code) in s, "%s as %s" % (send, code))
        # The first 26 in the order typed.
        screen = t.screen().split("\n")
        logged = (screen[11][6:] + " " + screen[12][6:]).split()
        self.assertEqual(logged, [code for _, code in keys[:26]])

    def test_the_bell_reaches_the_terminal(self):
        t = self.start()
        t.wait_for(lambda s: "Last key:" in s, "the demo screen")
        piped = os.path.join(t.dir, "out")
        t.tmux("pipe-pane", "-O", "-t", "t", "cat >> " + piped)
        t.send("b")
        t.wait_for(lambda s: "Last key: 3062" in s, "the b key")
        deadline = time.monotonic() + DEADLINE
        while b"\a" not in read(piped, "rb"):
            self.assertLess(time.monotonic(), deadline, "no bell on the terminal")
            time.sleep(0.02)

    def test_a_terminal_too_small_gets_a_notice_until_it_grows(self):
        t = self.start(width=60, height=20)
        notice = "Terminal too small: needs 80x25, is 60x20"
        screen = t.wait_for(lambda s: notice in s, "the notice")
        lines = screen.split("\n")
        self.assertEqual(lines[(20 - 1) // 2].index(notice), (60 - len(notice)) // 2)
        self.assertNotIn("Screen demo", screen)
        t.tmux("resize-window", "-t", "t", "-x", "70", "-y", "30")
        t.wait_for(lambda s: "needs 80x25, is 70x30" in s, "the notice at the new size")
        t.tmux("resize-window", "-t", "t", "-x", "80", "-y", "25")
        screen = t.wait_for(lambda s: "Screen demo" in s, "the screen after growing")
        self.assertNotIn("too small", screen)
        self.assertEqual(t.display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "20,15,1")

    def test_a_scrolling_window_ends_as_on_the_pc(self):
        t = self.start(args="scroll 300")
        screen = t.wait_for(lambda s: "line 300 of" in s, "the last line")
        lines = screen.split("\n")
        # The window is rows 14-23; its last line is blank after the line end.
        for i, number in enumerate(range(292, 301)):
            self.assertTrue(lines[13 + i].startswith("line %d of the scrolling window" % number), lines[13 + i])
        self.assertEqual(lines[22].strip(), "")
        cells = t.cells()
        self.assertEqual(cells[21][0].fg, 93)    # line 300: attribute 0Eh
        self.assertEqual(cells[20][0].fg, 37)    # line 299: attribute 07h
        self.assertIn("Screen demo", screen)

    def test_the_terminal_is_given_back_as_it_was_with_the_last_picture_above_the_prompt(self):
        # A crash gives the settings back too; its picture is left as it stood.
        endings = [("SIGTERM", signal.SIGTERM, 0), ("SIGHUP", signal.SIGHUP, 0), ("q key", None, 0),
                   ("SIGSEGV", signal.SIGSEGV, 128 + signal.SIGSEGV)]
        for ending, sent, code in endings:
            with self.subTest(ending):
                t = self.start(env="sh -c 'stty -a > before; \"$0\" \"$@\"; code=$?; stty -a > after; "
                                   "echo \"ended $code\"; exec sleep 600' ")
                # The pane's shell writes its files in its working directory: ours.
                t.wait_for(lambda s: "Last key:" in s, "the demo screen")
                t.send("F9")
                t.wait_for(lambda s: "Last key: 4300" in s, "F9")
                if sent is not None:
                    os.kill(t.program_pid(), sent)
                else:
                    t.send("q")
                ended = "ended %d" % code
                screen = t.wait_for(lambda s: ended in s, "the end of the program")
                with open("before") as b, open("after") as a:
                    self.assertEqual(a.read(), b.read())
                if sent == signal.SIGSEGV:
                    continue
                lines = screen.split("\n")
                self.assertIn("Screen demo", lines[1], screen)   # the last picture stays
                self.assertIn("Keys: 4300", lines[11])
                end = next(i for i, line in enumerate(lines) if ended in line)
                last_drawn = max(i for i, line in enumerate(lines[:end]) if line.strip())
                self.assertEqual(end, last_drawn + 1, screen)

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="velmora-term-cwd-")
        self.olddir = os.getcwd()
        os.chdir(self.workdir)

    def tearDown(self):
        os.chdir(self.olddir)
        shutil.rmtree(self.workdir, ignore_errors=True)


class TerminalOnAPty(unittest.TestCase):
    """VELMORA_CONSOLE naming a terminal device: a pty whose far side is
    read by pyte, an independent terminal emulator."""

    def setUp(self):
        self.master, self.slave = pty.openpty()
        self.set_size(80, 25)
        self.path = os.ttyname(self.slave)
        self.before = termios.tcgetattr(self.slave)
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.proc = subprocess.Popen([DEMO], env=clean_env(VELMORA_CONSOLE=self.path),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, start_new_session=True)

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        os.close(self.master)
        os.close(self.slave)

    def set_size(self, columns, rows):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def pump(self, timeout=0.02):
        r, _, _ = select.select([self.master], [], [], timeout)
        if r:
            self.stream.feed(os.read(self.master, 65536))

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + DEADLINE
        while not predicate(self.text()):
            if time.monotonic() > deadline:
                self.fail("timed out waiting for %s; the screen:\n%s" % (what, self.text()))
            self.pump()

    def test_a_pty_shows_the_screen_takes_keys_and_gets_its_settings_back(self):
        self.wait_for(lambda s: "Screen demo" in s, "the demo screen")
        lines = self.screen.display
        self.assertEqual(lines[5][3:3 + len(CONTROL_GLYPHS)], CONTROL_GLYPHS)
        self.assertEqual(lines[4][3:3 + len(BOX_ROW)], BOX_ROW)
        corner = self.screen.buffer[0][1]
        self.assertEqual((corner.data, corner.fg, corner.bg, corner.bold), ("╔", "brown", "blue", True))
        blink = self.screen.buffer[3][20]
        self.assertEqual((blink.data, blink.fg, blink.bg, blink.bold), ("B", "brown", "black", True))
        self.assertEqual((self.screen.cursor.x, self.screen.cursor.y), (20, 15))
        self.assertFalse(self.screen.cursor.hidden)
        self.assertNotEqual(termios.tcgetattr(self.slave)[3] & termios.ICANON, termios.ICANON)

        # Keys as xterm, the Linux console and rxvt send them.
        for sequence, code in ((b"\x1b[17~", "4000"), (b"\x1b[[A", "3B00"), (b"\x1b[7~", "4700"),
                               (b"\x1bd", "2000"), (b"\x1b", "011B")):
            os.write(self.master, sequence)
            self.wait_for(lambda s: ("Last key: " + code) in s, repr(sequence))

        # A pty sends no SIGWINCH to a program it is not the controlling
        # terminal of: the size is looked at now and then.
        self.set_size(70, 20)
        self.screen.resize(20, 70)
        self.wait_for(lambda s: "Terminal too small: needs 80x25, is 70x20" in s, "the notice")
        self.set_size(80, 25)
        self.screen.resize(25, 80)
        self.wait_for(lambda s: "Screen demo" in s, "the screen again")

        self.proc.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + DEADLINE
        while self.proc.poll() is None:
            self.assertLess(time.monotonic(), deadline)
            self.pump()
        self.pump(0)
        self.assertEqual(self.proc.returncode, 0)
        self.assertEqual(termios.tcgetattr(self.slave), self.before)
        self.assertFalse(self.screen.cursor.hidden)
        self.assertIn("Screen demo", self.text())

    def test_a_stop_from_outside_gives_the_terminal_back_until_it_continues(self):
        self.wait_for(lambda s: "Last key:" in s, "the demo screen")
        self.assertNotEqual(termios.tcgetattr(self.slave), self.before)

        def wait_until(predicate, what):
            deadline = time.monotonic() + DEADLINE
            while not predicate():
                self.assertLess(time.monotonic(), deadline, what)
                self.pump()

        state = lambda: read("/proc/%d/stat" % self.proc.pid).rsplit(") ", 1)[1][0]
        self.proc.send_signal(signal.SIGTSTP)
        wait_until(lambda: state() == "T", "the stop")
        self.assertEqual(termios.tcgetattr(self.slave), self.before)
        os.write(self.slave, b"\x1b[2J\x1b[Hsomething else wrote here\r\n")
        self.wait_for(lambda s: "something else" in s, "the other writer")
        self.proc.send_signal(signal.SIGCONT)
        self.wait_for(lambda s: "Screen demo" in s and "something else" not in s, "the redrawn screen")
        self.assertNotEqual(termios.tcgetattr(self.slave), self.before)
        os.write(self.master, b"\x1b[21~")
        self.wait_for(lambda s: "Last key: 4400" in s, "a key after the stop")


class ConsoleSettings(unittest.TestCase):
    def run_demo(self, value, **kwargs):
        return subprocess.run([DEMO], env=clean_env(VELMORA_CONSOLE=value), capture_output=True,
                              text=True, timeout=DEADLINE, stdin=subprocess.DEVNULL, **kwargs)

    def test_an_unusable_console_setting_ends_with_121_and_a_reason(self):
        cases = [("bogus", "not a known value"), ("/dev/null", "not a terminal"),
                 ("/nonexistent/tty", "cannot open it")]
        for value, reason in cases:
            with self.subTest(value):
                r = self.run_demo(value)
                self.assertEqual(r.returncode, 121, r.stderr)
                self.assertIn("VELMORA_CONSOLE", r.stderr)
                self.assertIn(value, r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)

    def test_tty_without_a_terminal_attached_is_an_error(self):
        r = self.run_demo("tty", start_new_session=True)
        self.assertEqual(r.returncode, 121, r.stderr)
        self.assertIn("no terminal is attached", r.stderr)


if __name__ == "__main__":
    if not os.path.exists(DEMO):
        print("test_terminal: %s is not built" % DEMO, file=sys.stderr)
        sys.exit(1)
    unittest.main()
