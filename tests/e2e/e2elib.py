"""What the end-to-end tests share: where the built programs and the sample
board are, a clean environment, waits under a deadline, a private tmux server
as the sysop's terminal (its text, its cells with their SGR state as PC colour
numbers, keys), the shell line that keeps a program's exit code and the
terminal's settings before and after it, the caller's end of a line (socket or
pty: telnet negotiation, RIP answers) with a pyte screen that behaves as a BBS
terminal, TCP helpers, and scratch boards (copies of sample/, or a board
for one remote call).

A test imports it through its own directory, so that ctest may run it from
anywhere:

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import e2elib
"""

import collections
import itertools
import os
import random
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

import pyte

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("VELMORA_BUILD", os.path.join(HERE, "..", "..", "build")))
SOURCE = os.path.abspath(os.environ.get("VELMORA_SOURCE", os.path.join(HERE, "..", "..")))
SAMPLE = os.path.join(SOURCE, "sample")
DEADLINE = 20.0
# A cross build's programs (ARM) run under this emulator, qemu-user: its
# end-to-end tests then start each program through a script of the same name.
EMULATOR = shlex.split(os.environ.get("VELMORA_EMULATOR", ""))
EMULATED = bool(EMULATOR)
POLL = 0.02

RIP_QUERY = b"\x1b[!"
RIP_ANSWER = b"RIPSCRIP015400"


def built(*parts):
    """A path in the build directory."""
    return os.path.join(BUILD, *parts)


def copy_for_anyone(program, where):
    """A copy of a built program in where that any user may run, as the build
    directory may lie where only its owner reaches. Under the emulator the
    program behind the script is copied too, into where/emulated/."""
    target = os.path.join(where, os.path.basename(program))
    if EMULATED:
        with open(program) as f:
            line = next(line for line in f.read().splitlines() if line.startswith("exec "))
        real = shlex.split(line)[-2]          # exec EMULATOR... PROGRAM "$@"
        folder = os.path.join(where, "emulated")
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(real))
        shutil.copy(real, copy)
        os.chmod(copy, 0o755)
        with open(target, "w") as f:
            f.write("#!/bin/sh\nexec %s \"$@\"\n" % " ".join(shlex.quote(a) for a in EMULATOR + [copy]))
    else:
        shutil.copy(program, target)
    os.chmod(target, 0o755)
    return target


def require_built(test, *paths):
    """Fails the test at once when a program it runs is not built."""
    for path in paths:
        if not os.path.exists(path):
            test.fail("%s is not built (cmake --build %s)" % (path, BUILD))


def runs_program(pid, name):
    """Whether process pid runs the program name: by its name, or under the
    emulator (whose process has a name of its own) by its command line."""
    try:
        with open("/proc/%s/comm" % pid) as f:
            if f.read().strip() == name:
                return True
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    return EMULATED and any(os.path.basename(a.decode(errors="replace")) == name for a in args)


def scratch(test, prefix):
    """A scratch directory that goes when the test ends."""
    where = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, where, True)
    return where


