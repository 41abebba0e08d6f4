#!/usr/bin/python3
"""The door log for real: build/velmora with VELMORA_LOG on a board for one
remote call (COM2 on an inherited socket, no sysop's screen). A normal call,
a start-up error, a caller who hangs up and the board's SIGTERM each leave
their lines; 50 doors at once into one log leave 50 whole start lines and 50
whole end lines; a log that cannot be opened is reported once on standard
error and the call goes on."""

import collections
import os
import re
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import RIP_ANSWER, clean_env  # noqa: E402

DOOR = e2elib.built("velmora")
DEADLINE = 60.0

LINE = re.compile(r"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) node (\d+) pid (\d+) (.*)$")
START = 'start board "GAP" caller "Tomas Reyes" port 2 speed 38400 minutes 60'


class DoorLog(unittest.TestCase):

    def board(self, delay_ms=0):
        where = e2elib.scratch(self, "velmora-log-")
        return e2elib.remote_board(where, "The Quiet Harbour", e2elib.sponsor_record(delay_ms=delay_ms))

    def door(self, board, log, sock=None, args=("VELMORA.CFG",)):
        """The door on the board with its caller on sock (a dict, "rip": the
        answer to the RIP probe): (process, caller, whose hang_up() ends the call)."""
        settings = {"VELMORA_LOG": log, "VELMORA_CONSOLE": "none", "VELMORA_DRIVE_C": board}
        pass_fds = []
        caller = None
        if sock is not None:
            mine, theirs = socket.socketpair()
            settings["VELMORA_COM2"] = "fd:%d" % theirs.fileno()
            pass_fds = [theirs.fileno()]
        proc = e2elib.start(self, [DOOR] + list(args), cwd=board, env=clean_env(**settings), pass_fds=pass_fds,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if sock is not None:
            theirs.close()
            self.addCleanup(mine.close)
            caller = e2elib.Caller(mine.fileno(), rip_answer=sock.get("rip"), lenient=True, deadline=DEADLINE)
            caller.hang_up = lambda: mine.shutdown(socket.SHUT_RDWR)
        return proc, caller

    def finish(self, proc):
        _, err = proc.communicate(timeout=DEADLINE)
        self.assertEqual(proc.returncode, 0, err)
        return err.decode()

    def events(self, log, pid):
        """The events of one process's lines, each line checked whole."""
        found = []
        for line in e2elib.read_text(log).splitlines():
            m = LINE.match(line)
            self.assertTrue(m, "not a whole log line: %r" % line)
            if int(m.group(8)) == pid:
                self.assertEqual(m.group(7), "1")
                found.append(m.group(9))
        return found

    def test_normal_call(self):
        board = self.board()
        log = os.path.join(board, "calls.log")
        proc, caller = self.door(board, log, sock={"rip": RIP_ANSWER})
        e2elib.wait_until(lambda: b"Thank you" in caller.data or caller.closed, "the appeal", DEADLINE,
                          step=lambda: caller.pump(0.05))
        self.finish(proc)
        events = self.events(log, proc.pid)
        self.assertEqual(events[:2], [START, "terminal RIP yes ANSI yes"])
        self.assertRegex(events[2], r"^end normal length \d+ s$")
        self.assertEqual(len(events), 3)

    def test_startup_error_is_the_only_line(self):
        board = self.board()
        log = os.path.join(board, "calls.log")
        proc, _ = self.door(board, log, args=("MISSING.CFG",))
        self.finish(proc)
        self.assertEqual(self.events(log, proc.pid),
                         ['start-up error "\u25a0 ERROR: Unable to open file \'MISSING.CFG\'!"'])

    def test_caller_hangs_up(self):
        board = self.board()
        log = os.path.join(board, "calls.log")
        proc, caller = self.door(board, log, sock={})
        e2elib.wait_until(lambda: b"\x1b[!" in caller.data, "the RIP probe", DEADLINE,
                          step=lambda: caller.pump(0.05))
        caller.hang_up()
        self.finish(proc)
        events = self.events(log, proc.pid)
        self.assertEqual(events[0], START)
        self.assertRegex(events[1], r"^end carrier lost length \d+ s$")
        self.assertEqual(len(events), 2)

    def test_sigterm(self):
        board = self.board(delay_ms=60000)
        log = os.path.join(board, "calls.log")
        proc, caller = self.door(board, log, sock={"rip": RIP_ANSWER})
        e2elib.wait_until(lambda: os.path.exists(log) and "terminal" in e2elib.read_text(log), "the terminal line",
                          DEADLINE, step=lambda: caller.pump(0.05))
        proc.send_signal(signal.SIGTERM)
        self.finish(proc)
        events = self.events(log, proc.pid)
        self.assertEqual(events[:2], [START, "terminal RIP yes ANSI yes"])
        self.assertRegex(events[2], r"^end signal SIGTERM length \d+ s$")
        self.assertEqual(len(events), 3)

    def test_fifty_doors_share_one_log(self):
        board = self.board()
        log = os.path.join(board, "calls.log")
        doors = []
        for _ in range(50):
            # Each caller hangs up at once: the door starts, its probe finds
            # the carrier gone, and it ends, all fifty at about the same time.
            proc, caller = self.door(board, log, sock={})
            caller.hang_up()
            doors.append(proc)
        for proc in doors:
            self.finish(proc)
        kinds = collections.Counter()
        for proc in doors:
            events = self.events(log, proc.pid)
            self.assertEqual(len(events), 2, events)
            self.assertEqual(events[0], START)
            self.assertRegex(events[1], r"^end carrier lost length \d+ s$")
            kinds.update(e.split(" ")[0] for e in events)
        self.assertEqual(kinds, {"start": 50, "end": 50})
        self.assertEqual(len(e2elib.read_text(log).splitlines()), 100)

    def test_log_that_cannot_be_opened(self):
        board = self.board()
        log = os.path.join(board, "no-such-dir", "calls.log")
        proc, caller = self.door(board, log, sock={"rip": RIP_ANSWER})
        e2elib.wait_until(lambda: caller.closed, "the end of the call", DEADLINE, step=lambda: caller.pump(0.05))
        err = self.finish(proc)
        self.assertIn(b"Thank you", caller.data)
        self.assertEqual(err.count("calls.log"), 1, err)
        self.assertIn("the log VELMORA_LOG=%s cannot be opened: No such file or directory" % log, err)


if __name__ == "__main__":
    unittest.main()
