#!/usr/bin/python3
"""A remote call for real: build/velmora on a board whose DOOR.SYS names COM2
at 38400, with VELMORA_COM2 set to each connection form (an inherited socket,
a TCP caller, plain and telnet, standard input/output, a pty as the serial
device). The sysop's screen is a tmux pane (a private server per test); the
caller is this script, its screen rendered by pyte from the bytes it gets.
Rows 1-23 of both must show the same characters in the same colours; the
door's RIP probe must see the caller's answer; a caller who hangs up ends the
door with exit code 0, never by a signal and never by a hang."""

import concurrent.futures
import fcntl
import os
import pty
import socket
import struct
import subprocess
import sys
import termios
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import RIP_ANSWER, RIP_QUERY, clean_env  # noqa: E402

DOOR = e2elib.built("velmora")
DEADLINE = 30.0

BBS_NAME = "The Quiet Harbour"


def make_board(top, delay_ms):
    """A board for one caller on COM2 at 38400: configuration, DOOR.SYS in
    the node directory, a sponsor record with the built-in appeal."""
    e2elib.remote_board(top, BBS_NAME, e2elib.sponsor_record(delay_ms=delay_ms))


def caller_on(fd, telnet=False, rip=False):
    """The caller's terminal on the line: telnet negotiation answered and
    stripped when asked, the RIP query answered when it is a RIP terminal;
    writes to a line the door has dropped are passed over."""
    return e2elib.Caller(fd, telnet=telnet, rip_answer=RIP_ANSWER if rip else None, lenient=True,
                         deadline=DEADLINE)


