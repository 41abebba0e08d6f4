#!/usr/bin/python3
"""The door started as today's boards start it, from the entries in the
README's "On today's boards": each board's launcher here expands the entry's
placeholders, splits the command line as that board does or hands it to the
board's shell, gives the door the caller's connection the board's way
(Synchronet: one end of its loopback relay, the board's telnet with the caller
in front of it; WWIV: the caller's own socket as %H, or its listener on %Z
with its telnet in front; ENiGMA½: its {srvPort} listener with its telnet in
front, the door on a pseudo-terminal whose output is dropped; Mystic: the
door's standard input and output, a pseudo-terminal it carries to the caller
with its telnet; Maximus NG: the caller's own socket), with standard input and
output on /dev/null where the board does so, and writes the drop file as the
board writes it, in a node directory of the board's layout. The caller, a
telnet client on a TCP connection to the "board", gets the appeal and the
closing banner and never the door's telnet as text; the sysop's status rows
show the caller and the speed; the door ends with exit code 0. Two nodes run
at once from one VELMORA.CFG, each with its own drop file."""

import fcntl
import json
import os
import pty
import re
import select
import socket
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402

DOOR = e2elib.built("velmora")
README = os.path.join(e2elib.SOURCE, "README.md")
DEADLINE = 30.0
BBS_NAME = "The Copper Kettle"
THANKS = "Thank you from " + BBS_NAME
BANNER = b"Velmora!"
DOOR_HOME = "/opt/velmora"      # where the README's entries put the door
MAXIMUS_HOME = "/opt/maximus"


# --- the README's entries -----------------------------------------------------

def readme_part(heading):
    """The text of a board's part of "On today's boards", up to the next heading."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("\n## On today's boards\n"):]
    section = section[:section.index("\n## ", 4)]
    start = section.index("\n### %s\n" % heading)
    end = section.find("\n### ", start + 4)
    return section[start:end if end >= 0 else len(section)]


def table_row(part, setting):
    """The backticked values of a row of a board's settings table, one per column."""
    m = re.search(r"^\| %s \|(.*)\|$" % re.escape(setting), part, re.M)
    assert m, "no '%s' row in:\n%s" % (setting, part)
    values = [re.fullmatch(r" `([^`]*)` ", cell) for cell in m.group(1).split("|")]
    assert all(values), "a cell of '%s' without one backticked value: %s" % (setting, m.group(0))
    return [v.group(1) for v in values]


def table_value(part, setting):
    """The backticked value of a row of a board's two-column settings table."""
    values = table_row(part, setting)
    assert len(values) == 1, values
    return values[0]


def code_block(part, containing=""):
    """The first code block of a part that holds `containing`."""
    for m in re.finditer(r"^```[a-z]*\n(.*?)^```", part, re.M | re.S):
        if containing in m.group(1):
            return m.group(1)
    raise AssertionError("no code block with %r in:\n%s" % (containing, part))


def enigma_entry():
    """cmd, args and cwd of the ENiGMA½ menu entry."""
    block = code_block(readme_part("ENiGMA½"), "doorVelmora: {")
    field = lambda name: re.search(r"^\s*%s: (.*)$" % name, block, re.M).group(1).strip()
    return field("cmd"), json.loads(field("args")), field("cwd")


def maximus_arguments():
    block = code_block(readme_part("Maximus NG"))
    return json.loads(re.search(r'^arguments = (".*")$', block, re.M).group(1))


# --- drop files as the boards write them -----------------------------------------

def door32_sys(comm, handle, rate, software, user, real_name, alias, level, minutes, emulation, node):
    return [str(comm), str(handle), str(rate), software, str(user), real_name, alias, str(level),
            str(minutes), str(emulation), str(node)]


def wwiv_door_sys(node, name, minutes):
    """DOOR.SYS as WWIV 5 writes it for a telnet caller: COM1 without a colon,
    the instance as the node, time in seconds and minutes, 52 lines."""
    return (["COM1", "38400", "8", str(node), "38400", "Y", "N", "N", "N", name, "Bangor, ME",
             "207-555-0144", "207-555-0145", "X", "30", "41", "12/01/26", str(60 * minutes), str(minutes),
             "GR", "25", "N", "1,2,3", "0", "12/31/99", "7", "Y", "0", "0", "0", "0",
             "04/12/71", "/opt/wwiv/data/", "/opt/wwiv/gfiles/", "Ines Marlow", name.split()[0].lower(),
             "00:01", "Y", "N", "N", "7", "0", "12/01/26", "09:15", "00:01",
             "99", "0", "12", "34", "", "3", "5"])


