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
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import crlf  # noqa: E402

DOOR = e2elib.built("velmora")
LAB = e2elib.built("tests", "runtimelab")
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


def isolated_sysop(test):
    """The sysop's terminal: a tmux pane, running nothing that reads it, on a
    server that acts on what reaches it."""
    sysop = e2elib.Tmux.started(test, "exec sleep 3600", deadline=DEADLINE)
    sysop.tmux("set", "-g", "set-clipboard", "on")
    sysop.tmux("set", "-g", "allow-rename", "on")
    sysop.tmux("set", "-g", "automatic-rename", "off")
    sysop.tmux("rename-window", "-t", "t", "sysop")
    sysop.tmux("set", "-g", "allow-passthrough", "on") if tmux_has_passthrough(sysop) else None
    return sysop


def tmux_has_passthrough(sysop):
    try:
        sysop.tmux("show", "-g", "allow-passthrough")
        return True
    except AssertionError:
        return False


def state(sysop):
    return sysop.display(STATE), sysop.tmux("list-buffers")


def make_board(top, screen_file):
    """A remote call on COM2 whose every outside text carries the sequences."""
    os.makedirs(os.path.join(top, "NODE1"))
    name = "Tom\x1b]0;NAME\x07as"
    with open(os.path.join(top, "VELMORA.CFG"), "wb") as f:
        f.write(crlf("GAP", "C:\\NODE1\\", "Harbour\x1b]2;BOARD\x07\x1b[?1049h", "Ines", "0"))
    door_sys = ["COM2:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", name, "Port Clyde", "1", "2", "",
                "20", "7", "01/02/26", "3600", "60", "GR", "23", "Y", "", "", "12/31/26",
                "9", "Y", "3", "0", "0", "0", "0", "0", "0", "0", "tomas", "0", "Y"]
    with open(os.path.join(top, "NODE1", "DOOR.SYS"), "wb") as f:
        f.write(crlf(*door_sys))
    with open(os.path.join(top, "Velmora.Dat"), "wb") as f:
        f.write(e2elib.sponsor_record("Ada\x1b]52;c;eA==\x07\x1b[?1h", 1, 8000, use_files=screen_file,
                                      screen_file="HOSTILE.ANS"))
    with open(os.path.join(top, "HOSTILE.ANS"), "wb") as f:
        f.write(b"Screen file: " + HOSTILE + b"\r\nEND OF SCREEN\r\n")


class SysopScreenIsolation(unittest.TestCase):

    def start(self, program, screen_file=False):
        """The door or the runtime's test program on a board of its own, the
        caller on a socket pair: (sysop's pane, process, caller's line, the
        pane's state before)."""
        sysop = isolated_sysop(self)
        board = e2elib.scratch(self, "velmora-isolation-")
        make_board(board, screen_file)
        mine, theirs = socket.socketpair()
        self.addCleanup(mine.close)
        env = e2elib.clean_env(VELMORA_COM2="fd:%d" % theirs.fileno(), VELMORA_CONSOLE=sysop.pane_tty(),
                               VELMORA_DRIVE_C=board, TERM="xterm-256color")
        command = [DOOR, "VELMORA.CFG"] if program == "door" else [LAB, "VELMORA.CFG", "0"]
        before = state(sysop)
        proc = e2elib.start(self, command, cwd=board, env=env, pass_fds=[theirs.fileno()],
                            stderr=subprocess.PIPE, start_new_session=True)
        theirs.close()
        return sysop, proc, e2elib.Line(mine.fileno(), deadline=DEADLINE), before

    def wait(self, what, predicate, line):
        e2elib.wait_until(predicate, what, DEADLINE,
                          lambda: "the caller got at the end: %r" % bytes(line.data[-300:]), lambda: line.pump(0.02))

    def check_isolated(self, sysop, before, text_shown):
        """The terminal's state as it was; the window shows the sequences'
        bytes as glyphs (ESC as the PC's arrow)."""
        self.assertEqual(state(sysop), before)
        rows = sysop.rows()
        self.assertTrue(any(text_shown in row for row in rows[:23]), "not shown: %r\n%s"
                        % (text_shown, "\n".join(rows)))
        self.assertTrue(any("\u2190" in row for row in rows[:23]), "no ESC glyph in the door window")

    def door_run(self, screen_file, shown_text, status_text):
        sysop, proc, line, before = self.start("door", screen_file)
        self.wait("the appeal", lambda: b"END OF SCREEN" in line.data or b"Thank you from" in line.data, line)
        sysop.wait("the outside text on the sysop's screen",
                   lambda rows: any(shown_text in row for row in rows[:23]))
        self.check_isolated(sysop, before, shown_text)
        self.assertIn(status_text, sysop.rows()[23], "the caller's name on the status line")
        self.wait("the end", lambda: proc.poll() is not None, line)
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
        sysop, proc, line, before = self.start("lab")
        self.wait("the menu", lambda: b"Choice: " in line.data, line)
        line.send(b"e")
        self.wait("the echo of keys", lambda: b"Esc ends." in line.data, line)
        sysop.keys("F10")
        self.wait("the chat", lambda: b" Chat Mode " in line.data, line)
        line.send(HOSTILE + b"\rtyped by the caller")
        self.wait("the caller's text back", lambda: b"typed by the caller" in line.data, line)
        sysop.wait("the caller's text on the sysop's screen",
                   lambda rows: any("typed by the caller" in row for row in rows))
        self.check_isolated(sysop, before, "typed by the caller")
        sysop.keys("Escape")
        sysop.wait("the end of the chat", lambda rows: not any("Chat Mode" in row for row in rows))
        self.assertEqual(state(sysop), before)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=DEADLINE)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(state(sysop), before)


if __name__ == "__main__":
    for program in (DOOR, LAB):
        if not os.path.exists(program):
            raise SystemExit("not built: " + program)
    unittest.main()
