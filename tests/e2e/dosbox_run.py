"""Running the DOS programs in DOSBox for the end-to-end tests: a scratch
drive C with the programs and the board's files, a generated dosbox.conf
whose [autoexec] runs the test's commands and then exit, DOSBox headless
(SDL's dummy video and audio drivers), its home directory inside the scratch
directory, and a time bound on every run.

A test whose machine cannot start DOSBox at all exits with SKIP (ctest's
skip code); every other failure is a failure."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BUILD = os.environ.get("VELMORA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("VELMORA_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
DOS_BUILD = os.path.abspath(os.path.join(BUILD, "dos"))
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
serial2=disabled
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


def dosbox_binary():
    return shutil.which("dosbox")


def environment(home):
    env = dict(os.environ)
    env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)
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
        raise AssertionError("%s is not built (cmake --build %s)" % (path, BUILD))
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DosBox:
    """One DOSBox machine over a scratch directory: drive C is work/c."""

    def __init__(self, work, serial1="disabled", cycles="max"):
        self.work = work
        self.drive = os.path.join(work, "c")
        os.makedirs(self.drive, exist_ok=True)
        self.serial1 = serial1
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
                                cycles=self.cycles, captures=os.path.join(self.work, "captures")))
        log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([dosbox_binary(), "-conf", conf], cwd=self.work,
                                     env=environment(self.work), stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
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


def connect(port, deadline_seconds=30, proc=None):
    """A TCP connection to a port that is not listening yet."""
    deadline = time.monotonic() + deadline_seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=2)
        except OSError:
            if proc is not None and proc.poll() is not None:
                raise AssertionError("the program ended before it listened on port %d" % port)
            if time.monotonic() > deadline:
                raise AssertionError("nothing listened on port %d" % port)
            time.sleep(0.05)
