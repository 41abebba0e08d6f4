"""The local logon in DOSBox: VELMORA VELMORA.CFG /L on the sample board, the
caller's name typed by KEYFEED.COM at the name prompt, against the hosted
velmora with the same name typed in tmux. The DOS screen is what VIDDUMP.COM
finds in video memory after the door ended; it must show the hosted sysop's
terminal's text (tmux), and equal, cell for cell with every attribute, the
hosted video memory at the end of the same door (tests/programs/screendump)."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_run  # noqa: E402

VELMORA = os.path.abspath(os.path.join(dosbox_run.BUILD, "velmora"))
SCREENDUMP = os.path.abspath(os.path.join(dosbox_run.BUILD, "tests", "screendump"))
NAME = "Local Tester"
PROMPT = "Please enter your name:"


def board(where):
    sample = os.path.join(dosbox_run.SOURCE, "sample")
    for name in os.listdir(sample):
        if os.path.isfile(os.path.join(sample, name)):
            shutil.copy(os.path.join(sample, name), where)


class DosLocalLogon(unittest.TestCase):
    def setUp(self):
        for program in (VELMORA, SCREENDUMP):
            if not os.path.exists(program):
                self.fail("not built: " + program)
        self.tmp = tempfile.mkdtemp(prefix="dos-local-")
        self.tmux = None

    def tearDown(self):
        if self.tmux:
            self.tmux.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def hosted_run(self, name, command):
        work = os.path.join(self.tmp, name)
        os.makedirs(work)
        board(work)
        if self.tmux:
            self.tmux.kill()
        self.tmux = dosbox_run.Tmux("dos-local-%s-%d" % (name, os.getpid()),
                                    "%s VELMORA.CFG /L; echo $? > rc.tmp; mv rc.tmp rc; exec sleep 600" % command,
                                    work)
        self.tmux.wait("the name prompt", lambda rows: any(PROMPT in row for row in rows))
        self.tmux.type(NAME)
        self.tmux.keys("Enter")
        dosbox_run.wait_for_file(os.path.join(work, "rc"))
        with open(os.path.join(work, "rc")) as f:
            self.assertEqual(f.read().strip(), "0")
        return work

    def test_screen_at_the_end_of_a_local_call(self):
        box = dosbox_run.DosBox(os.path.join(self.tmp, "dos"))
        board(box.drive)
        box.install("VELMORA.COM", "KEYFEED.COM", "VIDDUMP.COM")
        with open(box.path("NAME.KEY"), "wb") as f:
            f.write(NAME.encode("cp437") + b"\r")
        box.run(["KEYFEED NAME.KEY C:\\VELMORA.COM VELMORA.CFG /L > KEYFEED.TXT", "VIDDUMP SCREEN.BIN"], timeout=120)
        keys = len(NAME) + 1
        self.assertEqual(box.read("KEYFEED.TXT"),
                         b"KEYFEED: exec 0, exit code 0, keys typed %d of %d\r\n" % (keys, keys), box.log())
        dump = box.read("SCREEN.BIN")
        dos = dosbox_run.dump_cells(dump)
        text = dosbox_run.screen_text(dos)
        self.assertIn("Thank you from The Lantern Room", text)

        self.hosted_run("velmora", VELMORA)
        terminal = dosbox_run.tmux_cells(self.tmux.capture())
        self.assertEqual(text, dosbox_run.screen_text(terminal))

        work = self.hosted_run("dump", "VELMORA_DUMP_TO=screen.bin " + SCREENDUMP)
        with open(os.path.join(work, "screen.bin"), "rb") as f:
            hosted = f.read()
        self.assertEqual(dosbox_run.dump_differences(dump, hosted), [])


if __name__ == "__main__":
    dosbox_run.skip_unless_dosbox()
    unittest.main()
