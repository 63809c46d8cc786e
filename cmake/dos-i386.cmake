# Builds MS-DOS programs: flat 32-bit code for a 386 or later, with a DOS
# extender and a runtime of the project's own (src/dos), from Debian's gcc,
# g++-multilib (the 32-bit headers of libstdc++) and binutils:
#
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake
#
# There is no C library and no libgcc: the runtime gives what compiled code
# calls. The tests run the programs under dosbox.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(VEMRO_DOS ON)

set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)

# -fcf-protection=none keeps out endbr32, which a 386 does not know.
# (cmake/dos.cmake builds the runtime with -fno-builtin as well.)
set(VEMRO_DOS_FLAGS
  "-m32 -march=i386 -mno-80387 -ffreestanding -nostdlib -fno-pie -fno-pic -fno-stack-protector"
  "-fno-asynchronous-unwind-tables -fno-unwind-tables -fcf-protection=none"
  "-ffunction-sections -fdata-sections")
string(JOIN " " VEMRO_DOS_FLAGS ${VEMRO_DOS_FLAGS})
set(CMAKE_CXX_FLAGS_INIT
  "${VEMRO_DOS_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "-m32")

# The linker alone, with dos.ld (cmake/dos.cmake adds it): no start files, no
# libraries.
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_LINKER> -m elf_i386 <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
# A test program could not link without dos.ld: the compiler checks build a
# library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
