#!/usr/bin/python3
"""The sysop's screen is only ever changed through video memory: bytes from
outside that carry terminal control sequences (window title, clipboard
write, cursor-key and keypad modes, a full reset, the alternate screen,
mouse reporting, tmux's own passthrough, 8-bit C1 controls) change cells of
the door window and nothing else of the sysop's terminal. They come from
every place outside bytes reach the screen: the caller's name in the drop
file (the status line), the board's name (the appeal's last line), the
sponsor's name, the sysop's screen file, and the caller's typing in chat.

The sysop's terminal is a tmux pane on a private server that would act on
any of them (the clipboard switched on, titles allowed); its title, modes,
paste buffers and window name are compared before, during and after the
call, and the pane's cells must show the sequences' bytes as glyphs."""

import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from test_faults import BUILD, DOOR, LAB, Sysop, crlf, pascal

DEADLINE = 30.0

HOSTILE = (b"\x1b]0;TITLE0\x07" b"\x1b]2;TITLE2\x1b\\" b"\x1b]52;c;b3duZWQ=\x07" b"\x1b[?1h\x1b="
           b"\x1b[?1049h\x1b[?47h" b"\x1b[?1000h\x1b[?1006h\x1b[?2004h" b"\x1b[?25l\x1b[4h\x1b[?7l"
           b"\x1bkWINDOW\x1b\\" b"\x1bPtmux;\x1b\x1b]0;PASSED\x07\x1b\\" b"\x9d0;C1TITLE\x9c\x9b?1049h"
           b"\x1bc")

# What the pane shows of its terminal state: a changed value is a sequence
# that reached the sysop's terminal as such.
STATE = ("#{pane_title}|#{window_name}|#{alternate_on}|#{keypad_cursor_flag}|#{keypad_flag}|"
         "#{mouse_any_flag}|#{mouse_sgr_flag}|#{cursor_flag}|#{insert_flag}|#{wrap_flag}|#{origin_flag}|"
         "#{pane_in_mode}")


def isolated_sysop():
    sysop = Sysop()
    sysop.tmux("set", "-g", "set-clipboard", "on")
    sysop.tmux("set", "-g", "allow-rename", "on")
    sysop.tmux("set", "-g", "automatic-rename", "off")
    sysop.tmux("rename-window", "-t", "s", "sysop")
    sysop.tmux("set", "-g", "allow-passthrough", "on") if tmux_has_passthrough(sysop) else None
    return sysop


def tmux_has_passthrough(sysop):
    try:
        sysop.tmux("show", "-g", "allow-passthrough")
        return True
    except subprocess.CalledProcessError:
        return False


def state(sysop):
    return sysop.tmux("display-message", "-p", "-t", "s", STATE).strip(), sysop.tmux("list-buffers")


def make_board(top, screen_file):
    """A remote call on COM2 whose every outside text carries the sequences."""
    os.makedirs(os.path.join(top, "NODE1"))
    name = "Tom\x1b]0;NAME\x07as"
    with open(os.path.join(top, "VELMORA.CFG"), "wb") as f:
        f.write(b"GAP\r\nC:\\NODE1\\\r\nHarbour" + b"\x1b]2;BOARD\x07\x1b[?1049h" + b"\r\nInes\r\n0\r\n")
    door_sys = ["COM2:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", name, "Port Clyde", "1", "2", "",
                "20", "7", "01/02/26", "3600", "60", "GR", "23", "Y", "", "", "12/31/26",
                "9", "Y", "3", "0", "0", "0", "0", "0", "0", "0", "tomas", "0", "Y"]
    with open(os.path.join(top, "NODE1", "DOOR.SYS"), "wb") as f:
        f.write(b"".join(line.encode("latin-1") + b"\r\n" for line in door_sys))
    sponsor = b"Ada\x1b]52;c;eA==\x07\x1b[?1h"
    record = (bytes([len(sponsor)]) + sponsor.ljust(30, b"\0") + bytes([1]) + struct.pack("<H", 8000)
              + bytes([1 if screen_file else 0]) + pascal("HOSTILE.ANS", 12) * 3)
    with open(os.path.join(top, "Velmora.Dat"), "wb") as f:
        f.write(record)
    with open(os.path.join(top, "HOSTILE.ANS"), "wb") as f:
        f.write(b"Screen file: " + HOSTILE + b"\r\nEND OF SCREEN\r\n")


