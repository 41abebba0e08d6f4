#!/usr/bin/python3
"""velsponsor on real files: a table of writes and the exact 74 bytes each
leaves, a table of refusals that each leave the record (and the directory) as
they were, the old file's permissions and owner kept, what it shows, and the
door showing the sponsor the tool recorded."""

import os
import shlex
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402

TOOL = e2elib.built("velsponsor")
DOOR = e2elib.built("velmora")


def text(value, capacity):
    """A length byte and the CP437 characters, zero-filled, written out by hand."""
    data = value.encode("cp437")
    assert len(data) <= capacity
    return bytes([len(data)]) + data + bytes(capacity - len(data))


def record(name="", sponsored=0, delay=0, screens=0, ansi="", ascii_="", rip=""):
    out = (text(name, 30) + bytes([sponsored]) + struct.pack("<H", delay) + bytes([screens])
           + text(ansi, 12) + text(ascii_, 12) + text(rip, 12))
    assert len(out) == 74
    return out


# An old record with bytes no writer of today would leave: stale characters
# behind each text's length, a sponsored flag of 7, and bytes after the 74.
OLD = (bytes([3]) + b"AdaXXXXXXXXXXXXXXXXXXXXXXXXXXX" + bytes([7]) + struct.pack("<H", 1234) + bytes([9])
       + bytes([5]) + b"A.ANSzzzzzzz" + bytes([5]) + b"A.ASCzzzzzzz" + bytes([5]) + b"A.RIPzzzzzzz")
assert len(OLD) == 74
TAIL = b"\x00kept after the record\xff" * 40


def run(where, *args):
    return subprocess.run([TOOL, *args], cwd=where, capture_output=True, timeout=30,
                          env=e2elib.clean_env())


class Writes(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, TOOL)

    def test_each_write_gives_the_exact_record(self):
        cases = [
            # (old file or None, switches, the 74 bytes written)
            (None, ["/NAME:Jonas Brandt", "/SPONSORED:YES", "/DELAY:3000"],
             record("Jonas Brandt", 1, 3000)),
            (None, ["/name:Ada", "/Sponsored:no", "/delay:0", "/screens:on", "/ansi:APPEAL.ANS",
                    "/Ascii:appeal.asc", "/RIP:S\\APPEAL.RIP"],
             record("Ada", 0, 0, 1, "APPEAL.ANS", "appeal.asc", "S\\APPEAL.RIP")),
            # Typed UTF-8 counted and written as CP437: 30 characters fit.
            (None, ["/NAME:Jörg Ñúñez ░▒▓ " + "x" * 14], record("Jörg Ñúñez ░▒▓ " + "x" * 14)),
            (None, ["/DELAY:65535", "/SCREENS:OFF", "/ANSI:C:\\A.ANS", "/ASCII:..\\B", "/RIP:D:/X.RIP"],
             record(delay=65535, ansi="C:\\A.ANS", ascii_="..\\B", rip="D:/X.RIP")),
            # One field named: every other byte of the old record stays.
            (OLD, ["/DELAY:65535"], OLD[:32] + b"\xff\xff" + OLD[34:]),
            (OLD, ["/NAME:Bo"], text("Bo", 30) + OLD[31:]),
            (OLD, ["/SPONSORED:NO", "/SCREENS:OFF"], OLD[:31] + b"\0" + OLD[32:34] + b"\0" + OLD[35:]),
            (OLD, ["/ANSI:", "/RIP:N.RIP"], OLD[:35] + text("", 12) + OLD[48:61] + text("N.RIP", 12)),
            # The last of a switch given twice counts.
            (OLD, ["/DELAY:1", "/DELAY:2"], OLD[:32] + b"\x02\x00" + OLD[34:]),
            # A short file: its bytes, zeros up to 74.
            (b"\x02Hi", ["/DELAY:10"], b"\x02Hi" + bytes(28) + b"\x00\x0a\x00" + bytes(40)),
        ]
        for old, switches, expected in cases:
            with self.subTest(switches=switches):
                where = e2elib.scratch(self, "sponsor-")
                # Bytes behind a whole record stay where they are.
                tail = TAIL if old is not None and len(old) == 74 else b""
                if old is not None:
                    with open(os.path.join(where, "Velmora.Dat"), "wb") as f:
                        f.write(old + tail)
                done = run(where, *switches)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(os.path.join(where, "Velmora.Dat"), "rb") as f:
                    data = f.read()
                self.assertEqual(data[:74], expected)
                self.assertEqual(data[74:], tail)
                self.assertEqual(sorted(os.listdir(where)), ["Velmora.Dat"])

    def test_the_file_in_its_own_letter_case_with_its_permissions_and_owner(self):
        where = e2elib.scratch(self, "sponsor-")
        path = os.path.join(where, "VELMORA.DAT")
        with open(path, "wb") as f:
            f.write(OLD)
        os.chmod(path, 0o640)
        owner = (os.getuid(), os.getgid())
        if os.getuid() == 0:
            owner = (65534, 65534)     # root may give the file away: the owner stays
            os.chown(path, *owner)
        done = run(where, "/DELAY:5")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(os.listdir(where), ["VELMORA.DAT"])
        st = os.stat(path)
        self.assertEqual(st.st_mode & 0o7777, 0o640)
        self.assertEqual((st.st_uid, st.st_gid), owner)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), OLD[:32] + b"\x05\x00" + OLD[34:])

    def test_a_missing_screen_file_is_written_and_warned_about(self):
        where = e2elib.scratch(self, "sponsor-")
        with open(os.path.join(where, "appeal.ans"), "wb") as f:
            f.write(b"x")
        done = run(where, "/ANSI:APPEAL.ANS", "/ASCII:NONE.ASC", "/RIP:NODIR\\A.RIP")
        self.assertEqual(done.returncode, 0, done.stderr)
        warnings = done.stderr.decode().splitlines()
        self.assertEqual(len(warnings), 2, warnings)
        self.assertIn("/ASCII: NONE.ASC does not exist", warnings[0])
        self.assertIn("/RIP: NODIR\\A.RIP does not exist", warnings[1])
        with open(os.path.join(where, "Velmora.Dat"), "rb") as f:
            self.assertEqual(f.read(), record(ansi="APPEAL.ANS", ascii_="NONE.ASC", rip="NODIR\\A.RIP"))


