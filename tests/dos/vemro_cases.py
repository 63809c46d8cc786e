#!/usr/bin/env python3
"""VEMRO.EXE under dosbox.

usage: vemro_cases.py --list
       vemro_cases.py --dosrun DOSRUN --program VEMRO.EXE --errto ERRTO.COM
                      --posix VEMRO --examples DIR CASE

Each case builds its fixture trees (8.3 upper-case names: dosbox mangles any
other host name) in a fresh temporary directory, which becomes drive C:, runs
its command lines in one dosbox session, and compares each one's standard
output and standard error (byte for byte, CR LF included) and its exit status
with what it expects: text written here, or what the POSIX build (--posix)
reports on the same trees, with the paths of its src: and dst: lines, notices
and messages on drive C: as dosbox has them, and its line ends as CR LF.
"""
import os
import random
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from dos_support import (case_main, check_session, copy_examples, dosrun_run, golden,  # noqa: E402
                         posix_expected, write)

OPTIONS = ["/a", "/s", "/f", "/v"]
# Every set of options, each in the order given.
OPTION_SETS = [[o for k, o in enumerate(OPTIONS) if mask >> k & 1] for mask in range(16)]

USAGE = ("vemro v1.9\n"
         "usage: vemro <option> dir1 dir2\n"
         "\toption: /a (show all), /s (show same), /f (fast), /v (verbose)\n")
HELP = (USAGE +
        "       vemro <option> dir\n"
        "\tlists one tree: each file's size and CRC-16s; /f: sizes only\n"
        "\t/x:pattern leaves out entries, on both sides; may be repeated:\n"
        "\t  a name with wildcards * and ?, or a path from the top (/x:build\\out)\n"
        "\t/?, -h, --help: this help; --version: the version line\n"
        "exit status: 0 no difference, 1 differences reported, 2 trouble\n"
        "The manual (man vemro, or vemro.txt in the zip) describes every message.\n")
X_USAGE = "/x needs a pattern, as /x:*.bak\n" + USAGE
HINT = "options start with /: vemro /? lists them\n"


# The worked examples: the report after the src: and dst: lines, in each
# option column.
EXAMPLE_HEAD = "src: C:\\TREE1\ndst: C:\\TREE2\n"
EXAMPLE_COLUMNS = {
    # The default run's report is the golden copy .ci/run checks too.
    "": golden("examples.dos.txt").decode("latin-1").replace("\r\n", "\n")[len(EXAMPLE_HEAD):],
    "/a": "\\\n  = CRLF.TXT\n    SAME.TXT\n  - X.TXT\n  + Y.TXT\n  +\\NEW2\n  -\\ONLY1\n"
          "   \\SUB\n      * S1.C\n       \\DEEP\n            D.C\n",
    "/s": "\\\n  = CRLF.TXT\n    SAME.TXT\n   \\SUB\n      * S1.C\n       \\DEEP\n            D.C\n",
    "/f": "\\\n  * CRLF.TXT\n  - X.TXT\n  + Y.TXT\n  +\\NEW2\n  -\\ONLY1\n",
    "/v": "=CRLF.TXT\n-X.TXT \n+Y.TXT \n+NEW2\\\n-ONLY1\\\n*SUB\\S1.C\n",
    "/v /a": "=CRLF.TXT\n SAME.TXT\n-X.TXT \n+Y.TXT \n+NEW2\\\n-ONLY1\\\n*SUB\\S1.C\n"
             " SUB\\DEEP\\D.C\n",
}
LISTING_FULL = ("src: C:\\LISTING\n\\            \n"
                "  MAKEFILE     000000052F36000000052F36\n"
                "  README  .TXT 000000053019000000042913\n"
                "  \\EMPTY       \n  \\SRC         \n"
                "      MAIN    .C   00000004FE97000000029E19\n")
LISTING_FAST = ("src: C:\\LISTING\n\\            \n"
                "  MAKEFILE     00000005\n  README  .TXT 00000005\n"
                "  \\EMPTY       \n  \\SRC         \n      MAIN    .C   00000004\n")


