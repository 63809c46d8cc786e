#!/usr/bin/env python3
"""The DOS extender's ways into protected mode and its work around each
real-mode call, under dosbox.

usage: mode_cases.py --list
       mode_cases.py --dosrun DOSRUN --dostest DOSTEST.EXE --vemro VEMRO.EXE
                     --errto ERRTO.COM --posix VEMRO --examples DIR
                     [--novcpi NOVCPI.COM --vector VECTOR.COM] CASE

The "extender" case runs DOSTEST's commands of dostest_modes.cpp in plain
dosbox. Each "setup_*" case but "setup_plain" loads memory managers (JEMMEX,
JEMM386, HDPMI32, from the folder VEMRO_DOS_MANAGERS names; skipped without
it) as the machines
of DOS users have them, and runs VEMRO.EXE's worked examples and random trees
(as vemro_cases.py does) and some of DOSTEST's commands, with VEMRO_DOS_MODE
set, which makes the programs say on standard error first which way into
protected mode they took. The "vcpi_refused" case runs VEMRO.EXE where the
VCPI server refuses it (JEMMEX and NOVCPI R), between two looks at where
Ctrl-Break's vector points (VECTOR.COM): the refusal gives it back.
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from dos_support import (case_main, check_run, dosrun_run, fault_address,  # noqa: E402
                         posix_expected)
import vemro_cases  # noqa: E402

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests

MALLOC = ("12 MiB allocated\n", "malloc error\n", 2)
EXTENDER_STEPS = [
    ("A20", "A20 on again after a DOS call\n", "", 0),
    ("KEYBREAK", "before\n", "", 2),
    ("ALLOC 12",) + MALLOC,
    ("KEYBREAK /B", "before\n", "", 2),
    ("ALLOC 12",) + MALLOC,
    # Fail where allowed; else Ignore, and the call fails all the same; else
    # Abort, with the XMS block given back first.
    ("CRITICAL 38 2", "answer 3: Drive not ready\n", "", 0),
    ("CRITICAL 30 0", "answer 83: Write protect\n", "", 0),
    ("CRITICAL 10 C", "answer 2: General failure, XMS given back\n", "", 0),
    ("ALLOC 12",) + MALLOC,
    ("TICKS", "the tick count moved\n", "", 0),
]

# The machines: dosbox's XMS or none, the managers loaded, and the way the
# table of set-ups expects VEMRO.EXE to take.
SETUPS = {
    "plain": (True, [], "by its own switch"),
    "jemmex": (False, ["JEMMEX.EXE LOAD"], "through VCPI"),
    "jemm386": (True, ["JEMM386.EXE LOAD"], "through VCPI"),
    "jemmex_hdpmi": (False, ["JEMMEX.EXE LOAD", "HDPMI32.EXE -r"], "through DPMI"),
    "dpmi_only": (False, ["JEMMEX.EXE LOAD", "HDPMI32.EXE -r", "NOVCPI.COM"], "through DPMI"),
    "hdpmi_real": (True, ["HDPMI32.EXE -r"], "through DPMI"),
    # V86 mode with neither: the refusal.
    "v86_only": (False, ["JEMMEX.EXE LOAD", "NOVCPI.COM"], None),
}
MODE_LINE = "protected mode: %s\n"
REFUSED = ("", "needs real mode: run it without EMM386 or Windows\n", 2)

# The runtime in each set-up: the clock goes on, a CPU exception and Ctrl-C
# end the program, and each run gives its memory back for the next.
# (given_back: what an Abort's notice adds where the program held XMS.)
def setup_runtime_steps(elf, given_back):
    return [
        ("TICKS", "the tick count moved\n", "", 0),
        ("ALLOC 12",) + MALLOC,
        ("FAULT", "", "CPU exception 6 at %08X\n" % fault_address(elf), 255),
        ("ALLOC 12",) + MALLOC,
        ("KEYBREAK", "before\n", "", 2),
        ("ALLOC 12",) + MALLOC,
        ("BREAK", "before\n", "", 2),
        ("CRITICAL 38 2", "answer 3: Drive not ready\n", "", 0),
        ("CRITICAL 10 C", "answer 2: General failure%s\n" % given_back, "", 0),
        ("ALLOC 12",) + MALLOC,
    ]


def run_in_dosbox(options, root, commands, xms=True):
    run = dosrun_run(options["--dosrun"])
    # The [dos] section of dosrun's machine, with or without its XMS.
    run.__globals__["CONFIG"] = run.__globals__["CONFIG"].replace(
        "xms=true", "xms=%s" % ("true" if xms else "false"))
    return run(root, commands, errto=options["--errto"], timeout=600)


def extender_case(options):
    root = tempfile.mkdtemp(prefix="dos-modes-")
    try:
        shutil.copyfile(options["--dostest"], os.path.join(root, "DOSTEST.EXE"))
        commands = ["C:\\DOSTEST.EXE " + step[0] for step in EXTENDER_STEPS]
        # Ctrl-C left for the next program, here VEMRO.EXE with its report in
        # a file: it stops at its first DOS call, before any output.
        commands += ["@C:\\DOSTEST.EXE KEYBREAK /S", "C:\\VEMRO.EXE C:\\ C:\\DOSTEST.EXE",
                     "C:\\DOSTEST.EXE ALLOC 12"]
        expected = [step[1:] for step in EXTENDER_STEPS] + [("", "", 2), MALLOC]
        shutil.copyfile(options["--vemro"], os.path.join(root, "VEMRO.EXE"))
        results = run_in_dosbox(options, root, commands)
        failures = 0
        labels = [c for c in commands if not c.startswith("@")]
        for (i, status), label, (out, err, expected_status) in zip(results, labels, expected):
            failures += check_run(root, i, status, label, out, err, expected_status)
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


def setup_case(name, options):
    xms, loads, mode = SETUPS[name]
    managers = os.environ.get("VEMRO_DOS_MANAGERS")
    if loads and not managers:
        print("skipped: VEMRO_DOS_MANAGERS names no folder with JEMMEX.EXE, JEMM386.EXE "
              "and HDPMI32.EXE")
        return SKIPPED
    root = tempfile.mkdtemp(prefix="dos-setup-%s-" % name)
    try:
        vemro_cases.random_trees(root, {"examples": options["--examples"]})
        steps = vemro_cases.example_steps() + vemro_cases.posix_steps()
        # The POSIX reports first, before dosbox writes its files into root.
        expected = [posix_expected(root, options["--posix"], step[0], [(root, "C")])
                    if step[1] is vemro_cases.POSIX else step[1:] for step in steps]
        for program in ("JEMMEX.EXE", "JEMM386.EXE", "HDPMI32.EXE") if loads else ():
            shutil.copyfile(os.path.join(managers, program), os.path.join(root, program))
        if options.get("--novcpi"):
            shutil.copyfile(options["--novcpi"], os.path.join(root, "NOVCPI.COM"))
        vemro = os.path.join(root, "VEMRO.EXE")
        shutil.copyfile(options["--vemro"], vemro)
        commands = ["@C:\\" + load for load in loads] + ["@SET VEMRO_DOS_MODE=1"]
        commands += [("C:\\VEMRO.EXE " + step[0]).rstrip() for step in steps]
        checked = ["VEMRO " + step[0] for step in steps]
        shutil.copyfile(options["--dostest"], os.path.join(root, "DOSTEST.EXE"))
        runtime = setup_runtime_steps(os.path.splitext(options["--dostest"])[0] + ".elf",
                                      "" if mode == "through DPMI" else ", XMS given back")
        commands += ["C:\\DOSTEST.EXE " + step[0] for step in runtime]
        checked += ["DOSTEST " + step[0] for step in runtime]
        expected += [step[1:] for step in runtime]
        results = run_in_dosbox(options, root, commands, xms=xms)
        failures = 0
        for (i, status), command, (out, err, expected_status) in zip(results, checked, expected):
            if mode is None:
                out, err, expected_status = REFUSED
            else:
                err = MODE_LINE % mode + err
            failures += check_run(root, i, status, command, out, err, expected_status)
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


VCPI_REFUSED = ("", "the VCPI server refused the program\n", 2)


def vcpi_refused_case(options):
    managers = os.environ.get("VEMRO_DOS_MANAGERS")
    if not managers or not options.get("--novcpi") or not options.get("--vector"):
        print("skipped: VEMRO_DOS_MANAGERS names no folder with JEMMEX.EXE, or NOVCPI.COM "
              "and VECTOR.COM are not given")
        return SKIPPED
    root = tempfile.mkdtemp(prefix="dos-vcpi-refused-")
    try:
        shutil.copyfile(os.path.join(managers, "JEMMEX.EXE"), os.path.join(root, "JEMMEX.EXE"))
        for option, name in (("--novcpi", "NOVCPI.COM"), ("--vector", "VECTOR.COM"),
                             ("--vemro", "VEMRO.EXE")):
            shutil.copyfile(options[option], os.path.join(root, name))
        commands = ["@C:\\JEMMEX.EXE LOAD", "@C:\\NOVCPI.COM R", "C:\\VECTOR.COM",
                    "C:\\VEMRO.EXE C:\\", "C:\\VECTOR.COM"]
        results = run_in_dosbox(options, root, commands, xms=False)
        before = os.path.join(root, "OUT1.TXT")
        vector = open(before, "rb").read().decode("latin-1") if os.path.exists(before) else ""
        if not vector.startswith("int 1Bh: "):
            vector = "int 1Bh: (VECTOR.COM gave nothing)\r\n"
        expected = [(None, "", 0), VCPI_REFUSED, (vector.replace("\r\n", "\n"), "", 0)]
        failures = 0
        for (i, status), label, (out, err, expected_status) in zip(
                results, ["VECTOR before", "VEMRO C:\\", "VECTOR after"], expected):
            failures += check_run(root, i, status, label, out, err, expected_status)
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


CASES = ["extender", "vcpi_refused"] + ["setup_" + name for name in SETUPS]


def run_case(name, options):
    if name == "extender":
        return extender_case(options)
    if name == "vcpi_refused":
        return vcpi_refused_case(options)
    return setup_case(name[len("setup_"):], options)


def main():
    names = ("--dosrun", "--dostest", "--vemro", "--errto", "--posix", "--examples", "--novcpi",
             "--vector")
    return case_main(CASES, names, __doc__.strip().splitlines()[3], run_case,
                     optional=("--novcpi", "--vector"))


if __name__ == "__main__":
    sys.exit(main())
