#!/usr/bin/env python3
"""VEMRO.EXE on real FAT file systems under dosbox: disk images made with
mkfs.fat (dosfstools) and mtools, mounted with dosbox's imgmount.

usage: fat_cases.py --list
       fat_cases.py --dosrun DOSRUN --program VEMRO.EXE --errto ERRTO.COM
                    --posix VEMRO CASE

dosbox's folder mounts are its own file system, not FAT: here the trees lie
on a FAT12 floppy (A:) and a partitioned FAT16 hard disk (D:), with hidden,
system and read-only files, a volume label, directories of hundreds of
entries and eight levels. Each report must be what the POSIX build gives on
the same trees (the image's folder on the host shown as the drive's root).
A full floppy (B:) takes a redirected report: the tool must say it could not
write it, with status 2.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from dos_support import (case_main, check_session, dosrun_run, posix_expected, shown,  # noqa: E402
                         write)

# The hard disk's geometry, as dosrun mounts it: 512-byte sectors, 63 a
# track, 16 heads; the partition starts on the second track.
SECTORS, HEADS = 63, 16
DISK_CYLINDERS = 40  # about 20 MB: FAT16 (a FAT12 disk ends at 4,084 clusters)

MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")


def tool_path(name):
    """A tool's path; mkfs.fat lies in an sbin that a PATH may leave out."""
    for folder in [None, "/usr/sbin", "/sbin"]:
        found = shutil.which(name, path=folder)
        if found is not None:
            return found
    sys.exit("fat_cases.py: no %s (Debian: apt-get install dosfstools mtools)" % name)


def mtools(*command):
    subprocess.run(command, env=MTOOLS_ENV, check=True, stdout=subprocess.DEVNULL)


def content(k):
    """File k's bytes: text with LF or CR LF and ^Z, or empty."""
    if k % 11 == 0:
        return b""
    line = b"line %d of the file\n" % k
    data = line * (k % 5 + 1)
    return data.replace(b"\n", b"\r\n") + b"\x1a" if k % 3 == 0 else data


# Files given attributes on the image (mattrib flags); the POSIX build sees
# plain files. (No hidden directory: dosbox's FAT driver finds nothing inside
# one, not even for its own DIR.)
ATTRIBUTES = [("HIDDEN.TXT", "+h"), ("SYSTEM.SYS", "+s"), ("IO.SYS", "+h +s +r"),
              ("READONLY.TXT", "+r")]


def fat_tree(root, top, files, subdirectories):
    """The tree of one image: files plain ones in MANY, subdirectories in
    SUBS (every third empty), eight levels, and the entries of ATTRIBUTES."""
    for k in range(files):
        write(root, "%s/MANY/F%04d.TXT" % (top, k), content(k))
    for k in range(subdirectories):
        path = os.path.join(root, top, "SUBS", "D%04d" % k)
        os.makedirs(path)
        if k % 3:
            write(root, "%s/SUBS/D%04d/IN.TXT" % (top, k), content(k))
    write(root, top + "/" + "/".join("L%d" % k for k in range(1, 9)) + "/BOTTOM.TXT",
          b"eight levels down\r\n")
    for name, _ in ATTRIBUTES:
        write(root, top + "/" + name, name.encode("ascii") + b"\r\n")


def other_tree(root, top, source):
    """A copy of source with changes everywhere: files left out, changed in
    text, in line ends only, and added, one level deep and eight."""
    shutil.copytree(os.path.join(root, source), os.path.join(root, top))
    many = os.path.join(root, top, "MANY")
    for k, name in enumerate(sorted(os.listdir(many))):
        path = os.path.join(many, name)
        if k % 37 == 1:
            os.remove(path)
        elif k % 23 == 2:
            write(root, "%s/MANY/%s" % (top, name), content(k + 1))
        elif k % 29 == 3:
            with open(path, "rb") as f:
                data = f.read()
            write(root, "%s/MANY/%s" % (top, name), data.replace(b"\n", b"\r\n"))
    write(root, top + "/MANY/ADDED.TXT", b"added\n")
    shutil.rmtree(os.path.join(root, top, "SUBS", "D0004"))
    write(root, top + "/SUBS/D0005/NEW.TXT", b"new\n")
    write(root, top + "/" + "/".join("L%d" % k for k in range(1, 9)) + "/BOTTOM.TXT",
          b"eight levels down, changed\r\n")
    write(root, top + "/HIDDEN.TXT", b"changed\r\n")


def put_tree(image, tree):
    """Copies the entries of tree into the image's root, then gives them
    their attributes and the image its label."""
    names = sorted(os.listdir(tree))
    mtools("mcopy", "-s", "-i", image, *[os.path.join(tree, name) for name in names], "::/")
    for name, flags in ATTRIBUTES:
        mtools("mattrib", "-i", image, *flags.split(), "::/" + name)
    mtools("mlabel", "-i", image, "::VEMRO TEST")


