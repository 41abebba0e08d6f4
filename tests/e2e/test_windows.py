"""The Windows build (build-win/velmora.exe) under Wine, started as a Windows
board starts a native door: winlaunch.exe (the tests' own board) listens on
a loopback port, accepts the caller, writes DOOR32.SYS with the accepted
socket's handle and starts the door with the handle inherited. The caller
must get the same bytes as from the Linux door on the same board. Also the
hang-up, a start-up error, two doors at once on one VELMORA.CFG, and listen:
with telnet; raw for Synchronet's DOOR32.SYS and telnet for another board's,
README's Synchronet entry, BBSDEV.DRP's socket and COM port handles, the
default log and velsetup without a console. The tests share one
Wine prefix of their own in a scratch directory (never ~/.wine); they are
skipped (exit code 77) where Wine or the Windows build is missing."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import RIP_ANSWER  # noqa: E402

WIN_BUILD = os.path.abspath(os.environ.get("VELMORA_WIN_BUILD", os.path.join(e2elib.SOURCE, "build-win")))
VELMORA_EXE = os.path.join(WIN_BUILD, "velmora.exe")
LAUNCH_EXE = os.path.join(WIN_BUILD, "tests", "winlaunch.exe")
SPONSOR_EXE = os.path.join(WIN_BUILD, "velsponsor.exe")
SETUP_EXE = os.path.join(WIN_BUILD, "velsetup.exe")
VELSETUP = e2elib.built("velsetup")
VELMORA = e2elib.built("velmora")
VELSPONSOR = e2elib.built("velsponsor")
DEADLINE = 60.0
THANKS = "Thank you from The Lantern Room !"


def windows_path(path):
    """The Windows name Wine gives a Linux path (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def door32(handle):
    return e2elib.crlf("2", str(handle), "38400", "Synchronet 3.19c", "12", "Tomas Reyes", "tomas", "20", "45",
                       "1", "3")


def board(where, variant="appeal", kind=b"DOOR32"):
    """The sample board (one of its variants) as a DOOR32 board (or another
    kind): the drop file in NODE1, which the launcher (or the test) writes."""
    e2elib.sample_board(where, None if variant == "appeal" else variant, node=False)
    with open(os.path.join(where, "VELMORA.CFG"), "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[0], lines[1] = kind, b"C:\\NODE1\\"
    with open(os.path.join(where, "VELMORA.CFG"), "wb") as f:
        f.write(b"\r\n".join(lines))
    os.makedirs(os.path.join(where, "NODE1"), exist_ok=True)
    return where


def readme_windows_part(heading):
    """A board's part of README's "On Windows boards", up to the next heading."""
    with open(os.path.join(e2elib.SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("\n## On Windows boards\n"):]
    section = section[:section.index("\n## ", 4)]
    start = section.index("\n### %s\n" % heading)
    end = section.find("\n### ", start + 4)
    return section[start:end if end >= 0 else len(section)]


def readme_table_value(part, setting):
    m = re.search(r"^\| %s \| `([^`]*)`" % re.escape(setting), part, re.M)
    assert m, "no '%s' row in:\n%s" % (setting, part)
    return m.group(1)


class Recording(e2elib.Caller):
    """A telnet caller that also keeps the raw bytes of the line."""

    def __init__(self, end, **line):
        super().__init__(end, telnet=True, **line)
        self.raw = bytearray()
        decode = self.telnet.decode

        def keep(chunk):
            self.raw += chunk
            return decode(chunk)
        self.telnet.decode = keep

    def until_hang_up(self, seconds=DEADLINE):
        e2elib.wait_until(lambda: self.pump(0.2) is not None and self.closed, "the door to hang up", seconds)


class Windows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="velmora-e2e-wine-")
        cls.wine_env = {"WINEPREFIX": cls.prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
        subprocess.run(["wineboot", "-i"], env=dict(os.environ, **cls.wine_env), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, **cls.wine_env), stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.prefix, True)

    def setUp(self):
        self.dir = e2elib.scratch(self, "velmora-e2e-win-")

    def env(self, **settings):
        return e2elib.clean_env(VELMORA_CONSOLE="none", VELMORA_DRIVE_C=windows_path(self.dir), **self.wine_env,
                                **settings)

    def launch(self, args=(), node="NODE1", **settings):
        """winlaunch with velmora.exe on the board; (process, port)."""
        port_file = os.path.join(self.dir, "port-" + node)
        if os.path.exists(port_file):
            os.remove(port_file)
        proc = subprocess.Popen(["wine", LAUNCH_EXE, windows_path(port_file), windows_path(os.path.join(self.dir, node)),
                                 windows_path(VELMORA_EXE), "VELMORA.CFG"] + list(args), cwd=self.dir,
                                env=self.env(**settings), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        e2elib.wait_file(port_file, DEADLINE)
        return proc, int(e2elib.read_text(port_file))

    def finish(self, proc, seconds=DEADLINE):
        _, err = proc.communicate(timeout=seconds)
        return proc.returncode, err.decode("utf-8", "replace")

    def windows_call(self, answer_rip=False, args=()):
        proc, port = self.launch(args)
        caller = Recording(e2elib.connect(port, DEADLINE), rip_answer=RIP_ANSWER if answer_rip else None)
        caller.until_hang_up()
        code, err = self.finish(proc)
        caller.close()
        return caller, code, err

    def linux_call(self, answer_rip=False):
        e2elib.require_built(self, VELMORA)
        ours, theirs = socket.socketpair()
        with open(os.path.join(self.dir, "NODE1", "door32.sys"), "wb") as f:
            f.write(door32(theirs.fileno()))
        proc = subprocess.Popen([VELMORA, "VELMORA.CFG"], cwd=self.dir, pass_fds=[theirs.fileno()],
                                env=e2elib.clean_env(VELMORA_CONSOLE="none", VELMORA_DRIVE_C=self.dir),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        theirs.close()
        caller = Recording(ours, rip_answer=RIP_ANSWER if answer_rip else None)
        caller.until_hang_up()
        code, err = self.finish(proc)
        caller.close()
        return caller, code, err

    def test_same_bytes_as_the_linux_door(self):
        for variant, answer_rip, seen in [("appeal", False, THANKS), ("appeal", True, THANKS),
                                          ("sponsored", False, "Jonas Brandt"), ("screens", True, "Lantern Room")]:
            with self.subTest(variant=variant, rip=answer_rip):
                shutil.rmtree(self.dir)
                board(self.dir, variant)
                linux, code, err = self.linux_call(answer_rip)
                self.assertEqual((code, err), (0, ""))
                windows, code, err = self.windows_call(answer_rip)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(bytes(windows.raw), bytes(linux.raw))
                self.assertEqual(windows.queries_answered, linux.queries_answered)
                self.assertTrue(any(seen in row for row in windows.screen.rows()), windows.text())

    def test_a_hang_up_ends_the_door(self):
        """During a probe the door ends within a second of the hang-up (Wine's
        own process end takes part of it); during the sponsor record's delay,
        which watches nothing, when the delay ends. Exit code 0 both ways."""
        board(self.dir)
        with open(os.path.join(self.dir, "Velmora.Dat"), "wb") as f:
            f.write(e2elib.sponsor_record(delay_ms=4000))
        for during, seen, least, most in (("the probe", b"\x1b[!", 0.0, 3.0),
                                          ("the delay", b"Thank you", 2.5, 7.0)):
            with self.subTest(during=during):
                proc, port = self.launch()
                with e2elib.connect(port, DEADLINE) as s:
                    caller = e2elib.Line(s, telnet=True)
                    e2elib.wait_until(lambda: caller.pump(0.05) is not None and seen in caller.data, during)
                gone = time.monotonic()
                code, err = self.finish(proc)
                self.assertGreaterEqual(time.monotonic() - gone, least)
                self.assertLess(time.monotonic() - gone, most)
                self.assertEqual((code, err), (0, ""))

    def test_start_up_errors(self):
        board(self.dir)
        for setting, said in [("unix:/tmp/board.sock", "unix: sockets have no meaning here"),
                              ("/dev/ttyS0", "a terminal device's path has no meaning here")]:
            with self.subTest(setting=setting):
                proc = subprocess.run(["wine", VELMORA_EXE, "VELMORA.CFG"], cwd=self.dir,
                                      env=self.env(VELMORA_COM1=setting), stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=DEADLINE)
                err = proc.stderr.decode()
                self.assertEqual(proc.returncode, 120, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("velmora: VELMORA_COM1='%s': " % setting), err)
                self.assertIn(said, err)
                self.assertIn("use fd:N, fd:R,W, stdio, listen:[HOST:]PORT, tcp:HOST:PORT or COM1-COM9", err)
        with open(os.path.join(self.dir, "NODE1", "door32.sys"), "wb") as f:
            f.write(door32(-1))
        # (Windows takes a handle's number without its two low bits.)
        proc = subprocess.run(["wine", VELMORA_EXE, "VELMORA.CFG", "/H:524272"], cwd=self.dir, env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
        self.assertEqual(proc.returncode, 120)
        self.assertIn("handle 524272 is not open", proc.stderr.decode())

    def test_the_board_decides_raw_or_telnet(self):
        """Synchronet's DOOR32.SYS (its relay, the socket as Winsock made it):
        the door's bytes raw, not one telnet command; another board's (its
        caller's own socket): telnet."""
        board(self.dir)
        for name, inherit, telnet in (("Synchronet BBS for Win32  Version 3.21e", "default", False),
                                      ("Mystic 1.10", "", True)):
            with self.subTest(board=name):
                proc, port = self.launch(WINLAUNCH_BOARD=name, WINLAUNCH_INHERIT=inherit)
                caller = Recording(e2elib.connect(port, DEADLINE))
                caller.until_hang_up()
                self.assertEqual(self.finish(proc), (0, ""))
                caller.close()
                self.assertEqual(caller.telnet.negotiations > 0, telnet)
                self.assertEqual(bytes([255]) in caller.raw, telnet)
                self.assertTrue(any(THANKS in row for row in caller.screen.rows()), caller.text())

    def test_synchronets_entry_as_the_readme_gives_it(self):
        """README's command line for Synchronet for Windows, its placeholders
        filled in as Synchronet fills them, run from the start-up directory:
        the call, raw, on the node of %#."""
        part = readme_windows_part("Synchronet for Windows")
        self.assertEqual(readme_table_value(part, "start-up directory"), "C:\\velmora")
        program, *args = readme_table_value(part, "command line").split()
        board(self.dir)
        shutil.copy(VELMORA_EXE, os.path.join(self.dir, program))
        port_file = os.path.join(self.dir, "port")
        proc = subprocess.Popen(["wine", LAUNCH_EXE, windows_path(port_file), windows_path(os.path.join(self.dir, "NODE1")),
                                 windows_path(os.path.join(self.dir, program))] + args, cwd=self.dir,
                                env=self.env(WINLAUNCH_INHERIT="default",
                                             WINLAUNCH_BOARD="Synchronet BBS for Win32  Version 3.21e"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        e2elib.wait_file(port_file, DEADLINE)
        caller = Recording(e2elib.connect(int(e2elib.read_text(port_file)), DEADLINE))
        caller.until_hang_up()
        self.assertEqual(self.finish(proc), (0, ""))
        caller.close()
        self.assertEqual(caller.telnet.negotiations, 0)
        self.assertTrue(any(THANKS in row for row in caller.screen.rows()), caller.text())
        lines = e2elib.read_text(os.path.join(self.dir, "velmora.log")).splitlines()
        self.assertRegex(lines[0], r" node 3 pid \d+ ")

    def test_the_default_log(self):
        """velmora.log beside VELMORA.CFG (not in the working directory) with
        the call's lines; a setting error at start-up in the working
        directory's, as the configuration is not known yet; none with
        VELMORA_LOG=none."""
        board(self.dir)
        # (the sponsor record is read from the working directory)
        os.makedirs(os.path.join(self.dir, "WORK"))
        shutil.copy(os.path.join(self.dir, "Velmora.Dat"), os.path.join(self.dir, "WORK"))
        log = os.path.join(self.dir, "velmora.log")
        port_file = os.path.join(self.dir, "port-NODE1")
        for settings, logged in (({}, True), ({"VELMORA_LOG": "none"}, False)):
            with self.subTest(settings=settings):
                if os.path.exists(log):
                    os.remove(log)
                if os.path.exists(port_file):
                    os.remove(port_file)
                proc = subprocess.Popen(["wine", LAUNCH_EXE, windows_path(port_file),
                                         windows_path(os.path.join(self.dir, "NODE1")), windows_path(VELMORA_EXE),
                                         "C:\\VELMORA.CFG"], cwd=os.path.join(self.dir, "WORK"),
                                        env=self.env(**settings), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.addCleanup(lambda p=proc: p.poll() is None and p.kill())
                e2elib.wait_file(port_file, DEADLINE)
                caller = Recording(e2elib.connect(int(e2elib.read_text(port_file)), DEADLINE))
                caller.until_hang_up()
                self.assertEqual(self.finish(proc), (0, ""))
                caller.close()
                self.assertEqual(os.listdir(os.path.join(self.dir, "WORK")), ["Velmora.Dat"])
                self.assertEqual(os.path.exists(log), logged)
                if logged:
                    lines = e2elib.read_text(log).splitlines()
                    self.assertRegex(lines[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 3 pid \d+ ")
                    self.assertRegex(lines[-1], r" end normal length \d+ s$")
        proc = subprocess.run(["wine", VELMORA_EXE, "VELMORA.CFG"], cwd=self.dir,
                              env=self.env(VELMORA_COM1="unix:/tmp/board.sock"), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=DEADLINE)
        self.assertEqual(proc.returncode, 120, proc.stderr)
        lines = e2elib.read_text(log).splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(" setting error exit 120 \"VELMORA_COM1='unix:/tmp/board.sock': unix: sockets have no meaning",
                      lines[0])

    def test_two_doors_at_once_on_one_configuration(self):
        board(self.dir)
        os.makedirs(os.path.join(self.dir, "NODE2"))
        calls = []
        for node, args in (("NODE1", []), ("NODE2", ["/D:C:\\NODE2\\"])):
            proc, port = self.launch(args, node=node)
            # The door that ends first may hang up before its caller's replies to telnet.
            calls.append((proc, Recording(e2elib.connect(port, DEADLINE), lenient=True)))
        for proc, caller in calls:
            caller.until_hang_up()
            self.assertEqual(self.finish(proc), (0, ""))
            self.assertTrue(any(THANKS in row for row in caller.screen.rows()), caller.text())
            caller.close()

    def test_a_caller_on_standard_input_and_output(self):
        board(self.dir)
        with open(os.path.join(self.dir, "NODE1", "door32.sys"), "wb") as f:
            f.write(door32(0))
        ours, theirs = socket.socketpair()
        with ours:
            proc = subprocess.Popen(["wine", VELMORA_EXE, "VELMORA.CFG"], cwd=self.dir,
                                    env=self.env(VELMORA_COM1="stdio"), stdin=theirs, stdout=theirs,
                                    stderr=subprocess.PIPE)
            theirs.close()
            self.addCleanup(lambda: proc.poll() is None and proc.kill())
            caller = e2elib.Caller(ours)
            e2elib.wait_until(lambda: caller.pump(0.2) is not None and caller.closed, "the door to hang up",
                              DEADLINE)
            self.assertEqual(self.finish(proc), (0, ""))
            self.assertTrue(any(THANKS in row for row in caller.screen.rows()), caller.text())

    def test_listen_with_telnet_and_the_rip_answer(self):
        board(self.dir)
        with open(os.path.join(self.dir, "NODE1", "door32.sys"), "wb") as f:
            f.write(door32(0))
        port = e2elib.free_port()
        proc = subprocess.Popen(["wine", VELMORA_EXE, "VELMORA.CFG"], cwd=self.dir,
                                env=self.env(VELMORA_COM1="listen:127.0.0.1:%d telnet" % port),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        caller = Recording(e2elib.connect(port, DEADLINE, proc), rip_answer=RIP_ANSWER)
        caller.until_hang_up()
        code, err = self.finish(proc)
        caller.close()
        self.assertEqual(code, 0, err)
        self.assertIn("listening on 127.0.0.1:%d for one caller" % port, err)
        self.assertIn(b"!|", bytes(caller.data))   # the RIP scene: the answer reached the door
        self.assertGreater(caller.telnet.negotiations, 0)

    def wine_com1(self):
        """COM1 as Wine's link to one end of a pty pair: the caller on the other."""
        if not shutil.which("socat"):
            self.skipTest("no socat")
        door_end, caller_end = os.path.join(self.dir, "door-tty"), os.path.join(self.dir, "caller-tty")
        socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + door_end, "pty,raw,echo=0,link=" + caller_end],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (socat.kill(), socat.wait()))
        e2elib.wait_until(lambda: os.path.exists(door_end) and os.path.exists(caller_end), "socat's ptys")
        link = os.path.join(self.prefix, "dosdevices", "com1")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.realpath(door_end), link)
        self.addCleanup(os.remove, link)
        fd = os.open(caller_end, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        return e2elib.Caller(fd)

    def test_a_serial_port_through_wines_com_mapping(self):
        """COM1 is Wine's link to one end of a pty pair, the caller on the other
        (a pty has no modem lines: carrier and DTR are the port model's tests')."""
        board(self.dir)
        with open(os.path.join(self.dir, "NODE1", "door32.sys"), "wb") as f:
            f.write(e2elib.crlf("1", "0", "38400", "Synchronet 3.19c", "12", "Tomas Reyes", "tomas", "20", "45",
                                "1", "3"))
        caller = self.wine_com1()
        proc = subprocess.Popen(["wine", VELMORA_EXE, "VELMORA.CFG"], cwd=self.dir, env=self.env(VELMORA_COM1="COM1"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        e2elib.wait_until(lambda: caller.pump(0.2) is not None and proc.poll() is not None, "the door to end")
        caller.pump(0.5)
        code, err = self.finish(proc)
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(any(THANKS in row for row in caller.screen.rows()), caller.text())

    def test_bbsdev_drp_hands_a_socket_or_a_com_ports_handle(self):
        """BBSDEV.DRP's socket N (the board's socket, raw) and winserial N (a
        COM port's handle the board opened, here Wine's COM1 on a pty)."""
        board(self.dir, kind=b"BBSDEV")
        template = os.path.join(self.dir, "BBSDEV.DRP")
        for comm in ("socket", "winserial"):
            with self.subTest(comm=comm):
                with open(template, "wb") as f:
                    f.write(("\r\n".join(["1.0", comm, "%H", "Tom\u00e1s Reyes", "12", "80", "25", "Y", "N", "", "",
                                           "IBM437", "en-US", "Synchronet 3.21e", "The Lantern Room", "ada", "20",
                                           "3", "N"]) + "\r\n").encode())
                settings = {"WINLAUNCH_DROP": windows_path(template)}
                if comm == "winserial":
                    caller = self.wine_com1()
                    settings["WINLAUNCH_SERIAL"] = "COM1"
                proc, port = self.launch(**settings)
                if comm == "socket":
                    caller = Recording(e2elib.connect(port, DEADLINE))
                e2elib.wait_until(lambda: caller.pump(0.2) is not None and proc.poll() is not None, "the door to end")
                caller.pump(0.5)
                self.assertEqual(self.finish(proc), (0, ""))
                self.assertTrue(any(THANKS in row for row in caller.screen.rows()), caller.text())
                self.assertNotIn(b"\xff\xfb", bytes(caller.data), "no telnet negotiation on a raw line")
                if comm == "socket":
                    caller.close()

    def test_the_setup_program_writes_what_the_linux_one_writes(self):
        """The same keys typed into velsetup.exe in Wine's console (on a tmux
        pane) and into velsetup give the same velmora.cfg, byte for byte."""
        e2elib.require_built(self, VELSETUP)
        answers = [("Enter abbreviation", ["GAPX", "BSpace"]), ("Enter path", ["C:\\WWIV\\"]),
                   ("Enter your BBS name", ["Ulverhold BBS"]),
                   ("Enter your name", ["Quillon", "C-u", "Quillon Sysop"]),
                   ("Enter locked baud rate", ["0000038400123"])]
        written = []
        for program in ("wine " + SETUP_EXE, VELSETUP):
            work = e2elib.scratch(self, "velmora-e2e-win-setup-")
            with open(os.path.join(work, "velmora.cfg"), "wb") as f:
                f.write(b"OLD\r\nfile\r\nwith\r\nmore\r\nlines\r\nthan\r\nfive\r\n")
            t = e2elib.Tmux.started(self, e2elib.shell_line(program, work, stty=False), cwd=work,
                                    env=self.wine_env, deadline=DEADLINE)
            for question, keys in answers:
                t.wait(question, lambda r, q=question: q in r[9] and r[4].rstrip().endswith("\u00bb\u00bb"))
                for k in keys:
                    if k in ("BSpace", "C-u"):
                        t.keys(k)
                    else:
                        t.type(k)
                t.keys("Enter")
            self.assertEqual(e2elib.exit_code(work, DEADLINE), "0")
            with open(os.path.join(work, "velmora.cfg"), "rb") as f:
                written.append(f.read())
        self.assertEqual(written[0], written[1])
        self.assertTrue(written[0].startswith(b"GAP\r\nC:\\WWIV\\\r\nUlverhold BBS\r\n"), written[0])

    def test_the_setup_program_without_a_console(self):
        """No console to ask on (none given, or VELMORA_CONSOLE=none): one line
        on standard error, exit code 121, velmora.cfg unchanged."""
        for settings in ({}, {"VELMORA_CONSOLE": "none"}):
            with self.subTest(settings=settings):
                with open(os.path.join(self.dir, "velmora.cfg"), "wb") as f:
                    f.write(b"OLD\r\n")
                done = subprocess.run(["wine", SETUP_EXE], cwd=self.dir,
                                      env=e2elib.clean_env(**self.wine_env, **settings), stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=DEADLINE, start_new_session=True)
                err = done.stderr.decode()
                self.assertEqual(done.returncode, 121, err)
                self.assertEqual(err, "velsetup: no terminal to ask the questions on: run it in a terminal "
                                      "(or name one in VELMORA_CONSOLE); velmora.cfg is unchanged\r\n")
                with open(os.path.join(self.dir, "velmora.cfg"), "rb") as f:
                    self.assertEqual(f.read(), b"OLD\r\n")

    def test_the_sponsor_tool_writes_what_the_linux_one_writes(self):
        e2elib.require_built(self, VELSPONSOR)
        # An old record with bytes no writer of today leaves, and bytes after it.
        old = bytes([3]) + b"Ada" + b"X" * 27 + bytes([7, 0xD2, 0x04, 9]) + (bytes([5]) + b"A.ANSzzzzzzz") * 3
        cases = [
            (None, ["/NAME:Jonas Brandt", "/SPONSORED:YES", "/DELAY:3000"]),
            (None, ["/name:J\u00f6rg \u00d1\u00fa\u00f1ez \u2591\u2592\u2593", "/screens:on", "/ansi:APPEAL.ANS",
                    "/RIP:S\\APPEAL.RIP"]),
            (old + b"kept after the record", ["/DELAY:65535", "/SPONSORED:NO"]),
            (old, ["/NAME:" + "x" * 31]),          # refused: the record stays as it was
        ]
        for before, switches in cases:
            with self.subTest(switches=switches):
                results = []
                for command in (["wine", SPONSOR_EXE], [VELSPONSOR]):
                    where = e2elib.scratch(self, "velmora-e2e-win-sponsor-")
                    if before is not None:
                        with open(os.path.join(where, "Velmora.Dat"), "wb") as f:
                            f.write(before)
                    done = subprocess.run(command + switches, cwd=where, env=e2elib.clean_env(**self.wine_env),
                                          stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
                    with open(os.path.join(where, "Velmora.Dat"), "rb") as f:
                        results.append((done.returncode, f.read(), sorted(os.listdir(where))))
                self.assertEqual(results[0], results[1])


if __name__ == "__main__":
    if not shutil.which("wine") or not os.path.exists(VELMORA_EXE) or not os.path.exists(LAUNCH_EXE):
        print("skipped: no Wine or no Windows build in %s" % WIN_BUILD)
        sys.exit(77)
    unittest.main()
