"""Start-up errors for real: build/velmora in a private tmux server, after a
screenful of shell output. After the door has ended, the message is still on
the sysop's screen above the cleared status rows, the exit code is 0, and the
terminal's settings are as before. (Where the report lands when the door starts
on the bottom row is a bench test: the hosted screen starts at the top.)"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("VELMORA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
VELMORA = os.path.abspath(os.path.join(BUILD, "velmora"))
DEADLINE = 15.0


def run_tmux(name, *args):
    return subprocess.run(["tmux", "-L", name] + list(args), check=True, capture_output=True, text=True).stdout


def wait_file(path):
    end = time.monotonic() + DEADLINE
    while not os.path.exists(path):
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + path)
        time.sleep(0.02)
    with open(path) as f:
        return f.read()


class StartupErrorsEndToEnd(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(VELMORA):
            self.fail("velmora is not built: " + VELMORA)
        self.dir = tempfile.mkdtemp(prefix="velmora-e2e-start-")
        self.server = None

    def tearDown(self):
        if self.server:
            subprocess.run(["tmux", "-L", self.server, "kill-server"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_door(self, args, config=None):
        """The door after 30 lines of shell output."""
        if config is not None:
            with open(os.path.join(self.dir, "velmora.cfg"), "wb") as f:
                f.write(config)
        command = ("stty -a > stty.before; seq 1 30; env VELMORA_DRIVE_C=%s %s %s; echo $? > rc.tmp; "
                   "stty -a > stty.after; mv rc.tmp rc; exec sleep 600" % (self.dir, VELMORA, args))
        self.server = "velmora-start-%d-%s" % (os.getpid(), self._testMethodName)
        run_tmux(self.server, "-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", "80", "-y", "25",
                 "-c", self.dir, command)
        rc = wait_file(os.path.join(self.dir, "rc")).strip()
        rows = run_tmux(self.server, "capture-pane", "-p", "-t", "t").split("\n")[:25]
        rows = [r.rstrip() for r in rows] + [""] * (25 - len(rows))
        return rc, rows

    def check(self, rc, rows, message):
        self.assertEqual(rc, "0")
        where = [i for i, r in enumerate(rows) if r == message]
        self.assertTrue(where, "message not on the screen:\n" + "\n".join(rows))
        self.assertLessEqual(where[0] + 1, 23, "the message stays above the status rows")
        self.assertEqual(rows[23:25], ["", ""], "the status rows are cleared")
        self.assertEqual(wait_file(os.path.join(self.dir, "stty.before")),
                         wait_file(os.path.join(self.dir, "stty.after")))

    def test_no_configuration_named(self):
        rc, rows = self.run_door("")
        self.check(rc, rows, "\u25a0 ERROR: Config file name not specified on command line!")

    def test_drop_file_missing(self):
        rc, rows = self.run_door("velmora.cfg", b"GAP\r\nc:\\node9\r\nThe Lantern Room\r\nAda Quillon\r\n0\r\n")
        self.check(rc, rows, "\u25a0 ERROR: C:\\NODE9\\DOOR.SYS not found!")


if __name__ == "__main__":
    unittest.main()
