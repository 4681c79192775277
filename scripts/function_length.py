#!/usr/bin/env python3
"""Lists every function longer than the limit, counted from the first line of
its definition to its last, in the C++ and Python files git knows.

Tests are exempt: tests/*_test.cpp, and the test methods (test_*) of the
Python test modules (test_*.py) with what they nest. Everything else counts,
rig helpers, bench, fuzz and scripts included. C++ is read by a plain scan:
comments, strings and preprocessor lines are blanked, then braces are
matched; a function is a body opened at namespace or class level after a
parameter list. Exits 1 when it found one, printing file:line: name: lines.
"""
import ast
import pathlib
import re
import subprocess
import sys

LIMIT = 50
ACCESS_LABEL = re.compile(r"^\s*(public|private|protected)\s*:(?!:)")
NAME_BEFORE_PARAMETERS = re.compile(r"([~\w:<>=!+\-*/&|\[\]]+)\s*\($")


def blank_noise(text):
    """The C++ text with comments, literals and preprocessor lines turned
    into spaces, each newline kept, so that offsets keep their line."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            end = i
            while end < n and (text[end] != "\n" or text[end - 1] == "\\"):
                end += 1
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        if c == "\n":
            line_start = True
        elif not c.isspace():
            line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == 'R' and text.startswith('R"', i):
            close = text.index("(", i)
            delimiter = ")" + text[i + 2:close] + '"'
            end = text.index(delimiter, close) + len(delimiter)
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
            i = end
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            end = i + 1
            while end < n and text[end] != c:
                end += 2 if text[end] == "\\" else 1
            out.append(c + " " * (end - i - 1) + c)
            i = end + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def head_kind(head):
    """What a brace opened after `head` (the text since the last statement
    at this level) starts: a namespace, a class, a function or other."""
    words = head.split()
    if not words:
        return "other"
    if words[0] == "namespace" or (words[0] == "extern" and "(" not in head):
        return "namespace"
    before_parameters = head.split("(")[0]
    if re.search(r"\b(class|struct|union|enum)\b", before_parameters) and "(" not in head:
        return "class"
    if "(" not in head:
        return "other"
    if "=" in before_parameters and "operator" not in before_parameters:
        return "other"
    if re.search(r"\b(class|struct|union|enum)\b", before_parameters) and ")" not in head:
        return "class"
    return "function"


def opens_body(head):
    """False for a brace of a member initialiser (`name_{...}`) in a
    constructor's head: only its body counts."""
    if not re.search(r"\)\s*:", head):
        return True
    tail = head.rstrip()
    return not (tail and (tail[-1].isalnum() or tail[-1] == "_"))


def cpp_functions(text):
    """(name, first line, last line) of each function defined at namespace
    or class level."""
    code = blank_noise(text)
    found = []
    stack = []  # kinds of the open braces
    head, head_at = "", None
    line = 1
    for i, c in enumerate(code):
        if c == "\n":
            line += 1
        inside_body = any(kind not in ("namespace", "class") for kind in stack)
        if c == "{":
            if inside_body:
                stack.append("inner")
                continue
            kind = head_kind(head)
            if kind == "function" and not opens_body(head):
                stack.append("initialiser")
                head += "{"
                continue
            stack.append(kind if kind != "function" else ("function", head, head_at))
            head, head_at = "", None
        elif c == "}":
            if not stack:
                continue
            top = stack.pop()
            if isinstance(top, tuple):
                _, fhead, start = top
                match = NAME_BEFORE_PARAMETERS.search(fhead.split("(")[0].strip() + "(")
                name = match.group(1) if match else fhead.strip()[:40]
                found.append((name, start, line))
            if top == "initialiser":
                head += "}"
                continue
            if not inside_body or isinstance(top, tuple):
                head, head_at = "", None
        elif c == ";" and not inside_body:
            head, head_at = "", None
        elif not inside_body:
            if head_at is None and not c.isspace():
                head_at = line
            head += c
            stripped = ACCESS_LABEL.sub("", head)
            if stripped != head:
                head, head_at = stripped, None
    return found


def python_functions(path, text):
    """(name, first line, last line) of each function and method, test
    methods of test modules left out with what they nest."""
    tree = ast.parse(text, filename=str(path))
    test_module = path.name.startswith("test_")
    found = []

    def walk(node):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef)):
                if test_module and child.name.startswith("test"):
                    continue
                first = min([child.lineno] + [d.lineno for d in child.decorator_list])
                found.append((child.name, first, child.end_lineno))
            walk(child)

    walk(tree)
    return found


def tracked(patterns):
    listing = subprocess.run(["git", "ls-files", *patterns], check=True,
                             capture_output=True, text=True).stdout
    return [pathlib.Path(name) for name in listing.split()]


def main():
    offenders = []
    for path in tracked(["*.cpp", "*.hpp", "*.cpp.in"]):
        if path.parts[0] == "tests" and path.name.endswith("_test.cpp"):
            continue
        for name, first, last in cpp_functions(path.read_text(encoding="utf-8")):
            offenders.append((path, name, first, last))
    for path in tracked(["*.py"]):
        for name, first, last in python_functions(path, path.read_text(encoding="utf-8")):
            offenders.append((path, name, first, last))
    status = 0
    for path, name, first, last in offenders:
        if last - first + 1 > LIMIT:
            print(f"{path}:{first}: {name}: {last - first + 1} lines (limit {LIMIT})")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
