# Run by cpack (CPACK_PROJECT_CONFIG_FILE) in an arm64 cross build: the .deb's
# Depends, from dpkg-shlibdeps for arm64. With the arm64 runtime packages that
# tools/arm64-libraries unpacks, their symbols files give the versions, as on
# an arm64 machine; without them the cross sysroot's libraries and their
# packages' shlibs stand in, named as the arm64 packages they were made from.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(ENV{DEB_HOST_ARCH} arm64)
set(arguments -O)
file(GLOB runtime_dirs LIST_DIRECTORIES true "${CPACK_VEMRO_AARCH64_EXTRA_ROOT}/runtime/*")
if(CPACK_VEMRO_AARCH64_EXTRA_ROOT AND runtime_dirs)
  foreach(runtime_dir ${runtime_dirs})
    list(APPEND arguments -S${runtime_dir})
  endforeach()
else()
  list(APPEND arguments -l${CPACK_VEMRO_AARCH64_SYSROOT}/lib)
endif()
# dpkg-shlibdeps reads debian/control in its working directory.
set(work ${CPACK_TOPLEVEL_DIRECTORY}/arm64-shlibdeps)
file(MAKE_DIRECTORY ${work}/debian)
file(WRITE ${work}/debian/control "Source: vemro\n\nPackage: vemro\nArchitecture: arm64\n")
execute_process(
  COMMAND dpkg-shlibdeps ${arguments} ${CPACK_VEMRO_BINARY}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps for arm64 failed:\n${errors}")
endif()
set(depends ${CMAKE_MATCH_1})
string(REPLACE "-arm64-cross" "" depends "${depends}")
string(REPLACE ":arm64" "" depends "${depends}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
