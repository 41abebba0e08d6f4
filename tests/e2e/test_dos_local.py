"""The local logon in DOSBox: VELMORA VELMORA.CFG /L on the sample board, the
caller's name typed by KEYFEED.COM at the name prompt, against the hosted
velmora with the same name typed in tmux. The DOS screen is what VIDDUMP.COM
finds in video memory after the door ended; it must show the hosted sysop's
terminal's text (tmux), and equal, cell for cell with every attribute, the
hosted video memory at the end of the same door (tests/programs/screendump)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_run  # noqa: E402
import e2elib  # noqa: E402

VELMORA = e2elib.built("velmora")
SCREENDUMP = e2elib.built("tests", "screendump")
NAME = "Local Tester"
PROMPT = "Please enter your name:"


def board(where):
    e2elib.sample_board(where, node=False)


class DosLocalLogon(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, VELMORA, SCREENDUMP)
        self.tmp = e2elib.scratch(self, "dos-local-")
        self.tmux = None

    def hosted_run(self, name, command):
        work = os.path.join(self.tmp, name)
        os.makedirs(work)
        board(work)
        if self.tmux:
            self.tmux.close()
        self.tmux = e2elib.Tmux.started(self, e2elib.shell_line("%s VELMORA.CFG /L" % command, stty=False),
                                        cwd=work, deadline=30)
        self.tmux.wait("the name prompt", lambda rows: any(PROMPT in row for row in rows))
        self.tmux.type(NAME)
        self.tmux.keys("Enter")
        self.assertEqual(e2elib.exit_code(work, 30), "0")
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
        terminal = self.tmux.cells()
        self.assertEqual(text, dosbox_run.screen_text(terminal))

        work = self.hosted_run("dump", "VELMORA_DUMP_TO=screen.bin " + SCREENDUMP)
        with open(os.path.join(work, "screen.bin"), "rb") as f:
            hosted = f.read()
        self.assertEqual(dosbox_run.dump_differences(dump, hosted), [])

    # Ctrl-C at the name prompt, where the break check is still on: the door
    # ends in order with exit code 0, as every ending does.
    def test_ctrl_c_at_the_name_prompt(self):
        box = dosbox_run.DosBox(os.path.join(self.tmp, "dos"))
        board(box.drive)
        box.install("VELMORA.COM", "KEYFEED.COM")
        with open(box.path("BREAK.KEY"), "wb") as f:
            f.write(b"JO\x03")
        box.run(["KEYFEED BREAK.KEY C:\\VELMORA.COM VELMORA.CFG /L > KEYFEED.TXT"], timeout=120)
        self.assertEqual(box.read("KEYFEED.TXT"), b"KEYFEED: exec 0, exit code 0, keys typed 3 of 3\r\n", box.log())


class DosBoardFilesBounded(unittest.TestCase):
    """The DOS door reads a board's text files with the same bounds as the
    hosted one: a drop-file line past 4096 characters, a drop file or a
    configuration past 64 KB, each a start-up error that names the file."""

    def test_past_the_bounds(self):
        e2elib.require_built(self, VELMORA)
        box = dosbox_run.DosBox(os.path.join(e2elib.scratch(self, "dos-bounds-"), "dos"))
        box.install("VELMORA.COM", "VIDDUMP.COM")
        door_sys = e2elib.crlf(*(["COM0:", "0"] + ["0"] * 8 + ["Tomas Reyes"] + ["0"] * 41))
        cases = [
            # (configuration, its node's DOOR.SYS or None, the message)
            ("LINE.CFG", door_sys.replace(b"Tomas Reyes", b"T" * 5000),
             "\u25a0 ERROR: C:\\NODE1\\DOOR.SYS has a line longer than 4096 characters: not a drop file!"),
            ("SIZE.CFG", door_sys + b" " * 65536,
             "\u25a0 ERROR: C:\\NODE2\\DOOR.SYS is larger than 64 KB: not a drop file!"),
            ("BIG.CFG", None, "\u25a0 Error in configuration file 'BIG.CFG': larger than 64 KB!"),
        ]
        commands = []
        for n, (config, drop, _) in enumerate(cases, 1):
            node = "NODE%d" % n
            text = e2elib.crlf("GAP", "C:\\%s\\" % node, "The Lantern Room", "Ada Quillon", "0")
            with open(box.path(config), "wb") as f:
                f.write(text + (b"" if drop else b"\r\n" * 40000))
            if drop:
                os.mkdir(box.path(node))
                with open(box.path(node, "DOOR.SYS"), "wb") as f:
                    f.write(drop)
            commands += ["VELMORA %s" % config, "VIDDUMP SCREEN%d.BIN" % n]
        box.run(commands, timeout=120)
        for n, (config, _, message) in enumerate(cases, 1):
            with self.subTest(config):
                text = dosbox_run.screen_text(dosbox_run.dump_cells(box.read("SCREEN%d.BIN" % n)))
                # The message as the rows show it, wrapped at 80 columns.
                self.assertIn("\n".join(message[i:i + 80] for i in range(0, len(message), 80)), text, box.log())


if __name__ == "__main__":
    dosbox_run.skip_unless_dosbox()
    unittest.main()