class Refusals(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, TOOL)

    def test_every_refusal_leaves_the_record_unchanged(self):
        cases = [
            (["/NAME:" + "x" * 31], "longer than 30"),
            (["/NAME:" + "é" * 31], "longer than 30"),
            (["/NAME:Tarō"], "character 4 of the name has no form"),
            (["/NAME:Bell\x07"], "character 5 of the name has no form"),
            (["/NAME:Bad\xffbyte".encode("latin-1")], "character 4 of the name has no form"),
            (["/DELAY:65536"], "/DELAY: not a number"),
            (["/DELAY:-1"], "/DELAY: not a number"),
            (["/DELAY:12a"], "/DELAY: not a number"),
            (["/DELAY:"], "/DELAY: not a number"),
            (["/SPONSORED:MAYBE"], "/SPONSORED: YES or NO"),
            (["/SCREENS:1"], "/SCREENS: ON or OFF"),
            (["/COLOUR:RED"], "Unknown switch \"/COLOUR:RED\""),
            (["NAME:Ada"], "Unknown switch"),
            (["/NAME"], "Unknown switch"),
            (["/ANSI:APPEALSCR.ANS"], "longer than 12"),
            (["/ANSI:APPEALSCR.AN"], "not a DOS file name"),
            (["/ANSI:A.ANSI"], "not a DOS file name"),
            (["/ASCII:A B.ASC"], "not a DOS file name"),
            (["/ASCII:A*.ASC"], "not a DOS file name"),
            (["/RIP:DIR\\"], "not a DOS file name"),
            (["/RIP:A\\\\B.RIP"], "not a DOS file name"),
            (["/RIP:.RIP"], "not a DOS file name"),
            (["/RIP:AB:C.RIP"], "not a DOS file name"),
            (["/RIP:ÄÖ日.RIP"], "character 3 of the file name has no form"),
            # A good switch beside a bad one writes nothing either.
            (["/NAME:Ada", "/SPONSORED:YES", "/DELAY:x"], "/DELAY: not a number"),
        ]
        for switches, message in cases:
            with self.subTest(switches=switches):
                where = e2elib.scratch(self, "sponsor-")
                path = os.path.join(where, "Velmora.Dat")
                with open(path, "wb") as f:
                    f.write(OLD + TAIL)
                before = os.stat(path)
                done = run(where, *switches)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr.decode())
                self.assertIn("Velmora.Dat is unchanged", done.stderr.decode())
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), OLD + TAIL)
                self.assertEqual(os.stat(path).st_ino, before.st_ino)
                self.assertEqual(os.listdir(where), ["Velmora.Dat"])

    def test_a_record_that_is_no_file(self):
        # A FIFO that nobody writes (an open that waited would never end),
        # shown or written: access denied at once, and nothing left behind.
        for switches in ([], ["/DELAY:5"]):
            with self.subTest(switches=switches):
                where = e2elib.scratch(self, "sponsor-")
                os.mkfifo(os.path.join(where, "Velmora.Dat"))
                done = run(where, *switches)
                self.assertEqual(done.returncode, 5)
                self.assertIn("Unable to read Velmora.Dat (error 5: access denied); Velmora.Dat is unchanged",
                              done.stderr.decode())
                self.assertEqual(os.listdir(where), ["Velmora.Dat"])

    def test_a_read_only_record_stays_as_it_was(self):
        where = e2elib.scratch(self, "sponsor-")
        path = os.path.join(where, "Velmora.Dat")
        with open(path, "wb") as f:
            f.write(OLD)
        os.chmod(path, 0o444)
        done = run(where, "/DELAY:5")
        self.assertEqual(done.returncode, 5)
        self.assertIn("Unable to replace Velmora.Dat (error 5: access denied); Velmora.Dat is unchanged",
                      done.stderr.decode())
        with open(path, "rb") as f:
            self.assertEqual(f.read(), OLD)
        self.assertEqual(os.listdir(where), ["Velmora.Dat"])


