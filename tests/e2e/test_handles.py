"""The caller's connection handed over by the board, for real: build/velmora
started as a board starts a native door (no console, standard input and
output on /dev/null, the caller's socket inherited at a descriptor number
that DOOR32.SYS line 2 or /H: names). Also what a door that cannot start
leaves on standard error, and that none of it reaches the caller's line."""

import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402

VELMORA = e2elib.built("velmora")
DEADLINE = 20.0
THANKS = "Thank you from The Lantern Room !"


def door32(handle, comm_type=2):
    return e2elib.crlf(str(comm_type), str(handle), "38400", "Mystic BBS 1.12 A48", "12", "Tomas Reyes", "tomas",
                       "20", "45", "1", "3")


class Handles(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, VELMORA)
        self.dir = e2elib.scratch(self, "velmora-e2e-handle-")
        os.mkdir(os.path.join(self.dir, "node3"))
        with open(os.path.join(self.dir, "velmora.cfg"), "wb") as f:
            f.write(e2elib.crlf("DOOR32", "C:\\NODE3\\", "The Lantern Room", "Ada Quillon", "0"))
        with open(os.path.join(self.dir, "Velmora.Dat"), "wb") as f:
            f.write(e2elib.sponsor_record(delay_ms=500))

    def drop_file(self, data, name="door32.sys"):
        with open(os.path.join(self.dir, "node3", name), "wb") as f:
            f.write(data)

    def door(self, args, fds=(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
             **settings):
        env = e2elib.clean_env(VELMORA_CONSOLE="none", VELMORA_DRIVE_C=self.dir, **settings)
        return subprocess.Popen([VELMORA, "velmora.cfg"] + args, cwd=self.dir, env=env, pass_fds=list(fds),
                                stdin=stdin, stdout=stdout, stderr=stderr)

    def finish(self, proc):
        try:
            _, err = proc.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise
        return proc.returncode, (err or b"").decode("utf-8", "replace")

    def call(self, args, line2, via_switch=False):
        """A call on a socket pair: the door's end inherited at a descriptor."""
        ours, theirs = socket.socketpair()
        with ours:
            fd = theirs.fileno()
            self.drop_file(door32(-1 if via_switch else fd))
            proc = self.door(args + (["/H:%d" % fd] if via_switch else []), fds=[fd])
            theirs.close()
            caller = e2elib.Caller(ours, telnet=True)
            e2elib.wait_until(lambda: caller.pump(0.2) is not None and caller.closed, "the door to hang up",
                              DEADLINE)
            code, err = self.finish(proc)
        return code, err, caller

    def test_handle_in_the_drop_file_and_by_switch(self):
        for via_switch in (False, True):
            with self.subTest(via_switch=via_switch):
                code, err, caller = self.call([], None, via_switch)
                self.assertEqual(code, 0, err)
                self.assertEqual(err, "")
                self.assertTrue(any(THANKS in row for row in caller.screen.rows()), caller.text())

    def test_utf8_caller_by_handle(self):
        """/UTF8: the caller who comes by the drop file's handle or by /H: gets
        the door's CP437 as UTF-8 (the appeal's box in its UTF-8 forms), each
        clear screen homing the cursor; without it the bytes are CP437."""
        for via_switch in (False, True):
            with self.subTest(via_switch=via_switch):
                code, err, caller = self.call(["/UTF8"], None, via_switch)
                self.assertEqual(code, 0, err)
                data = bytes(caller.data)
                text = data.decode("utf-8")          # whole UTF-8, or this fails
                self.assertIn("\u2550", text)           # the box's double line
                self.assertNotIn(b"\xcd", data)        # never its CP437 byte
                self.assertGreater(data.count(b"\x1b[2J"), 0)
                self.assertEqual(data.count(b"\x1b[2J"), data.count(b"\x1b[2J\x1b[H"))
                self.assertTrue(any(THANKS in row for row in caller.screen.rows()), caller.text())
        _, _, plain = self.call([], None)
        self.assertIn(b"\xcd", bytes(plain.data))

    def test_handle_not_open(self):
        self.drop_file(door32(-1))
        code, err = self.finish(self.door(["/H:97"]))
        self.assertEqual(code, 120)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertIn("descriptor 97 is not open", err)

    def test_handles_that_are_no_line(self):
        """A regular file, and a number the board passed nothing at (where the
        door's own descriptors, its stop pipe among them, may stand), are
        refused with exit code 120 and one line; the file is left as it was."""
        log = os.path.join(self.dir, "board.log")
        cases = (
            # (name, arguments, DOOR32.SYS handle, VELMORA_COM1, the board's file at 9 / as stderr, the reason)
            ("/H: a file", ["/H:9"], -1, None, "fd 9", "the caller's handle 9 for COM1: descriptor 9 is a regular file"),
            ("the drop file's handle a file", [], 9, None, "fd 9", "descriptor 9 is a regular file"),
            ("fd: a file", [], -1, "fd:9", "fd 9", "VELMORA_COM1='fd:9': descriptor 9 is a regular file"),
            ("/H:2, standard error a file", ["/H:2"], -1, None, "stderr", "descriptor 2 is a regular file"),
            ("/H:3, nothing passed", ["/H:3"], -1, None, None, "the caller's handle 3 for COM1: descriptor 3 is not open"),
            ("/H:4, nothing passed", ["/H:4"], -1, None, None, "descriptor 4 is not open"),
            ("the drop file's handle 3, nothing passed", [], 3, None, None, "descriptor 3 is not open"),
            ("the drop file's handle 4, nothing passed", [], 4, None, None, "descriptor 4 is not open"),
        )
        for name, args, handle, setting, board_file, reason in cases:
            with self.subTest(name):
                self.drop_file(door32(handle))
                with open(log, "wb") as f:
                    f.write(b"the board's own log\n")
                settings = {"VELMORA_COM1": setting} if setting else {}
                with open(log, "r+b") as f:
                    fds, stderr = [], subprocess.PIPE
                    if board_file == "fd 9":
                        os.dup2(f.fileno(), 9, inheritable=True)
                        fds = [9]
                    elif board_file == "stderr":
                        f.seek(0, os.SEEK_END)
                        stderr = f
                    try:
                        code, err = self.finish(self.door(args, fds=fds, stderr=stderr, **settings))
                    finally:
                        if fds:
                            os.close(9)
                with open(log, "rb") as f:
                    written = f.read()
                if board_file == "stderr":
                    err = written[len(b"the board's own log\n"):].decode("utf-8", "replace")
                    written = written[:len(b"the board's own log\n")]
                self.assertEqual(code, 120, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn(reason, err)
                self.assertEqual(written, b"the board's own log\n")

    def test_no_connection_is_said(self):
        self.drop_file(door32(-1))
        code, err = self.finish(self.door([]))
        self.assertEqual(code, 0)
        self.assertEqual(err, "\u25a0 ERROR: No connection on COM1: set VELMORA_COM1 or give /H:handle!\n")

    def test_startup_errors_on_standard_error(self):
        # The drop file is named by the host path the sysop can open.
        code, err = self.finish(self.door(["/N:4"]))
        self.assertEqual(code, 0)
        self.assertEqual(err, "\u25a0 ERROR: %s/node3/door32.sys not found!\n" % self.dir)
        code, err = self.finish(self.door(["/N:0"]))
        self.assertEqual(err, "\u25a0 ERROR: Invalid node number '/N:0' (1-255)!\n")

    def test_never_onto_the_callers_line(self):
        # A caller on standard input/output with standard error the same
        # socket, and a caller by descriptor whose socket is standard error.
        for form in ("stdio", "fd"):
            with self.subTest(form=form):
                ours, theirs = socket.socketpair()
                with ours, theirs:
                    if form == "stdio":
                        proc = self.door(["/D:C:\\NOWHERE"], stdin=theirs, stdout=theirs, stderr=theirs,
                                         VELMORA_COM1="stdio")
                    else:
                        proc = self.door(["/D:C:\\NOWHERE"], fds=[theirs.fileno()], stderr=theirs,
                                         VELMORA_COM1="fd:%d" % theirs.fileno())
                    code, _ = self.finish(proc)
                    theirs.close()
                    ours.settimeout(DEADLINE)
                    self.assertEqual(code, 0)
                    self.assertEqual(ours.recv(4096), b"", "nothing reached the caller")


if __name__ == "__main__":
    unittest.main()
