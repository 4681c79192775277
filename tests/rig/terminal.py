"""Runs a program on a pseudo-terminal of its own and types at its prompts, as a user at a
terminal would: each line once its prompt shows and the terminal's echo is off (a program
that turns echo off may drop what was typed before; under wine the console turns it off a
moment after the first prompt shows), ended by the Enter key (CR).

    rc, shown, out = terminal.run(["envoi-token"], [(b"Password:", b"pw")] * 2)
"""

import os
import pty
import select
import subprocess
import termios
import time


def _read(master, wait):
    """What the terminal shows within WAIT seconds; None once no program holds it."""
    ready, _, _ = select.select([master], [], [], wait)
    if not ready:
        return b""
    try:
        return os.read(master, 4096) or None
    except OSError:  # EIO: every program let the terminal go
        return None


def run(command, answers, env=None, timeout=60, stdout=None, preexec_fn=None):
    """Run COMMAND with a new pseudo-terminal as its standard input and error, and as its
    standard output too unless STDOUT (a file or subprocess.PIPE) is given. ANSWERS is a
    list of (prompt, line) bytes: each line is typed once the terminal has shown its prompt
    once more and echoes nothing. Returns (returncode, all the terminal showed, what went to STDOUT: bytes or
    None). Raises TimeoutError, with what showed, when the program has not ended by
    TIMEOUT seconds."""
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen(command, stdin=slave, stdout=slave if stdout is None else stdout,
                                stderr=slave, env=env, start_new_session=True,
                                preexec_fn=preexec_fn)
    finally:
        os.close(slave)
    deadline = time.monotonic() + timeout
    shown, typed, out = b"", 0, None
    try:
        while time.monotonic() < deadline:
            if typed < len(answers):
                prompt, line = answers[typed]
                echo = termios.tcgetattr(master)[3] & termios.ECHO
                asked = shown.count(prompt) > sum(1 for p, _ in answers[:typed] if p == prompt)
                if asked and not echo:
                    os.write(master, line + b"\r")
                    typed += 1
            piece = _read(master, 0.1)
            if piece is None:
                break
            shown += piece
            if not piece and proc.poll() is not None:
                break
        else:
            raise TimeoutError(f"{command[0]} did not end; the terminal showed {shown!r}")
        if proc.stdout is not None:
            out = proc.stdout.read()
        return proc.wait(timeout=max(1, deadline - time.monotonic())), shown, out
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if proc.stdout is not None:
            proc.stdout.close()
        os.close(master)
