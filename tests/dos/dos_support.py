"""What the DOS case scripts share: fixture files, the golden reports, the
POSIX build's report moved onto DOS drives, DOSTEST's fault address, and the
check of one command of a dosbox session."""
import os
import runpy
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
GOLDEN = os.path.join(TOP, "tests", "golden")
sys.path.insert(0, os.path.join(TOP, "src", "dos"))
import mkmz  # noqa: E402  (reads the ELF's symbols)


def dos_text(text):
    """The bytes expected: a str is text, written with every LF as CR LF;
    bytes stand as they are."""
    if isinstance(text, bytes):
        return text
    return text.replace("\n", "\r\n").encode("latin-1")


def golden(name):
    """A golden report, as bytes: CR LF where it is a DOS one."""
    with open(os.path.join(GOLDEN, name), "rb") as f:
        return f.read()


def write(root, path, data):
    full = os.path.join(root, *path.split("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def copy_examples(root, examples):
    """The worked examples' trees under root, as TREE1, TREE2 and LISTING."""
    for name in ("tree1", "tree2", "listing"):
        shutil.copytree(os.path.join(examples, name), os.path.join(root, name.upper()))
    # git keeps no empty directory: the build makes them in the checkout, and
    # here they are made whether it did or not.
    for empty in ("TREE1/ONLY1", "TREE2/NEW2", "LISTING/EMPTY"):
        os.makedirs(os.path.join(root, *empty.split("/")), exist_ok=True)


def fault_address(elf):
    """Where DOSTEST's FAULT command faults, from its ELF's symbols."""
    with open(elf, "rb") as f:
        return mkmz.elf_symbols(f.read(), ("dostest_fault",))["dostest_fault"]


def dosrun_run(dosrun):
    """dosrun's run routine."""
    return runpy.run_path(dosrun)["run"]


def posix_expected(cwd, posix, command, drives):
    """The POSIX build's report of the same trees, as the DOS one must be: run
    in cwd, each host folder of drives (folder, drive letter) shown as that
    drive's root, line ends as CR LF. The longer folders are moved first, so
    a drive's folder may lie inside another's."""
    result = subprocess.run([os.path.abspath(posix)] + command.split(), cwd=cwd,
                            capture_output=True, env=dict(os.environ, VEMRO_THREADS="4"),
                            check=False)
    moves = sorted(((("C:" + os.path.realpath(folder).replace("/", "\\")), letter + ":\\")
                    for folder, letter in drives), key=lambda move: -len(move[0]))

    def moved(data):
        text = data.decode("latin-1")
        for top, root in moves:
            text = text.replace(top + "\\", root).replace(top, root)
        return text

    return moved(result.stdout), moved(result.stderr), result.returncode


def shown(data, most=400):
    """Bytes for a failure message: long ones cut in the middle."""
    if data is None or len(data) <= most:
        return repr(data)
    return "%r ... %r (%d bytes)" % (data[:most // 2], data[-most // 2:], len(data))


def check_run(root, i, status, label, out, err, expected_status):
    """Compares what command i of a dosbox session left in root (OUTi.TXT,
    ERRi.TXT) and its status with what is expected, and says so; 1 when
    anything differs. out None: standard output went elsewhere, unchecked."""
    got = {}
    for stream, file_name in (("stdout", "OUT%d.TXT"), ("stderr", "ERR%d.TXT")):
        path = os.path.join(root, file_name % i)
        got[stream] = open(path, "rb").read() if os.path.exists(path) else None
    wrong = []
    if status != expected_status:
        wrong.append("exit status %s, not %d" % (status, expected_status))
    for stream, expected in (("stdout", out), ("stderr", err)):
        if expected is None:
            continue
        if got[stream] != dos_text(expected):
            wrong.append("%s %s, not %s" % (stream, shown(got[stream]), shown(dos_text(expected))))
    print("%s  %s" % ("FAIL" if wrong else "ok  ", label))
    for line in wrong:
        print("      " + line)
    return 1 if wrong else 0


def check_session(root, results, labels, expected):
    """check_run for each command of a session: results from dosrun's run,
    labels and expected (stdout, stderr, status) in the same order. 1 when
    any differs."""
    failures = 0
    for (i, status), label, (out, err, expected_status) in zip(results, labels, expected):
        failures += check_run(root, i, status, label, out, err, expected_status)
    return 1 if failures else 0


def parse_options(args, names, usage, optional=()):
    """The --name VALUE pairs of names, all required but those of optional,
    then one case name."""
    options = {}
    while len(args) > 1 and args[0] in names:
        options[args[0]] = args[1]
        args = args[2:]
    if len(args) != 1 or any(name not in options for name in names if name not in optional):
        sys.exit(usage)
    return options, args[0]


def case_main(cases, names, usage, run, optional=()):
    """A case script's command line: --list names the cases; otherwise the
    --name VALUE pairs of names (all but those of optional required) and one
    case of cases, given to run(case, options)."""
    args = sys.argv[1:]
    if args == ["--list"]:
        print("\n".join(cases))
        return 0
    options, case = parse_options(args, names, usage, optional)
    if case not in cases:
        sys.exit(usage)
    return run(case, options)
