#!/usr/bin/python3
"""Start-up errors of a door the board started without a console: the message
goes to standard error, exit code 0, and nothing of it reaches the caller, for
a caller waited for on listen: and a caller on standard input and output. A remote call whose port has no connection (no
setting, an empty one, none, no handle) is such a start-up error, naming the
port and the setting to give, on any board type."""

import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402

VELMORA = e2elib.built("velmora")
DEADLINE = 20.0


class StartupErrorsWithoutConsole(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, VELMORA)
        self.dir = e2elib.scratch(self, "velmora-e2e-stderr-")

    def board(self, kind, node_files):
        os.mkdir(os.path.join(self.dir, "NODE2"))
        for name, data in node_files.items():
            with open(os.path.join(self.dir, "NODE2", name), "wb") as f:
                f.write(data)
        with open(os.path.join(self.dir, "velmora.cfg"), "wb") as f:
            f.write(e2elib.crlf(kind, "C:\\NODE2\\", "The Lantern Room", "Ada Quillon", "0"))
        with open(os.path.join(self.dir, "Velmora.Dat"), "wb") as f:
            f.write(e2elib.sponsor_record())

    def door(self, args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, **settings):
        env = e2elib.clean_env(VELMORA_CONSOLE="none", VELMORA_DRIVE_C=self.dir, **settings)
        return e2elib.start(self, [VELMORA, "velmora.cfg"] + args, cwd=self.dir, env=env, stdin=stdin,
                            stdout=stdout, stderr=subprocess.PIPE)

    def finish(self, proc):
        _, err = proc.communicate(timeout=DEADLINE)
        return proc.returncode, err.decode("utf-8", "replace")

    def test_listening_door_tells_standard_error_not_the_caller(self):
        self.board("GAP", {})
        port = e2elib.free_port()
        proc = self.door([], VELMORA_COM2="listen:127.0.0.1:%d" % port)
        with e2elib.connect(port, DEADLINE, proc) as caller:
            caller.settimeout(DEADLINE)
            got = b""
            while True:
                chunk = caller.recv(4096)
                if not chunk:
                    break
                got += chunk
        code, err = self.finish(proc)
        self.assertEqual(code, 0, err)
        self.assertEqual(got, b"", "nothing reached the caller")
        lines = err.splitlines()
        self.assertTrue(lines[0].startswith("listening on 127.0.0.1:%d" % port), err)
        self.assertTrue(lines[1].startswith("caller connected from 127.0.0.1:"), err)
        # The drop file by the host path the sysop can open.
        self.assertEqual(lines[2:], ["\u25a0 ERROR: %s/NODE2/door.sys not found!" % self.dir])

    def test_stdio_caller_with_standard_error_apart(self):
        # The board keeps the door's standard error (its log) apart from the
        # caller on standard input and output.
        self.board("GAP", {})
        ours, theirs = socket.socketpair()
        with ours:
            proc = self.door([], stdin=theirs, stdout=theirs, VELMORA_COM2="stdio")
            theirs.close()
            code, err = self.finish(proc)
            ours.settimeout(DEADLINE)
            self.assertEqual(ours.recv(4096), b"", "nothing reached the caller")
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "\u25a0 ERROR: %s/NODE2/door.sys not found!\n" % self.dir)

    def test_remote_call_without_connection(self):
        door_sys = e2elib.crlf(*(["COM2:", "38400"] + ["0"] * 8 + ["Tomas Reyes"] + ["0"] * 41))
        door32 = e2elib.crlf("2", "-1", "38400", "ENiGMA 1/2 v0.0.14", "3", "Tomas Reyes", "tomas", "20", "45",
                             "1", "2")
        cases = [
            ("GAP", {"DOOR.SYS": door_sys}, "COM2", {}),
            ("GAP", {"DOOR.SYS": door_sys}, "COM2", {"VELMORA_COM2": "none"}),
            ("DOOR32", {"DOOR32.SYS": door32}, "COM1", {"VELMORA_COM1": ""}),
            ("DOOR32", {"DOOR32.SYS": door32}, "COM1", {"VELMORA_COM1": "none"}),
        ]
        for kind, files, com, settings in cases:
            with self.subTest(kind=kind, settings=settings):
                self.dir = e2elib.scratch(self, "velmora-e2e-stderr-")
                self.board(kind, files)
                started = time.monotonic()
                code, err = self.finish(self.door([], **settings))
                self.assertEqual(code, 0, err)
                self.assertEqual(err, "\u25a0 ERROR: No connection on %s: set VELMORA_%s or give /H:handle!\n"
                                 % (com, com))
                self.assertLess(time.monotonic() - started, 10, "no appeal shown to nobody first")


if __name__ == "__main__":
    unittest.main()
