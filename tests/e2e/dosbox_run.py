"""Running the DOS programs in DOSBox for the end-to-end tests (and the
benchmark of the call under DOSBox, bench/dosbox_call.py): a scratch
drive C with the programs and the board's files, a generated dosbox.conf
whose [autoexec] runs the test's commands and then exit, DOSBox headless
(SDL's dummy video and audio drivers), its home directory inside the scratch
directory, and a time bound on every run.

A test whose machine cannot start DOSBox at all exits with SKIP (ctest's
skip code); every other failure is a failure. The hosted side of a
comparison (tmux, the caller's line, the sample board) is e2elib's."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

import e2elib

VELMORA = e2elib.built("velmora")
DOS_BUILD = e2elib.built("dos")
SKIP = 77

CONF = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=16
captures={captures}
[render]
frameskip=0
[cpu]
core=normal
cputype=auto
cycles={cycles}
[mixer]
nosound=true
[speaker]
pcspeaker=false
[joystick]
joysticktype=none
[serial]
serial1={serial1}
serial2={serial2}
serial3=disabled
serial4=disabled
[dos]
xms=true
ems=false
umb=false
[autoexec]
@echo off
mount c "{drive}"
c:
{commands}
exit
"""


def die_with_parent():
    """In the child before exec: DOSBox ends when the test that started it ends,
    however the test ends (a ctest time-out kills the test, not its session)."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def dosbox_binary():
    return shutil.which("dosbox")


def environment(home):
    env = e2elib.clean_env(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)
    env.pop("DISPLAY", None)
    return env


def skip_unless_dosbox():
    """Exit with SKIP when DOSBox is missing or cannot start here: a run whose
    autoexec writes one file must leave that file behind."""
    binary = dosbox_binary()
    if not binary:
        print("SKIP: dosbox is not installed (tools/install-deps.sh installs it)")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory(prefix="dosbox-probe-") as work:
        box = DosBox(work)
        try:
            box.run(["echo up> UP.TXT"], timeout=30)
        except (OSError, subprocess.SubprocessError, AssertionError) as e:
            print("SKIP: dosbox cannot start on this machine: %s" % e)
            sys.exit(SKIP)
        if not os.path.exists(box.path("UP.TXT")):
            print("SKIP: dosbox started but ran nothing:\n" + box.log())
            sys.exit(SKIP)


def dos_program(name):
    path = os.path.join(DOS_BUILD, name)
    if not os.path.exists(path):
        raise AssertionError("%s is not built (cmake --build %s)" % (path, e2elib.BUILD))
    return path


class DosBox:
    """One DOSBox machine over a scratch directory: drive C is work/c; COM1
    and COM2 as DOSBox's serial settings give them. A fixed speed (30000
    instructions a millisecond, a fast 486) keeps runs alike and leaves
    processor time to the tests that run beside them."""

    def __init__(self, work, serial1="disabled", serial2="disabled", cycles="fixed 30000"):
        self.work = work
        self.drive = os.path.join(work, "c")
        os.makedirs(self.drive, exist_ok=True)
        self.serial1 = serial1
        self.serial2 = serial2
        self.cycles = cycles
        self.proc = None
        self.log_path = os.path.join(work, "dosbox.log")

    def path(self, *parts):
        return os.path.join(self.drive, *parts)

    def install(self, *names):
        for name in names:
            shutil.copy(dos_program(name), self.path(name))

    def start(self, commands):
        conf = os.path.join(self.work, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(CONF.format(drive=self.drive, commands="\n".join(commands), serial1=self.serial1,
                                serial2=self.serial2, cycles=self.cycles,
                                captures=os.path.join(self.work, "captures")))
        log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([dosbox_binary(), "-conf", conf], cwd=self.work,
                                     env=environment(self.work), stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                                     preexec_fn=die_with_parent)
        log.close()

    def wait(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError("DOSBox did not finish within %d s; its log:\n%s" % (timeout, self.log()))
        return self.proc.returncode

    def run(self, commands, timeout=60):
        self.start(commands)
        return self.wait(timeout)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


# --- screens: a video memory dump, to set against the hosted sysop's terminal --

# What the character generator draws for 01h-1Fh and 7Fh; 80h-FEh are code
# page 437's letters, boxes and signs.
CONTROL_GLYPHS = ("\u0020\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
                  "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")


def glyph(byte):
    if byte < 0x20:
        return CONTROL_GLYPHS[byte]
    if byte == 0x7F:
        return "\u2302"
    if byte == 0xFF:
        return " "
    return bytes([byte]).decode("cp437")


def dump_cells(dump):
    """VIDDUMP's file as 25 rows of 80 (glyph, attribute) cells."""
    return [[(glyph(dump[(r * 80 + c) * 2]), dump[(r * 80 + c) * 2 + 1]) for c in range(80)] for r in range(25)]


def dump_differences(dos, hosted):
    """Two dumps compared cell for cell (character and attribute) and by the
    video mode; the cursor is left out, as each program's exit leaves it."""
    differences = []
    for i in range(2000):
        a, b = dos[2 * i:2 * i + 2], hosted[2 * i:2 * i + 2]
        if a != b:
            differences.append("row %d column %d: DOS %02X %02X, hosted %02X %02X" % (
                i // 80 + 1, i % 80 + 1, a[0], a[1], b[0], b[1]))
    if dos[4002:4003] != hosted[4002:4003]:
        differences.append("video mode: DOS %r, hosted %r" % (dos[4002:4003], hosted[4002:4003]))
    return differences[:40]


def screen_text(cells):
    """Rows of cells (the character first: dump_cells' or a tmux pane's) as
    text, each row's trailing blanks cut."""
    return "\n".join("".join(cell[0] for cell in row).rstrip() for row in cells)


def hosted_call(work, make_caller, seconds):
    """The hosted door on the board in work, its COM1 a listen: port on the
    loopback address that the caller make_caller(port) (a thread, started
    here) calls; its standard error kept. (caller, exit code, standard error),
    the caller joined. A port free a moment ago may be taken by another test's
    program before the door binds it: then the call is made again."""
    for _ in range(3):
        port = e2elib.free_port()
        env = e2elib.clean_env(VELMORA_COM1="listen:127.0.0.1:%d" % port, VELMORA_CONSOLE="none",
                               VELMORA_DRIVE_C=work)
        proc = subprocess.Popen([VELMORA, "VELMORA.CFG"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        caller = make_caller(port)
        caller.start()
        try:
            _, err = proc.communicate(timeout=seconds)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        caller.join(10)
        if not (proc.returncode == 120 and b"already in use" in err):
            break
    return caller, proc.returncode, err


def modem_call(work, make_board, after_door, make_caller, seconds):
    """VELMORA.COM in DOSBox on the board that make_board(drive) lays out,
    COM1 a modem that ANSWER readies for the call; after_door: the commands
    DOSBox runs once the door has ended before it quits. The caller
    make_caller(port, ready_file), a thread, calls once the modem is ready, as
    on a real line. (caller, the DosBox), the caller joined."""
    os.makedirs(work)
    port = e2elib.free_port()
    box = DosBox(work, serial1="modem listenport:%d" % port)
    make_board(box.drive)
    box.install("VELMORA.COM", "ANSWER.COM")
    box.start(["ANSWER > ANSWER1.TXT", "VELMORA VELMORA.CFG"] + list(after_door))
    caller = make_caller(port, box.path("ANSWER.RDY"))
    caller.start()
    try:
        box.wait(seconds + 60)
    finally:
        box.stop()
    caller.join(10)
    return caller, box
