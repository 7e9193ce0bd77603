# cmake -DPROGRAM=... -DHELP2MAN=... -DVERSION=... -DDATE=... -DOUTPUT=... -P QzManPage.cmake
#
# Makes the manual page of a program from its own --help and --version: the usage lines become
# the synopsis, the sentence after them (what the program does) the name line, the rest the
# description and the example; the version the program prints, which must be VERSION, heads the
# page.
foreach(var PROGRAM HELP2MAN VERSION DATE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "QzManPage.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help
  OUTPUT_VARIABLE help RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help ended with ${rc}: ${errors}")
endif()

# The first line that is neither a usage line nor indented nor empty.
string(REPLACE "\n" ";" lines "${help}")
set(sentence "")
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^(Usage:|[ \t])")
    continue()
  endif()
  set(sentence "${line}")
  break()
endforeach()
if(NOT sentence MATCHES "^[A-Z].*\\.$")
  message(FATAL_ERROR "${PROGRAM} --help says what it does in no sentence after its usage")
endif()
# "Prints a data file as JSON." -> "prints a data file as JSON"
string(REGEX REPLACE "\\.$" "" name "${sentence}")
string(SUBSTRING "${name}" 0 1 first)
string(SUBSTRING "${name}" 1 -1 rest)
string(TOLOWER "${first}" first)
set(name "${first}${rest}")

get_filename_component(program_name "${PROGRAM}" NAME)
execute_process(COMMAND ${PROGRAM} --version
  OUTPUT_VARIABLE version RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0 OR NOT version STREQUAL "${program_name} ${VERSION}\n")
  message(FATAL_ERROR "${program_name} --version printed \"${version}\" (status ${rc}) instead of "
                      "\"${program_name} ${VERSION}\": ${errors}")
endif()
execute_process(COMMAND ${HELP2MAN} --no-info --section=1
                        --name=${name} --output=${OUTPUT}.tmp ${PROGRAM}
  RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${program_name}: ${errors}")
endif()
file(READ ${OUTPUT}.tmp page)
file(REMOVE ${OUTPUT}.tmp)
# help2man dates the page with the day it ran: it carries the release's date instead, so that
# every build makes the same bytes.
string(REGEX REPLACE "\n\\.TH ([^ ]+) \"1\" \"[^\"]*\"" "\n.TH \\1 \"1\" \"${DATE}\"" page "${page}")
file(WRITE ${OUTPUT} "${page}")
