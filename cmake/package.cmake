# What cmake --install and cpack (run in the build directory) put where, for
# each host, and the texts that go with it:
#
# - POSIX: bin/vemro and the manual page; with cpack, the Debian package
#   vemro_<version>_<arch>.deb: a stripped binary, the manual page gzipped,
#   and in share/doc/vemro the licence in Debian's machine-readable copyright
#   format and the Debian changelog (cmake/changelog), gzipped.
# - Windows: one folder, as the zip holds it: vemro.exe, README.txt (the
#   user's text, doc/readme-windows.txt), LICENSE.txt and the manual rendered
#   as text with its Windows section (vemro.txt), all with CR LF line ends.
# - MS-DOS: VEMRO.EXE, README.TXT (doc/readme-dos.txt), LICENSE.TXT and the
#   manual with its MS-DOS section (VEMRO.TXT), in code page 437 with CR LF
#   line ends, at the top of VEMRO<major><minor>.zip: every name 8.3.
#
# The manual is rendered by groff; without it the packages carry its source
# (vemro.1, VEMRO.1).
include(GNUInstallDirs)
find_program(VEMRO_GROFF groff)
if(NOT VEMRO_GROFF)
  message(STATUS "no groff: the manual page goes into the package as its source")
endif()

set(VEMRO_DEB_MAINTAINER "The vemro developers <vemro@users.noreply.github.com>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_NAME vemro)
set(CPACK_PACKAGE_VENDOR "The vemro developers")
set(CPACK_PACKAGE_CONTACT ${VEMRO_DEB_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "compare two directory trees, telling CR LF and ^Z apart from real differences")
set(CPACK_PACKAGE_DESCRIPTION
    "vemro compares two directory trees and reports every entry that exists on
one side only and every pair of files that differ. Files whose only
differences are carriage returns and ^Z end-of-file marks are reported as the
same text. With one directory it lists the tree with sizes and CRC-16
checksums. It keeps the MS-DOS interface: /a /s /f /v options, and
drive-letter paths in its reports.")
set(CPACK_STRIP_FILES ON)
# Whatever the umask of the build: the packages' directories are 0755.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-modes.cmake)
set(VEMRO_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(VEMRO_MANUAL_SOURCE ${PROJECT_SOURCE_DIR}/doc/vemro.1)

if(VEMRO_DOS)
  set(VEMRO_TEXT_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/dos-text.py)
  set(VEMRO_MANUAL_OPTIONS)
  set(VEMRO_MANUAL VEMRO.1)
  if(VEMRO_GROFF)
    set(VEMRO_MANUAL VEMRO.TXT)
    set(VEMRO_MANUAL_OPTIONS --groff ${VEMRO_GROFF} --host 3)
  endif()
  set(VEMRO_DOS_TEXTS ${VEMRO_MANUAL} README.TXT LICENSE.TXT)
  add_custom_command(
    OUTPUT ${VEMRO_PACKAGE_DIR}/${VEMRO_MANUAL}
    COMMAND ${Python3_EXECUTABLE} ${VEMRO_TEXT_SCRIPT} ${VEMRO_MANUAL_OPTIONS}
            ${VEMRO_MANUAL_SOURCE} ${VEMRO_PACKAGE_DIR}/${VEMRO_MANUAL}
    DEPENDS ${VEMRO_MANUAL_SOURCE} ${VEMRO_TEXT_SCRIPT}
    VERBATIM)
  foreach(pair "README.TXT;doc/readme-dos.txt" "LICENSE.TXT;LICENSE")
    list(GET pair 0 target)
    list(GET pair 1 source)
    add_custom_command(
      OUTPUT ${VEMRO_PACKAGE_DIR}/${target}
      COMMAND ${Python3_EXECUTABLE} ${VEMRO_TEXT_SCRIPT}
              ${PROJECT_SOURCE_DIR}/${source} ${VEMRO_PACKAGE_DIR}/${target}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${VEMRO_TEXT_SCRIPT}
      VERBATIM)
  endforeach()
  list(TRANSFORM VEMRO_DOS_TEXTS PREPEND ${VEMRO_PACKAGE_DIR}/)
  add_custom_target(vemro_docs ALL DEPENDS ${VEMRO_DOS_TEXTS})
  install(PROGRAMS ${CMAKE_BINARY_DIR}/VEMRO.EXE DESTINATION .)
  install(FILES ${VEMRO_DOS_TEXTS} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME VEMRO${PROJECT_VERSION_MAJOR}${PROJECT_VERSION_MINOR})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(WIN32)
  set(VEMRO_TEXT_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake)
  set(VEMRO_MANUAL vemro.1)
  if(VEMRO_GROFF)
    set(VEMRO_MANUAL vemro.txt)
  endif()
  add_custom_command(
    OUTPUT ${VEMRO_PACKAGE_DIR}/${VEMRO_MANUAL}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${VEMRO_MANUAL_SOURCE}
            -DOUTPUT=${VEMRO_PACKAGE_DIR}/${VEMRO_MANUAL} -DGROFF=${VEMRO_GROFF} -DHOST=2
            -P ${VEMRO_TEXT_SCRIPT}
    DEPENDS ${VEMRO_MANUAL_SOURCE} ${VEMRO_TEXT_SCRIPT}
    VERBATIM)
  foreach(pair "README.txt;doc/readme-windows.txt" "LICENSE.txt;LICENSE")
    list(GET pair 0 target)
    list(GET pair 1 source)
    add_custom_command(
      OUTPUT ${VEMRO_PACKAGE_DIR}/${target}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/${source}
              -DOUTPUT=${VEMRO_PACKAGE_DIR}/${target} -P ${VEMRO_TEXT_SCRIPT}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${VEMRO_TEXT_SCRIPT}
      VERBATIM)
  endforeach()
  set(VEMRO_WINDOWS_TEXTS ${VEMRO_MANUAL} README.txt LICENSE.txt)
  list(TRANSFORM VEMRO_WINDOWS_TEXTS PREPEND ${VEMRO_PACKAGE_DIR}/)
  add_custom_target(vemro_docs ALL DEPENDS ${VEMRO_WINDOWS_TEXTS})
  install(TARGETS vemro RUNTIME DESTINATION .)
  install(FILES ${VEMRO_WINDOWS_TEXTS} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vemro-${PROJECT_VERSION}-win64)
else()
  install(TARGETS vemro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The Debian package's documents, made at build time: the manual page and
  # the changelog gzipped with -9n (no name, no time stamp, as Debian
  # wants), and the licence as a machine-readable copyright file.
  find_program(VEMRO_GZIP gzip)
  if(VEMRO_GZIP)
    add_custom_command(
      OUTPUT ${VEMRO_PACKAGE_DIR}/vemro.1.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${VEMRO_MANUAL_SOURCE} ${VEMRO_PACKAGE_DIR}/vemro.1
      COMMAND ${VEMRO_GZIP} -9nf ${VEMRO_PACKAGE_DIR}/vemro.1
      DEPENDS ${VEMRO_MANUAL_SOURCE}
      VERBATIM)
    add_custom_command(
      OUTPUT ${VEMRO_PACKAGE_DIR}/changelog.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/changelog ${VEMRO_PACKAGE_DIR}/changelog
      COMMAND ${VEMRO_GZIP} -9nf ${VEMRO_PACKAGE_DIR}/changelog
      DEPENDS ${PROJECT_SOURCE_DIR}/cmake/changelog
      VERBATIM)
    add_custom_target(vemro_docs ALL
      DEPENDS ${VEMRO_PACKAGE_DIR}/vemro.1.gz ${VEMRO_PACKAGE_DIR}/changelog.gz)
    install(FILES ${VEMRO_PACKAGE_DIR}/vemro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${VEMRO_PACKAGE_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    message(STATUS "no gzip: the manual page and the changelog are installed as they are")
    install(FILES ${VEMRO_MANUAL_SOURCE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES cmake/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  # Debian's copyright format: the licence's text as the body of a
  # "License: Expat" field, each line indented by one space, each blank line
  # a lone " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE "^.*\n\n(Permission is hereby granted)" "\\1" licence "${licence}")
  string(STRIP "${licence}" licence)
  string(REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  file(WRITE ${VEMRO_PACKAGE_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vemro
Upstream-Contact: ${VEMRO_DEB_MAINTAINER}

Files: *
Copyright: 2026 The vemro developers
License: Expat
 ${licence}
")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${VEMRO_PACKAGE_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # vemro_1.9_amd64.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VEMRO_DEB_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libc6 and libstdc++6 versions the binary needs, from dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    # vemro_1.9_arm64.deb from the arm64 cross build (cmake/aarch64-linux-gnu.cmake),
    # its dependencies computed for arm64 when cpack runs.
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    set(CPACK_VEMRO_BINARY ${CMAKE_BINARY_DIR}/vemro)
    set(CPACK_VEMRO_AARCH64_SYSROOT ${VEMRO_AARCH64_SYSROOT})
    set(CPACK_VEMRO_AARCH64_EXTRA_ROOT ${VEMRO_AARCH64_EXTRA_ROOT})
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/arm64-deb-depends.cmake)
  endif()
endif()
include(CPack)
