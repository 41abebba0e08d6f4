#!/usr/bin/python3
"""The install of the build: a staged `cmake --install` (DESTDIR, --prefix)
holds exactly its files; every manual page renders under groff without a
warning and names the paths of the prefix it was installed to; the installed
door runs a copy of the installed sample for a caller; cpack's Debian package
(its programs stripped, its pages naming /usr), .tar.gz (unpacked as
/usr/local) and DOS zip hold what they should, the zip's text files in CR LF."""

import io
import os
import re
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from test_dos_sponsor import version  # noqa: E402

# The sample board's files, without the log a run of it in the tree leaves.
SAMPLE = sorted(os.path.relpath(os.path.join(d, f), e2elib.SAMPLE)
                for d, _, files in os.walk(e2elib.SAMPLE) for f in files if not f.endswith(".log"))
DOS = ["VELMORA.COM", "VELSETUP.COM", "VELSPONS.COM"]
PAGES = ["velmora.1", "velsetup.1", "velsponsor.1"]


def expected_files(dos):
    """The install's files, below its prefix."""
    files = ["bin/velmora", "bin/velsetup", "bin/velsponsor", "share/doc/velmora/README.md"]
    files += ["share/man/man1/" + p for p in PAGES]
    files += ["share/velmora/sample/" + f for f in SAMPLE]
    if dos:
        files += ["share/velmora/dos/" + f for f in DOS]
    return sorted(files)


def page_paths(test, pages_dir, prefix):
    """The manual pages in pages_dir name the programs, the sample board and
    the README under prefix, and no other installed place."""
    text = ""
    for page in PAGES:
        with open(os.path.join(pages_dir, page)) as f:
            text += f.read()
    for path in ["/bin/velmora ", "/share/velmora/sample ", "/share/doc/velmora"]:
        test.assertIn(prefix + path, text)
    others = set(re.findall(r"(/[\w./-]*)/(?:bin/velmora|share/velmora|share/doc)", text)) - {prefix}
    test.assertEqual(others, set())


def stripped(test, program):
    """The program holds no symbol table and no debugging data."""
    sections = subprocess.run(["readelf", "-S", "-W", program], capture_output=True, check=True, text=True).stdout
    test.assertNotIn(".symtab", sections, program)
    test.assertNotIn(".debug_", sections, program)


