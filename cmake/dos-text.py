#!/usr/bin/env python3
"""Writes INPUT to OUTPUT as a DOS text file: code page 437 (what DOS shows
without a code page of its own; a character it lacks becomes "?"), CR LF line
ends. With --groff, INPUT is a manual page, rendered as plain ASCII first.

usage: dos-text.py [--groff GROFF] INPUT OUTPUT
"""
import subprocess
import sys


def main():
    args = sys.argv[1:]
    groff = None
    if len(args) == 4 and args[0] == "--groff":
        groff = args[1]
        args = args[2:]
    if len(args) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    source, target = args
    if groff:
        # -P-cbou: no escape sequences and no overstriking, just the text;
        # HY=0: no words broken at the line ends.
        text = subprocess.run([groff, "-man", "-Tascii", "-rHY=0", "-P-cbou", source],
                              capture_output=True, check=True).stdout.decode("ascii")
    else:
        with open(source, encoding="utf-8") as f:
            text = f.read()
    text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    with open(target, "wb") as f:
        f.write(text.encode("cp437", errors="replace"))


if __name__ == "__main__":
    main()
