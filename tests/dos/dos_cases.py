#!/usr/bin/env python3
"""The DOS runtime's tests: DOSTEST.EXE under dosbox.

usage: dos_cases.py --list
       dos_cases.py --dosrun DOSRUN --program DOSTEST.EXE --errto ERRTO.COM CASE

Each case builds its fixture tree (8.3 upper-case names: dosbox mangles any
other host name) in a fresh temporary directory, which becomes drive C:, runs
its command lines in one dosbox session, and compares each one's standard
output, standard error (byte for byte) and exit status with what it expects.
"""
import os
import random
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from dos_support import (case_main, check_session, dosrun_run, fault_address,  # noqa: E402
                         write)


def pattern(size, step, start):
    return bytes((step * i + start) % 256 for i in range(size))


def listing_tree(root):
    # Made out of order: the listing is sorted by the program, not by the host.
    write(root, "TREE/ZETA.TXT", b"zeta\n")
    write(root, "TREE/SUB/INNER.TXT", b"inner")
    write(root, "TREE/ALPHA.TXT", b"")
    write(root, "TREE/MID.C", b"int")
    write(root, "TREE/BIG.BIN", pattern(20000, 7, 3))
    os.makedirs(os.path.join(root, "TREE", "EMPTY"))
    names = ["F%03d.DAT" % i for i in range(300)]
    random.Random(7).shuffle(names)
    for name in names:
        write(root, "MANY/" + name, name.encode("ascii"))


def walk_tree(root):
    for path in ("WALK/E.TXT", "WALK/A/A2.TXT", "WALK/C/C1.TXT", "WALK/A/AB/X.TXT",
                 "WALK/B.TXT", "WALK/A/A1.TXT", "WALK/A/AB/ABC/Y.TXT", "WALK/A/AB/Z.TXT"):
        write(root, path, b"x")
    os.makedirs(os.path.join(root, "WALK", "D"))


# Larger than what one DOS call moves: 40,000 bytes, with LF, CR and ^Z in
# the binary one. No stretch repeats another, so a piece that goes to the
# wrong place shows.
TEXT_LINES = "".join("line %05d of the text\n" % i for i in range(1800))
BINARY = random.Random(11).randbytes(40000)


def transfer_tree(root):
    write(root, "T/TEXT.TXT", TEXT_LINES.encode("ascii"))
    write(root, "T/BIN.DAT", BINARY)


def many_listing():
    lines = ["F%03d.DAT     0020 8\n" % i for i in range(300)]
    return "".join(lines) + "300 entries\n"


def checksum_tree(root):
    write(root, "TREE/CHECK.TXT", b"123456789")
    write(root, "TREE/BIG.BIN", pattern(20000, 7, 3))
    write(root, "TREE/EXACT.BIN", pattern(8192, 13, 0))
    write(root, "TREE/EMPTY.DAT", b"")


def no_tree(root):
    pass


USAGE = ("usage: DOSTEST LIST dir | TREE dir | CRC [/H] file | TYPE [/H] [/T] file | FORMAT | "
         "WHERE | DBCS | ARGS ... | ALLOC mib | FAULT | BREAK | PRINT [/M]\n")

PRINTED = ("w" * 300 + "|42\n" + "".join("line %04d\n" % k for k in range(1000)) +
           "abc\nz\n8 [crc=906] 1.2\n")