class RemoteCall(unittest.TestCase):
    """Each case has its own board, door and sysop's terminal, so the cases of
    a test run side by side."""

    def run_cases(self, cases, body):
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            futures = [pool.submit(body, **case) for case in cases]
            for case, future in zip(cases, futures):
                with self.subTest(**case):
                    future.result()

    def start_door(self, setting, sysop, delay_ms, **popen):
        board = e2elib.scratch(self, "velmora-board-")
        make_board(board, delay_ms)
        env = clean_env(VELMORA_COM2=setting, VELMORA_CONSOLE=sysop.pane_tty(), VELMORA_DRIVE_C=board,
                        TERM="xterm-256color")
        return e2elib.start(self, [DOOR, "VELMORA.CFG"], cwd=board, env=env, stderr=subprocess.PIPE, **popen)

    def sysop(self):
        """The sysop's terminal: a tmux pane whose tty the door takes as its
        console (VELMORA_CONSOLE); the pane itself runs nothing that reads it."""
        return e2elib.Tmux.started(self, "exec sleep 3600", deadline=DEADLINE)

    def wait_listening(self, port, proc):
        # The door's listening socket, seen in the kernel's table without
        # connecting to it (a connection would be the call).
        end = time.monotonic() + DEADLINE
        while True:
            with open("/proc/net/tcp") as f:
                if any(line.split()[1].endswith(":%04X" % port) and line.split()[3] == "0A"
                       for line in f.readlines()[1:]):
                    return
            if time.monotonic() > end or proc.poll() is not None:
                self.fail("the door did not listen on %d" % port)
            time.sleep(0.02)

    def connect(self, form, sysop, rip=False, delay_ms=4000):
        """The door on a board, and a caller on the connection form:
        (process, caller, hang-up)."""
        if form in ("fd", "stdio"):
            mine, theirs = socket.socketpair()
            if form == "fd":
                proc = self.start_door("fd:%d" % theirs.fileno(), sysop, delay_ms, pass_fds=[theirs.fileno()])
            else:
                proc = self.start_door("stdio", sysop, delay_ms, stdin=theirs.fileno(), stdout=theirs.fileno())
            theirs.close()
            self.addCleanup(mine.close)
            return proc, caller_on(mine.fileno(), rip=rip), lambda: mine.shutdown(socket.SHUT_RDWR)
        if form in ("listen", "listen telnet"):
            port = e2elib.free_port()
            telnet = form.endswith("telnet")
            proc = self.start_door("listen:127.0.0.1:%d%s" % (port, " telnet" if telnet else ""), sysop, delay_ms)
            self.wait_listening(port, proc)
            sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
            self.addCleanup(sock.close)
            return proc, caller_on(sock.fileno(), telnet=telnet, rip=rip), lambda: sock.shutdown(socket.SHUT_RDWR)
        if form == "pty":
            master, slave = pty.openpty()
            tty.setraw(master)
            proc = self.start_door(os.ttyname(slave), sysop, delay_ms)
            caller = caller_on(master, rip=rip)
            # The slave stays open here until the door has it, so that the
            # master never sees the hang-up of a line nobody holds.
            self.wait(caller, lambda: len(caller.data) > 0, "the first bytes on the pty")
            os.close(slave)
            closed = []

            def hang_up():
                if not closed:
                    closed.append(True)
                    os.close(master)
            self.addCleanup(hang_up)
            return proc, caller, hang_up
        if form == "telnet client":
            # A stock telnet client on a terminal of ours: what it writes to
            # the terminal is the caller's screen.
            port = e2elib.free_port()
            proc = self.start_door("listen:127.0.0.1:%d telnet" % port, sysop, delay_ms)
            self.wait_listening(port, proc)
            master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            client = subprocess.Popen(["telnet", "127.0.0.1", str(port)], stdin=slave, stdout=slave,
                                      stderr=slave, env=clean_env(TERM="ansi"), start_new_session=True)
            os.close(slave)

            def stop_client():
                if client.poll() is None:
                    client.kill()
                    client.wait()
                    os.close(master)
            self.addCleanup(stop_client)
            return proc, caller_on(master, rip=rip), stop_client
        raise ValueError(form)

    def wait(self, caller, predicate, what, deadline=DEADLINE):
        e2elib.wait_until(predicate, what, deadline, lambda: "the caller's screen:\n" + caller.text(),
                          lambda: caller.pump(0.02))

    def wait_for_same_screens(self, caller, sysop, what):
        """Rows 1-23 of both screens equal, under a deadline."""
        def look():
            caller.pump(0.02)
            return e2elib.screen_differences(caller.screen.pc_rows(), sysop.pc_rows())
        e2elib.wait_for(look, lambda diff: not diff, what, DEADLINE,
                        lambda diff: "the screens differ in %d cells, first %r\ncaller:\n%s\nsysop:\n%s"
                        % (len(diff), diff[:3], caller.text(), sysop.text()), step=lambda: None)

    def wait_exit(self, proc, caller, within=DEADLINE):
        self.wait(caller, lambda: proc.poll() is not None, "the end of the door", within)
        err = proc.stderr.read().decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, "exit status %s, stderr: %s" % (proc.returncode, err))
        return err

    def test_every_connection_form_mirrors_the_call(self):
        def call(form):
            sysop = self.sysop()
            proc, caller, _ = self.connect(form, sysop)
            self.wait(caller, lambda: ("Thank you from " + BBS_NAME) in caller.text(), "the appeal's last line")
            self.wait_for_same_screens(caller, sysop, "the appeal")
            self.assertIn(RIP_QUERY, caller.data)
            if form == "listen telnet":
                self.assertGreater(caller.telnet.negotiations, 0)
            self.wait_exit(proc, caller)
            # The banner came last; then the line closes with the door.
            self.wait(caller, lambda: caller.closed, "the end of the line")
            self.assertIn(b"Velmora!", bytes(caller.data))

        self.run_cases([{"form": f} for f in ("fd", "listen", "listen telnet", "stdio", "pty", "telnet client")],
                       call)

    def test_rip_caller_gets_the_rip_screen(self):
        def call(form):
            proc, caller, _ = self.connect(form, self.sysop(), rip=True, delay_ms=500)
            started = time.monotonic()
            self.wait(caller, lambda: b"!|" in caller.data, "the RIP screen")
            # Both probes were answered at once, not waited out (3 s each).
            self.assertLess(time.monotonic() - started, 5.0)
            self.assertEqual(caller.queries_answered, 2)
            self.wait_exit(proc, caller)

        self.run_cases([{"form": "fd"}, {"form": "listen telnet"}], call)

    def test_caller_hanging_up_ends_the_door(self):
        # While the door waits for the probe's answer, and while it waits
        # before the banner, which then goes to a line nobody holds.
        def call(form, when):
            proc, caller, hang_up = self.connect(form, self.sysop(), delay_ms=20000 if when == "probe" else 1500)
            if when == "probe":
                self.wait(caller, lambda: RIP_QUERY in caller.data, "the RIP query")
            else:
                self.wait(caller, lambda: b"Thank you" in caller.data, "the appeal")
            hang_up()
            caller.closed = True
            started = time.monotonic()
            self.wait_exit(proc, caller, within=10)
            if when == "probe":
                # No wait waited out: the lost carrier ends the probe.
                self.assertLess(time.monotonic() - started, 2.5)

        self.run_cases([{"form": f, "when": w} for f in ("fd", "listen", "stdio", "pty")
                        for w in ("probe", "writing")], call)


if __name__ == "__main__":
    if not os.path.exists(DOOR):
        raise SystemExit("velmora is not built: " + DOOR)
    unittest.main()
