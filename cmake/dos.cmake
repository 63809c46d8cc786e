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

# The release package (cpack in the build directory): vemro-1.9-dos.zip,
# holding VEMRO.EXE, README.TXT and the manual page as VEMRO.TXT (rendered by
# groff; without it, the page's source as VEMRO.1), the texts in code page
# 437 with CR LF line ends, at the top of the zip: every name 8.3.
find_program(VEMRO_GROFF groff)
set(VEMRO_TEXT_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/dos-text.py)
if(VEMRO_GROFF)
  set(VEMRO_MANUAL VEMRO.TXT)
  set(VEMRO_MANUAL_OPTIONS --groff ${VEMRO_GROFF})
else()
  message(STATUS "no groff: the manual page goes into the package as VEMRO.1")
  set(VEMRO_MANUAL VEMRO.1)
  set(VEMRO_MANUAL_OPTIONS)
endif()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/${VEMRO_MANUAL}
  COMMAND ${Python3_EXECUTABLE} ${VEMRO_TEXT_SCRIPT} ${VEMRO_MANUAL_OPTIONS}
          ${PROJECT_SOURCE_DIR}/doc/vemro.1 ${CMAKE_BINARY_DIR}/${VEMRO_MANUAL}
  DEPENDS doc/vemro.1 ${VEMRO_TEXT_SCRIPT}
  VERBATIM)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/README.TXT
  COMMAND ${Python3_EXECUTABLE} ${VEMRO_TEXT_SCRIPT}
          ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/README.TXT
  DEPENDS README.md ${VEMRO_TEXT_SCRIPT}
  VERBATIM)
add_custom_target(vemro_docs ALL
  DEPENDS ${CMAKE_BINARY_DIR}/${VEMRO_MANUAL} ${CMAKE_BINARY_DIR}/README.TXT)
install(PROGRAMS ${CMAKE_BINARY_DIR}/VEMRO.EXE DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/README.TXT ${CMAKE_BINARY_DIR}/${VEMRO_MANUAL} DESTINATION .)
set(CPACK_PACKAGE_NAME vemro)
set(CPACK_PACKAGE_VENDOR "vemro developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "compare two directory trees, telling CR LF and ^Z apart from real differences")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME vemro-${PROJECT_VERSION}-dos)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

if(VEMRO_TESTS)
  enable_testing()
  add_subdirectory(tests/dos)
endif()
