#!/usr/bin/python3
"""The door for real, on a copy of the sample board: a local logon in a tmux
pane (the sysop's screen), and a remote call with a caller on a TCP socket
whose screen, rendered by pyte, equals the sysop's rows 1-23 cell for cell and
colour for colour while the door waits before its banner."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402

DOOR = e2elib.built("velmora")
DEADLINE = 20.0


def board(test, delay_ms, sponsor="", sponsored=0):
    """A copy of the sample board in a scratch directory, with its sponsor
    record made here."""
    return e2elib.sample_board(e2elib.scratch(test, "velmora-door-"), sponsor=e2elib.sponsor_record(sponsor, sponsored, delay_ms))


def start(test, command, where, **settings):
    """The command in a private tmux server's pane in `where`, the board's
    drive C and the settings in its environment; "ended CODE" on the screen
    after it."""
    env = e2elib.env_prefix(VELMORA_DRIVE_C=where, TERM="xterm-256color", **settings)
    return e2elib.Tmux.started(test, e2elib.shell_line(env + " " + command, stty=False, show_code=True),
                               cwd=where, deadline=DEADLINE)


def wait_for(tmux, needle):
    return tmux.wait_text(repr(needle), lambda text: needle in text)


class LocalLogon(unittest.TestCase):
    def setUp(self):
        self.board = board(self, delay_ms=4000)

    def test_appeal_box_in_the_window_and_status_area_below(self):
        self.tmux = start(self, DOOR + " VELMORA.CFG /L", self.board)
        wait_for(self.tmux, "Please enter your name")
        self.tmux.keys("Test Caller", "Enter")
        wait_for(self.tmux, "Thank you from The Lantern Room !")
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
        grid = self.tmux.pc_rows()
        self.assertEqual(grid[2][10], ("╒", 12, 0))
        self.assertEqual(grid[3][17], ("V", 13, 0))
        self.assertEqual(grid[6][13], ("P", 9, 0))
        self.assertEqual(grid[24][1][1:], (0, 7))
        # The banner, then the end: status rows cleared, the shell's turn.
        wait_for(self.tmux, "ended 0")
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
                tmux = start(self, DOOR + " " + args, self.board)
                wait_for(tmux, "ended 0")
                self.assertIn(message, tmux.text())
                tmux.close()


class RemoteCall(unittest.TestCase):
    def call(self, read_until, port):
        """Connect as the caller; read until read_until has arrived and no
        byte followed for a moment. Returns the bytes and the socket."""
        end = time.monotonic() + DEADLINE
        sock = e2elib.connect(port, DEADLINE)
        sock.settimeout(0.3)
        data = b""
        while time.monotonic() < end:
            try:
                chunk = sock.recv(65536)
            except TimeoutError:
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
                where = board(self, delay_ms=5000, sponsor="Jonas Brandt", sponsored=sponsored)
                port = e2elib.free_port()
                tmux = start(self, DOOR + " VELMORA.CFG", where, VELMORA_COM2="listen:127.0.0.1:%d" % port)
                data, sock = self.call(b"Thank you from The Lantern Room !", port)
                self.assertIn(expected, data)
                # The door now waits before the banner: both screens hold still.
                caller = e2elib.screen_from(data)
                wait_for(tmux, "Thank you from")
                # Rows 1-23 cell for cell; a blank's colour does not show, except its background.
                self.assertEqual(e2elib.screen_differences(caller.pc_rows(), tmux.pc_rows()), [])
                status = tmux.text().split("\n")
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
                wait_for(tmux, "ended 0")
                tmux.close()


if __name__ == "__main__":
    unittest.main()
