# Writes INPUT to OUTPUT as a Windows text file, with CR LF line ends. With
# GROFF given, INPUT is a manual page, rendered as plain UTF-8 text first.
#
#   cmake -DINPUT=doc/vemro.1 -DOUTPUT=vemro.txt [-DGROFF=/usr/bin/groff] -P windows-text.cmake
if(GROFF)
  # -P-cbou: no escape sequences and no overstriking, just the text;
  # HY=0: no words broken at the line ends.
  execute_process(
    COMMAND ${GROFF} -man -Tutf8 -rHY=0 -P-cbou ${INPUT}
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
