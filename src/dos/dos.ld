/* The program's image as DOS loads it behind the MZ header: offsets from the
   load address, which are also the protected-mode pointers (entry.S). The
   real-mode stub comes first, as it must lie in the first 64 KiB. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(dos_entry16)

/* The 32-bit stack, at the top of the memory DOS gives the program, and the
   least heap below it: DOS refuses to load the program into less. */
dos_stack_size = 0x10000;
dos_least_heap = 0x10000;

SECTIONS
{
  . = 0;
  .text16 : { KEEP(*(.text16)) }
  .data16 : { KEEP(*(.data16)) }
  ASSERT(. <= 0x10000, "the real-mode stub must lie in the first 64 KiB")
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    dos_init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    dos_init_array_end = .;
  }
  .data : { *(.data .data.*) . = ALIGN(16); }
  dos_image_end = .;
  .bss (NOLOAD) : {
    dos_bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
    dos_bss_end = .;
  }
  dos_memory_needed = dos_bss_end + dos_least_heap + dos_stack_size;
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) *(.dtors) }
}
