#!/usr/bin/python3
"""VELSPONS.COM in DOSBox against the hosted velsponsor: the same switches,
step by step from the same old record, leave the same bytes (the record and
what follows it), and refuse the same steps; typed as VELSPONSOR it is found.
Then /? and --version of the three DOS programs: the usage on standard
output, CR LF lines, before the program does anything else."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_run  # noqa: E402
import e2elib  # noqa: E402
from test_sponsor import OLD, TAIL  # noqa: E402

TOOL = e2elib.built("velsponsor")

# (the DOS command tail in CP437, the hosted arguments): on DOS /NAME: takes
# the rest of the line, on Linux the shell's quotes keep the name whole.
STEPS = [
    ("/DELAY:3000 /SPONSORED:YES /NAME:J\u00f6rg Brandt", ["/DELAY:3000", "/SPONSORED:YES", "/NAME:J\u00f6rg Brandt"]),
    ("/screens:on /ansi:APPEAL.ANS /ascii:S\\APPEAL.ASC /Rip:C:APPEAL.RIP",
     ["/screens:on", "/ansi:APPEAL.ANS", "/ascii:S\\APPEAL.ASC", "/Rip:C:APPEAL.RIP"]),
    ("/DELAY:70000", ["/DELAY:70000"]),
    ("/SPONSORED:NO /NAME:" + "x" * 31, ["/SPONSORED:NO", "/NAME:" + "x" * 31]),
    ("/ANSI:APPEAL.ANSI", ["/ANSI:APPEAL.ANSI"]),
    ("/ANSI: /SPONSORED:no /DELAY:65535", ["/ANSI:", "/SPONSORED:no", "/DELAY:65535"]),
    ("/COLOUR:RED", ["/COLOUR:RED"]),
]


class DosSponsor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dosbox_run.skip_unless_dosbox()

    def setUp(self):
        e2elib.require_built(self, TOOL)
        self.tmp = e2elib.scratch(self, "dos-sponsor-")

    def test_the_same_bytes_as_the_hosted_tool_step_by_step(self):
        box = dosbox_run.DosBox(os.path.join(self.tmp, "dos"))
        box.install("VELSPONS.COM")
        with open(box.path("VELMORA.DAT"), "wb") as f:
            f.write(OLD + TAIL)
        batch = []
        for n, (tail, _) in enumerate(STEPS, 1):
            # DOSBox makes a redirection's file even when the IF is false:
            # the file's text tells.
            batch += ["VELSPONSOR %s > OUT%d.TXT" % (tail, n), "if errorlevel 1 echo refused> RC%d.TXT" % n,
                      "copy /b VELMORA.DAT STEP%d.DAT > NUL" % n]
        with open(box.path("STEPS.BAT"), "wb") as f:
            f.write("".join(line + "\r\n" for line in batch).encode("cp437"))
        box.run(["call STEPS.BAT"], timeout=120)

        hosted = os.path.join(self.tmp, "hosted")
        os.makedirs(hosted)
        with open(os.path.join(hosted, "Velmora.Dat"), "wb") as f:
            f.write(OLD + TAIL)
        for n, (tail, args) in enumerate(STEPS, 1):
            with self.subTest(step=tail):
                done = subprocess.run([TOOL, *args], cwd=hosted, capture_output=True, timeout=30,
                                      env=e2elib.clean_env())
                with open(os.path.join(hosted, "Velmora.Dat"), "rb") as f:
                    expected = f.read()
                self.assertEqual(box.read("STEP%d.DAT" % n), expected)
                refused = os.path.exists(box.path("RC%d.TXT" % n)) and b"refused" in box.read("RC%d.TXT" % n)
                self.assertEqual(refused, done.returncode != 0)
                if refused:
                    self.assertIn(b"Velmora.Dat is unchanged\r\n", box.read("OUT%d.TXT" % n))
        # The first step's name came through in the PC's characters.
        self.assertEqual(box.read("STEP1.DAT")[:12], b"\x0bJ\x94rg Brandt")

    def test_a_writer_at_work_refuses_the_next(self):
        # A VELSPONS.$$$ there (5Bh finds it): refused with 80, both files as
        # they were; once it is deleted, the write goes through and leaves none.
        box = dosbox_run.DosBox(os.path.join(self.tmp, "dos"))
        box.install("VELSPONS.COM")
        with open(box.path("VELMORA.DAT"), "wb") as f:
            f.write(OLD + TAIL)
        with open(box.path("VELSPONS.$$$"), "wb") as f:
            f.write(b"half")
        box.run(["VELSPONS /DELAY:5 > BUSY.TXT", "if errorlevel 80 echo busy> RC.TXT",
                 "copy /b VELMORA.DAT HELD.DAT > NUL", "del VELSPONS.$$$", "VELSPONS /DELAY:5 > DONE.TXT"],
                timeout=120)
        self.assertIn(b"Another velsponsor is writing Velmora.Dat: VELSPONS.$$$ is there (error 80: file exists)",
                      box.read("BUSY.TXT"), box.log())
        self.assertIn(b"busy", box.read("RC.TXT"))
        self.assertEqual(box.read("HELD.DAT"), OLD + TAIL)
        self.assertEqual(box.read("VELMORA.DAT"), OLD[:32] + b"\x05\x00" + OLD[34:] + TAIL)
        self.assertFalse(os.path.exists(box.path("VELSPONS.$$$")))

    def test_question_mark_and_version_of_every_program(self):
        box = dosbox_run.DosBox(os.path.join(self.tmp, "dos"))
        programs = ["VELMORA", "VELSETUP", "VELSPONS"]
        box.install(*(p + ".COM" for p in programs))
        commands = []
        for p in programs:
            commands += ["%s /? > %s.HLP" % (p, p), "if errorlevel 1 echo failed> %s.RC" % p,
                         "%s --version > %s.VER" % (p, p)]
        # Nothing else may have run: no configuration asked for, no record made.
        box.run(commands, timeout=120)
        names = {"VELMORA": "VELMORA", "VELSETUP": "VELSETUP", "VELSPONS": "VELSPONSOR"}
        for p in programs:
            with self.subTest(program=p):
                usage = box.read(p + ".HLP")
                self.assertTrue(usage.startswith(b"Usage: " + names[p].encode() + b" "), usage[:80])
                self.assertTrue(usage.endswith(b"\r\n"))
                self.assertNotIn(b"\n", usage.replace(b"\r\n", b""))
                self.assertNotIn(b"failed", box.read(p + ".RC") if os.path.exists(box.path(p + ".RC")) else b"")
                self.assertEqual(box.read(p + ".VER"), p.lower().replace("velspons", "velsponsor").encode()
                                 + b" " + version().encode() + b"\r\n")
        self.assertFalse(os.path.exists(box.path("VELMORA.CFG")))
        self.assertFalse(os.path.exists(box.path("VELMORA.DAT")))


def version():
    """The one version of the tree, as platform/version.h holds it."""
    with open(os.path.join(e2elib.SOURCE, "platform", "version.h")) as f:
        for line in f:
            if line.startswith("#define VELMORA_VERSION"):
                return line.split('"')[1]
    raise AssertionError("no VELMORA_VERSION in platform/version.h")


if __name__ == "__main__":
    unittest.main()