def example_steps():
    steps = [("%s TREE1 TREE2" % options, EXAMPLE_HEAD + report, "", 1)
             for options, report in EXAMPLE_COLUMNS.items()]
    steps += [
        # Options anywhere, in either case.
        ("TREE1 /A TREE2", EXAMPLE_HEAD + EXAMPLE_COLUMNS["/a"], "", 1),
        ("TREE1 TREE2 /A /v", EXAMPLE_HEAD + EXAMPLE_COLUMNS["/v /a"], "", 1),
        ("LISTING", LISTING_FULL, "", 0),
        ("/f LISTING", LISTING_FAST, "", 0),
        ("/F /v /s LISTING", LISTING_FAST, "", 0),
    ]
    return steps


def message_steps():
    return [
        ("", "", USAGE, 2),
        ("/a /F", "", USAGE, 2),
        # Help and version on standard output, status 0.
        ("/?", HELP, "", 0),
        ("-h", HELP, "", 0),
        ("TREE1 --HELP TREE2", HELP, "", 0),
        ("--version", "vemro v1.9\n", "", 0),
        # Each illegal path with its reason.
        ("NOPE", "", "illegal path: NOPE\ncannot read C:\\NOPE: File not found\n", 2),
        ("/x TREE2", "", X_USAGE, 2),
        ("/y TREE2", "", "illegal path: /y\ncannot read C:\\y: File not found\n", 2),
        ("-a TREE1 TREE2", "",
         "argument TREE2 ignored\nillegal path: -a\ncannot read C:\\-a: File not found\n" + HINT,
         2),
        ("TREE1\\X.TXT NOPE", "",
         "illegal path: TREE1\\X.TXT\ncannot read C:\\TREE1\\X.TXT: not a directory\n", 2),
        ("TREE1 TREE2\\SAME.TXT", "",
         "illegal path: TREE2\\SAME.TXT\ncannot read C:\\TREE2\\SAME.TXT: not a directory\n", 2),
        ("TREE1\\..\\..", "",
         "illegal path: TREE1\\..\\..\ncannot read TREE1\\..\\..: .. above the root\n", 2),
        # A single plain file: nothing at all.
        ("TREE1\\X.TXT", "", "", 0),
        ("TREE1 C:\\TREE1", "src: C:\\TREE1\ndst: C:\\TREE1\n", "same directory specified\n", 2),
        ("tree1 C:/TREE1/", "src: C:\\tree1\ndst: C:\\TREE1\n", "same directory specified\n", 2),
        ("TREE1 TREE2 EXTRA /V MORE",
         EXAMPLE_HEAD + EXAMPLE_COLUMNS["/v"], "argument EXTRA ignored\nargument MORE ignored\n", 1),
        # Identical trees: the two lines and status 0.
        ("TREE1\\SUB\\DEEP TREE2\\SUB\\DEEP",
         "src: C:\\TREE1\\SUB\\DEEP\ndst: C:\\TREE2\\SUB\\DEEP\n", "", 0),
        # A drive DOS does not have: its root is an empty directory.
        ("TREE1\\SUB Q:\\", "src: C:\\TREE1\\SUB\ndst: Q:\\\n\\\n  - S1.C\n  -\\DEEP\n", "", 1),
        ("Q:\\DIR", "", "illegal path: Q:\\DIR\ncannot read Q:\\DIR: no such drive\n", 2),
        # Paths from the current directory of the drive.
        ("@CD TREE1\\SUB", None, None, None),
        ("DEEP ..\\..\\TREE2\\SUB\\DEEP",
         "src: C:\\TREE1\\SUB\\DEEP\ndst: C:\\TREE2\\SUB\\DEEP\n", "", 0),
        ("C:DEEP \\TREE2\\SUB\\DEEP", "src: C:\\TREE1\\SUB\\DEEP\ndst: C:\\TREE2\\SUB\\DEEP\n",
         "", 0),
        (". C:\\TREE1\\SUB", "src: C:\\TREE1\\SUB\ndst: C:\\TREE1\\SUB\n",
         "same directory specified\n", 2),
        ("@CD \\", None, None, None),
    ]


