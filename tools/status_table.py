#!/usr/bin/python3
"""The table of status codes in docs/status-codes.md, made from the library's own table
(c_source/status_names.cpp, whose entries name each code with its meaning and what to do) and the values in
c_source/common.h.

    tools/status_table.py                 prints the table
    tools/status_table.py --write FILE    puts it into FILE between the two marker lines
    tools/status_table.py --check FILE    exit status 1 when FILE's table is not the current one
"""
import argparse
import os
import re
import sys

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
BEGIN = "<!-- status codes: made by tools/status_table.py from c_source/status_names.cpp -->"
END = "<!-- end of status codes -->"
_LITERALS = r'((?:"(?:[^"\\]|\\.)*"\s*)+)'
_ENTRY = re.compile(r"PELLIX_STATUS\(\s*(\w+)\s*,\s*" + _LITERALS + r",\s*" + _LITERALS + r"\)")


def _text(literals):
    return "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals)).replace('\\"', '"')


def entries():
    """(value, name, meaning, advice) of every status code, in the library's order."""
    with open(os.path.join(SOURCE, "c_source", "common.h")) as header:
        values = dict(re.findall(r"#define\s+(\w+)\s+(0x[0-9A-Fa-f]+)", header.read()))
    with open(os.path.join(SOURCE, "c_source", "status_names.cpp")) as names:
        found = _ENTRY.findall(names.read())
    return [(int(values[name], 16), name, _text(meaning), _text(advice)) for name, meaning, advice in found]


def table():
    lines = [BEGIN, "| value | name | meaning | what to do |", "|---|---|---|---|"]
    for value, name, meaning, advice in entries():
        lines.append("| 0x%04X (%d) | `%s` | %s | %s |" % (value, value, name, meaning, advice or "—"))
    return "\n".join(lines + [END]) + "\n"


def _section(text):
    """(start, end) of the table in a file's text, or None."""
    start, end = text.find(BEGIN), text.find(END)
    return None if start < 0 or end < start else (start, end + len(END) + 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    action = parser.add_mutually_exclusive_group()
    action.add_argument("--write", metavar="FILE")
    action.add_argument("--check", metavar="FILE")
    args = parser.parse_args()
    if not (args.write or args.check):
        sys.stdout.write(table())
        return 0
    path = args.write or args.check
    with open(path) as current:
        text = current.read()
    section = _section(text)
    if section is None:
        print("%s: no status table between %r and %r" % (path, BEGIN, END), file=sys.stderr)
        return 1
    made = text[:section[0]] + table() + text[section[1]:]
    if args.check:
        if made != text:
            print("%s: the status table is not the current one: run tools/status_table.py --write %s"
                  % (path, path), file=sys.stderr)
            return 1
        return 0
    with open(path, "w") as out:
        out.write(made)
    return 0


if __name__ == "__main__":
    sys.exit(main())
