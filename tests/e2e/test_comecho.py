#!/usr/bin/python3
"""The serial driver over real connections: build/tests/comecho on COM2 wired
to an inherited socket (fd:N), a TCP caller (listen:PORT, plain and telnet),
standard input/output, and a pty as a serial device. The caller is this
script: every byte it sends comes back, a block of all 256 codes arrives
whole, and a hang-up is carrier loss (exit code 0, "carrier lost")."""

import os
import pty
import socket
import subprocess
import sys
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402

PROGRAM = e2elib.built("tests", "comecho")
DEADLINE = 20.0

# Every code the caller may send as data: not the program's commands (02h
# block, 04h end) and not XON/XOFF, which the driver takes as flow control.
ECHOABLE = bytes(c for c in range(256) if c not in (0x02, 0x04, 0x11, 0x13))
BLOCK = bytes(range(256))


class Caller(e2elib.Line):
    """The far end of the line: read and written under deadlines. With
    telnet, negotiation is answered and stripped, FFh doubled, and a CR NUL
    read as CR: the test's data never holds CR NUL."""

    def __init__(self, fd, telnet=False):
        super().__init__(fd, telnet=telnet, deadline=DEADLINE)
        self.taken = 0               # data before this has been expected

    def expect(self, wanted, timeout=DEADLINE):
        end = time.monotonic() + timeout
        while len(self.data) - self.taken < len(wanted) and not self.closed:
            left = end - time.monotonic()
            if left <= 0:
                break
            self.pump(left)
        got = bytes(self.data[self.taken:self.taken + len(wanted)])
        self.taken += len(wanted)
        if got != wanted:
            raise AssertionError("expected %r, got %r" % (wanted[:80], got[:80]))


def finish(test, proc, report):
    try:
        _, err = proc.communicate(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        test.fail("the program did not end")
    test.assertEqual(proc.returncode, 0, err)
    test.assertIn(report, err.decode("latin-1"))


class ComEcho(unittest.TestCase):
    def start(self, setting, **popen):
        env = e2elib.clean_env(VELMORA_COM2=setting, VELMORA_CONSOLE="none")
        return e2elib.start(self, [PROGRAM, "2"], env=env, stderr=subprocess.PIPE, **popen)

    def converse(self, caller, greeted=False):
        if not greeted:
            caller.expect(b"READY\r\n")
        caller.send(ECHOABLE)
        caller.expect(ECHOABLE)
        caller.send(b"\x02")
        caller.expect(BLOCK)
        # XOFF and XON are flow control, never data: they do not come back.
        caller.send(b"\x13\x11a\x13b")
        caller.expect(b"ab")

    def test_inherited_socket(self):
        mine, theirs = socket.socketpair()
        proc = self.start("fd:%d" % theirs.fileno(), pass_fds=[theirs.fileno()])
        theirs.close()
        self.converse(Caller(mine.fileno()))
        mine.close()                                   # the caller hangs up
        finish(self, proc, "carrier lost")

    def test_listen_plain_and_telnet(self):
        for telnet in (False, True):
            with self.subTest(telnet=telnet):
                port = e2elib.free_port()
                setting = "listen:127.0.0.1:%d" % port + (" telnet" if telnet else "")
                proc = self.start(setting)
                sock = e2elib.connect(port, DEADLINE)
                caller = Caller(sock.fileno(), telnet)
                self.converse(caller)
                caller.send(b"\x04")
                caller.expect(b"BYE\r\n")
                finish(self, proc, "")
                sock.close()

    def test_stdio(self):
        mine, theirs = socket.socketpair()
        proc = self.start("stdio", stdin=theirs.fileno(), stdout=theirs.fileno())
        theirs.close()
        self.converse(Caller(mine.fileno()))
        mine.close()
        finish(self, proc, "carrier lost")

    def test_pty_device(self):
        master, slave = pty.openpty()
        path = os.ttyname(slave)
        tty.setraw(master)
        proc = self.start(path)
        try:
            caller = Caller(master)
            caller.expect(b"READY\r\n")
            # Held open until the program has the line, so that the master
            # never sees a hang-up of a slave nobody has opened yet.
            os.close(slave)
            self.converse(caller, greeted=True)
        finally:
            os.close(master)                           # the line drops
        finish(self, proc, "carrier lost")


if __name__ == "__main__":
    if not os.path.exists(PROGRAM):
        print("comecho is not built: " + PROGRAM, file=sys.stderr)
        sys.exit(1)
    unittest.main()