def hard_disk(path, cylinders):
    """An image with a partition table and one FAT16 partition after the first
    track; returns the mtools name of its file system."""
    total = cylinders * HEADS * SECTORS
    with open(path, "wb") as f:
        f.truncate(total * 512)
    size = total - SECTORS
    subprocess.run([tool_path("mkfs.fat"), "-F", "16", "-h", str(SECTORS), "--offset", str(SECTORS),
                    path, str(size // 2)], check=True, stdout=subprocess.DEVNULL)

    def chs(lba):
        cylinder, head, sector = lba // (HEADS * SECTORS), lba // SECTORS % HEADS, lba % SECTORS
        return bytes([head, (cylinder >> 2 & 0xC0) | (sector + 1), cylinder & 0xFF])

    entry = bytes([0x80]) + chs(SECTORS) + b"\x06" + chs(total - 1) + struct.pack(
        "<II", SECTORS, size)
    with open(path, "r+b") as f:
        f.seek(446)
        f.write(entry + bytes(48) + b"\x55\xaa")
    return "%s@@%d" % (path, SECTORS * 512)


def floppy(path, kib):
    """A FAT12 floppy image of kib KiB."""
    subprocess.run([tool_path("mkfs.fat"), "-C", path, str(kib)], check=True, stdout=subprocess.DEVNULL)
    return path


def free_bytes(image):
    listing = subprocess.run(["mdir", "-i", image, "::/"], env=MTOOLS_ENV, check=True,
                             capture_output=True).stdout.decode("latin-1")
    line = [line for line in listing.splitlines() if "bytes free" in line][-1]
    return int(re.sub(r"\D", "", line))


def full_floppy(root, path):
    """A 360 KiB floppy with no more than two clusters free."""
    image = floppy(path, 360)
    write(root, "FILL/FILL.DAT", bytes(free_bytes(image) - 2048))
    mtools("mcopy", "-i", image, os.path.join(root, "FILL", "FILL.DAT"), "::/")
    return image


def images_case(root, posix):
    """The trees, the images and the steps: (command, expected stdout,
    stderr, status), the report of the full disk's file checked apart."""
    fat_tree(root, "FLOPPY", 250, 40)
    fat_tree(root, "DISK", 400, 200)
    other_tree(root, "OTHER", "DISK")
    floppy_image = floppy(os.path.join(root, "FLOPPY.IMG"), 1440)
    put_tree(floppy_image, os.path.join(root, "FLOPPY"))
    disk_image = hard_disk(os.path.join(root, "DISK.IMG"), DISK_CYLINDERS)
    put_tree(disk_image, os.path.join(root, "DISK"))
    full_image = full_floppy(root, os.path.join(root, "FULL.IMG"))
    drives = [(os.path.join(root, "FLOPPY"), "A"), (os.path.join(root, "DISK"), "D"),
              (root, "C")]
    # DOS command lines, and the POSIX build's on the host folders.
    runs = [
        ("A:\\", "FLOPPY"),
        ("/f A:\\", "/f FLOPPY"),
        ("D:\\", "DISK"),
        ("D:\\SUBS", "DISK/SUBS"),
        ("D:\\ C:\\OTHER", "DISK OTHER"),
        ("/a D:\\ C:\\OTHER", "/a DISK OTHER"),
        ("/v /a D:\\ C:\\OTHER", "/v /a DISK OTHER"),
        ("/f /s C:\\OTHER D:\\", "/f /s OTHER DISK"),
        ("A:\\MANY D:\\MANY", "FLOPPY/MANY DISK/MANY"),
        ("/a A:\\L1 D:\\L1", "/a FLOPPY/L1 DISK/L1"),
    ]
    steps = [(dos, posix_expected(root, posix, host, drives)) for dos, host in runs]
    listing = posix_expected(root, posix, "DISK", drives)
    # The report does not fit on B: the message and status 2, never 0 or 1.
    steps.append(("D:\\ > B:\\REPORT.TXT", (None, "cannot write the report: Disk full\n", 2)))
    images = [("A", "floppy", floppy_image), ("B", "floppy", full_image),
              ("D", "hdd", disk_image.split("@@")[0])]

    def full_disk_report():
        """What reached B: must be the start of the report, cut short."""
        out = os.path.join(root, "REPORT.TXT")
        mtools("mcopy", "-n", "-i", full_image, "::/REPORT.TXT", out)
        with open(out, "rb") as f:
            written = f.read()
        whole = listing[0].replace("\n", "\r\n").encode("latin-1")
        if len(written) < len(whole) and whole.startswith(written):
            print("ok    B:\\REPORT.TXT: the first %d bytes of %d" % (len(written), len(whole)))
            return 0
        print("FAIL  B:\\REPORT.TXT: %s, not a start of %s" % (shown(written), shown(whole)))
        return 1

    return steps, images, full_disk_report


CASES = {"images": images_case}


def run_case(name, options):
    run_commands = dosrun_run(options["--dosrun"])
    root = tempfile.mkdtemp(prefix="dos-fat-%s-" % name)
    try:
        steps, images, check_after = CASES[name](root, options["--posix"])
        shutil.copyfile(options["--program"], os.path.join(root, "VEMRO.EXE"))
        commands = ["C:\\VEMRO.EXE " + command for command, _ in steps]
        results = run_commands(root, commands, errto=options["--errto"], timeout=600,
                               images=images)
        failures = check_session(root, results, ["VEMRO " + command for command, _ in steps],
                                 [expected for _, expected in steps])
        return 1 if check_after() or failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


def run_with_tools(name, options):
    for tool in ("mkfs.fat", "mcopy", "mattrib", "mlabel", "mdir"):
        tool_path(tool)
    return run_case(name, options)


def main():
    return case_main(CASES, ("--dosrun", "--program", "--errto", "--posix"),
                     __doc__.strip().splitlines()[3], run_with_tools)


if __name__ == "__main__":
    sys.exit(main())
