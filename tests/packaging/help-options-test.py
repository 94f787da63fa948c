#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Every option that --help lists, with the argument it shows, is in the
manual page's SYNOPSIS and has an entry under OPTIONS with the same
argument, and bash offers it after "-". The README quotes the SYNOPSIS as
the manual page has it.

usage: help-options-test.py TFTPCARVE MANUAL-PAGE COMPLETION README
"""

import re
import subprocess
import sys

# An option line of the usage text: "   -r FILE   ...", "   --strict   ...",
# "   --summary[=WHEN]  ...".
HELP_LINE = re.compile(r"^ {3}(--?[A-Za-z0-9][a-z-]*)(\[=[A-Z]+\]| [A-Z]+)?  ")

ALTERNATING = {"BI", "BR", "IB", "IR", "RB", "RI"}


def help_options(tool):
    """(name, form) of each option line; form is as the manual writes it:
    "-r file", "--summary[=when]", "-p"."""
    out = subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout
    options = []
    for line in out.splitlines():
        m = HELP_LINE.match(line)
        if m:
            options.append((m.group(1), m.group(1) + (m.group(2) or "").lower()))
    return options


def roff_words(arguments):
    """The arguments of a macro line, as roff splits them: by blanks, a
    double-quoted argument keeping its blanks."""
    return [a[1:-1] if a.startswith('"') else a for a in re.findall(r'"[^"]*"|\S+', arguments)]


def roff_text(line):
    """The text a man(7) source line prints, fonts dropped."""
    if line.startswith("."):
        macro, _, rest = line[1:].partition(" ")
        words = roff_words(rest)
        line = "".join(words) if macro in ALTERNATING else " ".join(words)
    line = re.sub(r"\\f[A-Z]|\\&", "", line)
    return line.replace("\\~", " ").replace("\\-", "-")


def section(page, name):
    lines = page.split("\n")
    start = lines.index(".SH " + name) + 1
    end = next(i for i in range(start, len(lines)) if lines[i].startswith(".SH "))
    return lines[start:end]


def synopsis_text(page):
    formatting = re.compile(r"^\.(nh|hy|ad|ad l)$")
    return " ".join(roff_text(line) for line in section(page, "SYNOPSIS") if not formatting.match(line))


def option_entries(page):
    """The heading of every entry under OPTIONS: the line after each .TP."""
    lines = section(page, "OPTIONS")
    return {roff_text(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line == ".TP"}


def completed_options(completion):
    script = '. "$1"; COMP_WORDS=(tftpcarve -); COMP_CWORD=1; _tftpcarve; printf "%s\\n" "${COMPREPLY[@]}"'
    out = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash", completion],
                         capture_output=True, text=True, check=True).stdout
    return set(out.split())


def readme_synopsis(readme):
    """The SYNOPSIS that the README shows as man renders it, joined."""
    lines = readme.split("\n")
    start = lines.index("SYNOPSIS") + 1
    quoted = []
    for line in lines[start:]:
        if not line.startswith("       "):
            break
        quoted.append(line.strip())
    return " ".join(quoted)


def in_synopsis(synopsis, name, form):
    if "[" + form + "]" in synopsis:
        return True
    # An option letter without an argument may stand in the cluster.
    clusters = re.findall(r"\[-([A-Za-z0-9]+)\]", synopsis)
    return len(name) == 2 and form == name and any(name[1] in c for c in clusters)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    tool, page_path, completion, readme_path = sys.argv[1:]
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    options = help_options(tool)
    synopsis = synopsis_text(page)
    entries = option_entries(page)
    completed = completed_options(completion)
    problems = []
    if len(options) < 10:
        problems.append("only %d options found in the usage text" % len(options))
    for name, form in options:
        if not in_synopsis(synopsis, name, form):
            problems.append("%s is not in the SYNOPSIS as [%s]: %s" % (name, form, synopsis))
        if form not in entries:
            problems.append("%s has no entry %r under OPTIONS" % (name, form))
        if name not in completed:
            problems.append("bash does not offer %s" % name)
    quoted = readme_synopsis(readme)
    if quoted != synopsis:
        problems.append("the README quotes the SYNOPSIS as\n  %s\nnot\n  %s" % (quoted, synopsis))
    for p in problems:
        print("FAIL:", p)
    if problems:
        sys.exit(1)
    print("%d options: each in the SYNOPSIS, under OPTIONS and completed" % len(options))


if __name__ == "__main__":
    main()