def write_lines(path, lines, eol):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write("".join(line + eol for line in lines).encode("cp437"))


# --- the board's side ---------------------------------------------------------------

class Pump:
    """Copies bytes between descriptors in a thread of its own, as a board
    carries a door's connection to its caller: pairs of (from, to); a side that
    ends (end of file, an error such as a pty's EIO) stops both of its pairs."""

    def __init__(self, pairs):
        self.pairs = list(pairs)
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.pairs and not self.stop:
            ready, _, _ = select.select([a for a, _ in self.pairs], [], [], 0.1)
            for source in ready:
                try:
                    data = os.read(source, 65536)
                except OSError:
                    data = b""
                if not data:
                    self.pairs = [(a, b) for a, b in self.pairs if source not in (a, b)]
                    continue
                self.carry(source, data)

    def carry(self, source, data):
        for a, target in self.pairs:
            if a == source:
                try:
                    os.write(target, data)
                except OSError:
                    pass

    def close(self):
        self.stop = True
        self.thread.join(2)


class BoardTelnet(Pump):
    """A board's telnet server in front of the door's line, as Synchronet
    (for every native door, on its loopback relay), WWIV on %Z, ENiGMA½ and
    Mystic carry a caller: the board negotiates with the caller and takes the
    caller's telnet commands out (IAC IAC is one FFh, CR NUL a CR) before it
    hands the caller's bytes to the door, and doubles every FFh the door sends.
    door: the descriptor of the board's side of the door's line; caller: its
    socket of the call."""

    def __init__(self, door, caller):
        self.door = door
        # The caller's options are the board's business: its answers are
        # taken and not passed on.
        self.telnet = e2elib.Telnet(lambda reply: None)
        os.write(caller, bytes([e2elib.IAC, e2elib.WILL, 1, e2elib.IAC, e2elib.WILL, 3, e2elib.IAC, e2elib.DO, 3]))
        super().__init__([(door, caller), (caller, door)])

    def carry(self, source, data):
        super().carry(source, e2elib.Telnet.encode(data) if source == self.door else self.telnet.decode(data))


