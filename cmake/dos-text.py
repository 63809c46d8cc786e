#!/usr/bin/env python3
"""Writes INPUT to OUTPUT as a DOS text file: code page 437 (what DOS shows
without a code page of its own), CR LF line ends. A character that code page
437 lacks is an error, not a "?". With --groff, INPUT is a manual page,
rendered as plain ASCII first, with only the section of host N (3: MS-DOS)
where --host is given.

usage: dos-text.py [--groff GROFF [--host N]] INPUT OUTPUT
"""
import os
import subprocess
import sys


def main():
    args = sys.argv[1:]
    groff = None
    host = None
    while len(args) > 2 and args[0] in ("--groff", "--host"):
        if args[0] == "--groff":
            groff = args[1]
        else:
            host = args[1]
        args = args[2:]
    if len(args) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    source, target = args
    if groff:
        # -P-cbou: no escape sequences and no overstriking, just the text;
        # HY=0: no words broken at the line ends; VH: the host's section.
        command = [groff, "-man", "-Tascii", "-rHY=0", "-P-cbou", source]
        if host:
            command[4:4] = ["-rVH=" + host]
        text = subprocess.run(command, capture_output=True, check=True).stdout.decode("ascii")
    else:
        with open(source, encoding="utf-8") as f:
            text = f.read()
    text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    try:
        data = text.encode("cp437")
    except UnicodeEncodeError as error:
        line = text.count("\n", 0, error.start) + 1
        sys.exit(f"{source}:{line}: {text[error.start]!r} is not in code page 437")
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    with open(target, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
