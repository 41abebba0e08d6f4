#!/usr/bin/python3
"""The interactive runtime for real: tests/programs/runtimelab starts up as the
door does on a scratch board, in a tmux pane (the sysop's terminal, a private
server per test), with the caller on a TCP socket whose screen pyte renders.
The sysop's keys change the status rows, chat shows both sides' text on both
screens, the DOS shell runs COMSPEC's script and gives both screens back, F9
ends the program with the terminal as it was, and a file is shown page by
page."""

import os
import shlex
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402

LAB = e2elib.built("tests", "runtimelab")
DEADLINE = 20.0

PROMPT = "<S>top, <N>onstop, <ENTER> to continue"
DIVIDER = "═" * 32 + "[ Chat Mode ]" + "═" * 35
MENU = "[E] Echo keys   [D] Display PAGE.TXT   [Q] Quit"

# COMSPEC for the shell: leaves a marker, then waits (bounded) for the test.
SHELL_SCRIPT = """#!/bin/sh
pwd > shell.started
n=0
while [ ! -e shell.go ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n+1)); done
echo ran > shell.marker
"""


def door_sys(ansi):
    """The sample board's DOOR.SYS for a caller on COM1, with or without ANSI."""
    return e2elib.sample_door_sys({0: b"COM1:", 19: b"GR" if ansi else b"NG"})


