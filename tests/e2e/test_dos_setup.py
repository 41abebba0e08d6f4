"""VELSETUP.COM in DOSBox, answered by KEYFEED.COM (the keys typed into the
BIOS keyboard buffer one at a time while it runs), against the hosted
velsetup answered with the same keys in tmux: the same velmora.cfg, byte for
byte, and the same closing screen. The DOS screen is what VIDDUMP.COM finds
in video memory after the program ended; it must show the text of the
hosted sysop's terminal (tmux), and equal, cell for cell with every
attribute, the hosted video memory at the end of the same setup program
(tests/programs/screendump)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_run  # noqa: E402
import e2elib  # noqa: E402

VELSETUP = e2elib.built("velsetup")
SCREENDUMP = e2elib.built("tests", "screendump")
PROMPT = " " * 14 + "\u00bb\u00bb"

# One list of keys per question: text typed, or a named key. The first
# question also gets an empty answer (the prompt comes back) and a rub-out.
ANSWERS = [
    ["Enter", "x", "BSpace", "GAPX", "BSpace", "Enter"],
    ["C:\\WWIV\\", "Enter"],
    ["Ulverhold BBS", "Enter"],
    ["Quillon", "C-u", "Quillon Sysop", "Enter"],
    ["0000038400123", "Enter"],
]
KEY_BYTES = {"Enter": b"\r", "BSpace": b"\x08", "C-u": b"\x15"}
EXPECTED_CFG = b"GAP\r\nC:\\WWIV\\\r\nUlverhold BBS\r\nQuillon Sysop\r\n0000038400\r\n"


def key_file():
    return b"".join(KEY_BYTES.get(k) or k.encode("cp437") for keys in ANSWERS for k in keys)


class DosSetup(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, VELSETUP)
        self.tmp = e2elib.scratch(self, "dos-setup-")
        self.tmux = None

    def dos_run(self):
        box = dosbox_run.DosBox(os.path.join(self.tmp, "dos"))
        box.install("VELSETUP.COM", "KEYFEED.COM", "VIDDUMP.COM")
        with open(box.path("KEYS.BIN"), "wb") as f:
            f.write(key_file())
        box.run(["KEYFEED KEYS.BIN C:\\VELSETUP.COM > KEYFEED.TXT", "VIDDUMP SCREEN.BIN"], timeout=120)
        return box

    def hosted_run(self, name, command):
        """The command in a tmux pane, answered key by key as the sysop would."""
        work = os.path.join(self.tmp, name)
        os.makedirs(work)
        if self.tmux:
            self.tmux.close()
        self.tmux = e2elib.Tmux.started(self, e2elib.shell_line(command, stty=False), cwd=work, deadline=30)
        t = self.tmux
        question = None
        for keys in ANSWERS:
            rows = t.wait("the next question", lambda r, q=question: r[4] == PROMPT and r[9] and r[9] != q)
            question = rows[9]
            for i, k in enumerate(keys):
                if k in KEY_BYTES:
                    t.keys(k)
                else:
                    t.type(k)
                if k == "Enter" and i + 1 < len(keys):
                    t.wait("the prompt again", lambda r: r[4] == PROMPT)
        self.assertEqual(e2elib.exit_code(work, 30), "0")
        return work

    def test_same_file_and_same_closing_screen(self):
        box = self.dos_run()
        log = box.log()
        self.assertEqual(box.read("KEYFEED.TXT"),
                         b"KEYFEED: exec 0, exit code 0, keys typed %d of %d\r\n" % (len(key_file()), len(key_file())),
                         log)
        dos_cfg = box.read("VELMORA.CFG")
        self.assertEqual(dos_cfg, EXPECTED_CFG)
        self.assertEqual(sorted(os.listdir(box.drive)),
                         ["KEYFEED.COM", "KEYFEED.TXT", "KEYS.BIN", "SCREEN.BIN", "VELMORA.CFG", "VELSETUP.COM",
                          "VIDDUMP.COM"])

        work = self.hosted_run("velsetup", VELSETUP)
        with open(os.path.join(work, "velmora.cfg"), "rb") as f:
            self.assertEqual(f.read(), dos_cfg)
        dos = dosbox_run.dump_cells(box.read("SCREEN.BIN"))
        self.assertIn("Thank you for using Velmora!", dosbox_run.screen_text(dos))
        terminal = self.tmux.cells()
        self.assertEqual(dosbox_run.screen_text(dos), dosbox_run.screen_text(terminal))

        work = self.hosted_run("dump", "VELMORA_DUMP_PROGRAM=setup VELMORA_DUMP_TO=screen.bin " + SCREENDUMP)
        with open(os.path.join(work, "screen.bin"), "rb") as f:
            hosted = f.read()
        self.assertEqual(dosbox_run.dump_differences(box.read("SCREEN.BIN"), hosted), [])

if __name__ == "__main__":
    dosbox_run.skip_unless_dosbox()
    unittest.main()
