"""velsetup for real: answered through a private tmux server in a scratch
directory, its screen captured at every question, velmora.cfg compared byte for
byte and started by the door; and the error stop in a directory it may not
write, with its error number and the terminal as it was before."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import exit_code, same_stty, shell_line  # noqa: E402

VELSETUP = e2elib.built("velsetup")
VELMORA = e2elib.built("velmora")
DEADLINE = 15.0

# Each question: rows 10, 11, 13 and 14 as the sysop sees them (right blanks cut).
QUESTIONS = [
    ["Enter abbreviation for your BBS software", "from the following :",
     "WWIV, PCB (PCBoard), SF (SpitFire), GAP, RBBS,", "WC (WildCat), TRIBBS"],
    ["Enter path to the door data file(s)", "Ex :", "C:\\WWIV\\", ""],
    ["Enter your BBS name", "Ex :", "Ulverhold", ""],
    ["Enter your name (SysOp's)", "Ex :", "Quillon", ""],
    ["Enter locked baud rate ( 0 if not locked )", "Ex :", "9600, 38400, etc...", ""],
]
TITLE = " " * 14 + "            Velmora ! Configuration Setup"
PROMPT = " " * 14 + "\u00bb\u00bb"


def at15(text):
    return (" " * 14 + text).rstrip() if text else ""


class SetupEndToEnd(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, VELSETUP)
        self.dir = e2elib.scratch(self, "velsetup-e2e-")

    def start(self, command, cwd):
        """A private tmux server for each program run."""
        self.tmux = e2elib.Tmux.started(self, command, cwd=cwd, deadline=DEADLINE)

    def test_answers_written_and_door_starts_on_them(self):
        work = os.path.join(self.dir, "board")
        os.mkdir(work)
        with open(os.path.join(work, "velmora.cfg"), "wb") as f:
            f.write(b"OLD\r\nfile\r\nwith\r\nmore\r\nlines\r\nthan\r\nfive\r\n")
        self.start(shell_line(VELSETUP), work)
        t = self.tmux
        answers = [
            (["GAPX", "BSpace"], "GAP"),
            (["C:\\WWIV\\"], "C:\\WWIV\\"),
            (["Ulverhold BBS"], "Ulverhold BBS"),
            (["Quillon", "C-u", "Quillon Sysop"], "Quillon Sysop"),
            (["0000038400123"], "0000038400"),
        ]
        for i, (keys, stored) in enumerate(answers):
            q = QUESTIONS[i]
            rows = t.wait("question %d" % (i + 1), lambda r, q=q: r[9] == at15(q[0]) and r[4] == PROMPT)
            self.assertEqual(rows[6], TITLE)
            self.assertEqual(rows[10], at15(q[1]))
            self.assertEqual(rows[11], "")
            self.assertEqual(rows[12], at15(q[2]))
            self.assertEqual(rows[13], at15(q[3]))
            self.assertEqual(rows[20], at15("            Velmora v1.4 (c) 2026 the velmora developers"))
            if i == 0:
                # An empty answer only brings the prompt back.
                t.keys("Enter")
                t.type("x")
                t.wait("the prompt again", lambda r: r[4] == PROMPT + " x")
                t.keys("BSpace")
                t.wait("the rub-out", lambda r: r[4] == PROMPT)
            for k in keys:
                if k in ("BSpace", "C-u"):
                    t.keys(k)
                else:
                    t.type(k)
            shown = keys[-1][:10] if i == 4 else stored
            t.wait("the answer echoed", lambda r, s=shown: r[4] == PROMPT + " " + s)
            t.keys("Enter")

        rows = t.wait("the closing text", lambda r: r[10] == at15("Configuration is now finished, to run Velmora!"))
        self.assertEqual(exit_code(work), "0")
        self.assertEqual(rows[11], at15("locally, type VELMORA VELMORA.CFG /L ... to run"))
        self.assertEqual(rows[12], at15("as a door, use VELMORA VELMORA.CFG as the command"))
        self.assertEqual(rows[13], at15("line."))
        self.assertEqual(rows[15], at15("          Thank you for using Velmora!"))
        self.assertEqual(rows[4], PROMPT + " 0000038400")
        self.assertEqual(rows[6], TITLE)
        with open(os.path.join(work, "velmora.cfg"), "rb") as f:
            self.assertEqual(f.read(), b"GAP\r\nC:\\WWIV\\\r\nUlverhold BBS\r\nQuillon Sysop\r\n0000038400\r\n")
        self.assertEqual(sorted(n for n in os.listdir(work) if not n.startswith(("stty.", "rc"))), ["velmora.cfg"])
        self.assertEqual(*same_stty(work))

        if not os.path.exists(VELMORA):
            print("note: build/velmora is not built; the door's start on the file was not tried", file=sys.stderr)
            return
        self.tmux.close()
        for name in ("stty.before", "stty.after", "rc"):
            os.remove(os.path.join(work, name))
        # The door on the file just written, with the sample board's sponsor
        # record: a local logon, then the appeal with the board name typed above.
        shutil.copy(os.path.join(e2elib.SAMPLE, "Velmora.Dat"), work)
        self.start(shell_line(VELMORA + " velmora.cfg /L"), work)
        t = self.tmux
        rows = t.wait("the local logon", lambda r: any("Please enter your name:" in row for row in r))
        self.assertFalse(any("Error" in row for row in rows), "\n".join(rows))
        t.type("Local Tester")
        t.keys("Enter")
        t.wait("the thanks line", lambda r: any("Thank you from Ulverhold BBS" in row for row in r))
        self.assertEqual(exit_code(work), "0")
        self.assertEqual(*same_stty(work))

    def test_unwritable_directory_stops_with_error_number(self):
        work = os.path.join(self.dir, "locked")
        os.mkdir(work)
        old = b"GAP\r\nC:\\GAP\\\r\nKept Board\r\nKept Sysop\r\n0\r\n"
        with open(os.path.join(work, "velmora.cfg"), "wb") as f:
            f.write(old)
        program = VELSETUP
        prefix = ""
        if os.geteuid() == 0:
            # Root writes anywhere: run the program as nobody, from a copy
            # nobody may run, in a directory nobody may not write to.
            program = e2elib.copy_for_anyone(VELSETUP, self.dir)
            os.chmod(self.dir, 0o755)
            os.chmod(work, 0o755)
            prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups "
            # The shell around it, as root, writes rc and stty snapshots next
            # door; the program itself cannot write there.
        else:
            os.chmod(work, 0o555)
        out = os.path.join(self.dir, "out")
        os.mkdir(out)
        self.start(shell_line(prefix + program, directory=out), work)
        t = self.tmux
        for i, answer in enumerate(["PCB", "C:\\PCB\\", "Board", "Sysop", "0"]):
            t.wait("question %d" % (i + 1), lambda r, i=i: r[9] == at15(QUESTIONS[i][0]) and r[4] == PROMPT)
            t.type(answer)
            t.keys("Enter")
        self.assertEqual(exit_code(out), "5")
        rows = t.wait("the report", lambda r: any("velmora.cfg" in row for row in r))
        report = [row for row in rows if "velmora.cfg" in row]
        self.assertEqual(len(report), 1, "\n".join(rows))
        self.assertIn("5", report[0])
        self.assertFalse(any("Configuration is now finished" in row for row in rows), "\n".join(rows))
        os.chmod(work, 0o755)
        with open(os.path.join(work, "velmora.cfg"), "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(sorted(os.listdir(work)), ["velmora.cfg"])
        self.assertEqual(*same_stty(out))


class SetupWithoutTerminal(unittest.TestCase):
    """Run from a script or a pipe, with no terminal to ask on (none attached,
    or VELMORA_CONSOLE=none): one line on standard error, exit code 121 at
    once, velmora.cfg as it was and nothing beside it."""

    def test_no_terminal(self):
        e2elib.require_built(self, VELSETUP)
        old = b"GAP\r\nC:\\GAP\\\r\nKept Board\r\nKept Sysop\r\n0\r\n"
        for settings in ({}, {"VELMORA_CONSOLE": "none"}):
            with self.subTest(settings=settings):
                work = e2elib.scratch(self, "velsetup-e2e-")
                with open(os.path.join(work, "velmora.cfg"), "wb") as f:
                    f.write(old)
                # A new session has no controlling terminal; the answers come on a pipe.
                proc = e2elib.start(self, [VELSETUP], cwd=work, env=e2elib.clean_env(**settings),
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    start_new_session=True)
                try:
                    out, err = proc.communicate(b"GAP\r\nC:\\\r\nB\r\nS\r\n0\r\n", timeout=10)
                except subprocess.TimeoutExpired:
                    self.fail("velsetup still waits after 10 s")
                self.assertEqual(proc.returncode, 121, err)
                self.assertEqual(err.decode(), "velsetup: no terminal to ask the questions on: run it in a terminal "
                                 "(or name one in VELMORA_CONSOLE); velmora.cfg is unchanged\n")
                self.assertEqual(out, b"")
                with open(os.path.join(work, "velmora.cfg"), "rb") as f:
                    self.assertEqual(f.read(), old)
                self.assertEqual(os.listdir(work), ["velmora.cfg"])


if __name__ == "__main__":
    unittest.main()
