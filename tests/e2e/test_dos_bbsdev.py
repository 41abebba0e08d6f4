"""Board type BBSDEV in DOSBox: the DOS door does not read BBSDEV.DRP (no
board hands it to a DOS door), and says so as a start-up error, even with
the file beside it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_run  # noqa: E402
import e2elib  # noqa: E402

REFUSAL = "\u25a0 ERROR: The DOS door does not read BBSDEV.DRP: use DOOR32, GAP or RBBS!"


class DosBbsdev(unittest.TestCase):
    def test_the_type_is_refused(self):
        tmp = e2elib.scratch(self, "dos-bbsdev-")
        box = dosbox_run.DosBox(os.path.join(tmp, "dos"))
        e2elib.sample_board(box.drive)
        with open(box.path("VELMORA.CFG"), "wb") as f:
            f.write(e2elib.crlf("BBSDEV", "C:\\NODE1\\", "The Lantern Room", "Ada Quillon", "0"))
        with open(box.path("NODE1", "BBSDEV.DRP"), "wb") as f:
            f.write(e2elib.crlf("1.0", "local", "", "Tomas Reyes", "12", "80", "25", "Y", "N", "", "", "IBM437",
                                "en-US", "Some Board 1.0", "The Lantern Room", "ada", "20", "1", "Y"))
        box.install("VELMORA.COM", "VIDDUMP.COM")
        box.run(["C:\\VELMORA.COM VELMORA.CFG", "VIDDUMP SCREEN.BIN"], timeout=120)
        text = dosbox_run.screen_text(dosbox_run.dump_cells(box.read("SCREEN.BIN")))
        self.assertIn(REFUSAL, text, box.log())


if __name__ == "__main__":
    dosbox_run.skip_unless_dosbox()
    unittest.main()
