# The MS-DOS build (cmake/dos-i386.cmake sets VEMRO_DOS): the runtime in
# src/dos, a routine that makes a DOS executable of a target, VEMRO.EXE of
# the rooms (built by CMakeLists.txt with src/host/host_dos.cpp and no
# threads), and the DOS test programs with their tests under dosbox
# (tests/dos).
enable_language(ASM)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(VEMRO_DOS_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/src/dos/dos.ld)
set(VEMRO_DOS_MKMZ ${PROJECT_SOURCE_DIR}/src/dos/mkmz.py)

# The runtime's objects go into every program whole (an archive would drop
# the entry stub, which nothing calls); the linker's --gc-sections drops what
# a program does not use.
add_library(vemro_dos_runtime OBJECT
  src/dos/entry.S
  src/dos/dpmi.S
  src/dos/vcpi.S
  src/dos/start.cpp
  src/dos/dos.cpp
  src/dos/heap.cpp
  src/dos/format.cpp
  src/dos/builtins.cpp
  src/dos/libc.cpp
  src/dos/command_line.cpp
  src/dos/cxx_support.cpp
  src/dos/stdio.cpp
  src/dos/rb_tree.cpp
  src/dos/soft_float.cpp
)
target_include_directories(vemro_dos_runtime PUBLIC src)
# -fno-builtin and -fno-tree-loop-distribute-patterns keep GCC from turning
# the runtime's own loops into calls to themselves (memcpy into a call of
# memcpy). The rest of the program is built without them: GCC may inline
# what the C library would do, or call the runtime's routines for it.
target_compile_options(vemro_dos_runtime PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VEMRO_WARNINGS}
  -fno-builtin -fno-tree-loop-distribute-patterns>)

# Links target into NAME.elf and wraps that in an MZ header as NAME.EXE in the
# build directory (NAME: 8 characters at most, upper case).
function(vemro_dos_executable target name)
  target_link_libraries(${target} PRIVATE vemro_dos_runtime)
  target_link_options(${target} PRIVATE
    -T ${VEMRO_DOS_LINKER_SCRIPT} --gc-sections --no-warn-rwx-segments
    -Map=${CMAKE_BINARY_DIR}/${name}.map)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}.elf
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LINK_DEPENDS ${VEMRO_DOS_LINKER_SCRIPT})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/${name}.bin
    COMMAND ${Python3_EXECUTABLE} ${VEMRO_DOS_MKMZ} $<TARGET_FILE:${target}>
            ${CMAKE_BINARY_DIR}/${name}.bin ${CMAKE_BINARY_DIR}/${name}.EXE
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES
    ${CMAKE_BINARY_DIR}/${name}.bin ${CMAKE_BINARY_DIR}/${name}.EXE ${CMAKE_BINARY_DIR}/${name}.map)
endfunction()

# A DOS call moves 32 KiB at most: larger reads only take conventional
# memory, of which a machine without XMS has a few hundred KiB for the heap.
target_compile_definitions(vemro_content PUBLIC VEMRO_READ_BLOCKS=4)

add_executable(vemro src/cli/main.cpp)
target_link_libraries(vemro PRIVATE vemro_core)
target_compile_options(vemro PRIVATE ${VEMRO_WARNINGS})
vemro_dos_executable(vemro VEMRO)

# What cmake --install and cpack put where: cmake/package.cmake.
include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)

if(VEMRO_TESTS)
  enable_testing()
  add_subdirectory(tests/dos)
endif()
