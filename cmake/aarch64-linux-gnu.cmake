# Cross-builds vemro for Linux on arm64 with clang (--target) over Debian's
# arm64 cross libraries (libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross,
# libgcc-12-dev-arm64-cross) and cross binutils (binutils-aarch64-linux-gnu),
# and runs what it builds under qemu-user:
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# None of these conflicts with gcc-multilib, which the MS-DOS build needs
# (Debian 12's gcc-12-aarch64-linux-gnu does). VEMRO_AARCH64_EXTRA_ROOT may
# name the tree tools/arm64-libraries makes: liburing-dev:arm64 for the
# io_uring batches, and arm64 runtime packages for the .deb's dependencies.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VEMRO_AARCH64_TRIPLE aarch64-linux-gnu)
set(VEMRO_AARCH64_SYSROOT /usr/${VEMRO_AARCH64_TRIPLE})

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${VEMRO_AARCH64_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${VEMRO_AARCH64_TRIPLE})
# The cross binutils link, strip and read the objects (cpack, dpkg-shlibdeps).
set(CMAKE_AR /usr/bin/${VEMRO_AARCH64_TRIPLE}-ar)
set(CMAKE_RANLIB /usr/bin/${VEMRO_AARCH64_TRIPLE}-ranlib)
set(CMAKE_STRIP /usr/bin/${VEMRO_AARCH64_TRIPLE}-strip)
set(CMAKE_OBJDUMP /usr/bin/${VEMRO_AARCH64_TRIPLE}-objdump)
set(CMAKE_LIBRARY_ARCHITECTURE ${VEMRO_AARCH64_TRIPLE})

set(VEMRO_AARCH64_EXTRA_ROOT "" CACHE PATH "The tree of arm64 packages tools/arm64-libraries makes")
set(CMAKE_FIND_ROOT_PATH ${VEMRO_AARCH64_SYSROOT} ${VEMRO_AARCH64_EXTRA_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and test discovery run the programs under qemu, with the sysroot's
# dynamic loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${VEMRO_AARCH64_SYSROOT})
