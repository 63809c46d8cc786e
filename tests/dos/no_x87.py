#!/usr/bin/env python3
"""Fails if a DOS program's code holds an x87 instruction, which a 386
without a 387 cannot run.

usage: no_x87.py OBJDUMP PROGRAM.elf
"""
import re
import subprocess
import sys

# objdump's line of an instruction: "  addr:<TAB>mnemonic operands". Every x87
# mnemonic starts with "f" (fwait too); "fs" alone is a segment prefix.
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\t(\S+)")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[3])
    # The 32-bit code only: the real-mode stub (.text16) read as 32-bit code
    # would show anything.
    listing = subprocess.run([sys.argv[1], "-d", "-j", ".text", "--no-show-raw-insn", sys.argv[2]],
                             capture_output=True, text=True, check=True).stdout
    found = []
    routine = "?"
    for line in listing.splitlines():
        if line.endswith(">:"):
            routine = line.split("<", 1)[-1][:-2]
            continue
        match = INSTRUCTION.match(line)
        if match and match.group(1).startswith("f") and match.group(1) != "fs":
            found.append("%s in %s: %s" % (match.group(1), routine, line.strip()))
    for line in found[:20]:
        print(line)
    if found:
        print("%d x87 instructions in %s" % (len(found), sys.argv[2]))
        return 1
    print("no x87 instruction in %s" % sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