def exclude_steps():
    """/x: on DOS: wildcards with letters folded, names and paths from the top."""
    return [
        ("/x:sub TREE1 TREE2",
         EXAMPLE_HEAD + "\\\n  = CRLF.TXT\n  - X.TXT\n  + Y.TXT\n  +\\NEW2\n  -\\ONLY1\n", "", 1),
        ("/x:*.txt /x:new2 /X:Only? TREE1 TREE2", EXAMPLE_HEAD + "\\\n   \\SUB\n      * S1.C\n", "",
         1),
        ("/a /x:sub\\deep TREE1 TREE2",
         EXAMPLE_HEAD + "\\\n  = CRLF.TXT\n    SAME.TXT\n  - X.TXT\n  + Y.TXT\n  +\\NEW2\n"
         "  -\\ONLY1\n   \\SUB\n      * S1.C\n", "", 1),
        # A path is from the top: DEEP alone is no name at the top.
        ("/a /x:\\deep TREE1 TREE2", EXAMPLE_HEAD + EXAMPLE_COLUMNS["/a"], "", 1),
        ("/v /x:s?.c TREE1 TREE2", EXAMPLE_HEAD + "=CRLF.TXT\n-X.TXT \n+Y.TXT \n+NEW2\\\n-ONLY1\\\n",
         "", 1),
        ("/s /x:*.* TREE1 TREE2", EXAMPLE_HEAD, "", 0),
        ("/f /x:x.txt /x:y.txt /x:new2 /x:only1 TREE1 TREE2",
         EXAMPLE_HEAD + "\\\n  * CRLF.TXT\n", "", 1),
        ("/x:src /x:readme.* LISTING",
         "src: C:\\LISTING\n\\            \n  MAKEFILE     000000052F36000000052F36\n"
         "  \\EMPTY       \n", "", 0),
        ("/f LISTING /x:makefile.*", "src: C:\\LISTING\n\\            \n  README  .TXT 00000005\n"
         "  \\EMPTY       \n  \\SRC         \n      MAIN    .C   00000004\n", "", 0),
        ("TREE1 TREE2 /x:", "", "/x: needs a pattern, as /x:*.bak\n" + USAGE, 2),
    ]


def examples_tree(root, context):
    copy_examples(root, context["examples"])


# Random trees ------------------------------------------------------------

NAME_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-$"
DEVICES = {"CON", "AUX", "NUL", "PRN", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3",
           "CLOCK$"}


def random_name(rng, taken):
    while True:
        base = "".join(rng.choice(NAME_CHARS) for _ in range(rng.randint(1, 8)))
        extension = "".join(rng.choice(NAME_CHARS) for _ in range(rng.randint(0, 3)))
        name = base + ("." + extension if extension else "")
        if base not in DEVICES and name not in taken:
            taken.add(name)
            return name


def random_text(rng, lines):
    words = ["alpha", "beta", "gamma", "delta", "\t", "x", "1234", ""]
    return "".join(" ".join(rng.choice(words) for _ in range(rng.randint(0, 6))) + "\n"
                   for _ in range(lines)).encode("ascii")


def random_content(rng):
    kind = rng.random()
    if kind < 0.1:
        return b""
    if kind < 0.5:
        return random_text(rng, rng.randint(1, 40))
    if kind < 0.6:
        return random_text(rng, 3).replace(b"\n", b"\r\n") + b"\x1a"
    if kind < 0.95:
        return rng.randbytes(rng.randint(1, 3000))
    # Larger than one read of the tool (128 KiB).
    return rng.randbytes(rng.randint(131072, 200000))


def random_tree(rng, depth):
    tree = {}
    taken = set()
    for _ in range(rng.randint(0, 7)):
        name = random_name(rng, taken)
        if depth < 3 and rng.random() < 0.3:
            tree[name] = random_tree(rng, depth + 1)
        else:
            tree[name] = random_content(rng)
    return tree


def changed_content(rng, data):
    """Another file for the other tree: the same text with other line ends
    (=), the same size with other bytes (* but not under /f), or other bytes."""
    kind = rng.random()
    if kind < 0.35 and data:
        if b"\r\n" in data:
            return data.replace(b"\r\n", b"\n")
        return data.replace(b"\n", b"\r\n") + b"\x1a"
    if kind < 0.7 and data:
        at = rng.randrange(len(data))
        return data[:at] + bytes([data[at] ^ 0x55]) + data[at + 1:]
    return random_content(rng)


