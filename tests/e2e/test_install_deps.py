"""What the set-up scripts install, on a machine that has nothing: the scripts
run for real as an unprivileged user without sudo, with dpkg looking at an
empty package database (DPKG_ADMINDIR), so that they name every package they
would install and the command, and stop before anything is installed or built.
The try-out (tools/run-sample.sh) asks only for what building and running
need, never for the test tools; the test set-up asks for both."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402

NOBODY = 65534
RUN_NEEDS = {"cmake", "g++", "libtelnet-dev", "telnet", "luit"}
TEST_ONLY = {"clang-14", "libclang-rt-14-dev", "dosbox", "libgtest-dev", "libbenchmark-dev",
             "tmux", "python3-pyte"}


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                     "runs the scripts as another user: needs root and setpriv")
class InstallSelection(unittest.TestCase):
    def setUp(self):
        self.dir = e2elib.scratch(self, "install-deps-")
        os.chmod(self.dir, 0o755)
        # A checkout of the scripts alone: whatever they build would land here.
        shutil.copytree(os.path.join(e2elib.SOURCE, "tools"), os.path.join(self.dir, "tools"))
        self.admin = os.path.join(self.dir, "dpkg")
        os.mkdir(self.admin)
        open(os.path.join(self.admin, "status"), "w").close()

    def run_as_nobody(self, *command):
        env = e2elib.clean_env(DPKG_ADMINDIR=self.admin, HOME=self.dir)
        return subprocess.run(
            ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", *command],
            cwd=self.dir, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=60)

    def named(self, result):
        """The packages of the 'missing' line, and the command line shown."""
        lines = result.stderr.splitlines()
        missing = [l for l in lines if "missing Debian packages:" in l]
        self.assertEqual(len(missing), 1, result.stderr)
        command = [l.strip() for l in lines if l.strip().startswith("apt-get ")]
        self.assertEqual(len(command), 1, result.stderr)
        return set(missing[0].split(":", 2)[2].split()), command[0]

    def test_each_script_names_its_packages_and_stops(self):
        cases = [
            ("tools/run-sample.sh", ["tools/run-sample.sh"], RUN_NEEDS, TEST_ONLY),
            ("tools/run-sample.sh PORT", ["tools/run-sample.sh", "sponsored", "2424"],
             RUN_NEEDS, TEST_ONLY),
            ("install-deps --test", ["tools/install-deps.sh", "--test"], RUN_NEEDS | TEST_ONLY,
             set()),
        ]
        for what, command, wanted, unwanted in cases:
            with self.subTest(what):
                result = self.run_as_nobody(*command)
                self.assertNotEqual(result.returncode, 0, result.stderr)
                packages, line = self.named(result)
                self.assertLessEqual(wanted, packages)
                self.assertFalse(packages & unwanted, packages & unwanted)
                # The command shown installs exactly what was named.
                self.assertEqual(set(line.split()) & (packages | TEST_ONLY), packages)
                self.assertIn("install", line.split())
                self.assertNotIn("installing", result.stdout)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "build")),
                                 "built although packages were missing")


if __name__ == "__main__":
    unittest.main()
