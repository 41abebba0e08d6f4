"""The door for real, once per board: build/velmora started in a private tmux
server on the board's drop file (tests/fixtures/dropfiles, PCBoard's records
built here byte by byte), the caller on a TCP socket rendered by pyte. The
caller reaches the appeal screen, and the sysop's status rows show the
caller's name and speed while the door runs; the door ends with exit code 0."""

import os
import select
import shutil
import socket
import struct
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402

VELMORA = e2elib.built("velmora")
FIXTURES = os.path.join(e2elib.SOURCE, "tests", "fixtures", "dropfiles")
DEADLINE = 20.0


def field(text, width):
    return text.encode("cp437").ljust(width, b" ")[:width]


def pcboard_sys(name, speed, port, user_record):
    r = bytearray(b" " * 128)
    r[0:9] = b"-1 0 0-1 "
    r[9:13] = b"Y1YA"                          # error-correcting '1', graphics 'Y'
    r[13:18] = b"38400"
    r[18:23] = field(speed, 5)
    r[23:25] = struct.pack("<H", user_record)
    r[25:40] = field(name.split()[0], 15)
    r[84:109] = field(name, 25)
    r[109:111] = struct.pack("<h", 55)
    r[111] = 1
    r[125] = ord(port)
    return bytes(r)


def users_record(number):
    r = bytearray(b" " * 400)
    r[0:25] = field("USER %d" % number, 25)
    r[25:49] = field("CITY %d" % number, 24)
    r[61:74] = field("217-555-%04d" % number, 13)
    r[107] = 20
    return bytes(r)


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


# Board type, data path (C: is the scratch directory; "@" the scratch
# directory as a host path), the files as they lie in NODE1, the COM port,
# and what the status rows show.
BOARDS = [
    ("GAP", "C:\\NODE1\\", {"DOOR.SYS": fixture("DOOR.SYS")}, 2, "JOHN SMITH", 38400),
    ("RBBS", "C:\\NODE1", {"dorinfo1.def": fixture("DORINFO1.DEF")}, 1, "JOHN SMITH", 19200),
    ("WWIV", "c:\\node1", {"CHAIN.TXT": fixture("CHAIN.TXT")}, 2, "John Smith", 14400),
    ("TRIBBS", "@/NODE1", {"tribbs.sys": fixture("TRIBBS.SYS")}, 1, "JOHN SMITH", 9600),
    ("WC", "C:\\NODE1\\", {"CALLINFO.BBS": fixture("CALLINFO.BBS")}, 2, "JOHN SMITH", 9600),
    ("SF", "C:\\NODE1\\", {"SFDOORS.DAT": fixture("SFDOORS.DAT").replace(b"\r\n", b"\n")}, 1, "JOHN SMITH", 19200),
    ("PCB", "C:\\NODE1\\", {"PCBOARD.SYS": pcboard_sys("MARY JONES", "2400 ", "3", 2),
                            "USERS": users_record(1) + users_record(2) + users_record(3)}, 3, "MARY JONES", 2400),
]


def wait(what, ok, look):
    return e2elib.wait_for(look, ok, what, DEADLINE, lambda seen: "saw:\n" + "\n".join(seen))


class Caller:
    """The far end of the door's COM port: a TCP listener the door connects
    to, every byte rendered by pyte. It answers each RIP query with a byte
    that is not a RIP answer, so the probe ends at once. closed: the door
    hung up (a reset is not a hang-up)."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(DEADLINE)
        self.port = self.listener.getsockname()[1]
        self.line = None
        self.closed = False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            with self.lock:
                self.line = e2elib.Caller(conn.fileno(), rip_answer=b"x", deadline=DEADLINE)
            while not self.line.closed:
                select.select([conn], [], [], 1.0)
                with self.lock:
                    self.line.pump()
        self.closed = self.line.error is None

    def rows(self):
        with self.lock:
            return self.line.screen.rows() if self.line else [""] * 25

    def close(self):
        self.listener.close()


class DropFilesEndToEnd(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, VELMORA)

    def run_board(self, board):
        kind, data_path, files, com, name, speed = board
        work = tempfile.mkdtemp(prefix="velmora-e2e-%s-" % kind.lower())
        tmux = None
        caller = Caller()
        try:
            os.mkdir(os.path.join(work, "NODE1"))
            for file_name, data in files.items():
                with open(os.path.join(work, "NODE1", file_name), "wb") as f:
                    f.write(data)
            data_path = data_path.replace("@", work)
            with open(os.path.join(work, "velmora.cfg"), "wb") as f:
                f.write(("%s\r\n%s\r\nThe Lantern Room\r\nAda Quillon\r\n0\r\n" % (kind, data_path)).encode("cp437"))
            with open(os.path.join(work, "Velmora.Dat"), "wb") as f:
                f.write(e2elib.sponsor_record(delay_ms=3000))
            settings = {"VELMORA_DRIVE_C": work, "VELMORA_COM%d" % com: "tcp:127.0.0.1:%d" % caller.port}
            command = e2elib.env_prefix(**settings) + " " + VELMORA + " velmora.cfg"
            tmux = e2elib.Tmux(e2elib.shell_line(command, stty=False), cwd=work, deadline=DEADLINE)

            thanks = "Thank you from The Lantern Room !"
            wait("the appeal on the caller's screen", lambda rows: any(thanks in r for r in rows), caller.rows)
            status_name = " " + name
            rows = wait("the status rows", lambda rows: rows[23].startswith(status_name)
                        and ("(%d)" % speed) in rows[24], tmux.rows)
            self.assertTrue(any(thanks in r for r in rows[:23]), "the sysop's screen mirrors the caller's")
            code = e2elib.exit_code(work, DEADLINE, lambda: "(no rc yet)\n" + "\n".join(tmux.rows()))
            self.assertEqual(code, "0")
            wait("the caller's line to close", lambda _: caller.closed, caller.rows)
            # The door only ever reads its drop files.
            for file_name, data in files.items():
                with open(os.path.join(work, "NODE1", file_name), "rb") as f:
                    self.assertEqual(f.read(), data)
        finally:
            if tmux:
                tmux.close()
            caller.close()
            shutil.rmtree(work, ignore_errors=True)

    def test_each_board(self):
        for board in BOARDS:
            with self.subTest(board=board[0]):
                self.run_board(board)


if __name__ == "__main__":
    unittest.main()