def clean_env(**settings):
    """This process's environment without any VELMORA_ setting, plus settings."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_")}
    env.update(settings)
    return env


# --- waiting -----------------------------------------------------------------

def wait_for(look, ok, what, seconds=DEADLINE, show=None, step=None):
    """look() until ok() holds for what it gives, which is returned. Between
    looks, step() (a caller's pump, say) or a short sleep. After `seconds`, an
    AssertionError naming what, with show(last look) when given."""
    end = time.monotonic() + seconds
    while True:
        seen = look()
        if ok(seen):
            return seen
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for %s%s" % (what, "; " + show(seen) if show else ""))
        if step:
            step()
        else:
            time.sleep(POLL)


def wait_until(ok, what, seconds=DEADLINE, show=None, step=None):
    """Until ok() holds."""
    wait_for(lambda: None, lambda _: ok(), what, seconds, show and (lambda _: show()), step)


def read_text(path):
    with open(path, errors="replace") as f:
        return f.read()


def wait_file(path, seconds=DEADLINE, show=None):
    """The text of a file once it exists (the shell lines here put files in
    place whole: written, then renamed)."""
    wait_until(lambda: os.path.exists(path), path, seconds, show)
    return read_text(path)


# --- the shell around a program ----------------------------------------------

def shell_line(program, directory=None, stty=True, show_code=False):
    """A shell line that runs `program` and then keeps its exit code in
    `directory`/rc (written, then renamed, so that it is there only whole),
    with the terminal's `stty -a` before and after the program in stty.before
    and stty.after (both complete before rc appears); show_code also writes
    "ended CODE" on the terminal after them. The shell then waits, so that the
    pane and its last picture stay."""
    at = shlex.quote(directory) + "/" if directory else ""
    steps = ["stty -a > %sstty.before" % at] if stty else []
    steps += [program, "code=$?"]
    if stty:
        steps.append("stty -a > %sstty.after" % at)
    steps += ["echo $code > %src.tmp" % at, "mv %src.tmp %src" % (at, at)]
    if show_code:
        steps.append('echo "ended $code"')
    steps.append("exec sleep 600")
    return "; ".join(steps)


def exit_code(directory, seconds=DEADLINE, show=None):
    """The exit code shell_line kept in directory/rc, as text."""
    return wait_file(os.path.join(directory, "rc"), seconds, show).strip()


def same_stty(directory):
    """The stty.before and stty.after that shell_line wrote."""
    return read_text(os.path.join(directory, "stty.before")), read_text(os.path.join(directory, "stty.after"))


def env_prefix(**settings):
    """`env NAME=value ...` for a shell line, the values quoted."""
    return "env " + " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in settings.items())


# --- the sysop's terminal: a private tmux server -----------------------------

SGR_TO_PC = (0, 4, 2, 6, 1, 5, 3, 7)    # SGR colour digit <-> PC colour number (its own inverse)

_SGR = re.compile(r"\x1b\[([0-9;]*)m")


class Cell(collections.namedtuple("Cell", "char fg bg bold blink")):
    """One cell of a tmux capture with the SGR state tmux gave it: fg the SGR
    foreground (30-37, 90-97) and bg the background (40-47), None where it is
    the terminal's default; bold and blink (SGR 1 and 5)."""

    @property
    def pc_fg(self):
        """The PC foreground 0-15: default is light grey, bright by 90-97 or bold."""
        colour = 7 if self.fg is None else SGR_TO_PC[self.fg % 10] | (8 if self.fg >= 90 else 0)
        return colour | (8 if self.bold else 0)

    @property
    def pc_bg(self):
        """The PC background 0-7: default is black."""
        return 0 if self.bg is None else SGR_TO_PC[self.bg - 40]


def parse_capture(text, width=None, height=None):
    """Rows of Cells from `tmux capture-pane -e -p`. tmux writes an SGR change
    only where the state changes, across line ends too, so the state goes on
    from row to row; the blanks it cut at a row's end are given back (to
    `width`) in the state in force there. A colour beyond the PC's sixteen
    (38, 48) is a failure."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    rows = []
    fg = bg = None
    bold = blink = False
    for line in lines:
        cells = []
        i = 0
        while i < len(line):
            m = _SGR.match(line, i)
            if not m:
                cells.append(Cell(line[i], fg, bg, bold, blink))
                i += 1
                continue
            for p in [int(p) if p else 0 for p in m.group(1).split(";")]:
                if p == 0:
                    fg = bg = None
                    bold = blink = False
                elif p == 1:
                    bold = True
                elif p == 22:
                    bold = False
                elif p == 5:
                    blink = True
                elif p == 25:
                    blink = False
                elif 30 <= p <= 37 or 90 <= p <= 97:
                    fg = p
                elif p == 39:
                    fg = None
                elif 40 <= p <= 47:
                    bg = p
                elif p == 49:
                    bg = None
                elif p in (38, 48):
                    raise AssertionError("a colour beyond the PC's sixteen in the capture: %r" % m.group(0))
            i = m.end()
        if width:
            cells += [Cell(" ", fg, bg, bold, blink)] * (width - len(cells))
        rows.append(cells)
    if height:
        rows = rows[:height]
        rows += [[Cell(" ", None, None, False, False)] * (width or 0)] * (height - len(rows))
    return rows


class Tmux:
    """A private tmux server (a socket name of its own, so that runs side by
    side never meet) with one pane of width x height running `command` under
    /bin/sh, in cwd, with a clean environment plus env. Its status line is off
    and the pane stays when the command ends. close() ends the server and
    removes its socket and its scratch directory (self.dir)."""

    numbers = itertools.count(1)     # next() on it is safe from threads

    def __init__(self, command, cwd=None, width=80, height=25, env=None, deadline=DEADLINE):
        self.dir = tempfile.mkdtemp(prefix="velmora-tmux-")
        self.name = "velmora-e2e-%d-%d" % (os.getpid(), next(Tmux.numbers))
        self.width, self.height, self.deadline = width, height, deadline
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g history-limit 100\nset -g remain-on-exit on\n"
                    "set -g default-shell /bin/sh\n")
        self.base = ["tmux", "-L", self.name, "-f", conf]
        self.closed = False
        started = subprocess.run(self.base + ["new-session", "-d", "-s", "t", "-x", str(width), "-y", str(height),
                                              "-c", cwd or os.getcwd(), command],
                                 capture_output=True, text=True, env=clean_env(TERM="xterm-256color", **(env or {})))
        if started.returncode != 0:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise AssertionError("tmux did not start: %s" % started.stderr.strip())

    @classmethod
    def started(cls, test, command, **kwargs):
        """A Tmux that the test closes when it ends."""
        t = cls(command, **kwargs)
        test.addCleanup(t.close)
        return t

    def tmux(self, *args):
        done = subprocess.run(self.base + list(args), capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args), done.stderr.strip()))
        return done.stdout

    def display(self, fmt):
        return self.tmux("display-message", "-p", "-t", "t", fmt).strip()

    def pane_tty(self):
        return self.display("#{pane_tty}")

    def text(self):
        """The pane's text, its rows' trailing blanks cut."""
        return self.tmux("capture-pane", "-p", "-t", "t")

    def rows(self):
        """The pane's rows, trailing blanks cut, always `height` of them."""
        rows = [r.rstrip() for r in self.text().split("\n")[:self.height]]
        return rows + [""] * (self.height - len(rows))

    def cells(self):
        """The pane's rows of Cells."""
        return parse_capture(self.tmux("capture-pane", "-e", "-p", "-t", "t"), self.width, self.height)

    def pc_rows(self):
        """The pane's rows as (char, PC foreground, PC background)."""
        return [[(c.char, c.pc_fg, c.pc_bg) for c in row] for row in self.cells()]

    def keys(self, *keys):
        """tmux key names (or "-l", text)."""
        self.tmux("send-keys", "-t", "t", *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", "t", "-l", text)

    def wait(self, what, ok, seconds=None):
        """Until ok(rows()) holds; the rows."""
        return wait_for(self.rows, ok, what, seconds or self.deadline,
                        lambda rows: "the screen:\n" + "\n".join(rows))

    def wait_text(self, what, ok, seconds=None):
        """Until ok(text()) holds; the text."""
        return wait_for(self.text, ok, what, seconds or self.deadline, lambda text: "the screen:\n" + text)

    def close(self):
        if self.closed:
            return
        self.closed = True
        socket_path = subprocess.run(self.base + ["display-message", "-p", "#{socket_path}"],
                                     capture_output=True, text=True).stdout.strip()
        subprocess.run(self.base + ["kill-server"], capture_output=True)
        if socket_path.endswith(self.name):   # the server leaves its socket behind
            try:
                os.unlink(socket_path)
            except OSError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


# --- the caller's terminal -----------------------------------------------------

PYTE_TO_PC = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4, "magenta": 5, "brown": 6, "white": 7}


class CallerScreen(pyte.Screen):
    """A caller's terminal as a BBS terminal behaves, over the CP437 bytes it
    is fed: ESC [2J also puts the cursor home and a form feed clears the
    screen (as ANSI.SYS does; pyte, a VT100, leaves the cursor and takes a form
    feed for a line feed). What the terminal answers (the cursor position
    report) goes to answer(bytes) when one is given."""

    def __init__(self, columns=80, lines=25, answer=None):
        super().__init__(columns, lines)
        self.answer = answer
        self.stream = pyte.Stream(self)

    def feed(self, data):
        self.stream.feed(data.decode("cp437").replace("\f", "\x1b[H\x1b[2J"))

    def erase_in_display(self, how=0, *args, **kwargs):
        super().erase_in_display(how, *args, **kwargs)
        if how == 2:
            self.cursor_position()

    def write_process_input(self, data):
        if self.answer:
            self.answer(data.encode("ascii"))

    def text(self):
        return "\n".join(self.display)

    def rows(self):
        return [line.rstrip() for line in self.display]

    def pc_rows(self):
        """The rows as (char, PC foreground, PC background); bold is bright. A
        colour an ANSI BBS terminal does not have stays as pyte names it, so it
        equals no PC colour."""
        out = []
        for y in range(self.lines):
            row = []
            for x in range(self.columns):
                c = self.buffer[y][x]
                fg = 7 if c.fg == "default" else PYTE_TO_PC.get(c.fg, c.fg)
                if c.bold and isinstance(fg, int):
                    fg |= 8
                bg = 0 if c.bg == "default" else PYTE_TO_PC.get(c.bg, c.bg)
                row.append((c.data, fg, bg))
            out.append(row)
        return out


def screen_from(data, columns=80, lines=25):
    """A CallerScreen of all these bytes."""
    screen = CallerScreen(columns, lines)
    screen.feed(data)
    return screen


def screen_differences(caller_rows, sysop_rows, rows=23, columns=80):
    """(row, column, caller's cell, sysop's cell), from 1, of the cells of
    rows 1..rows that differ in character or colour, each given as pc_rows
    gives them; a blank shows only its background."""
    default = (" ", 7, 0)
    out = []
    for y in range(rows):
        for x in range(columns):
            c = caller_rows[y][x]
            s = sysop_rows[y][x] if y < len(sysop_rows) else default
            cc = " " if c[0] in (" ", "\xa0", "") else c[0]
            sc = " " if s[0] in (" ", "\xa0", "") else s[0]
            if cc != sc or c[2] != s[2] or (cc != " " and c[1] != s[1]):
                out.append((y + 1, x + 1, c, s))
    return out


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
TELNET_AGREED = (0, 3)   # binary, suppress go-ahead


class Telnet:
    """The caller's side of telnet: decode(raw bytes) gives the data in them;
    DO and WILL are answered through reply(bytes), agreeing to binary and
    suppress go-ahead and refusing all else; subnegotiations are skipped; a
    CR NUL (how a lone CR travels before binary is agreed) is read as CR."""

    def __init__(self, reply):
        self.reply = reply
        self.raw = bytearray()
        self.last_cr = False
        self.negotiations = 0

    def decode(self, chunk):
        self.raw += chunk
        raw, out, i = self.raw, bytearray(), 0
        while i < len(raw):
            b = raw[i]
            if b != IAC:
                if not (b == 0 and self.last_cr):
                    out.append(b)
                self.last_cr = b == 13
                i += 1
                continue
            if i + 1 >= len(raw):
                break
            self.last_cr = False
            cmd = raw[i + 1]
            if cmd == IAC:
                out.append(IAC)
                i += 2
            elif cmd in (DO, DONT, WILL, WONT):
                if i + 2 >= len(raw):
                    break
                opt = raw[i + 2]
                self.negotiations += 1
                if cmd == DO:
                    self.reply(bytes([IAC, WILL if opt in TELNET_AGREED else WONT, opt]))
                elif cmd == WILL:
                    self.reply(bytes([IAC, DO if opt in TELNET_AGREED else DONT, opt]))
                i += 3
            elif cmd == SB:
                end = raw.find(bytes([IAC, SE]), i + 2)
                if end < 0:
                    break
                i = end + 2
            else:
                i += 2
        del raw[:i]
        return bytes(out)

    @staticmethod
    def encode(data):
        return data.replace(b"\xff", b"\xff\xff")


class Line:
    """The caller's end of a line: a socket (closed by close()) or a
    descriptor (a pty master, left to its owner). pump() reads what has come
    into data (the data bytes, after telnet when telnet is on); a read of
    nothing, or an error (kept in error: a pty's far side gone reads as
    EIO, a socket reset as ECONNRESET), is the far side hanging up (closed). With
    rip_answer, each RIP query that comes is answered with it. Writes wait
    until the far side takes them; with lenient, an error writing (to a line
    the far side dropped) is passed over."""

    def __init__(self, end, telnet=False, rip_answer=None, lenient=False, deadline=DEADLINE):
        self.sock = end if isinstance(end, socket.socket) else None
        self.fd = end.fileno() if self.sock else end
        self.telnet = Telnet(self.write) if telnet else None
        self.rip_answer = rip_answer
        self.lenient = lenient
        self.deadline = deadline
        self.data = bytearray()
        self.closed = False
        self.error = None
        self.queries_answered = 0
        self._scanned = 0            # the RIP queries before this are answered

    def pump(self, timeout=0.0):
        """Reads what there is (waiting up to timeout for the first bytes);
        the new data bytes."""
        if self.closed:
            time.sleep(timeout)
            return b""
        new = bytearray()
        while not self.closed:
            r, _, _ = select.select([self.fd], [], [], timeout)
            if not r:
                break
            timeout = 0
            try:
                chunk = os.read(self.fd, 65536)
            except OSError as e:
                self.error = e
                chunk = b""
            if not chunk:
                self.closed = True
                break
            new += self.telnet.decode(chunk) if self.telnet else chunk
        if new:
            before = len(self.data)
            self.data += new
            self._received(bytes(new), before)
        return bytes(new)

    def _received(self, new, before):
        if self.rip_answer is None:
            return
        start = max(self._scanned, before - len(RIP_QUERY) + 1)
        while True:
            found = self.data.find(RIP_QUERY, start)
            if found < 0:
                break
            self.send(self.rip_answer)
            self.queries_answered += 1
            start = self._scanned = found + len(RIP_QUERY)

    def write(self, data):
        """Raw bytes, all of them."""
        try:
            view = memoryview(data)
            while view:
                _, w, _ = select.select([], [self.fd], [], self.deadline)
                if not w:
                    raise AssertionError("the far side stopped taking bytes")
                view = view[os.write(self.fd, view):]
        except OSError:
            if not self.lenient:
                raise

    def send(self, data):
        """Data bytes (FFh doubled on telnet)."""
        self.write(Telnet.encode(data) if self.telnet else data)

    def close(self):
        self.closed = True
        if self.sock:
            self.sock.close()


class Caller(Line):
    """A Line whose data a CallerScreen shows (screen); answer_cpr sends the
    terminal's cursor position report back down the line."""

    def __init__(self, end, columns=80, lines=25, answer_cpr=False, **line):
        super().__init__(end, **line)
        self.screen = CallerScreen(columns, lines, self.send if answer_cpr else None)

    def _received(self, new, before):
        self.screen.feed(new)
        super()._received(new, before)

    def text(self):
        return self.screen.text()

    def rows(self):
        """The screen's rows after reading what has come."""
        self.pump()
        return self.screen.rows()


# --- TCP -------------------------------------------------------------------------

def _ephemeral_low():
    """The first port of the kernel's ephemeral range."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A TCP port on 127.0.0.1 that nothing uses just now, for a program to
    listen on. It is taken at random from below the kernel's ephemeral range:
    the ports there are never handed out for a bind to port 0 or an outgoing
    connection, so no other test's socket takes it before the program binds it."""
    low = _ephemeral_low()
    choose = random.Random()
    for _ in range(200):
        port = choose.randrange(10000, low) if low > 10001 else 0
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return s.getsockname()[1]
    raise AssertionError("no free TCP port on 127.0.0.1")


def connect(port, seconds=DEADLINE, proc=None):
    """A TCP connection to 127.0.0.1:port, tried again until something
    listens there (and while proc, when given, still runs)."""
    end = time.monotonic() + seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=2)
        except OSError:
            if proc is not None and proc.poll() is not None:
                raise AssertionError("the program ended before it listened on port %d" % port)
            if time.monotonic() > end:
                raise AssertionError("nothing listened on port %d" % port)
            time.sleep(POLL)


