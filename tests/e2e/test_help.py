#!/usr/bin/python3
"""--help, -h, /? and --version of the three hosted programs: the usage (or
"name version") on standard output and exit code 0, before the virtual PC
comes up: nothing on standard error, not one terminal sequence, no wait for
the caller a listen: setting names, the terminal's modes as they were."""

import os
import shlex
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from test_dos_sponsor import version  # noqa: E402

PROGRAMS = {
    # program: what its usage must name (the command-line forms, the settings)
    "velmora": ["velmora CONFIG [/L | IRQ] [/D:PATH] [/N:NODE] [/H:HANDLE] [/UTF8]", "VELMORA_COM1",
                "unix:PATH", "\" utf8\"", "VELMORA_LOG", "VELMORA_CONSOLE", "VELMORA_DRIVE_C", "README.md",
                "man velmora"],
    "velsetup": ["Usage: velsetup ", "velmora.cfg", "DOOR32", "BBSDEV", "VELMORA_CONSOLE", "man velsetup"],
    "velsponsor": ["Usage: velsponsor ", "/NAME:text", "/SPONSORED:YES|NO", "/DELAY:ms", "/SCREENS:ON|OFF",
                   "/ANSI:file", "/ASCII:file", "/RIP:file", "man velsponsor"],
}


class Help(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, *(e2elib.built(p) for p in PROGRAMS))
        self.port = e2elib.free_port()
        # Settings that would make a started machine wait for a caller or
        # stop on a bad console: neither may happen.
        self.env = e2elib.clean_env(VELMORA_COM2="listen:127.0.0.1:%d" % self.port, VELMORA_CONSOLE="/nonexistent")

    def run_program(self, program, switch):
        where = e2elib.scratch(self, "help-")
        started = time.monotonic()
        done = subprocess.run([e2elib.built(program), switch], cwd=where, capture_output=True, timeout=30,
                              env=self.env)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(os.listdir(where), [])
        return done

    def test_usage_and_version_on_standard_output(self):
        for program, needles in PROGRAMS.items():
            for switch in ["--help", "-h", "/?"]:
                with self.subTest(program=program, switch=switch):
                    done = self.run_program(program, switch)
                    self.assertEqual(done.returncode, 0)
                    self.assertEqual(done.stderr, b"")
                    out = done.stdout.decode()
                    self.assertTrue(out.startswith("Usage: " + program + " "), out[:80])
                    self.assertNotIn("\x1b", out)
                    for needle in needles:
                        self.assertIn(needle, out)
            with self.subTest(program=program, switch="--version"):
                done = self.run_program(program, "--version")
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, ("%s %s\n" % (program, version())).encode(), b""))
        # The listen: port was never taken.
        with socket.socket() as s:
            s.settimeout(1)
            self.assertNotEqual(s.connect_ex(("127.0.0.1", self.port)), 0)

    def test_the_terminal_is_left_as_it_was(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                where = e2elib.scratch(self, "help-tty-")
                line = e2elib.shell_line(shlex.quote(e2elib.built(program)) + " --help", where)
                tmux = e2elib.Tmux.started(self, line, cwd=where)
                self.assertEqual(e2elib.exit_code(where), "0")
                before, after = e2elib.same_stty(where)
                self.assertEqual(before, after)
                # The usage's last line (its first may have scrolled away).
                tmux.wait_text("the usage", lambda t: "More: man " + program in t)
                tmux.close()


if __name__ == "__main__":
    unittest.main()