def mutated(rng, tree, depth):
    """A copy of tree with entries left out, changed, turned into the other
    kind and added."""
    copy = {}
    taken = set(tree)
    for name, value in tree.items():
        roll = rng.random()
        if roll < 0.12:
            continue
        if roll < 0.2:
            copy[name] = random_content(rng) if isinstance(value, dict) else random_tree(rng, 3)
        elif isinstance(value, dict):
            copy[name] = mutated(rng, value, depth + 1)
        elif roll < 0.55:
            copy[name] = changed_content(rng, value)
        else:
            copy[name] = value
    for _ in range(rng.randint(0, 2)):
        name = random_name(rng, taken)
        copy[name] = random_tree(rng, depth + 1) if rng.random() < 0.3 else random_content(rng)
    return copy


def make_tree(root, top, tree):
    path = os.path.join(root, top)
    os.makedirs(path, exist_ok=True)
    for name, value in tree.items():
        if isinstance(value, dict):
            make_tree(path, name, value)
        else:
            with open(os.path.join(path, name), "wb") as f:
                f.write(value)


PAIRS = 6


def random_trees(root, context):
    rng = random.Random(1993)
    for k in range(PAIRS):
        base = random_tree(rng, 0)
        # The first pair is one tree twice.
        make_tree(root, "A%d" % k, base if k == 0 else mutated(rng, base, 0))
        make_tree(root, "B%d" % k, base if k == 0 else mutated(rng, base, 0))
    copy_examples(root, context["examples"])


def posix_steps():
    rng = random.Random(7)
    steps = []
    pairs = [("A%d" % k, "B%d" % k) for k in range(PAIRS)] + [("TREE1", "TREE2")]
    for one, two in pairs:
        for options in OPTION_SETS:
            words = [one, two]
            # Options before, between or after the paths.
            for option in options:
                words.insert(rng.randint(0, len(words)), option)
            steps.append((" ".join(words), POSIX))
        steps.append((one, POSIX))
        steps.append(("/f " + two, POSIX))
    return steps


# Size and depth ----------------------------------------------------------

MANY = 3000
DEPTH = 30  # levels of D00, D01...: far deeper than a DOS path goes


def many_content(k):
    return (b"line %d\r\n" % k) * (k % 7) + (b"\x1a" if k % 5 == 0 else b"")


def many_trees(root):
    names = ["F%04d.TXT" % k for k in range(MANY)]
    random.Random(3).shuffle(names)  # made out of order
    for name in names:
        k = int(name[1:5])
        write(root, "MANY/" + name, many_content(k))
        # The other side: a few left out, a few changed, one more.
        if k % 500 == 1:
            continue
        write(root, "MANY2/" + name, many_content(k + 1) if k % 700 == 3 else many_content(k))
    write(root, "MANY2/NEW.TXT", b"new")


def large_trees(root, context):
    many_trees(root)
    # Two trees as deep, whose files at the bottom differ where DOS cannot see.
    for top, data in (("DEEP", b"deep one"), ("PEED", b"deep two")):
        write(root, "/".join([top] + ["D%02d" % k for k in range(DEPTH)] + ["F.TXT"]), data)


def crc16(data, crc=0xFFFF):
    """CRC-16/X-25, as the listing gives it."""
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def many_listing():
    lines = ["src: C:\\MANY\n", "\\            \n"]
    for k in range(MANY):
        data = many_content(k)
        text = data.replace(b"\r", b"").replace(b"\x1a", b"")
        lines.append("  F%04d   .TXT %08X%04X%08X%04X\n" % (
            k, len(data), crc16(data) ^ 0xFFFF, len(text), crc16(text) ^ 0xFFFF))
    return "".join(lines)


# The longest path dosbox takes is 79 characters: the listing of DEEP goes
# down to the directory whose search pattern ("\*.*") would be longer, and
# stops there with a notice.
DOS_PATH_MOST = 79


def deep_cut(top):
    names = [top] + ["D%02d" % k for k in range(DEPTH)]
    for level in range(1, len(names) + 1):
        path = "C:\\" + "\\".join(names[:level])
        if len(path) + 4 > DOS_PATH_MOST:
            return level, path
    raise AssertionError("not deep enough")


def deep_listing():
    level, path = deep_cut("DEEP")
    lines = ["src: C:\\DEEP\n", "\\            \n"]
    for k in range(1, level):
        lines.append(" " * (4 * k - 2) + "\\D%02d" % (k - 1) + " " * (8 - 3 + 4) + "\n")
    return "".join(lines), "cannot read %s: Path not found\n" % path