class Writers(unittest.TestCase):
    """VELSPONS.$$$ is the writer's hold on the record: one that is there
    refuses a second writer at once, and of two writers at once every update
    is either written whole or refused with that message."""

    BUSY = ("Another velsponsor is writing Velmora.Dat: VELSPONS.$$$ is there (error 80: file exists); "
            "Velmora.Dat is unchanged")

    def setUp(self):
        e2elib.require_built(self, TOOL)

    def test_a_writer_at_work_refuses_the_next(self):
        where = e2elib.scratch(self, "sponsor-")
        with open(os.path.join(where, "Velmora.Dat"), "wb") as f:
            f.write(OLD + TAIL)
        # The first writer's half-written file, in the letter case DOS would give it.
        with open(os.path.join(where, "velspons.$$$"), "wb") as f:
            f.write(b"half")
        done = run(where, "/DELAY:5")
        self.assertEqual(done.returncode, 80)
        self.assertIn(self.BUSY, done.stderr.decode())
        self.assertIn("delete it", done.stderr.decode())
        with open(os.path.join(where, "Velmora.Dat"), "rb") as f:
            self.assertEqual(f.read(), OLD + TAIL)
        with open(os.path.join(where, "velspons.$$$"), "rb") as f:
            self.assertEqual(f.read(), b"half")
        # Showing the record takes no hold.
        done = run(where)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_two_writers_at_once(self):
        where = e2elib.scratch(self, "sponsor-")
        path = os.path.join(where, "Velmora.Dat")
        refused = 0
        for round_ in range(30):
            with open(path, "wb") as f:
                f.write(record("Old"))
            env = e2elib.clean_env()
            # Each writer names a field of its own, so the record shows whose update it holds.
            writers = [subprocess.Popen([TOOL, switch], cwd=where, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE) for switch in ("/NAME:First", "/DELAY:%d" % (round_ + 1))]
            outcomes = [(w.wait(timeout=30), w.stderr.read().decode()) for w in writers]
            for w in writers:
                w.stderr.close()
            for code, err in outcomes:
                self.assertIn(code, (0, 80), err)
                if code == 80:
                    self.assertIn(self.BUSY, err)
            refused += sum(code == 80 for code, _ in outcomes)
            with open(path, "rb") as f:
                data = f.read()
            # Nothing lost: every update that was not refused is in the record.
            named = outcomes[0][0] == 0
            delayed = outcomes[1][0] == 0
            self.assertEqual(data, record("First" if named else "Old", delay=round_ + 1 if delayed else 0),
                             "round %d: %s" % (round_, outcomes))
            self.assertEqual(os.listdir(where), ["Velmora.Dat"])
        print("two writers at once: %d of 30 rounds had one refused" % refused, file=sys.stderr)


class Show(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, TOOL)

    def test_no_record_and_a_record(self):
        where = e2elib.scratch(self, "sponsor-")
        done = run(where)
        self.assertEqual(done.returncode, 0)
        self.assertIn("No sponsor record: there is no Velmora.Dat in this directory.", done.stdout.decode())
        self.assertEqual(os.listdir(where), [])

        # A name with a control code (written by something else) shows it
        # as ^ and a letter, never as the code itself.
        with open(os.path.join(where, "velmora.dat"), "wb") as f:
            f.write(record("Jörg\x1b[2J", 1, 2500, 1, "A.ANS", "", "R.RIP"))
        done = run(where)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.decode().splitlines(), [
            "Sponsor record Velmora.Dat:",
            "  /NAME:       Jörg^[[2J",
            "  /SPONSORED:  YES",
            "  /DELAY:      2500 (milliseconds before the banner)",
            "  /SCREENS:    ON (the screen files below)",
            "  /ANSI:       A.ANS",
            "  /ASCII:",
            "  /RIP:        R.RIP",
        ])


class DoorShowsTheRecordedSponsor(unittest.TestCase):
    def test_local_logon_after_the_tool_wrote_the_record(self):
        e2elib.require_built(self, TOOL, DOOR)
        where = e2elib.sample_board(e2elib.scratch(self, "sponsor-door-"))
        os.remove(os.path.join(where, "Velmora.Dat"))
        done = run(where, "/NAME:Jörg Brandt", "/SPONSORED:YES", "/DELAY:1500")
        self.assertEqual(done.returncode, 0, done.stderr)
        env = e2elib.env_prefix(VELMORA_DRIVE_C=where, TERM="xterm-256color")
        tmux = e2elib.Tmux.started(self, e2elib.shell_line(env + " " + shlex.quote(DOOR) + " VELMORA.CFG /L",
                                                           stty=False, show_code=True), cwd=where)
        tmux.wait_text("name prompt", lambda t: "Please enter your name" in t)
        tmux.keys("Test Caller", "Enter")
        tmux.wait_text("the sponsor's box", lambda t: "This door adopted by : Jörg Brandt" in t)
        tmux.wait_text("the end", lambda t: "ended 0" in t)
        self.assertNotIn("Please help offset", tmux.text())


if __name__ == "__main__":
    unittest.main()
