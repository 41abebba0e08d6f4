"""Start-up errors for real: build/velmora in a private tmux server, after a
screenful of shell output. After the door has ended, the message is still on
the sysop's screen above the cleared status rows, the exit code is 0, and the
terminal's settings are as before. (Where the report lands when the door starts
on the bottom row is a bench test: the hosted screen starts at the top.)"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402

VELMORA = e2elib.built("velmora")
DEADLINE = 15.0


class StartupErrorsEndToEnd(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, VELMORA)
        self.dir = e2elib.scratch(self, "velmora-e2e-start-")

    def run_door(self, args, config=None):
        """The door after 30 lines of shell output."""
        if config is not None:
            with open(os.path.join(self.dir, "velmora.cfg"), "wb") as f:
                f.write(config)
        command = "seq 1 30; %s %s %s" % (e2elib.env_prefix(VELMORA_DRIVE_C=self.dir), VELMORA, args)
        tmux = e2elib.Tmux.started(self, e2elib.shell_line(command), cwd=self.dir, deadline=DEADLINE)
        rc = e2elib.exit_code(self.dir, DEADLINE)
        return rc, tmux.rows()

    def check(self, rc, rows, message):
        self.assertEqual(rc, "0")
        where = [i for i, r in enumerate(rows) if r == message]
        self.assertTrue(where, "message not on the screen:\n" + "\n".join(rows))
        self.assertLessEqual(where[0] + 1, 23, "the message stays above the status rows")
        self.assertEqual(rows[23:25], ["", ""], "the status rows are cleared")
        self.assertEqual(*e2elib.same_stty(self.dir))

    def test_no_configuration_named(self):
        rc, rows = self.run_door("")
        self.check(rc, rows, "\u25a0 ERROR: Config file name not specified on command line!")

    def test_drop_file_missing(self):
        rc, rows = self.run_door("velmora.cfg", b"GAP\r\nc:\\node9\r\nThe Lantern Room\r\nAda Quillon\r\n0\r\n")
        self.check(rc, rows, "\u25a0 ERROR: C:\\NODE9\\DOOR.SYS not found!")


if __name__ == "__main__":
    unittest.main()