# Each step: the command line after C:\DOSTEST.EXE ("@" for one run as it
# stands), then the standard output, the standard error and the exit status it
# must give. A callable stands for what depends on the build.
CASES = {
    "listing": (listing_tree, [
        ("LIST C:\\TREE",
         "ALPHA.TXT    0020 0\n"
         "BIG.BIN      0020 20000\n"
         "EMPTY        0010 <DIR>\n"
         "MID.C        0020 3\n"
         "SUB          0010 <DIR>\n"
         "ZETA.TXT     0020 5\n"
         "6 entries\n", "", 0),
        ("LIST C:\\TREE\\SUB\\", "INNER.TXT    0020 5\n1 entries\n", "", 0),
        ("LIST C:\\TREE\\EMPTY", "0 entries\n", "", 0),
        ("LIST C:\\MANY", many_listing(), "", 0),
        ("LIST C:\\NOPE", "", "cannot list C:\\NOPE: DOS error 3\n", 2),
    ]),
    "tree": (walk_tree, [
        ("TREE C:\\WALK",
         "A\n  A1.TXT\n  A2.TXT\n  AB\n    ABC\n      Y.TXT\n    X.TXT\n    Z.TXT\n"
         "B.TXT\nC\n  C1.TXT\nD\nE.TXT\n", "", 0),
        ("TREE C:\\NOPE", "", "cannot list C:\\NOPE: DOS error 3\n", 2),
    ]),
    "transfer": (transfer_tree, [
        ("TYPE C:\\T\\BIN.DAT", BINARY, "", 0),
        ("TYPE /H C:\\T\\BIN.DAT", BINARY, "", 0),
        ("TYPE /T C:\\T\\TEXT.TXT", TEXT_LINES, "", 0),
        ("TYPE /H /T C:\\T\\TEXT.TXT", TEXT_LINES, "", 0),
        ("TYPE C:\\T\\NONE.DAT", "", "cannot open C:\\T\\NONE.DAT: DOS error 2\n", 2),
    ]),
    "checksum": (checksum_tree, [
        ("CRC C:\\TREE\\CHECK.TXT",
         "C:\\TREE\\CHECK.TXT: 9 bytes (00000009) in 1 blocks, CRC 906E\n", "", 0),
        ("CRC C:\\TREE\\BIG.BIN",
         "C:\\TREE\\BIG.BIN: 20000 bytes (00004E20) in 3 blocks, CRC 4A1C\n", "", 0),
        ("CRC /H C:\\TREE\\BIG.BIN",
         "C:\\TREE\\BIG.BIN: 20000 bytes (00004E20) in 3 blocks, CRC 4A1C\n", "", 0),
        ("CRC C:\\TREE\\EXACT.BIN",
         "C:\\TREE\\EXACT.BIN: 8192 bytes (00002000) in 1 blocks, CRC 2866\n", "", 0),
        ("CRC C:\\TREE\\EMPTY.DAT",
         "C:\\TREE\\EMPTY.DAT: 0 bytes (00000000) in 0 blocks, CRC 0000\n", "", 0),
        ("CRC C:\\TREE\\NONE.TXT", "", "cannot open C:\\TREE\\NONE.TXT: DOS error 2\n", 2),
    ]),
    "format": (no_tree, [
        ("FORMAT",
         "[text] [left    ] [   right] [c] [%]\n"
         "[42] [-42] [    7] [7    ] [4000000000] [4294967295] [123456]\n"
         "[0000BEEF] [906E] [abcd] [12A05F200] [00000123] [000000012A05F200]\n"
         "[15000000000] [-5000000000] [-714285714] [tru] [    -1]\n", "", 0),
    ]),
    "arguments": (no_tree, [
        ('ARGS one  "two words" x"y z"w lower',
         "6 arguments\n[C:\\DOSTEST.EXE]\n[ARGS]\n[one]\n[two words]\n[xy zw]\n[lower]\n",
         "", 0),
        ("", "", USAGE, 2),
        ("LIST", "", USAGE, 2),
    ]),
    "directory": (listing_tree, [
        ("WHERE", "C:\\\ndrive 3: \ndrive 25: DOS error 15\n", "", 0),
        ("@CD TREE\\SUB", None, None, None),
        ("WHERE", "C:\\TREE\\SUB\ndrive 3: TREE\\SUB\ndrive 25: DOS error 15\n", "", 0),
        ("@CD \\", None, None, None),
        ("DBCS", "0 lead-byte ranges\n", "", 0),
    ]),
    # Each run must give its XMS back: the next one gets as much.
    "memory": (no_tree, [
        ("ALLOC 12", "12 MiB allocated\n", "malloc error\n", 2),
        ("ALLOC 12", "12 MiB allocated\n", "malloc error\n", 2),
        ("FAULT", "", lambda elf: "CPU exception 6 at %08X\n" % fault_address(elf), 255),
        ("ALLOC 12", "12 MiB allocated\n", "malloc error\n", 2),
        ("BREAK", "before\n", "", 2),
        ("ALLOC 12", "12 MiB allocated\n", "malloc error\n", 2),
    ]),
    # What standard output holds is written out at the exit, and before the
    # message when the heap runs out.
    "streams": (no_tree, [
        ("PRINT", PRINTED, "to standard error\n", 0),
        ("PRINT /M", PRINTED, "to standard error\nmalloc error\n", 2),
    ]),
}


def run_case(name, dosrun_path, program, errto):
    build_tree, steps = CASES[name]
    elf = os.path.splitext(program)[0] + ".elf"
    run_commands = dosrun_run(dosrun_path)
    root = tempfile.mkdtemp(prefix="dos-%s-" % name)
    try:
        build_tree(root)
        shutil.copyfile(program, os.path.join(root, "DOSTEST.EXE"))
        commands = [command if command.startswith("@") else
                    ("C:\\DOSTEST.EXE " + command).rstrip() for command, *_ in steps]
        results = run_commands(root, commands, errto=errto)
        checked = [step for step in steps if not step[0].startswith("@")]
        expected = [tuple(part(elf) if callable(part) else part for part in step[1:])
                    for step in checked]
        return check_session(root, results, ["DOSTEST " + step[0] for step in checked], expected)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    return case_main(CASES, ("--dosrun", "--program", "--errto"), __doc__.strip().splitlines()[2],
                     lambda case, options: run_case(case, options["--dosrun"],
                                                    options["--program"], options["--errto"]))


if __name__ == "__main__":
    sys.exit(main())