class BoardTest(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, DOOR)
        self.top = e2elib.scratch(self, "velmora-boards-")

    # the door's installation and the sysop's terminal

    def install_door(self, board_type, delay_ms=5000):
        """The door's directory: the program, its sponsor record (delay_ms
        before the banner, while the status rows are looked at) and one
        VELMORA.CFG for every node."""
        home = os.path.join(self.top, "opt-velmora")
        os.makedirs(home, exist_ok=True)
        os.symlink(DOOR, os.path.join(home, "velmora"))
        with open(os.path.join(home, "VELMORA.CFG"), "wb") as f:
            f.write(e2elib.crlf(board_type, ".", BBS_NAME, "Ines Marlow", "0"))
        with open(os.path.join(home, "Velmora.Dat"), "wb") as f:
            f.write(e2elib.sponsor_record(delay_ms=delay_ms))
        return home

    def paths(self, text):
        """A README path put in this test's scratch tree."""
        return (text.replace(DOOR_HOME, os.path.join(self.top, "opt-velmora"))
                .replace(MAXIMUS_HOME, os.path.join(self.top, "maximus")))

    def sysop(self):
        return e2elib.Tmux.started(self, "exec sleep 3600", deadline=DEADLINE)

    def board_env(self, sysop):
        """The board's environment, which its doors inherit: the sysop's
        screen named for the door."""
        return e2elib.clean_env(VELMORA_CONSOLE=sysop.pane_tty(), TERM="xterm-256color")

    # the caller

    def telnet_call(self):
        """A caller's telnet client on the board's telnet port: (the board's
        socket of the call, the caller)."""
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        dialled = socket.create_connection(listener.getsockname(), timeout=DEADLINE)
        board_end, _ = listener.accept()
        listener.close()
        self.addCleanup(dialled.close)
        self.addCleanup(board_end.close)
        caller = e2elib.Caller(dialled.fileno(), telnet=True, rip_answer=b"x", lenient=True, deadline=DEADLINE)
        return board_end, caller

    # starting the door

    def start(self, argv, cwd, env, fd=None, on_pty=False, logged=False):
        """The door's process as the board starts it: with the board's
        descriptor fd kept at its number, standard input and output on
        /dev/null (standard error too, or with logged a pipe the board logs),
        or on a pseudo-terminal that is the door's controlling terminal
        (returned as the master's descriptor)."""
        master = None
        popen = dict(cwd=cwd, env=env, pass_fds=(fd,) if fd is not None else (), start_new_session=True)
        if on_pty:
            master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            popen.update(stdin=slave, stdout=slave, stderr=slave,
                         preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        else:
            popen.update(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE if logged else subprocess.DEVNULL)
        proc = e2elib.start(self, argv, **popen)
        if on_pty:
            os.close(slave)
            self.addCleanup(os.close, master)
        return proc, master

    def check_call(self, proc, caller, sysop, name, speed):
        """The appeal and the banner reach the caller, the status rows show
        the caller's name and speed, and the door ends with exit code 0."""
        self.check_appeal(caller, sysop, name, speed)
        self.check_end(proc, caller, sysop)

    def show(self, caller, sysop):
        return lambda: "the caller's screen:\n%s\nthe sysop's:\n%s" % (caller.text(), sysop.text())

    def check_appeal(self, caller, sysop, name, speed):
        """While the door waits before its banner: the appeal on the caller's
        screen and the sysop's, the status rows with the caller and the speed."""
        e2elib.wait_until(lambda: THANKS in caller.text(), "the appeal", DEADLINE, self.show(caller, sysop),
                          lambda: caller.pump(0.02))
        rows = sysop.wait("the status rows", lambda rows: rows[23].startswith(" " + name)
                          and "(%d)" % speed in rows[24])
        self.assertTrue(any(THANKS in r for r in rows[:23]), "the sysop's screen mirrors the call")

    def check_end(self, proc, caller, sysop):
        """The banner, then the door's end with exit code 0; no telnet of the
        door's came to the caller's screen as text (where the board speaks
        telnet with the caller itself, the door must not)."""
        show, step = self.show(caller, sysop), lambda: caller.pump(0.02)
        e2elib.wait_until(lambda: proc.poll() is not None, "the end of the door", DEADLINE, show, step)
        self.assertEqual(proc.returncode, 0)
        if proc.stderr:
            self.assertEqual(proc.stderr.read(), b"", "a good call leaves nothing in the board's log")
        e2elib.wait_until(lambda: BANNER in caller.data, "the closing banner", DEADLINE, show, step)
        self.assertNotIn(b"\xff", bytes(caller.data), "telnet bytes on the caller's screen")

    # --- the boards -----------------------------------------------------------------

    def synchronet_node(self, node, name, entry="Command Line"):
        """Synchronet in socket mode: for every connection (telnet, RLogin,
        SSH) the board makes a loopback relay, speaks telnet with the caller
        itself on its side of it, and hands the relay's other end to a native
        door, as %H and in the node directory's DOOR32.SYS, whose line 4 names
        the board (or, for the entry of another drop file, DOOR.SYS on the
        node's COM1); the command line split at blanks (through sh -c only when
        it holds one of <>|;") from the start-up directory, standard input and
        output on /dev/null and standard error into the board's log."""
        part = readme_part("Synchronet")
        command, start_dir = table_value(part, entry), table_value(part, "Start-up Directory")
        sysop = self.sysop()
        board_end, caller = self.telnet_call()
        boards_side, doors_side = socket.socketpair()
        self.addCleanup(boards_side.close)
        handle = os.dup(doors_side.fileno())
        doors_side.close()
        self.addCleanup(os.close, handle)
        relay = BoardTelnet(boards_side.fileno(), board_end.fileno())
        self.addCleanup(relay.close)
        node_dir = os.path.join(self.top, "sbbs", "node%d" % node)
        if entry == "Command Line":
            write_lines(os.path.join(node_dir, "DOOR32.SYS"),
                        door32_sys(2, handle, 38400, "Synchronet BBS for Linux  Version 3.22a", 10 + node, name,
                                   name.split()[0].lower(), 50, 58, 1, node), "\n")
        else:
            write_lines(os.path.join(node_dir, "DOOR.SYS"), ["COM1:"] + wwiv_door_sys(node, name, 58)[1:], "\n")
        expanded = self.paths(command).replace("%N", node_dir + "/").replace("%#", str(node)) \
            .replace("%H", str(handle))
        argv = ["/bin/sh", "-c", expanded] if any(c in expanded for c in '<>|;"') else expanded.split()
        proc, _ = self.start(argv, self.paths(start_dir), self.board_env(sysop), fd=handle, logged=True)
        return proc, caller, sysop

    def test_synchronet(self):
        self.install_door("DOOR32")
        proc, caller, sysop = self.synchronet_node(1, "Dana Whitlock")
        self.check_call(proc, caller, sysop, "Dana Whitlock", 38400)

    def test_synchronet_with_another_drop_file(self):
        # The entry says the raw way itself: the board's telnet is in front.
        self.install_door("GAP")
        proc, caller, sysop = self.synchronet_node(1, "Dana Whitlock", "Command Line, another drop file")
        self.check_call(proc, caller, sysop, "Dana Whitlock", 38400)

    def test_two_nodes_at_once_from_one_configuration(self):
        self.install_door("DOOR32", delay_ms=10000)
        calls = [self.synchronet_node(n, name) for n, name in ((1, "Dana Whitlock"), (2, "Rowan Pike"))]
        names = ("Dana Whitlock", "Rowan Pike")
        # Both calls at their appeal at the same time, each node's own caller
        # on its sysop's screen; then both end.
        for (proc, caller, sysop), name, other in zip(calls, names, reversed(names)):
            self.check_appeal(caller, sysop, name, 38400)
            self.assertNotIn(other, sysop.text())
        for proc, caller, sysop in calls:
            self.assertIsNone(proc.poll(), "both doors run at once")
        for proc, caller, sysop in calls:
            self.check_end(proc, caller, sysop)

    def test_wwiv(self):
        """WWIV 5: DOOR.SYS in the instance's temp directory, the line run by
        /bin/bash -c from WWIV's own directory; the caller's socket as %H, or
        WWIV listening for the door on the Unix-domain socket %Z and carrying
        its bytes to the caller, speaking telnet with the caller itself."""
        self.install_door("GAP")
        part = readme_part("WWIV 5")
        modes = dict(zip(table_row(part, "B) Filename"), table_row(part, "E) Exec Mode")))
        self.assertEqual(sorted(modes.values()), ["DOOR32 (Socket)", "Listen UNIX Socket"])
        for command, mode in modes.items():
            with self.subTest(mode=mode):
                # WWIV's Filename field holds 79 characters, enough for a door
                # directory of up to 19, as the README says.
                self.assertLessEqual(len(command.replace(DOOR_HOME, "/srv/bbs/doors/velm")), 79, command)
                on_unix_socket = mode == "Listen UNIX Socket"
                self.assertEqual("%Z" in command, on_unix_socket)
                sysop = self.sysop()
                board_end, caller = self.telnet_call()
                handle = os.dup(board_end.fileno())
                self.addCleanup(os.close, handle)
                wwiv = os.path.join(self.top, "wwiv-%d" % on_unix_socket)
                temp = os.path.join(wwiv, "e", "1", "temp")
                write_lines(os.path.join(temp, "door.sys"), wwiv_door_sys(1, "Morgan Tye", 45), "\n")
                door_socket = os.path.join(temp, "door.sock")
                if on_unix_socket:
                    listener = socket.socket(socket.AF_UNIX)
                    listener.bind(door_socket)
                    listener.listen(1)
                    self.addCleanup(listener.close)
                values = {"R": os.path.join(temp, "door.sys"), "H": str(handle), "N": "1", "Z": door_socket,
                          "%": "%"}
                expanded = re.sub(r"%([RrHhNnZz%])", lambda m: values[m.group(1).upper()], self.paths(command))
                proc, _ = self.start(["/bin/bash", "-c", expanded], wwiv, self.board_env(sysop),
                                     fd=None if on_unix_socket else handle)
                if on_unix_socket:
                    listener.settimeout(DEADLINE)
                    door_conn, _ = listener.accept()
                    self.addCleanup(door_conn.close)
                    carried = BoardTelnet(door_conn.fileno(), board_end.fileno())
                    self.addCleanup(carried.close)
                self.check_call(proc, caller, sysop, "Morgan Tye", 38400)

    def test_enigma(self):
        """ENiGMA½ in socket mode: it listens on {srvPort} and carries the
        door's connection to the caller (it speaks telnet to the caller
        itself); the door runs on a pseudo-terminal whose output is read and
        dropped; DOOR32.SYS with -1 as the handle, in the node's drop
        directory; only the arguments are templated."""
        self.install_door("DOOR32")
        cmd, args, cwd = enigma_entry()
        sysop = self.sysop()
        board_end, caller = self.telnet_call()
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        self.addCleanup(server.close)
        drop_dir = os.path.join(self.top, "enigma", "drop", "node1")
        drop_file = os.path.join(drop_dir, "DOOR32.SYS")
        # ENiGMA's line 4 is the board's name, its minutes a constant 546.
        write_lines(drop_file, door32_sys(2, -1, 115200, "Xibalba", 3, "Lior Avram", "lior", 30, 546, 1, 1), "\r\n")
        values = {"node": "1", "dropFilePath": drop_file, "dropFileDir": drop_dir,
                  "srvPort": str(server.getsockname()[1])}
        argv = [self.paths(cmd)] + [self.paths(re.sub(r"\{(\w+)\}", lambda m: values[m.group(1)], a))
                                    for a in args]
        proc, master = self.start(argv, self.paths(cwd), self.board_env(sysop), on_pty=True)
        null = os.open(os.devnull, os.O_WRONLY)
        self.addCleanup(os.close, null)
        dropped = Pump([(master, null)])
        self.addCleanup(dropped.close)
        server.settimeout(DEADLINE)
        door_conn, _ = server.accept()
        self.addCleanup(door_conn.close)
        carried = BoardTelnet(door_conn.fileno(), board_end.fileno())
        self.addCleanup(carried.close)
        self.check_call(proc, caller, sysop, "Lior Avram", 115200)

    def test_mystic(self):
        """Mystic on Linux: the caller on the door's standard input and output
        (a pseudo-terminal, the door's controlling terminal, that Mystic
        carries to the caller), the line run by /bin/sh, door32.sys in the
        node's temp directory with 0 as the handle and LF line ends. Run as a
        service (no VELMORA_CONSOLE) the door has no sysop's screen, and none
        of it reaches the caller's terminal; with one, the status rows show."""
        self.install_door("DOOR32")
        command = code_block(readme_part("Mystic")).strip()
        for named_console in (False, True):
            with self.subTest(named_console=named_console):
                sysop = self.sysop()
                board_end, caller = self.telnet_call()
                mystic = os.path.join(self.top, "mystic-%d" % named_console)
                temp = os.path.join(mystic, "temp1")
                write_lines(os.path.join(temp, "door32.sys"),
                            door32_sys(2, 0, 38400, "Mystic 1.12 A48", 5, "Esme Calder", "esme", 20, 50, 1, 1), "\n")
                expanded = self.paths(command).replace("%P", temp + "/").replace("%3", "1")
                env = self.board_env(sysop) if named_console else e2elib.clean_env(TERM="xterm-256color")
                proc, master = self.start(["/bin/sh", "-c", expanded], mystic, env, on_pty=True)
                carried = BoardTelnet(master, board_end.fileno())
                self.addCleanup(carried.close)
                if named_console:
                    self.check_call(proc, caller, sysop, "Esme Calder", 38400)
                    continue
                e2elib.wait_until(lambda: THANKS in caller.text(), "the appeal", DEADLINE,
                                  self.show(caller, sysop), lambda: caller.pump(0.02))
                self.check_end(proc, caller, sysop)
                self.assertNotIn(b"Time Left", bytes(caller.data), "the sysop's status rows on the caller's line")

    def test_maximus(self):
        """Maximus NG's Xtern_Door32: the caller's socket kept open in the
        door only as DOOR32.SYS line 2, standard input and output left alone
        (here /dev/null), the arguments run by /bin/sh -c; the drop files in
        run/tmp/nodeXX with the node in hexadecimal."""
        self.install_door("DOOR32")
        arguments = maximus_arguments()
        sysop = self.sysop()
        board_end, caller = self.telnet_call()
        handle = os.dup(board_end.fileno())
        self.addCleanup(os.close, handle)
        maximus = os.path.join(self.top, "maximus")
        node = 11
        # Line 4 the system's name, the user's name as alias too.
        write_lines(os.path.join(maximus, "run", "tmp", "node%02x" % node, "door32.sys"),
                    door32_sys(2, handle, 38400, "Harbour Lights", 2, "Noor Haddad", "Noor Haddad", 100, 60, 1, node),
                    "\n")
        expanded = re.sub(r"%([k%])", lambda m: str(node) if m.group(1) == "k" else "%", self.paths(arguments))
        proc, _ = self.start(["/bin/sh", "-c", expanded], maximus, self.board_env(sysop), fd=handle)
        self.check_call(proc, caller, sysop, "Noor Haddad", 38400)


if __name__ == "__main__":
    if not os.path.exists(DOOR):
        raise SystemExit("velmora is not built: " + DOOR)
    unittest.main()
