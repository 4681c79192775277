"""The Debian package: made with cpack from the build folder, checked with dpkg-deb and
installed into a throwaway root (never onto this machine)."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import manual

BUILD_DIR = os.environ.get("ENVOI_BUILD_DIR") or os.path.join(manual.REPO_ROOT, "build")
CPACK = os.environ.get("ENVOI_CPACK") or "cpack"
# Set when this build has envoi-token, which then belongs in the package too.
TOKEN_BUILT = bool(os.environ.get("ENVOI_TOKEN_BIN"))


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, timeout=300, **kw)


def package_names(depends):
    """The package names of a Depends field, versions and alternatives aside."""
    return {re.match(r"\s*([^\s(]+)", alt).group(1)
            for entry in depends.split(",") for alt in entry.split("|")}


def owner_of(path):
    """The installed package that holds the library at `path` (seen through /lib or /usr/lib)."""
    candidates = [path, os.path.realpath(path)]
    candidates += [p[4:] if p.startswith("/usr/") else "/usr" + p for p in list(candidates)]
    for candidate in candidates:
        found = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    raise AssertionError(f"no installed package holds {path}")


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="envoi-deb-")
        cls.addClassCleanup(shutil.rmtree, cls.work)
        with open(os.path.join(BUILD_DIR, "CPackConfig.cmake"), encoding="utf-8") as f:
            version = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)', f.read()).group(1)
        arch = run("dpkg", "--print-architecture").stdout.strip()
        run(CPACK, "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
            "-B", os.path.join(cls.work, "out"))
        cls.deb = os.path.join(cls.work, "out", f"envoi_{version}_{arch}.deb")
        cls.version, cls.arch = version, arch

        # The throwaway root has a dpkg database of its own and none of the
        # libraries, so its dependencies are checked against this machine instead.
        cls.root = os.path.join(cls.work, "root")
        os.makedirs(os.path.join(cls.root, "var/lib/dpkg/info"))
        os.makedirs(os.path.join(cls.root, "var/lib/dpkg/updates"))
        open(os.path.join(cls.root, "var/lib/dpkg/status"), "w").close()
        # --path-include undoes any path-exclude of this machine's dpkg set-up
        # (minimal images drop manual pages).
        cls.install = subprocess.run(["dpkg", f"--root={cls.root}", "--force-depends",
                                      "--path-include=*", "-i", cls.deb],
                                     capture_output=True, text=True, timeout=120)

    def expected_files(self):
        programs = ["envoi"] + (["envoi-token"] if TOKEN_BUILT else [])
        files = {f"/usr/bin/{p}": 0o755 for p in programs}
        files.update({f"/usr/share/man/man1/{p}.1.gz": 0o644 for p in programs})
        files["/usr/share/bash-completion/completions/envoi"] = 0o644
        return programs, files

    def field(self, name):
        return run("dpkg-deb", "--field", self.deb, name).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "envoi")
        self.assertEqual(self.field("Version"), self.version)
        self.assertEqual(self.field("Architecture"), self.arch)
        self.assertEqual(self.field("Section"), "mail")
        self.assertRegex(self.field("Maintainer"), r"^\S.* <[^@\s]+@[^@\s]+>$")
        summary, *extended = self.field("Description").splitlines()
        self.assertTrue(summary)
        self.assertTrue(extended)
        self.assertTrue(all(len(line) < 80 for line in extended), extended)

    def test_contents_are_the_programs_pages_and_completion(self):
        listing = run("dpkg-deb", "--contents", self.deb).stdout.splitlines()
        entries = {}
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            entries[path[1:].rstrip("/") or "/"] = mode
        _, expected = self.expected_files()
        files = {path for path, mode in entries.items() if not mode.startswith("d")}
        self.assertEqual(files, set(expected))
        for path, bits in expected.items():
            with self.subTest(path=path):
                self.assertEqual(entries[path], "-" + "".join(
                    flag if bits & (1 << (8 - i)) else "-" for i, flag in enumerate("rwxrwxrwx")))

    def test_installs_into_a_throwaway_root(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        programs, expected = self.expected_files()
        listed = set(run("dpkg", f"--root={self.root}", "-L", "envoi").stdout.splitlines())
        self.assertLessEqual(set(expected), listed)
        for page in programs:
            with self.subTest(page=page):
                with gzip.open(os.path.join(self.root, f"usr/share/man/man1/{page}.1.gz")) as f:
                    installed = f.read()
                with open(os.path.join(manual.DOCS_DIR, f"{page}.1"), "rb") as f:
                    self.assertEqual(installed, f.read())
        with open(os.path.join(self.root, "usr/share/bash-completion/completions/envoi"), "rb") as f, \
                open(manual.COMPLETION, "rb") as source:
            self.assertEqual(f.read(), source.read())
        # The installed program runs on this machine's libraries.
        envoi = subprocess.run([os.path.join(self.root, "usr/bin/envoi")],
                               capture_output=True, text=True, timeout=10)
        self.assertEqual((envoi.returncode, envoi.stdout), (1, "Failed: Invalid Arguments\n"))

    def test_depends_cover_every_linked_library(self):
        depends = package_names(self.field("Depends"))
        self.assertIn("libcurl4", depends)
        if TOKEN_BUILT:
            self.assertIn("libcrypto++8", depends)
        programs, _ = self.expected_files()
        for program in programs:
            binary = os.path.join(self.root, "usr/bin", program)
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]",
                                run("readelf", "-d", binary).stdout)
            found = dict(re.findall(r"^\s*(\S+) => (/\S+)", run("ldd", binary).stdout, re.M))
            if program == "envoi":
                self.assertIn("libcurl.so.4", needed)
            for library in needed:
                with self.subTest(program=program, library=library):
                    self.assertIn(owner_of(found[library]), depends)

    def test_dependencies_can_be_met_on_this_system(self):
        # A simulation: apt resolves the package's dependencies and installs nothing.
        apt = subprocess.run(["apt-get", "install", "--simulate", "-qq", "-o", "Debug::NoLocking=1",
                              self.deb], capture_output=True, text=True, timeout=120,
                             env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(apt.returncode, 0, apt.stdout + apt.stderr)


if __name__ == "__main__":
    unittest.main()
