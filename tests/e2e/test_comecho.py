#!/usr/bin/python3
"""The serial driver over real connections: build/tests/comecho on COM2 wired
to an inherited socket (fd:N), a TCP caller (listen:PORT, plain and telnet),
standard input/output, and a pty as a serial device. The caller is this
script: every byte it sends comes back, a block of all 256 codes arrives
whole, and a hang-up is carrier loss (exit code 0, "carrier lost")."""

import os
import pty
import select
import socket
import subprocess
import sys
import time
import tty
import unittest

BUILD = os.environ.get("VELMORA_BUILD", os.path.join(os.path.dirname(__file__), "../../build"))
PROGRAM = os.path.join(BUILD, "tests", "comecho")
DEADLINE = 20.0

# Every code the caller may send as data: not the program's commands (02h
# block, 04h end) and not XON/XOFF, which the driver takes as flow control.
ECHOABLE = bytes(c for c in range(256) if c not in (0x02, 0x04, 0x11, 0x13))
BLOCK = bytes(range(256))

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
TELNET_OK = (0, 3)   # binary, suppress go-ahead


class Caller:
    """The far end of the line: read and write a descriptor under deadlines.
    With telnet, negotiation is answered and stripped, FFh doubled."""

    def __init__(self, fd, telnet=False):
        self.fd = fd
        self.telnet = telnet
        self.data = bytearray()
        self.raw = bytearray()
        self.closed = False
        self.last_cr_raw = False

    def _read_some(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return
        if not self.telnet:
            self.data += chunk
            return
        self.raw += chunk
        self._parse_telnet()

    def _parse_telnet(self):
        raw = self.raw
        i = 0
        while i < len(raw):
            b = raw[i]
            if b != IAC:
                # Before binary mode is agreed the program's side sends a
                # lone CR as CR NUL (network virtual terminal); the test's data
                # never holds CR NUL, so it is always read as CR.
                if not (b == 0 and self.last_cr_raw):
                    self.data.append(b)
                self.last_cr_raw = b == 13
                i += 1
                continue
            if i + 1 >= len(raw):
                break
            cmd = raw[i + 1]
            self.last_cr_raw = False
            if cmd == IAC:
                self.data.append(IAC)
                i += 2
            elif cmd in (DO, DONT, WILL, WONT):
                if i + 2 >= len(raw):
                    break
                opt = raw[i + 2]
                if cmd == DO:
                    self.write_raw(bytes([IAC, WILL if opt in TELNET_OK else WONT, opt]))
                elif cmd == WILL:
                    self.write_raw(bytes([IAC, DO if opt in TELNET_OK else DONT, opt]))
                i += 3
            elif cmd == SB:
                end = raw.find(bytes([IAC, SE]), i + 2)
                if end < 0:
                    break
                i = end + 2
            else:
                i += 2
        del raw[:i]

    def write_raw(self, data):
        view = memoryview(data)
        while view:
            _, w, _ = select.select([], [self.fd], [], DEADLINE)
            if not w:
                raise AssertionError("the program stopped taking bytes")
            n = os.write(self.fd, view)
            view = view[n:]

    def send(self, data):
        if self.telnet:
            data = data.replace(b"\xff", b"\xff\xff")
        self.write_raw(data)

    def expect(self, wanted, timeout=DEADLINE):
        end = time.monotonic() + timeout
        while len(self.data) < len(wanted) and not self.closed:
            left = end - time.monotonic()
            if left <= 0:
                break
            self._read_some(left)
        got = bytes(self.data[:len(wanted)])
        del self.data[:len(wanted)]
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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port):
    end = time.monotonic() + DEADLINE
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.02)


class ComEcho(unittest.TestCase):
    def start(self, setting, **popen):
        env = dict(os.environ)
        env["VELMORA_COM2"] = setting
        env["VELMORA_CONSOLE"] = "none"
        proc = subprocess.Popen([PROGRAM, "2"], env=env, stderr=subprocess.PIPE, **popen)

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.communicate()
        self.addCleanup(stop)
        return proc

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
                port = free_port()
                setting = "listen:127.0.0.1:%d" % port + (" telnet" if telnet else "")
                proc = self.start(setting)
                sock = connect(port)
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
