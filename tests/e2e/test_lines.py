#!/usr/bin/python3
"""What the caller sends reaches the door on every way a line can reach it: a
board's handle in DOOR32.SYS, /H: with DOOR.SYS, and each VELMORA_COM1 form
(an inherited socket raw and telnet, a pipe pair, standard input/output, a
caller on the door's listen: port raw and telnet, the door's tcp: and unix:
calls out to a relay, a pty as the serial device). On each: a RIP terminal's
answer to the door's probe (after a telnet NOP where telnet is spoken) brings
the RIP screen, and the caller's keys (an FFh byte among them) come to the
runtime's key wait as the caller typed them."""

import concurrent.futures
import os
import pty
import re
import socket
import subprocess
import sys
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import RIP_ANSWER, RIP_QUERY  # noqa: E402

DOOR = e2elib.built("velmora")
LAB = e2elib.built("tests", "runtimelab")
DEADLINE = 30.0
IAC_NOP = b"\xff\xf1"
RIP_SCREEN = b"!|"

# (way, telnet spoken on the line). A DOOR32.SYS from a board other than
# Synchronet, and /H:, hand over a telnet line; Synchronet's handle is one end
# of its relay, the caller's telnet done by the board: raw, unless the
# sysop's VELMORA_COM1 says otherwise; DOOR32.SYS comm type 1 hands over a
# serial line (here a pty).
WAYS = (
    ("door32 handle", True),
    ("door32 serial handle", False),
    ("Synchronet's handle", False),
    ("Synchronet's handle, fd telnet set", True),
    ("/H: with DOOR.SYS", True),
    ("fd", False),
    ("fd telnet", True),
    ("fd pipe pair", False),
    ("stdio", False),
    ("listen", False),
    ("listen telnet", True),
    ("tcp", False),
    ("unix", False),
    ("device", False),
)


class Caller(e2elib.Caller):
    """A caller whose RIP answer may follow a telnet NOP; on a pipe pair it
    reads one pipe and writes the other (write_fd)."""

    def __init__(self, end, telnet, nop=False, write_fd=None):
        super().__init__(end, telnet=telnet, rip_answer=RIP_ANSWER, lenient=True, deadline=DEADLINE)
        self.nop = nop
        self.write_fd = write_fd

    def write(self, data):
        if self.write_fd is None:
            return super().write(data)
        view = memoryview(data)
        while view:
            view = view[os.write(self.write_fd, view):]

    def send(self, data):
        self.write((IAC_NOP if self.nop else b"") + (e2elib.Telnet.encode(data) if self.telnet else data))


