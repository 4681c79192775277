"""Helpers for the packaging tests: where things are, and what envoi's manual page says."""

import os
import re
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(os.path.dirname(HERE))
DOCS_DIR = os.path.join(REPO_ROOT, "docs")
ENVOI_PAGE = os.path.join(DOCS_DIR, "envoi.1")
COMPLETION = os.path.join(REPO_ROOT, "packaging", "bash-completion", "envoi")
README = os.path.join(REPO_ROOT, "README.md")


def envoi_binary():
    """Path of the binary under test: $ENVOI_BIN, else build/envoi in the repository."""
    return os.path.abspath(os.environ.get("ENVOI_BIN") or os.path.join(REPO_ROOT, "build", "envoi"))


def render(page):
    """The page as man shows it, without formatting, on a wide terminal."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="200")
    env.pop("MAN_KEEP_FORMATTING", None)
    result = subprocess.run(["man", "-E", "UTF-8", "-l", page], env=env, check=True,
                            capture_output=True, text=True)
    return result.stdout


def section(rendered, title):
    """The lines of one top-level section of a rendered page, its heading excluded."""
    lines = rendered.splitlines()
    start = lines.index(title) + 1
    end = next((i for i in range(start, len(lines)) if re.match(r"[A-Z]", lines[i])), len(lines))
    return lines[start:end]


def documented_options():
    """The options listed under OPTIONS in envoi.1, in order, as (name, takes_value)."""
    with open(ENVOI_PAGE, encoding="utf-8") as f:
        source = f.read().splitlines()
    start = source.index(".SH OPTIONS")
    end = next(i for i in range(start + 1, len(source)) if source[i].startswith(".SH "))
    options = []
    for previous, line in zip(source[start:end], source[start + 1:end]):
        item = re.match(r"\.BI? (\\-\S+)(.*)", line)
        if previous == ".TP" and item:
            options.append((item.group(1).replace("\\-", "-"), item.group(2).strip() != ""))
    return options
