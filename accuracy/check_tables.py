#!/usr/bin/python3
"""Runs an accuracy program and checks the numbers of its tables against bounds.

    check_tables.py BOUNDS -- PROGRAM [ARGUMENTS...]

BOUNDS is a text file, one bound a line ('#' starts a comment):

    TITLE ; ROW ; COLUMN ; BOUND
        a cell of a Markdown table. TITLE: the start of the last heading
        or of the last line of text printed before the table (leading '#'
        left out). ROW: the
        first cells of the row, ' | ' between them. COLUMN: the column's
        header, then '#k' to take the k-th number of the cell (default the
        first). BOUND: '>= x', '<= x' or '== x'.
    text ; START ; k ; BOUND
        the k-th number on the line of text that begins with START.

Every bound must find its value: a row, column or line the program no
longer prints fails like a value out of bounds. Exits 0 when all hold, 1
otherwise (listing each failure and then the program's output), 2 when the
program fails or a bound line cannot be read.
"""
import operator
import re
import subprocess
import sys

NUMBER = re.compile(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?|[-+]?nan|[-+]?inf", re.IGNORECASE)
OPERATORS = {">=": operator.ge, "<=": operator.le, "==": operator.eq}


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def tables(output):
    """(titles, header cells, rows of cells) of every Markdown table: its
    titles are the last heading and the last line of text before it."""
    found, heading, title, lines = [], "", "", output.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("|") and i + 1 < len(lines) and re.match(r"^\|[-:| ]+\|$", lines[i + 1].strip()):
            header, rows = cells(line), []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(cells(lines[i]))
                i += 1
            found.append(((heading, title), header, rows))
            continue
        if line.strip():
            title = line.strip().lstrip("#").strip()
            if line.startswith("#"):
                heading = title
        i += 1
    return found


def numbers(text):
    return [float(n) for n in NUMBER.findall(text)]


def nth_number(text, k):
    values = numbers(text)
    return values[k - 1] if 0 < k <= len(values) else None


def table_value(all_tables, title, row, column):
    name, _, index = column.partition("#")
    name, k = name.strip(), int(index) if index else 1
    key = [c.strip() for c in row.split("|")]
    for titles, header, rows in all_tables:
        if not any(t.startswith(title) for t in titles) or name not in header:
            continue
        col = header.index(name)
        for r in rows:
            if r[: len(key)] == key and col < len(r):
                return nth_number(r[col], k)
    return None


def text_value(output, start, k):
    for line in output.splitlines():
        if line.strip().startswith(start):
            return nth_number(line.strip()[len(start):], k)
    return None


def read_bounds(path):
    bounds = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0] if raw.lstrip().startswith("#") else raw
            line = line.strip()
            if not line:
                continue
            fields = [p.strip() for p in line.split(";")]
            match = re.match(r"^(>=|<=|==)\s*(\S+)$", fields[-1]) if len(fields) == 4 else None
            if not match:
                sys.exit(f"{path}:{number}: not a bound: {raw.rstrip()}")
            bounds.append((number, fields[:3], match.group(1), float(match.group(2)), line))
    return bounds


def main(argv):
    if len(argv) < 4 or argv[2] != "--":
        sys.exit(__doc__)
    bounds = read_bounds(argv[1])
    run = subprocess.run(argv[3:], capture_output=True, text=True)
    if run.returncode != 0:
        sys.stderr.write(run.stdout + run.stderr)
        sys.exit(f"{argv[3]} failed with status {run.returncode}")
    all_tables = tables(run.stdout)
    failures = []
    for number, (first, second, third), op, limit, line in bounds:
        if first == "text":
            value = text_value(run.stdout, second, int(third))
        else:
            value = table_value(all_tables, first, second, third)
        if value is None:
            failures.append(f"line {number}: not printed: {line}")
        elif not OPERATORS[op](value, limit):
            failures.append(f"line {number}: {value:g} is not {op} {limit:g}: {line}")
    if failures:
        print(f"{len(failures)} of {len(bounds)} bounds of {argv[1]} fail:")
        print("\n".join(failures))
        print("\nThe program printed:\n" + run.stdout)
        return 1
    print(f"all {len(bounds)} bounds of {argv[1]} hold")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
