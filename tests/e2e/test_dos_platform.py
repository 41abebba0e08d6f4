"""The DOS platform layer in DOSBox: DOSCHECK.COM calls each machine service
for real and writes what it got; the line for each is judged here, the exit
code through the batch file's ERRORLEVEL, the report line through a
redirected standard output, the exit procedures by their order."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_run  # noqa: E402


def churn(rounds):
    """DOSCHECK's 32-bit arithmetic, done here for the expected result."""
    h = 2166136261
    for i in range(rounds):
        h ^= i
        h = (h * 16777619) & 0xFFFFFFFF
        h = ((h << 7) | (h >> 25)) & 0xFFFFFFFF
    return "%08X" % h


EXACT = {
    "count": "3",
    "arg 1": "[alpha]",
    "arg 2": "[beta]",
    "arg 3": "[gamma]",
    "arg-past": "[]",
    "program": "C:\\DOSCHECK.COM",
    "env": "1 [one two]",
    "env-prefix": "0 []",
    "env-missing": "0",
    # files: DOS's own error numbers
    "create": "0",
    "write": "0 10",
    "seek-end": "0 10",
    "seek-back": "0 7",
    "close": "0",
    "close-again": "6",
    "open": "0",
    "seek": "0 4",
    "read": "0 6 456789",
    "read-end": "0 0",
    "write-readonly": "5",
    "open-missing": "2",
    "open-nodir": "3",
    "create-nodir": "3",
    "rename-onto": "5",
    "delete": "0",
    "rename": "0",
    "delete-missing": "2",
    # drive and directories
    "drive": "2",
    "chdir": "0",
    "cwd": "0 SUB",
    "cwd-c": "0 SUB",
    "cwd-bad": "15",
    "chdir-missing": "3",
    "chdir-root": "0",
    "drive-z": "25",
    # far memory, BIOS video
    "copy": "1E41 2F42",
    "peek": "5A 591E 4E59",
    "mode": "3",
    "cursor": "7 9",
    "bell": "7 9 1",
    "shape": "2000",
    "key": "1 3B00 0",
    # interrupt entries
    "handler-same": "1",
    "handler-segment": "1",
    "vector": "1",
    "unhooked": "1",
    "nested": "1 1",
    # software interrupts: DOSBox is plain DOS 5 with no multitasking host
    "int21-setdate": "FF",
    "int2f-1600": "00",
    "int15-c0": "00 1",
    "int60": "1234 123",
    "os2-idle": "back",
    "time": "1",
    # programs
    "comspec": "1 Z:\\COMMAND.COM",
    "exec": "0",
    "exec-missing": "2",
    "ctrl-c-ours": "1",
}


class DosPlatform(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="dos-platform-")
        box = dosbox_run.DosBox(cls.tmp.name)
        box.install("DOSCHECK.COM")
        os.mkdir(box.path("SUB"))
        box.run(["set VELTEST=one two",
                 "DOSCHECK  alpha   beta\tgamma > OUT.TXT",
                 "if errorlevel 4 goto done",
                 "if errorlevel 3 echo 3> RC.TXT",
                 ":done"], timeout=120)
        cls.box = box
        cls.lines = box.read("CHECK.TXT").decode("cp437").split("\r\n")
        cls.values = {}
        for line in cls.lines:
            m = re.match(r"^(arg \d+|\S+) ?(.*)$", line)
            if m:
                cls.values[m.group(1)] = m.group(2)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_service_answers_as_dos_does(self):
        for key, expected in EXACT.items():
            with self.subTest(key):
                self.assertEqual(self.values.get(key), expected, "CHECK.TXT:\n" + "\n".join(self.lines))

    def test_version_through_both_calls(self):
        ax, version = self.values["int21-version"].split()
        self.assertEqual(ax, version)
        self.assertGreaterEqual(int(version, 16) & 0xFF, 3)

    def test_timer_interrupt_keeps_the_32_bit_registers(self):
        self.assertEqual(self.values["churn"], churn(3000000))
        ok, calls, ticks = self.values["timer"].split()
        self.assertEqual(ok, "1", "handler calls %s against %s tick changes" % (calls, ticks))
        self.assertGreater(int(calls), 5)

    def test_delays_follow_the_tick_count(self):
        # 18.2 ticks a second: a delay counts its ticks, rounded up.
        delays = dict(l.split()[1:3] for l in self.lines if l.startswith("delay "))
        self.assertIn(delays.get("1000"), ("18", "19", "20"), delays)
        self.assertIn(delays.get("110"), ("2", "3", "4"), delays)

    def test_exit_procedures_once_in_reverse_order_then_the_code(self):
        tail = [l for l in self.lines if l.startswith("exit ")]
        self.assertEqual(tail, ["exit second-registered", "exit first-registered"])
        self.assertEqual(self.box.read("RC.TXT").strip(), b"3")

    def test_report_on_standard_output_and_the_child_ran(self):
        self.assertEqual(self.box.read("OUT.TXT"), b"report line\r\n")
        self.assertEqual(self.box.read("EXEC.TXT"), b"from the child\r\n")
        self.assertFalse(os.path.exists(self.box.path("T1.DAT")))
        self.assertTrue(os.path.exists(self.box.path("T3.DAT")))


if __name__ == "__main__":
    dosbox_run.skip_unless_dosbox()
    unittest.main()
