# Writes INPUT to OUTPUT as a Windows text file, with CR LF line ends. With
# GROFF given, INPUT is a manual page, rendered as plain UTF-8 text first,
# with only the section of host HOST (2: Windows) where HOST is given.
#
#   cmake -DINPUT=doc/vemro.1 -DOUTPUT=vemro.txt [-DGROFF=/usr/bin/groff] [-DHOST=2] -P windows-text.cmake
if(GROFF)
  # -P-cbou: no escape sequences and no overstriking, just the text;
  # HY=0: no words broken at the line ends; VH: the host's section.
  set(host_option)
  if(HOST)
    set(host_option -rVH=${HOST})
  endif()
  execute_process(
    COMMAND ${GROFF} -man -Tutf8 -rHY=0 ${host_option} -P-cbou ${INPUT}
    OUTPUT_VARIABLE text
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${INPUT}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
