#!/usr/bin/env python3
"""Puts an MZ header in front of a linked DOS image.

usage: mkmz.py PROGRAM.elf IMAGE.bin OUT.EXE

IMAGE.bin is the ELF's loaded bytes (objcopy -O binary), laid out by dos.ld.
The header has no relocations: the extender finds its load segment itself.
DOS gives the program all the memory it can (the heap and the stack live at
its end), and refuses to load it into less than dos_memory_needed.
"""
import struct
import sys

HEADER_PARAGRAPHS = 2  # 32 bytes: the fixed fields and no relocation table
SYMBOLS = ("dos_entry16", "dos_real_stack_top", "dos_image_end", "dos_memory_needed")


def elf_symbols(data, wanted):
    """The values of the wanted symbols in a little-endian ELF32 file."""
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        sys.exit("mkmz: not a little-endian ELF32 file")
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x2E)
    sections = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    found = {}
    for sh_name, sh_type, _, _, sh_offset, sh_size, sh_link, _, _, sh_entsize in sections:
        if sh_type != 2:  # SHT_SYMTAB
            continue
        strings = sections[sh_link][4]
        for at in range(sh_offset, sh_offset + sh_size, sh_entsize):
            st_name, st_value = struct.unpack_from("<II", data, at)
            end = data.index(b"\0", strings + st_name)
            name = data[strings + st_name:end].decode()
            if name in wanted:
                found[name] = st_value
    missing = [name for name in wanted if name not in found]
    if missing:
        sys.exit("mkmz: symbols missing: " + " ".join(missing))
    return found


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    elf_path, image_path, out_path = sys.argv[1:]
    with open(elf_path, "rb") as f:
        symbols = elf_symbols(f.read(), SYMBOLS)
    with open(image_path, "rb") as f:
        image = f.read()
    # objcopy leaves out the alignment fill at the end.
    if len(image) > symbols["dos_image_end"]:
        sys.exit("mkmz: the image holds %d bytes, dos_image_end says %d"
                 % (len(image), symbols["dos_image_end"]))
    image += b"\0" * (symbols["dos_image_end"] - len(image))
    total = HEADER_PARAGRAPHS * 16 + len(image)
    least = (symbols["dos_memory_needed"] - len(image) + 15) // 16
    if least > 0xFFFF or total > 0x80000:
        sys.exit("mkmz: the program is too big for conventional memory")
    header = struct.pack(
        "<2s13H", b"MZ",
        total % 512,  # bytes in the last 512-byte page (0: a full page)
        (total + 511) // 512,  # pages
        0,  # relocations
        HEADER_PARAGRAPHS,
        least,  # least extra paragraphs
        0xFFFF,  # most extra paragraphs: all there is
        0, symbols["dos_real_stack_top"],  # SS (from the load segment), SP
        0,  # checksum
        symbols["dos_entry16"], 0,  # IP, CS (from the load segment)
        0x1C,  # the relocation table's offset
        0)  # overlay
    header += b"\0" * (HEADER_PARAGRAPHS * 16 - len(header))
    with open(out_path, "wb") as f:
        f.write(header + image)


if __name__ == "__main__":
    main()