def deep_path(top, levels):
    return "C:\\" + "\\".join([top] + ["D%02d" % k for k in range(levels)])


def large_steps():
    listing, notice = deep_listing()
    _, path1 = deep_cut("DEEP")
    _, path2 = deep_cut("PEED")
    too_long = deep_path("DEEP", 20)
    return [
        ("MANY", many_listing(), "", 0),
        ("MANY MANY2", POSIX),
        ("/s /v MANY MANY2", POSIX),
        ("DEEP", listing, notice, 2),
        # Both sides stop at the same depth, each with its notice: what lies
        # below is never reported the same or different.
        ("DEEP PEED", "src: C:\\DEEP\ndst: C:\\PEED\n",
         "cannot read %s: Path not found\ncannot read %s: Path not found\n" % (path1, path2), 2),
        # A path that is there, but longer than DOS takes.
        (too_long, "", "illegal path: %s\ncannot read %s: Path not found\n" % (too_long, too_long),
         2),
    ]


SUBDIRECTORIES = 2000
HUGE = 6000


def memory_steps():
    # With 1 MiB, conventional memory alone: a directory of 6,000 entries
    # does not fit; 2,000 subdirectories listed and two directories of 800
    # compared do, as they do not keep a node each till their directory is
    # left.
    return [("HUGE", "src: C:\\HUGE\n", "malloc error\n", 2),
            ("/f HUGE", "src: C:\\HUGE\n", "malloc error\n", 2),
            ("SUBS", POSIX),
            ("/a CMP1 CMP2", POSIX),
            # What fits still runs, in the same session.
            ("TREE1 TREE2", EXAMPLE_HEAD + EXAMPLE_COLUMNS[""], "", 1)]


def memory_trees(root, context):
    many_trees(root)
    for k in range(HUGE):
        write(root, "HUGE/F%04d" % k, b"")
    for k in range(SUBDIRECTORIES):
        os.makedirs(os.path.join(root, "SUBS", "D%04d" % k))
    for k in range(800):
        os.makedirs(os.path.join(root, "CMP1", "D%04d" % k))
        # The other side: one in 100 left out, one in 50 with a file.
        if k % 100 != 3:
            os.makedirs(os.path.join(root, "CMP2", "D%04d" % k))
        if k % 50 == 7:
            write(root, "CMP2/D%04d/F.TXT" % k, b"f")
    copy_examples(root, context["examples"])


POSIX = "posix"

# Each case: its trees, its steps and dosbox's memory in MiB. A step is the
# command line after C:\VEMRO.EXE ("@" for one run as it stands), then the
# standard output, standard error and status it must give, or POSIX for what
# the POSIX build gives.
CASES = {
    "examples": (examples_tree, example_steps, 16),
    "messages": (examples_tree, message_steps, 16),
    "exclude": (examples_tree, exclude_steps, 16),
    "posix": (random_trees, posix_steps, 16),
    "large": (large_trees, large_steps, 16),
    "memory": (memory_trees, memory_steps, 1),
}


def run_case(name, options):
    build_tree, make_steps, memsize = CASES[name]
    run_commands = dosrun_run(options["--dosrun"])
    root = tempfile.mkdtemp(prefix="dos-vemro-%s-" % name)
    try:
        context = {"examples": options["--examples"]}
        build_tree(root, context)
        steps = make_steps()
        # The POSIX reports first, before dosbox writes its files into root.
        expected = []
        for step in steps:
            if step[0].startswith("@"):
                continue
            if step[1] is POSIX:
                expected.append(posix_expected(root, options["--posix"], step[0], [(root, "C")]))
            else:
                expected.append(step[1:])
        shutil.copyfile(options["--program"], os.path.join(root, "VEMRO.EXE"))
        commands = [step[0] if step[0].startswith("@") else
                    ("C:\\VEMRO.EXE " + step[0]).rstrip() for step in steps]
        results = run_commands(root, commands, errto=options["--errto"], timeout=600,
                               memsize=memsize)
        checked = ["VEMRO " + step[0] for step in steps if not step[0].startswith("@")]
        return check_session(root, results, checked, expected)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    return case_main(CASES, ("--dosrun", "--program", "--errto", "--posix", "--examples"),
                     __doc__.strip().splitlines()[2], run_case)


if __name__ == "__main__":
    sys.exit(main())
