#!/usr/bin/python3
"""The door log for real: build/velmora with VELMORA_LOG on a board for one
remote call (COM2 on an inherited socket, no sysop's screen). A normal call,
a start-up error, a caller who hangs up and the board's SIGTERM each leave
their lines; 50 doors at once into one log leave 50 whole start lines and 50
whole end lines; a log that cannot be opened is reported once on standard
error and the call goes on, a FIFO, a device or a directory among them. Without
VELMORA_LOG the log is velmora.log beside the configuration file (in the
working directory before that is known), setting errors in it too."""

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
        answer to the RIP probe): (process, caller, whose hang_up() ends the call).
        With log None, VELMORA_LOG is unset."""
        settings = {"VELMORA_CONSOLE": "none", "VELMORA_DRIVE_C": board}
        if log is not None:
            settings["VELMORA_LOG"] = log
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

    def test_a_log_that_is_no_regular_file(self):
        """A FIFO (nobody reading it, or a reader that never reads), a device
        and a directory: never opened for writing, reported once, the call
        goes on and the board's stop ends it."""
        def fifo(where, reader):
            path = os.path.join(where, "calls.fifo")
            os.mkfifo(path)
            if reader:
                fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                self.addCleanup(os.close, fd)
            return path
        cases = [
            ("a FIFO nobody reads", lambda where: fifo(where, False)),
            ("a FIFO with a reader", lambda where: fifo(where, True)),
            ("a device", lambda where: "/dev/null"),
            ("a directory", lambda where: where),
        ]
        for name, make in cases:
            with self.subTest(name):
                board = self.board(delay_ms=60000)
                log = make(board)
                proc, caller = self.door(board, log, sock={"rip": RIP_ANSWER})
                e2elib.wait_until(lambda: b"Thank you" in caller.data, "the appeal", DEADLINE,
                                  step=lambda: caller.pump(0.05))
                proc.send_signal(signal.SIGTERM)
                err = self.finish(proc)
                self.assertEqual(err.count("cannot be opened"), 1, err)
                self.assertIn("the log VELMORA_LOG=%s cannot be opened: not a regular file" % log, err)
                self.assertFalse(os.path.exists(os.path.join(board, "velmora.log")))

    def run_door(self, cwd, args, **settings):
        """The door run to its end without a caller: its standard error."""
        env = clean_env(VELMORA_CONSOLE="none", **settings)
        done = subprocess.run([DOOR] + list(args), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=DEADLINE)
        return done.returncode, done.stderr.decode()

    def test_the_default_log(self):
        """velmora.log beside the configuration file as the door finds it,
        whatever the working directory; the working directory's before that
        is known; a setting error there too; none with VELMORA_LOG=none."""
        # (what, working directory under the board, arguments, settings, exit
        # code, the log's directory under the board, its one event)
        cases = [
            ("no configuration file named", "NODE1", [], {}, 0, "NODE1",
             'start-up error "\u25a0 ERROR: Config file name not specified on command line!"'),
            ("the configuration file in another directory, its name in another case", "NODE1",
             ["C:\\velmora.cfg"], {}, 0, "",
             'start-up error "\u25a0 ERROR: No connection on COM2: set VELMORA_COM2 or give /H:handle!"'),
            ("a configuration file that is not there", "NODE1", ["C:\\VELMORA.CFX"], {}, 0, "",
             'start-up error "\u25a0 ERROR: Unable to open file \'C:\\\\VELMORA.CFX\'!"'),
            ("a configuration file in a directory that is not there", "", ["C:\\NOWHERE\\VELMORA.CFG"], {}, 0, "",
             'start-up error "\u25a0 ERROR: Unable to open file \'C:\\\\NOWHERE\\\\VELMORA.CFG\'!"'),
            ("a connection setting", "NODE1", ["C:\\VELMORA.CFG"], {"VELMORA_COM2_IRQ": "16"}, 120, "NODE1",
             'setting error exit 120 "VELMORA_COM2_IRQ=\'16\': not an interrupt line 1-15"'),
            ("a drive setting", "NODE1", ["C:\\VELMORA.CFG"], {"VELMORA_DRIVE_D": "/nonexistent"}, 122, "NODE1",
             'setting error exit 122 "VELMORA_DRIVE_D=/nonexistent: No such file or directory"'),
            ("a handle that is not open, on the drop file's node", "NODE1", ["C:\\VELMORA.CFG", "/H:9", "/N:4"], {},
             120, "", 'setting error exit 120 "the caller\'s handle 9 for COM2: descriptor 9 is not open"'),
        ]
        for what, cwd, args, settings, code, log_dir, event in cases:
            with self.subTest(what):
                board = self.board()
                where = os.path.join(board, cwd)
                settings = dict(settings, VELMORA_DRIVE_C=board)
                returncode, err = self.run_door(where, args, **settings)
                self.assertEqual(returncode, code, err)
                logs = [os.path.relpath(os.path.join(d, f), board) for d, _, files in os.walk(board)
                        for f in files if f.endswith(".log")]
                log = os.path.join(log_dir, "velmora.log")
                self.assertEqual(logs, [log], err)
                lines = e2elib.read_text(os.path.join(board, log)).splitlines()
                events = [LINE.match(line).group(7, 9) for line in lines]
                self.assertEqual(events, [("4" if "/N:4" in args else "1", event)])
                self.assertEqual(err.count("velmora.log"), 0, err)
        board = self.board()
        returncode, err = self.run_door(board, ["VELMORA.CFX"], VELMORA_LOG="none", VELMORA_DRIVE_C=board)
        self.assertEqual((returncode, os.path.exists(os.path.join(board, "velmora.log"))), (0, False), err)

    def test_the_default_log_of_a_call(self):
        board = self.board()
        proc, caller = self.door(board, None, sock={"rip": RIP_ANSWER})
        e2elib.wait_until(lambda: caller.closed, "the end of the call", DEADLINE, step=lambda: caller.pump(0.05))
        self.finish(proc)
        events = self.events(os.path.join(board, "velmora.log"), proc.pid)
        self.assertEqual(events[:2], [START, "terminal RIP yes ANSI yes"])
        self.assertRegex(events[2], r"^end normal length \d+ s$")


if __name__ == "__main__":
    unittest.main()