def dos_built():
    return os.path.exists(e2elib.built("dos", "VELMORA.COM"))


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.mkdtemp(prefix="velmora-stage-")
        env = dict(os.environ, DESTDIR=cls.stage)
        cls.install = subprocess.run(["cmake", "--install", e2elib.BUILD, "--prefix", "/opt/velmora"],
                                     capture_output=True, env=env, timeout=120)
        cls.prefix = os.path.join(cls.stage, "opt", "velmora")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage, True)

    def test_the_staged_install_holds_exactly_its_files(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        found = sorted(os.path.relpath(os.path.join(d, f), self.stage)
                       for d, _, files in os.walk(self.stage) for f in files)
        self.assertEqual(found, ["opt/velmora/" + f for f in expected_files(dos_built())])
        for program in ["velmora", "velsetup", "velsponsor"]:
            self.assertTrue(os.access(os.path.join(self.prefix, "bin", program), os.X_OK))

    def test_every_manual_page_renders_without_a_warning(self):
        for page in PAGES:
            with self.subTest(page=page):
                path = os.path.join(self.prefix, "share", "man", "man1", page)
                done = subprocess.run(["groff", "-man", "-ww", "-Tutf8", path], capture_output=True, timeout=60)
                self.assertEqual((done.returncode, done.stderr.decode()), (0, ""))
                text = re.sub(".\b", "", done.stdout.decode())    # no overstrikes
                # Each page's sections, and the version the programs show.
                for heading in ["SYNOPSIS", "ENVIRONMENT" if page != "velsetup.1" else "FILES", "FILES",
                                "EXIT STATUS", "EXAMPLES"]:
                    self.assertIn(heading, text)
                self.assertIn("velmora " + version(), text)
        page_paths(self, os.path.join(self.prefix, "share", "man", "man1"), "/opt/velmora")

    def test_the_installed_door_runs_a_copy_of_the_installed_sample(self):
        board = e2elib.scratch(self, "velmora-installed-board-")
        shutil.copytree(os.path.join(self.prefix, "share", "velmora", "sample"), board, dirs_exist_ok=True)
        door, far = socket.socketpair()
        env = e2elib.clean_env(VELMORA_COM2="fd:%d" % door.fileno(), VELMORA_CONSOLE="none")
        proc = e2elib.start(self, [os.path.join(self.prefix, "bin", "velmora"), "VELMORA.CFG"], cwd=board,
                            env=env, pass_fds=[door.fileno()], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        door.close()
        caller = e2elib.Caller(far)
        screen = lambda: "\n".join(caller.rows())  # noqa: E731
        e2elib.wait_until(lambda: "Velmora! v" + version() in screen(), "the banner", show=screen)
        self.assertIn("Thank you from The Lantern Room !", screen())
        self.assertEqual(proc.wait(timeout=30), 0)
        caller.close()

    def test_the_packages_hold_the_install(self):
        out = e2elib.scratch(self, "velmora-cpack-")
        done = subprocess.run(["cpack", "--config", os.path.join(e2elib.BUILD, "CPackConfig.cmake"), "-B", out],
                              capture_output=True, timeout=280)
        self.assertEqual(done.returncode, 0, done.stdout.decode()[-2000:] + done.stderr.decode())
        name = "velmora-" + version()
        files = expected_files(dos_built())

        deb = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(deb), 1, os.listdir(out))
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", os.path.join(out, deb[0])], capture_output=True,
                                 check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(listing)) as t:
            self.assertEqual(sorted(m.name[len("./usr/"):] for m in t.getmembers() if m.isfile()), files)
        fields = subprocess.run(["dpkg-deb", "-f", os.path.join(out, deb[0]), "Package", "Version", "Depends"],
                                capture_output=True, check=True, text=True).stdout
        self.assertIn("Package: velmora", fields)
        self.assertIn("Version: " + version(), fields)
        self.assertIn("libtelnet", fields)
        unpacked = os.path.join(out, "deb")
        subprocess.run(["dpkg-deb", "-x", os.path.join(out, deb[0]), unpacked], check=True)
        page_paths(self, os.path.join(unpacked, "usr", "share", "man", "man1"), "/usr")
        for program in ["velmora", "velsetup", "velsponsor"]:
            stripped(self, os.path.join(unpacked, "usr", "bin", program))

        with tarfile.open(os.path.join(out, name + "-Linux.tar.gz")) as t:
            self.assertEqual(sorted(m.name for m in t.getmembers() if m.isfile()),
                             [name + "-Linux/" + f for f in files])
            t.extractall(os.path.join(out, "tgz"), members=[m for m in t.getmembers() if "/man1/" in m.name])
        page_paths(self, os.path.join(out, "tgz", name + "-Linux", "share", "man", "man1"), "/usr/local")

        if not dos_built():
            return
        with zipfile.ZipFile(os.path.join(out, name + "-dos.zip")) as z:
            self.assertEqual(sorted(z.namelist()), sorted(DOS + ["FILE_ID.DIZ", "README.TXT"]))
            for program in DOS:
                with open(e2elib.built("dos", program), "rb") as f:
                    self.assertEqual(z.read(program), f.read())
            for text in ["README.TXT", "FILE_ID.DIZ"]:
                data = z.read(text)
                self.assertTrue(data.endswith(b"\r\n"))
                self.assertNotIn(b"\n", data.replace(b"\r\n", b""), text)
                data.decode("ascii")
            # The description for a board's file area: at most 10 lines of 45.
            lines = z.read("FILE_ID.DIZ").decode("ascii").split("\r\n")[:-1]
            self.assertLessEqual(len(lines), 10)
            self.assertLessEqual(max(len(line) for line in lines), 45)
            self.assertTrue(lines[0].startswith("VELMORA v" + version()))


if __name__ == "__main__":
    unittest.main()
