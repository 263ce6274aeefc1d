#!/usr/bin/env python3
"""Compares the option tables of the tool's page with the tool's own help.

For `velmo` and each command its `--help` lists (`velmo COMMAND --help`),
the page must have a section headed "Options of `velmo COMMAND`" with the
usage line the help shows and a table whose first column names every
option and positional of the help, and nothing the help does not have;
where the help shows a default (`=VALUE`), the row's second column must
give it as `VALUE`. Exit status 1 lists every difference.

  check_tool_options.py --velmo build/cli/velmo docs/tool.md
"""
import argparse
import re
import subprocess
import sys

OPTION_LINE = re.compile(r"^  (-\S+)(.*)$")
POSITIONAL_LINE = re.compile(r"^  ([A-Z][A-Z_]*)\s")
TABLE_OPTION = re.compile(r"`(--?[A-Za-z0-9][\w-]*)")
TABLE_POSITIONAL = re.compile(r"^`([A-Z][A-Z_]*)(?:\.\.\.)?`$")


def help_of(velmo, command):
    args = [velmo] + ([command] if command else []) + ["--help"]
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{' '.join(args)} exited {r.returncode}: {r.stderr}")
    return r.stdout


def parse_help(text):
    """(usage line, subcommands, {option: default or None}, positionals) of one help text."""
    usage, section = None, None
    commands, options, positionals = [], {}, []
    for line in text.split("\n"):
        if line.startswith("Usage: "):
            usage = line[len("Usage: "):].strip()
        elif line and not line.startswith(" "):
            section = line.rstrip(":").lower()
        elif section == "subcommands" and re.match(r"^  \S", line):
            commands.append(line.split()[0])
        elif section == "positionals" and POSITIONAL_LINE.match(line):
            positionals.append(POSITIONAL_LINE.match(line).group(1))
        elif section == "options" and OPTION_LINE.match(line):
            names, rest = OPTION_LINE.match(line).groups()
            # "TEXT:{json,csv}=json", "INT:INT in [0 - 256]=0": the default follows "=" up to a space.
            default = re.match(r"^ \S[^=]*?=(\S+)", rest)
            for name in names.split(","):
                options[name] = default.group(1) if default else None
    return usage, commands, options, positionals


def page_section(page, command):
    """The lines of the page's section on `command`, up to the next heading."""
    title = re.compile(r"^#+ Options of `" + re.escape(command) + r"`\s*$")
    lines, inside = [], False
    for line in page.split("\n"):
        if line.startswith("#"):
            inside = bool(title.match(line))
            continue
        if inside:
            lines.append(line)
    return lines


def table_rows(lines):
    """(first cell, second cell) of every row of the tables in `lines`."""
    rows = []
    for line in lines:
        if not line.startswith("|") or re.match(r"^\|[-|: ]+\|$", line):
            continue
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]
        if cells and cells[0] != "option":
            rows.append((cells[0], cells[1] if len(cells) > 1 else ""))
    return rows


def compare(command, help_text, page):
    usage, _, options, positionals = parse_help(help_text)
    section = page_section(page, command)
    if not section:
        return [f"{command}: no section 'Options of `{command}`'"]
    faults = []
    if usage and not any("`" + usage + "`" in line for line in section):
        faults.append(f"{command}: the usage line `{usage}` is not given")
    documented, shown_positionals = {}, set()
    for first, default in table_rows(section):
        for name in TABLE_OPTION.findall(first):
            documented[name] = default
        m = TABLE_POSITIONAL.match(first)
        if m:
            shown_positionals.add(m.group(1))
    for name, default in options.items():
        if name not in documented:
            faults.append(f"not documented: {command} {name}")
        elif default is not None and f"`{default}`" != documented[name]:
            faults.append(f"{command} {name}: the help's default is {default}, the page says {documented[name] or 'none'}")
    for name in documented:
        if name not in options:
            faults.append(f"documented but not an option: {command} {name}")
    for name in positionals:
        if name not in shown_positionals:
            faults.append(f"not documented: {command} {name}")
    for name in shown_positionals - set(positionals):
        faults.append(f"documented but not an argument: {command} {name}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--velmo", required=True)
    parser.add_argument("page")
    a = parser.parse_args()
    page = open(a.page, encoding="utf-8").read()
    top = help_of(a.velmo, None)
    _, commands, _, _ = parse_help(top)
    if not commands:
        sys.exit("velmo --help lists no commands")
    faults = compare("velmo", top, page)
    for command in commands:
        faults += compare("velmo " + command, help_of(a.velmo, command), page)
    for f in faults:
        print(f)
    if faults:
        print(f"{a.page}: {len(faults)} difference(s) from the tool's help")
        return 1
    print(f"{a.page}: velmo and {len(commands)} commands, every option documented with its default")
    return 0


if __name__ == "__main__":
    sys.exit(main())