class Lab:
    """A scratch board, the lab in a tmux pane, the caller connected: its
    terminal a BBS terminal 23 rows high, the size of the door's window, so
    that text scrolls on both screens alike; it answers the cursor position
    request when answers_probe."""

    def __init__(self, test, ansi=True, answers_probe=False):
        self.test = test
        self.dir = e2elib.scratch(test, "velmora-inter-")
        os.mkdir(os.path.join(self.dir, "NODE"))
        with open(os.path.join(self.dir, "LAB.CFG"), "wb") as f:
            f.write(b"GAP\r\nC:\\NODE\\\r\nLab Board\r\nAda Quillon\r\n0\r\n")
        with open(os.path.join(self.dir, "NODE", "DOOR.SYS"), "wb") as f:
            f.write(door_sys(ansi))
        with open(os.path.join(self.dir, "PAGE.TXT"), "w") as f:
            f.writelines("Line %d of the page file\r\n" % i for i in range(1, 101))
        self.shell = os.path.join(self.dir, "shell.sh")
        with open(self.shell, "w") as f:
            f.write(SHELL_SCRIPT)
        os.chmod(self.shell, 0o755)

        env = e2elib.env_prefix(VELMORA_DRIVE_C=self.dir, VELMORA_COM1="listen:127.0.0.1:0", COMSPEC=self.shell,
                                TERM="xterm-256color")
        command = "%s %s LAB.CFG 0 PAGE.TXT 2> lab.err" % (env, shlex.quote(LAB))
        self.tmux = e2elib.Tmux.started(test, e2elib.shell_line(command), cwd=self.dir, deadline=DEADLINE)

        mark = "listening on 127.0.0.1:"
        text = e2elib.wait_for(lambda: self.read("lab.err"), lambda text: mark in text, "the lab to listen",
                               DEADLINE, repr)
        port = int(text.split(mark)[1].split()[0])
        self.caller = e2elib.Caller(e2elib.connect(port, DEADLINE), lines=23, answer_cpr=answers_probe,
                                    deadline=DEADLINE)
        test.addCleanup(self.caller.close)
        self.wait_both(lambda s, c: "Choice:" in s[2] and "Choice:" in c[2], "the menu")

    def read(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read()
        except OSError:
            return ""

    def keys(self, *keys):
        self.tmux.keys(*keys)

    def sysop(self):
        """The pane's 25 rows, without trailing blanks."""
        return self.tmux.rows()

    def wait_both(self, predicate, what):
        """Until predicate(sysop rows, caller rows) holds."""
        return e2elib.wait_for(lambda: (self.sysop(), self.caller.rows()), lambda seen: predicate(*seen), what,
                               DEADLINE, lambda seen: "\nsysop:\n%s\ncaller:\n%s"
                               % ("\n".join(map(repr, seen[0])), "\n".join(map(repr, seen[1]))))

    def wait_same(self, what, predicate=lambda s, c: True):
        """Until both screens show the same rows 1-23 and predicate holds."""
        return self.wait_both(lambda s, c: s[:23] == c[:23] and predicate(s, c), what)

    def wait_file(self, name):
        e2elib.wait_file(os.path.join(self.dir, name), DEADLINE, lambda: "the screen:\n" + "\n".join(self.sysop()))

    def exit_code(self):
        """The lab's exit code, once the terminal's settings after it are written."""
        return e2elib.exit_code(self.dir, DEADLINE, lambda: "the screen:\n" + "\n".join(self.sysop()))


class Interactive(unittest.TestCase):
    def test_sysop_keys_change_the_status_rows_only(self):
        lab = Lab(self)
        s, _ = lab.wait_same("the menu on both screens")
        self.assertIn("Time Left : 90", s[24])
        lab.keys("F7")
        lab.wait_both(lambda s, c: "Time Left : 95" in s[24], "F7's five minutes")
        lab.keys("F6")
        lab.keys("F6")
        lab.wait_both(lambda s, c: "Time Left : 85" in s[24], "F6's five minutes, twice")
        lab.keys("Home")
        s, _ = lab.wait_both(lambda s, c: s[23].startswith(" [F6] Take 5 Minutes"), "the help view")
        self.assertEqual(s[24], " [F7] Give 5 Minutes         [F10] Chat Mode")
        self.assertNotIn("Marta Velez", s[23])
        lab.keys("Home")
        s, c = lab.wait_both(lambda s, c: s[23].startswith(" Marta Velez"), "the normal view")
        self.assertIn("Time Left : 85", s[24])
        self.assertIn("(38400)", s[24])
        # Nothing of it reached the caller.
        self.assertEqual(s[:23], c[:23])
        self.assertFalse(any("Time" in row or "[F" in row for row in c), c)

    def test_keys_from_both_sides_come_through_the_key_wait(self):
        lab = Lab(self)
        lab.caller.send(b"e")
        lab.wait_same("echo mode", lambda s, c: "Echo: every key" in s[3])
        lab.caller.send(b"a")
        lab.wait_same("the caller's key", lambda s, c: s[4] == "Key 97 'a'")
        lab.keys("b")
        lab.wait_same("the sysop's key", lambda s, c: s[5] == "Key 98 'b'")
        lab.keys("F1")          # a function key is never a key of the wait
        lab.caller.send(b"\x1b")
        s, c = lab.wait_same("Esc and the menu", lambda s, c: s[:3] == ["Runtime lab", MENU, "Choice:"])

    def test_chat_shows_both_sides_on_both_screens(self):
        lab = Lab(self)
        before, _ = lab.wait_same("the menu")
        lab.keys("F10")
        lab.wait_same("the chat layout", lambda s, c: s[10] == DIVIDER)
        lab.keys("hello caller")
        lab.wait_same("the sysop's text", lambda s, c: s[0] == "hello caller")
        lab.caller.send(b"hi sysop")
        s, c = lab.wait_same("the caller's text", lambda s, c: s[11] == "hi sysop")
        # The sides' colours at the caller's end: white and light cyan.
        sysop_cell, caller_cell = lab.caller.screen.buffer[0][0], lab.caller.screen.buffer[11][0]
        self.assertEqual((sysop_cell.fg, sysop_cell.bold), ("white", True))
        self.assertEqual((caller_cell.fg, caller_cell.bold), ("cyan", True))
        lab.keys("Enter")
        lab.keys("bye")
        lab.wait_same("the sysop's second line", lambda s, c: s[1] == "bye")
        lab.keys("Escape")
        s, c = lab.wait_same("the door's screen back", lambda s, c: s[:23] == before[:23])
        # The chat is over: the caller's keys reach the menu again.
        lab.caller.send(b"e")
        lab.wait_same("echo mode after the chat", lambda s, c: "Echo: every key" in s[3])

    def test_chat_chosen_by_the_probe_without_ansi(self):
        lab = Lab(self, ansi=False, answers_probe=True)
        before, _ = lab.wait_same("the menu")
        lab.keys("F10")
        lab.wait_same("the split screen although the drop file says no ANSI", lambda s, c: s[10] == DIVIDER)
        lab.caller.send(b"typed by the caller")
        lab.wait_same("the caller's text", lambda s, c: s[11] == "typed by the caller")
        lab.keys("Escape")
        lab.wait_same("the door's screen back", lambda s, c: s[:23] == before[:23])
        # In the door's colour again at the caller's end, as it was before:
        # nothing of the chat's white or light cyan is left.
        cell = lab.caller.screen.buffer[0][0]
        self.assertEqual((cell.data, cell.fg, cell.bold), ("R", "white", False))

    def test_dos_shell_runs_comspec_and_gives_both_screens_back(self):
        lab = Lab(self)
        before, _ = lab.wait_same("the menu")
        lab.keys("M-d")
        lab.wait_file("shell.started")
        self.assertEqual(os.path.realpath(lab.read("shell.started").strip()), os.path.realpath(lab.dir))
        s, c = lab.wait_both(lambda s, c: "Your sysop has dropped to DOS....." in c[3], "the caller's notice")
        self.assertEqual(s[0], "Type EXIT to return to the door.....")
        self.assertNotIn("Your sysop", "\n".join(s))
        open(os.path.join(lab.dir, "shell.go"), "w").close()
        lab.wait_file("shell.marker")
        s, c = lab.wait_same("both screens as before", lambda s, c: c[:23] == before[:23])
        self.assertIn("Marta Velez", s[23])

        # Again, with the caller typing while the shell runs: the keys wait
        # in the ring and come after it, in order.
        for name in ("shell.started", "shell.go", "shell.marker"):
            os.unlink(os.path.join(lab.dir, name))
        lab.keys("M-d")
        lab.wait_file("shell.started")
        lab.caller.send(b"ex")
        time.sleep(0.3)
        open(os.path.join(lab.dir, "shell.go"), "w").close()
        lab.wait_same("the caller's keys after the shell", lambda s, c: s[4] == "Key 120 'x'")

    def test_f9_ends_with_exit_code_0_and_the_terminal_restored(self):
        lab = Lab(self)
        lab.wait_same("the menu")
        lab.keys("F9")
        self.assertEqual(lab.exit_code(), "0")
        self.assertEqual(lab.read("stty.after"), lab.read("stty.before"))
        end = time.monotonic() + DEADLINE
        while not lab.caller.closed and time.monotonic() < end:
            lab.caller.pump(0.02)
        self.assertTrue(lab.caller.closed, "the caller's line was hung up")
        self.assertIsNone(lab.caller.error, "the caller's line was hung up, not reset")
        s = lab.sysop()
        self.assertNotIn("Marta Velez", "\n".join(s[23:]), "the status rows were cleared")

    def test_a_hang_up_is_noticed_when_the_next_wait_begins(self):
        lab = Lab(self)
        lab.caller.send(b"e")
        lab.wait_same("echo mode", lambda s, c: "Echo: every key" in s[3])
        lab.caller.close()
        time.sleep(0.3)
        # The wait in progress goes on; the sysop's key ends it, and the next
        # one finds the carrier gone: the message, and the end, at once.
        started = time.monotonic()
        lab.keys("a")
        code = lab.exit_code()
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(code, "0")
        s = lab.sysop()
        self.assertIn("Key 97 'a'", s)
        self.assertIn("Loss of Carrier Detected!  Returning to BBS!", s)
        self.assertLess(s.index("Key 97 'a'"), s.index("Loss of Carrier Detected!  Returning to BBS!"))

    def test_paged_file_with_enter_n_and_s(self):
        lab = Lab(self)
        lab.caller.send(b"d")
        s, c = lab.wait_same("the first page", lambda s, c: s[22] == PROMPT)
        self.assertEqual(s[21], "Line 24 of the page file")
        lab.caller.send(b"x ")            # not an answer
        lab.caller.send(b"\r")
        s, c = lab.wait_same("the second page", lambda s, c: s[21] == "Line 48 of the page file" and s[22] == PROMPT)
        lab.keys("n")
        s, c = lab.wait_same("the rest without stopping",
                             lambda s, c: s[22] == "End of file, a key for the menu.")
        self.assertEqual(s[21], "Line 100 of the page file")
        self.assertNotIn(PROMPT, "\n".join(s))
        lab.caller.send(b"q")
        lab.wait_same("the menu", lambda s, c: s[2] == "Choice:")
        lab.keys("d")
        lab.wait_same("the first page again", lambda s, c: s[22] == PROMPT)
        lab.keys("S")
        s, c = lab.wait_same("the stop", lambda s, c: s[22] == PROMPT + "End of file, a key for the menu.")
        self.assertEqual(s[21], "Line 24 of the page file")


if __name__ == "__main__":
    unittest.main()