# --- programs ------------------------------------------------------------------

def start(test, argv, **popen):
    """A program that is killed, if it still runs, when the test ends (with
    start_new_session, its whole session); its pipes are read to the end
    then."""
    proc = subprocess.Popen(argv, **popen)

    def stop():
        if proc.poll() is None:
            if popen.get("start_new_session"):
                os.killpg(proc.pid, signal.SIGKILL)
            else:
                proc.kill()
        proc.communicate()
    test.addCleanup(stop)
    return proc


# --- boards ------------------------------------------------------------------------

def pascal(text, capacity):
    """A length-prefixed CP437 string in a field of capacity characters."""
    data = text.encode("cp437")[:capacity]
    return bytes([len(data)]) + data + b"\0" * (capacity - len(data))


def crlf(*lines):
    """Lines of text as CP437 bytes, each ended by CR LF."""
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def sponsor_record(name="", sponsored=0, delay_ms=0, use_files=False, screen_file=""):
    """Velmora.Dat: the sponsor's name, whether the board is sponsored, the
    delay before the banner, whether the screen files are shown instead of
    the built-in screens, and screen_file as the name of all three (ANSI,
    ASCII, RIP)."""
    record = (pascal(name, 30) + bytes([sponsored]) + struct.pack("<H", delay_ms) + bytes([1 if use_files else 0])
              + pascal(screen_file, 12) * 3)
    assert len(record) == 74
    return record


