#!/usr/bin/python3
"""A caller on a plain UTF-8 terminal, for real: build/velmora with its COM2
setting followed by " utf8" sends the same call as without it, each CP437
character as the UTF-8 of its glyph (control bytes as they are) and each
clear screen ESC [2J followed by ESC [H; through telnet too. And
build/tests/comecho shows the caller's UTF-8 arriving as CP437: each typed
character comes back as the one CP437 code it became."""

import concurrent.futures
import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import clean_env  # noqa: E402

DOOR = e2elib.built("velmora")
COMECHO = e2elib.built("tests", "comecho")
DEADLINE = 60.0


def as_utf8_terminal_gets(door_bytes):
    """What the utf8 option makes of the door's bytes."""
    out = "".join(chr(b) if b < 0x20 else bytes([b]).decode("cp437") for b in door_bytes)
    # Python's cp437 gives the control characters for 7Fh and FFh; the PC shows
    # a house and a blank.
    out = out.replace("\x7f", "\u2302").replace("\xa0", " ")
    return out.replace("\x1b[2J", "\x1b[2J\x1b[H").encode("utf-8")


class Utf8Caller(unittest.TestCase):

    def call(self, options, telnet):
        """A whole call on a board of its own, the caller on a socket: the
        data bytes the caller got."""
        board = e2elib.scratch(self, "velmora-utf8-")
        e2elib.remote_board(board, "The Quiet Harbour", e2elib.sponsor_record(delay_ms=0))
        mine, theirs = socket.socketpair()
        self.addCleanup(mine.close)
        env = clean_env(VELMORA_COM2="fd:%d%s" % (theirs.fileno(), options), VELMORA_CONSOLE="none",
                        VELMORA_DRIVE_C=board)
        proc = e2elib.start(self, [DOOR, "VELMORA.CFG"], cwd=board, env=env, pass_fds=[theirs.fileno()],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        theirs.close()
        caller = e2elib.Line(mine.fileno(), telnet=telnet, lenient=True, deadline=DEADLINE)
        e2elib.wait_until(lambda: caller.closed, "the end of the call", DEADLINE, step=lambda: caller.pump(0.1))
        _, err = proc.communicate(timeout=DEADLINE)
        self.assertEqual(proc.returncode, 0, err)
        return bytes(caller.data)

    def test_the_appeal_in_utf8(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            plain = pool.submit(self.call, "", False)
            utf8 = pool.submit(self.call, " utf8", False)
            utf8_telnet = pool.submit(self.call, " telnet utf8", True)
            plain, utf8, utf8_telnet = plain.result(), utf8.result(), utf8_telnet.result()
        # The appeal's box and the clear screens are there to translate.
        self.assertIn(b"\xcd", plain)
        self.assertIn(b"\x1b[2J", plain)
        text = utf8.decode("utf-8")
        self.assertIn("\u2550", text)
        self.assertEqual(text.count("\x1b[2J"), text.count("\x1b[2J\x1b[H"))
        self.assertEqual(utf8, as_utf8_terminal_gets(plain))
        self.assertEqual(utf8_telnet, utf8)

    def test_typed_utf8_arrives_as_cp437(self):
        mine, theirs = socket.socketpair()
        self.addCleanup(mine.close)
        env = clean_env(VELMORA_COM2="fd:%d utf8" % theirs.fileno(), VELMORA_CONSOLE="none")
        proc = e2elib.start(self, [COMECHO, "2"], env=env, pass_fds=[theirs.fileno()], stderr=subprocess.PIPE)
        theirs.close()
        caller = e2elib.Line(mine.fileno(), deadline=DEADLINE)

        def expect(wanted):
            e2elib.wait_until(lambda: len(caller.data) >= len(wanted) or caller.closed, repr(wanted), DEADLINE,
                              step=lambda: caller.pump(0.1))
            got = bytes(caller.data[:len(wanted)])
            del caller.data[:len(wanted)]
            self.assertEqual(got, wanted)

        expect(b"READY\r\n")
        # The block of all 256 codes shows what each code looks like on the
        # way out; an echoed character is then the one code it arrived as.
        caller.send(b"\x02")
        expect(as_utf8_terminal_gets(bytes(range(256))))
        # Each typed character is one code at the door: é is 82h, the box
        # corner C9h, the euro sign (no CP437 form) "?"; a sequence split
        # across writes is still one character.
        caller.send("é╔€x".encode("utf-8"))
        caller.send(b"\xce")
        caller.send(b"\xa9\r")
        expect(as_utf8_terminal_gets(b"\x82\xc9?x\xea\r"))
        caller.send(b"\x04")
        expect(b"BYE\r\n")
        _, err = proc.communicate(timeout=DEADLINE)
        self.assertEqual(proc.returncode, 0, err)


if __name__ == "__main__":
    unittest.main()
