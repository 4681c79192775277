"""End-to-end: no copy of the password stays in envoi's or envoi-token's memory at exit,
whichever way the run ends, and while a transfer runs only envoi's own copy and libcurl's
are there.

The memory is read as a person would: gdb stops the program at its exit_group system call
and writes a core file of it (gcore), or attaches to a running envoi and does the same.
The programs make themselves undumpable, which keeps out other users and core files, but
not root's debugger. Only the core file's memory segments are searched: its notes hold
gdb's own record of the command line it started the program with. The allocator reuses
the first 16 bytes of a freed block for its lists (32 of a large block), so the password
has 64 characters and the search is for its last 20: a freed copy that nobody wiped
still holds them."""

import os
import shutil
import signal
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import faults  # noqa: E402
import rig  # noqa: E402

GDB = shutil.which("gdb") or "/usr/bin/gdb"
GUARD = 60          # seconds for one run under gdb, then SIGKILL to all of it
USER = "joe"
PASSWORD = "Pw0-k7Q2xZ9mR4vT1wL8nB5cYh3JpS6dF0gEa2Ut-Hd8sVb3NqW6eLr1MxZ4kPa7"  # 64 characters
NEEDLE = PASSWORD[-20:].encode()


def count_in_memory(core_path, needle=NEEDLE):
    """How often NEEDLE occurs in the memory segments (PT_LOAD) of the ELF core file."""
    with open(core_path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        raise AssertionError(f"{core_path} is no 64-bit ELF core file")
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    found = 0
    for i in range(phnum):
        kind, _flags, offset, _vaddr, _paddr, filesz = struct.unpack_from(
            "<IIQQQQ", data, phoff + i * phentsize)
        if kind == 1:  # PT_LOAD
            found += data[offset:offset + filesz].count(needle)
    return found


def run_guarded(argv, timeout=GUARD):
    """Run ARGV in a session of its own, stdin from /dev/null; after TIMEOUT seconds the
    whole session (gdb and the program it runs) gets SIGKILL. Returns (rc, output)."""
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=rig.clean_env(),
                            start_new_session=True, preexec_fn=rig.die_with_parent)
    try:
        out, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        raise AssertionError(f"{argv[:3]}... ran past {timeout} s:\n"
                             + out.decode(errors="replace"))
    return proc.returncode, out.decode(errors="replace")


def gdb_at_exit(core, program, args, stdin_file=None):
    """gdb's batch command line that runs PROGRAM with ARGS (its standard input from
    STDIN_FILE, else /dev/null), stops it at exit_group and writes its memory to CORE."""
    run = "run" if stdin_file is None else f"run < {stdin_file}"
    return [GDB, "-batch", "-nx", "-ex", "catch syscall exit_group", "-ex", run,
            "-ex", f"gcore {core}", "-ex", "kill", "--args", program] + list(args)


def setUpModule():
    e2e_base.require_binaries(e2e_base.token_binary())


@unittest.skipIf(shutil.which("gdb") is None, "gdb is not installed: cannot read the memory")
@unittest.skipIf(os.environ.get("ENVOI_SANITIZED"),
                 "the sanitizer's allocator keeps freed blocks aside, unlike the C library's")
class PasswordMemoryTest(e2e_base.EnvoiCase):
    def core_path(self, name):
        return os.path.join(self.scratch, f"{name}.core")

    def envoi_at_exit(self, name, args):
        """Run envoi with ARGS (exactly these) under gdb in the namespace; returns how
        often the password is in its memory at exit."""
        core = self.core_path(name)
        rc, out = run_guarded(self.net.netns_cmd(gdb_at_exit(core, rig.envoi_binary(), args)))
        self.assertIn("Saved corefile", out)
        return count_in_memory(core), out

    def test_no_copy_is_left_at_exit(self):
        self.net.start_server("starttls", 587, auth=(USER, PASSWORD))
        token = self.make_token()
        login = self.envoi_args(["--port", "587", "--secure", "--user", USER])
        cases = [
            # name, envoi's arguments, what the run prints
            ("invalid arguments", ["--password", PASSWORD, "--bogus"],
             "Failed: Invalid Arguments"),
            # The second value needs more room than the first one held.
            ("password given twice",
             ["--password", PASSWORD, "--password", PASSWORD + "+", "--bogus"],
             "Failed: Invalid Arguments"),
            ("unreadable body", self.envoi_args(["--body", self.scratch, "--password", PASSWORD]),
             "Failed: Cannot read file: "),
            ("unreachable server",
             self.envoi_args(["--port", "2599", "--user", USER, "--password", PASSWORD]),
             "Failed: a@x.test -> "),
            ("login and send", login + ["--password", PASSWORD], "Succeeded: a@x.test"),
            ("login with a token", login + ["--password", token], "Succeeded: a@x.test"),
        ]
        for name, argv, shown in cases:
            with self.subTest(name):
                found, out = self.envoi_at_exit(name.replace(" ", "-"), argv)
                self.assertIn(shown, out)
                self.assertEqual(found, 0, out)

    def test_envoi_token_leaves_no_copy(self):
        stdin = self.write_file("password.txt", PASSWORD + "\n")
        core = self.core_path("token")
        rc, out = run_guarded(gdb_at_exit(core, e2e_base.token_binary(), [], stdin))
        self.assertIn("Saved corefile", out)
        self.assertEqual(count_in_memory(core), 0, out)

    def test_a_transfer_holds_envoi_copy_and_libcurl_copies_only(self):
        # The peer never greets: envoi waits there with the login set up.
        peer = faults.start_faulty_server(self.net, 2525, stage="greeting", action="silent")
        envoi = self.start_envoi("--port", "2525", "--user", USER, "--password", PASSWORD)
        self.assertTrue(rig.wait_for(lambda: peer.connections() == 1, timeout=20))
        core = self.core_path("transfer")
        rc, out = run_guarded([GDB, "-batch", "-nx", "-p", str(envoi.pid),
                               "-ex", f"gcore {core}"])
        self.assertIn("Saved corefile", out)
        # Live copies: the mailer's, and libcurl's four (the option's, the transfer's, the
        # transfer's URL's and the connection's); none freed and left whole.
        self.assertEqual(count_in_memory(core), 5, out)

    def make_token(self):
        rc, out, err = e2e_base.run_token_tool(PASSWORD.encode())
        self.assertEqual((rc, err), (0, b""))
        return out.decode("ascii").strip()


if __name__ == "__main__":
    unittest.main()
