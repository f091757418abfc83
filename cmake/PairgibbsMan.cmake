# PairgibbsMan.cmake - run by `cmake -P` at build time: writes the manual
# page pairgibbs.1 from the tool's own --help (help2man), with each
# subcommand's --help in a section of its own.
#   -DTOOL=path/to/pairgibbs -DHELP2MAN=path/to/help2man -DOUT=pairgibbs.1
foreach(var TOOL HELP2MAN OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "PairgibbsMan.cmake needs -D${var}=...")
  endif()
endforeach()

# Every subcommand the tool lists in its --help, so that a new one cannot
# be left out of the page.
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE top RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed: ${rc}")
endif()
string(FIND "${top}" "\nSubcommands:\n" at)
if(at LESS 0)
  message(FATAL_ERROR "${TOOL} --help lists no subcommands")
endif()
string(SUBSTRING "${top}" ${at} -1 listed)
string(REGEX MATCHALL "\n  [a-z][a-z-]*" names "${listed}")
set(subcommands "")
foreach(name ${names})
  string(STRIP "${name}" name)
  list(APPEND subcommands ${name})
endforeach()

set(include "[SUBCOMMANDS]\n")
foreach(sub ${subcommands})
  execute_process(COMMAND ${TOOL} ${sub} --help
    OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${sub} --help failed: ${rc}")
  endif()
  # roff: backslashes doubled, and no line may start with a control
  # character; the help stays as the tool prints it, line for line.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  # At the left margin, so that the help's 80 columns fit an 80-column
  # terminal.
  string(APPEND include ".SS \"pairgibbs ${sub}\"\n.in 0\n.nf\n${help}.fi\n.in\n")
endforeach()
set(include_file ${OUT}.include)
file(WRITE ${include_file} "${include}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1
    "--name=two-trait pooled screening with error-prone tests"
    --include=${include_file} --output=${OUT} ${TOOL}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed: ${rc}")
endif()