class Lines(unittest.TestCase):
    def board(self, way):
        """A board in a scratch directory: a DOOR32 board, or for /H: a GAP
        board."""
        top = e2elib.scratch(self, "velmora-lines-")
        os.mkdir(os.path.join(top, "NODE1"))
        gap = way.startswith("/H:")
        with open(os.path.join(top, "VELMORA.CFG"), "wb") as f:
            f.write(e2elib.crlf("GAP" if gap else "DOOR32", "C:\\NODE1\\", "The Signal Box", "Ines Marlow", "0"))
        with open(os.path.join(top, "Velmora.Dat"), "wb") as f:
            f.write(e2elib.sponsor_record(delay_ms=300))
        return top

    def drop_file(self, top, way, handle):
        """The node's DOOR.SYS on COM1 for /H:, else a DOOR32.SYS of Mystic's
        or Synchronet's with handle on its line 2."""
        if way.startswith("/H:"):
            door_sys = ["COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Tomas Reyes", "Port Clyde, ME",
                        "207 555-0101", "207 555-0102", "", "20", "7", "01/02/26", "3600", "60", "GR", "23", "Y",
                        "", "", "12/31/26", "9", "Y", "3", "0", "0", "0", "0", "0", "0", "0", "tomas", "0", "Y"]
            name, data = "DOOR.SYS", e2elib.crlf(*door_sys)
        else:
            name = "DOOR32.SYS"
            software = ("Synchronet BBS for Linux  Version 3.22a" if way.startswith("Synchronet")
                        else "Mystic BBS 1.12 A48")
            comm = "1" if "serial" in way else "2"
            data = e2elib.crlf(comm, str(handle), "38400", software, "3", "Tomas Reyes", "tomas", "20", "60", "1", "1")
        with open(os.path.join(top, "NODE1", name), "wb") as f:
            f.write(data)

    def start(self, program, way, telnet, nop=False):
        """The program on a fresh board, its caller on the way's line:
        (process, caller)."""
        top = self.board(way)
        env = e2elib.clean_env(VELMORA_CONSOLE="none", VELMORA_DRIVE_C=top, VELMORA_LOG="none")
        argv = [program, "VELMORA.CFG"]
        popen = dict(cwd=top, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        handle = -1
        setting = None
        closing = []
        if way in ("door32 handle", "Synchronet's handle", "Synchronet's handle, fd telnet set", "/H: with DOOR.SYS",
                   "fd", "fd telnet", "stdio"):
            mine, theirs = socket.socketpair()
            closing.append(mine)
            if way == "stdio":
                setting = "stdio"
                popen.update(stdin=theirs.fileno(), stdout=theirs.fileno())
            else:
                popen["pass_fds"] = [theirs.fileno()]
                if way.startswith("fd") or way.endswith("set"):
                    setting = "fd:%d%s" % (theirs.fileno(), " telnet" if telnet else "")
                if way.startswith("/H:"):
                    argv.append("/H:%d" % theirs.fileno())
                elif not way.startswith("fd"):
                    handle = theirs.fileno()
            self.drop_file(top, way, handle)
            proc = self.run_program(argv, setting, popen)
            theirs.close()
            end = mine
        elif way == "fd pipe pair":
            door_reads, caller_writes = os.pipe()
            caller_reads, door_writes = os.pipe()
            self.drop_file(top, way, -1)
            popen["pass_fds"] = [door_reads, door_writes]
            proc = self.run_program(argv, "fd:%d,%d" % (door_reads, door_writes), popen)
            os.close(door_reads)
            os.close(door_writes)
            for fd in (caller_reads, caller_writes):
                self.addCleanup(os.close, fd)
            return proc, Caller(caller_reads, telnet, nop, write_fd=caller_writes)
        elif way.startswith("listen"):
            port = e2elib.free_port()
            self.drop_file(top, way, -1)
            proc = self.run_program(argv, "listen:127.0.0.1:%d%s" % (port, " telnet" if telnet else ""), popen)
            end = e2elib.connect(port, DEADLINE, proc)
            end.settimeout(None)
            closing.append(end)
        elif way in ("tcp", "unix"):
            if way == "tcp":
                relay = socket.socket()
                relay.bind(("127.0.0.1", 0))
                setting = "tcp:127.0.0.1:%d" % relay.getsockname()[1]
            else:
                relay = socket.socket(socket.AF_UNIX)
                path = os.path.join(top, "line.sock")
                relay.bind(path)
                setting = "unix:" + path
            relay.listen(1)
            relay.settimeout(DEADLINE)
            self.drop_file(top, way, -1)
            proc = self.run_program(argv, setting, popen)
            end, _ = relay.accept()
            end.settimeout(None)
            relay.close()
            closing.append(end)
        elif way in ("device", "door32 serial handle"):
            master, slave = pty.openpty()
            tty.setraw(master)
            if way == "device":
                self.drop_file(top, way, -1)
                proc = self.run_program(argv, os.ttyname(slave), popen)
            else:
                self.drop_file(top, way, slave)
                popen["pass_fds"] = [slave]
                proc = self.run_program(argv, None, popen)
            self.addCleanup(os.close, master)
            caller = Caller(master, telnet, nop)
            # The slave stays open here until the door has it, so that the
            # master never sees the hang-up of a line nobody holds.
            self.wait(caller, lambda: len(caller.data) > 0, "the first bytes on the pty")
            os.close(slave)
            return proc, caller
        else:
            raise ValueError(way)
        for sock in closing:
            self.addCleanup(sock.close)
        return proc, Caller(end, telnet, nop)

    def run_program(self, argv, setting, popen):
        if setting:
            popen["env"]["VELMORA_COM1"] = setting
        return e2elib.start(self, argv, **popen)

    def wait(self, caller, predicate, what):
        e2elib.wait_until(predicate, what, DEADLINE, lambda: "the caller's screen:\n" + caller.text(),
                          lambda: caller.pump(0.02))

    def wait_exit(self, proc, caller):
        self.wait(caller, lambda: proc.poll() is not None, "the end of the program")
        err = proc.stderr.read().decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, err)

    def rip_call(self, way, telnet, nop):
        proc, caller = self.start(DOOR, way, telnet, nop)
        self.wait(caller, lambda: RIP_SCREEN in caller.data, "the RIP screen")
        self.assertEqual(caller.queries_answered, 2)
        self.assertEqual(caller.data.count(RIP_QUERY), 2)
        if not telnet:
            self.assertNotIn(b"\xff", caller.data, "no telnet on a raw line")
        self.wait_exit(proc, caller)

    def keys_call(self, way, telnet):
        proc, caller = self.start(LAB, way, telnet)
        self.wait(caller, lambda: b"Choice: " in caller.data, "the menu")
        caller.send(b"E")
        self.wait(caller, lambda: b"Esc ends." in caller.data, "the echo")
        caller.send(b"a\xff\x1b")
        self.wait(caller, lambda: b"Key 27" in caller.data, "the Esc echoed")
        echoed = re.findall(rb"Key [^\x1b\r]*", bytes(caller.data))
        self.assertEqual(echoed, [b"Key 97 'a'", b"Key 255", b"Key 27"])
        caller.send(b"Q")
        self.wait(caller, lambda: b"Goodbye." in caller.data, "the goodbye")
        self.wait_exit(proc, caller)

    def run_cases(self, cases, body):
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            futures = [pool.submit(body, **case) for case in cases]
            for case, future in zip(cases, futures):
                with self.subTest(**case):
                    future.result()

    def test_rip_answer_on_every_way(self):
        self.run_cases([dict(way=w, telnet=t, nop=n) for w, t in WAYS for n in ((False, True) if t else (False,))],
                       self.rip_call)

    def test_keys_on_every_way(self):
        self.run_cases([dict(way=w, telnet=t) for w, t in WAYS], self.keys_call)


if __name__ == "__main__":
    unittest.main()
