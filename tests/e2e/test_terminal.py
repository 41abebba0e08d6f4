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
import select
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import clean_env, read_text as read  # noqa: E402

DEMO = e2elib.built("tests", "screendemo")
DEADLINE = 15.0

# The PC's colour numbers as SGR colours, normal and bright.
SGR_OF_PC = e2elib.SGR_TO_PC


def pc_fg(colour):
    return (90 if colour & 8 else 30) + SGR_OF_PC[colour & 7]


def pc_bg(colour):
    return 40 + SGR_OF_PC[colour & 7]


BOX_ROW = "┌─┐│└┘├┤┬┴┼░▒▓█▄▀▌▐■"
CONTROL_GLYPHS = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂"
HIGH_GLYPHS = "ÇüéäöÜ£ñ¿½αßπΩ±°√²"


def row_text(cells, row, start, length):
    return "".join(c.char for c in cells[row][start:start + length])


class TerminalInTmux(unittest.TestCase):
    def start(self, width=80, height=25, args="", wrapped=False):
        command = "%s %s" % (DEMO, args)
        if wrapped:
            command = e2elib.shell_line(command, show_code=True)
        return e2elib.Tmux.started(self, command, cwd=self.workdir, width=width, height=height,
                                   deadline=DEADLINE)

    def program_pid(self, t):
        """The screendemo process: the pane's process, or its shell's child."""
        pid = int(t.display("#{pane_pid}"))

        def find():
            if e2elib.runs_program(pid, "screendemo"):
                return pid
            for child in read("/proc/%d/task/%d/children" % (pid, pid)).split():
                if e2elib.runs_program(child, "screendemo"):
                    return int(child)
            return None
        return e2elib.wait_for(find, bool, "a screendemo process in the pane", DEADLINE)

    def test_box_characters_colours_blink_and_cursor_show_as_drawn(self):
        t = self.start()
        t.wait_text("the demo screen", lambda s: "Screen demo" in s)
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
        t.wait_text("the demo screen", lambda s: "Last key:" in s)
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
            t.keys(*send)
            t.wait_text("%s as %s" % (send, code), lambda s: ("Last key: " + code) in s)
        # The first 26 in the order typed.
        screen = t.text().split("\n")
        logged = (screen[11][6:] + " " + screen[12][6:]).split()
        self.assertEqual(logged, [code for _, code in keys[:26]])

    def test_the_bell_reaches_the_terminal(self):
        t = self.start()
        t.wait_text("the demo screen", lambda s: "Last key:" in s)
        piped = os.path.join(t.dir, "out")
        t.tmux("pipe-pane", "-O", "-t", "t", "cat >> " + piped)
        t.keys("b")
        t.wait_text("the b key", lambda s: "Last key: 3062" in s)
        deadline = time.monotonic() + DEADLINE
        while True:
            with open(piped, "rb") as f:
                if b"\a" in f.read():
                    break
            self.assertLess(time.monotonic(), deadline, "no bell on the terminal")
            time.sleep(0.02)

    def test_a_terminal_too_small_gets_a_notice_until_it_grows(self):
        t = self.start(width=60, height=20)
        notice = "Terminal too small: needs 80x25, is 60x20"
        screen = t.wait_text("the notice", lambda s: notice in s)
        lines = screen.split("\n")
        self.assertEqual(lines[(20 - 1) // 2].index(notice), (60 - len(notice)) // 2)
        self.assertNotIn("Screen demo", screen)
        t.tmux("resize-window", "-t", "t", "-x", "70", "-y", "30")
        t.wait_text("the notice at the new size", lambda s: "needs 80x25, is 70x30" in s)
        t.tmux("resize-window", "-t", "t", "-x", "80", "-y", "25")
        screen = t.wait_text("the screen after growing", lambda s: "Screen demo" in s)
        self.assertNotIn("too small", screen)
        self.assertEqual(t.display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "20,15,1")

    def test_a_scrolling_window_ends_as_on_the_pc(self):
        t = self.start(args="scroll 300")
        screen = t.wait_text("the last line", lambda s: "line 300 of" in s)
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
                t = self.start(wrapped=True)
                # The pane's shell writes its files in its working directory: ours.
                t.wait_text("the demo screen", lambda s: "Last key:" in s)
                t.keys("F9")
                t.wait_text("F9", lambda s: "Last key: 4300" in s)
                if sent is not None:
                    os.kill(self.program_pid(t), sent)
                else:
                    t.keys("q")
                ended = "ended %d" % code
                screen = t.wait_text("the end of the program", lambda s: ended in s)
                before, after = e2elib.same_stty(self.workdir)
                self.assertEqual(after, before)
                if sent == signal.SIGSEGV:
                    continue
                lines = screen.split("\n")
                self.assertIn("Screen demo", lines[1], screen)   # the last picture stays
                self.assertIn("Keys: 4300", lines[11])
                end = next(i for i, line in enumerate(lines) if ended in line)
                last_drawn = max(i for i, line in enumerate(lines[:end]) if line.strip())
                self.assertEqual(end, last_drawn + 1, screen)

    def setUp(self):
        self.workdir = e2elib.scratch(self, "velmora-term-cwd-")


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
        e2elib.wait_for(self.text, predicate, what, DEADLINE, lambda text: "the screen:\n" + text, self.pump)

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
            e2elib.wait_until(predicate, what, DEADLINE, step=self.pump)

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