def remote_board(where, bbs_name, sponsor, minutes=60):
    """A board for one remote call in `where`: VELMORA.CFG of a GAP board
    named bbs_name (sysop Ines Marlow, no locked speed) with its node in
    C:\\NODE1\\, there a DOOR.SYS for Tomas Reyes on COM2 at 38400 in colour with
    `minutes` left, and sponsor as Velmora.Dat."""
    os.makedirs(os.path.join(where, "NODE1"))
    with open(os.path.join(where, "VELMORA.CFG"), "wb") as f:
        f.write(crlf("GAP", "C:\\NODE1\\", bbs_name, "Ines Marlow", "0"))
    door_sys = ["COM2:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y",
                "Tomas Reyes", "Port Clyde, ME", "207 555-0101", "207 555-0102", "",
                "20", "7", "01/02/26", "3600", str(minutes), "GR", "23", "Y", "", "", "12/31/26",
                "9", "Y", "3", "0", "0", "0", "0", "0", "0", "0", "tomas", "0", "Y"]
    with open(os.path.join(where, "NODE1", "DOOR.SYS"), "wb") as f:
        f.write(crlf(*door_sys))
    with open(os.path.join(where, "Velmora.Dat"), "wb") as f:
        f.write(sponsor)
    return where


def sample_door_sys(changes=None):
    """The sample board's DOOR.SYS with some lines changed ({index: bytes})."""
    with open(os.path.join(SAMPLE, "NODE1", "DOOR.SYS"), "rb") as f:
        lines = f.read().split(b"\r\n")
    for index, value in (changes or {}).items():
        lines[index] = value
    return b"\r\n".join(lines)


def sample_board(where, variant=None, node=True, door_sys=None, sponsor=None):
    """A copy of the sample board in `where`: the files of sample/ (or of
    sample/<variant>), with node its NODE1 directory and the drop file in it
    (door_sys: lines changed as sample_door_sys takes them), and sponsor, when
    given, as Velmora.Dat."""
    os.makedirs(where, exist_ok=True)
    folder = os.path.join(SAMPLE, variant) if variant else SAMPLE
    for name in os.listdir(folder):
        # Not the log a run of the sample board (tools/run-sample.sh) left
        # there: each copy starts without one.
        if os.path.isfile(os.path.join(folder, name)) and not name.endswith(".log"):
            shutil.copy(os.path.join(folder, name), where)
    if node:
        shutil.copytree(os.path.join(SAMPLE, "NODE1"), os.path.join(where, "NODE1"))
        if door_sys:
            with open(os.path.join(where, "NODE1", "DOOR.SYS"), "wb") as f:
                f.write(sample_door_sys(door_sys))
    if sponsor is not None:
        with open(os.path.join(where, "Velmora.Dat"), "wb") as f:
            f.write(sponsor)
    return where