class SysopScreenIsolation(unittest.TestCase):

    def start(self, program, screen_file=False):
        sysop = isolated_sysop()
        self.addCleanup(sysop.close)
        board = tempfile.mkdtemp(prefix="velmora-isolation-")
        self.addCleanup(shutil.rmtree, board, True)
        make_board(board, screen_file)
        mine, theirs = socket.socketpair()
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_")}
        env.update(VELMORA_COM2="fd:%d" % theirs.fileno(), VELMORA_CONSOLE=sysop.tty, VELMORA_DRIVE_C=board,
                   TERM="xterm-256color")
        command = [DOOR, "VELMORA.CFG"] if program == "door" else [LAB, "VELMORA.CFG", "0"]
        before = state(sysop)
        proc = subprocess.Popen(command, cwd=board, env=env, pass_fds=[theirs.fileno()],
                                stderr=subprocess.PIPE, start_new_session=True)
        theirs.close()
        self.addCleanup(mine.close)

        def stop():
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            proc.stderr.close()
        self.addCleanup(stop)
        return sysop, proc, mine, before

    def wait(self, what, predicate, sock, data):
        end = time.monotonic() + DEADLINE
        while not predicate():
            if time.monotonic() > end:
                self.fail("timed out waiting for %s; the caller got at the end: %r" % (what, bytes(data[-300:])))
            r, _, _ = select.select([sock], [], [], 0.02)
            if r:
                chunk = sock.recv(65536)
                if not chunk:
                    return
                data += chunk

    def check_isolated(self, sysop, before, text_shown):
        """The terminal's state as it was; the window shows the sequences'
        bytes as glyphs (ESC as the PC's arrow)."""
        self.assertEqual(state(sysop), before)
        rows = sysop.rows()
        self.assertTrue(any(text_shown in row for row in rows[:23]), "not shown: %r\n%s"
                        % (text_shown, "\n".join(rows)))
        self.assertTrue(any("\u2190" in row for row in rows[:23]), "no ESC glyph in the door window")

    def door_run(self, screen_file, shown_text, status_text):
        sysop, proc, sock, before = self.start("door", screen_file)
        data = bytearray()
        self.wait("the appeal", lambda: b"END OF SCREEN" in data or b"Thank you from" in data, sock, data)
        self.wait_sysop(sysop, lambda: any(shown_text in row for row in sysop.rows()[:23]),
                        "the outside text on the sysop's screen")
        self.check_isolated(sysop, before, shown_text)
        self.assertIn(status_text, sysop.rows()[23], "the caller's name on the status line")
        self.wait("the end", lambda: proc.poll() is not None, sock, data)
        proc.wait(timeout=DEADLINE)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(state(sysop), before)

    def test_the_sysops_screen_file_and_the_callers_name_change_cells_only(self):
        self.door_run(True, "Screen file: \u2190]0;TITLE0", "Tom\u2190]0;NAME")

    def test_the_boards_and_the_sponsors_names_change_cells_only(self):
        self.door_run(False, "Ada\u2190]52;c;eA==", "Tom\u2190]0;NAME")
        # The board's name is on the appeal's last line too; the pane shows it
        # as it stood before the banner.

    def test_a_caller_typing_sequences_in_chat_changes_cells_only(self):
        sysop, proc, sock, before = self.start("lab")
        data = bytearray()
        self.wait("the menu", lambda: b"Choice: " in data, sock, data)
        sock.sendall(b"e")
        self.wait("the echo of keys", lambda: b"Esc ends." in data, sock, data)
        sysop.tmux("send-keys", "-t", "s", "F10")
        self.wait("the chat", lambda: b" Chat Mode " in data, sock, data)
        sock.sendall(HOSTILE + b"\rtyped by the caller")
        self.wait("the caller's text back", lambda: b"typed by the caller" in data, sock, data)
        self.wait_sysop(sysop, lambda: any("typed by the caller" in row for row in sysop.rows()),
                        "the caller's text on the sysop's screen")
        self.check_isolated(sysop, before, "typed by the caller")
        sysop.tmux("send-keys", "-t", "s", "Escape")
        self.wait_sysop(sysop, lambda: not any("Chat Mode" in row for row in sysop.rows()), "the end of the chat")
        self.assertEqual(state(sysop), before)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=DEADLINE)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(state(sysop), before)

    def wait_sysop(self, sysop, predicate, what):
        end = time.monotonic() + DEADLINE
        while not predicate():
            if time.monotonic() > end:
                self.fail("timed out waiting for %s:\n%s" % (what, "\n".join(sysop.rows())))
            time.sleep(0.05)


if __name__ == "__main__":
    for program in (DOOR, LAB):
        if not os.path.exists(program):
            raise SystemExit("not built: " + program)
    unittest.main()
