"""BBSDEV.DRP for real: build/velmora started as a board that writes it starts
a native door, the file named in BBSDEV_DRP. The caller on the descriptor of
socket mode (raw), on standard input and output in stdio mode (ENiGMA's
default: a pseudo-terminal that is also the door's controlling terminal, so
that the sysop's screen must never be drawn there), and the sysop's screen
that line 19's N turns off, the terminal given back in order."""

import fcntl
import os
import socket
import subprocess
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402

VELMORA = e2elib.built("velmora")
DEADLINE = 20.0
THANKS = "Thank you from The Lantern Room !"
STATUS = "For Help"          # the sysop's status row, never the caller's


def bbsdev(comm, param, display="N"):
    lines = ["1.0", comm, param, "Tom\u00e1s Reyes", "12", "80", "25", "Y", "N", "", "", "IBM437", "en-US",
             "ENiGMA\u00bd BBS 0.3.0", "The Lantern Room", "ada", "20", "3", display]
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


class Bbsdev(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, VELMORA)
        self.dir = e2elib.scratch(self, "velmora-e2e-bbsdev-")
        os.mkdir(os.path.join(self.dir, "node3"))
        with open(os.path.join(self.dir, "velmora.cfg"), "wb") as f:
            f.write(e2elib.crlf("BBSDEV", "C:\\NOWHERE\\", "The Lantern Room", "Ada Quillon", "0"))
        with open(os.path.join(self.dir, "Velmora.Dat"), "wb") as f:
            f.write(e2elib.sponsor_record(delay_ms=500))
        self.drp = os.path.join(self.dir, "node3", "BBSDEV.DRP")

    def drop_file(self, data):
        with open(self.drp, "wb") as f:
            f.write(data)

    def finish(self, proc):
        try:
            _, err = proc.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise
        return proc.returncode, (err or b"").decode("utf-8", "replace")

    def test_socket_mode_is_raw_on_the_descriptor(self):
        ours, theirs = socket.socketpair()
        with ours:
            fd = theirs.fileno()
            self.drop_file(bbsdev("socket", str(fd)))
            env = e2elib.clean_env(VELMORA_CONSOLE="none", VELMORA_DRIVE_C=self.dir, BBSDEV_DRP=self.drp)
            proc = subprocess.Popen([VELMORA, "velmora.cfg"], cwd=self.dir, env=env, pass_fds=[fd],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            theirs.close()
            caller = e2elib.Caller(ours)
            e2elib.wait_until(lambda: caller.pump(0.2) is not None and caller.closed, "the door to hang up",
                              DEADLINE)
            code, err = self.finish(proc)
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(any(THANKS in row for row in caller.screen.rows()), caller.text())
        self.assertNotIn(b"\xff\xfb", bytes(caller.data), "no telnet negotiation on a raw line")

    def test_stdio_mode_on_the_doors_own_pseudo_terminal(self):
        """Whatever line 19 says, the pseudo-terminal that carries the caller
        is not the sysop's screen: the caller gets the appeal and nothing of
        the status rows."""
        for display in ("N", "Y"):
            with self.subTest(display=display):
                self.drop_file(bbsdev("stdio", "", display))
                master, slave = os.openpty()

                def controlling():
                    os.setsid()
                    fcntl.ioctl(0, termios.TIOCSCTTY, 0)

                env = e2elib.clean_env(VELMORA_DRIVE_C=self.dir, BBSDEV_DRP=self.drp, TERM="xterm")
                proc = subprocess.Popen([VELMORA, "velmora.cfg"], cwd=self.dir, env=env, stdin=slave, stdout=slave,
                                        stderr=subprocess.PIPE, preexec_fn=controlling)
                os.close(slave)
                caller = e2elib.Caller(master)
                try:
                    e2elib.wait_until(lambda: caller.pump(0.2) is not None and (caller.closed or
                                      proc.poll() is not None and not caller.pump(0.3)),
                                      "the door to end", DEADLINE)
                    code, err = self.finish(proc)
                finally:
                    os.close(master)
                self.assertEqual((code, err), (0, ""))
                self.assertTrue(any(THANKS in row for row in caller.screen.rows()), caller.text())
                self.assertNotIn(STATUS.encode(), bytes(caller.data))

    def test_no_local_display_gives_the_terminal_back(self):
        """A local call in a terminal: with N the door draws nothing there and
        the terminal's settings are as before; with Y the last picture stays."""
        for display, shown in (("N", False), ("Y", True)):
            with self.subTest(display=display):
                self.drop_file(bbsdev("local", "", display))
                marks = os.path.join(self.dir, display)
                os.mkdir(marks)
                program = "%s %s velmora.cfg" % (e2elib.env_prefix(VELMORA_DRIVE_C=self.dir, BBSDEV_DRP=self.drp),
                                                  VELMORA)
                pane = e2elib.Tmux.started(self, e2elib.shell_line(program, marks), cwd=self.dir)
                self.assertEqual(e2elib.exit_code(marks, show=pane.text), "0")
                before, after = e2elib.same_stty(marks)
                self.assertEqual(before, after)
                text = pane.text()
                self.assertEqual(THANKS in text, shown, text)


if __name__ == "__main__":
    unittest.main()
