"""The Debian package: made with cpack from the build folder, checked with dpkg-deb,
lintian and hardening-check, and installed into a throwaway root (never onto this
machine)."""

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
# Set when this build took the system's hardening flags (not a sanitizer or fuzzing build).
HARDENED = bool(os.environ.get("ENVOI_HARDENED"))
DOC = "usr/share/doc/envoi"
# The lintian warnings packaging/README.md explains; any other warning, and every error, fails.
EXPLAINED_WARNINGS = {"initial-upload-closes-no-bugs"}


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
            config = f.read()
        version = "-".join(re.search(rf'set\({name} "([^"]+)"\)', config).group(1)
                           for name in ("CPACK_PACKAGE_VERSION", "CPACK_DEBIAN_PACKAGE_RELEASE"))
        arch = run("dpkg", "--print-architecture").stdout.strip()
        run(CPACK, "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
            "-B", os.path.join(cls.work, "out"))
        cls.deb = os.path.join(cls.work, "out", f"envoi_{version}_{arch}.deb")
        cls.version, cls.arch = version, arch
        cls.unpacked = os.path.join(cls.work, "unpacked")
        run("dpkg-deb", "--extract", cls.deb, cls.unpacked)

        # The throwaway root has a dpkg database of its own and none of the
        # libraries, so its dependencies are checked against this machine instead.
        cls.root = os.path.join(cls.work, "root")
        os.makedirs(os.path.join(cls.root, "var/lib/dpkg/info"))
        os.makedirs(os.path.join(cls.root, "var/lib/dpkg/updates"))
        open(os.path.join(cls.root, "var/lib/dpkg/status"), "w").close()
        # --path-include undoes any path-exclude of this machine's dpkg set-up
        # (minimal images drop manual pages); the machine's dpkg log stays untouched,
        # and a user other than root can install there too.
        cls.install = subprocess.run(["dpkg", f"--root={cls.root}", "--force-depends",
                                      "--force-not-root", "--log=/dev/null",
                                      "--path-include=*", "-i", cls.deb],
                                     capture_output=True, text=True, timeout=120)

    def expected_files(self):
        programs = ["envoi"] + (["envoi-token"] if TOKEN_BUILT else [])
        files = {f"/usr/bin/{p}": 0o755 for p in programs}
        files.update({f"/usr/share/man/man1/{p}.1.gz": 0o644 for p in programs})
        files["/usr/share/bash-completion/completions/envoi"] = 0o644
        files[f"/{DOC}/copyright"] = 0o644
        files[f"/{DOC}/changelog.Debian.gz"] = 0o644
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

    def test_copyright_is_the_licence_and_changelog_names_this_version(self):
        with open(os.path.join(manual.REPO_ROOT, "LICENSE"), encoding="utf-8") as f:
            _title, notice, text = f.read().rstrip("\n").split("\n\n", 2)
        with open(os.path.join(self.unpacked, DOC, "copyright"), encoding="utf-8") as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn(f"\nFiles: *\n{notice.replace('Copyright (c)', 'Copyright:')}\n"
                      "License: Expat\n", copyright)
        indented = "\n".join(f" {line}" if line else " ." for line in text.split("\n"))
        self.assertTrue(copyright.endswith(f"\nLicense: Expat\n{indented}\n"), copyright)

        changelog = os.path.join(self.unpacked, DOC, "changelog.Debian.gz")
        with open(changelog, "rb") as f:
            header = f.read(10)
        # gzip -9n: no file name, no time stamp, "maximum compression" in the extra flags.
        self.assertEqual((header[3] & 0x08, header[4:8], header[8]), (0, bytes(4), 2))
        with gzip.open(changelog, "rt", encoding="utf-8") as f, \
                open(os.path.join(manual.REPO_ROOT, "packaging", "changelog"),
                     encoding="utf-8") as source:
            text = f.read()
            self.assertEqual(text, source.read())
        self.assertTrue(text.startswith(f"envoi ({self.version}) "), text.splitlines()[0])

    def test_lintian_finds_no_error_and_only_explained_warnings(self):
        lint = subprocess.run(["lintian", self.deb], capture_output=True, text=True, timeout=300)
        tags = re.findall(r"^([EW]): envoi: (\S+)", lint.stdout, re.M)
        self.assertEqual([tag for severity, tag in tags if severity == "E"], [], lint.stdout)
        self.assertLessEqual({tag for _, tag in tags}, EXPLAINED_WARNINGS, lint.stdout)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)

    @unittest.skipUnless(HARDENED, "this build has no hardening flags (a sanitizer or fuzzing "
                                   "build, ENVOI_HARDEN off, or no dpkg-buildflags)")
    def test_programs_are_hardened(self):
        programs, _ = self.expected_files()
        for program in programs:
            # Debian 12's C start-up files carry no control-flow protection marks, so no
            # program linked there can have them.
            options = ["--nocfprotection"]
            if program == "envoi-token":
                # Its only fortifiable calls are copies whose sizes the compiler cannot
                # know (inside std::string and Crypto++), which hardening-check counts as
                # unfortified; envoi, built with the same flags, shows the fortification.
                options.append("--nofortify")
            with self.subTest(program=program):
                check = subprocess.run(["hardening-check", *options,
                                        os.path.join(self.unpacked, "usr/bin", program)],
                                       capture_output=True, text=True, timeout=60)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_depends_cover_every_linked_library(self):
        depends = package_names(self.field("Depends"))
        self.assertIn("libcurl4", depends)
        # Opened or read at run time, linked by nothing: the DNSSEC validator's
        # library and the root's trust anchor.
        self.assertIn("libunbound8", depends)
        self.assertIn("dns-root-data", depends)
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

    def test_the_validators_library_is_opened_at_run_time_not_linked(self):
        # Neither mapped at every start nor copied in from a static archive: only a
        # run that makes its validator pays for it.
        mapped = run("ldd", os.path.join(self.root, "usr/bin/envoi")).stdout
        self.assertNotRegex(mapped, r"libunbound|libevent")
        defined = run("nm", "--defined-only", os.path.join(BUILD_DIR, "envoi")).stdout
        self.assertNotRegex(defined, r" ub_ctx_create\b")

    def test_dependencies_can_be_met_on_this_system(self):
        # A simulation: apt resolves the package's dependencies and installs nothing.
        apt = subprocess.run(["apt-get", "install", "--simulate", "-qq", "-o", "Debug::NoLocking=1",
                              self.deb], capture_output=True, text=True, timeout=120,
                             env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(apt.returncode, 0, apt.stdout + apt.stderr)


if __name__ == "__main__":
    unittest.main()
