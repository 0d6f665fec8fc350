# Writes a program's manual page from its --help text and compresses it.
# cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DVERSION=x.y.z
#       -DSEE_ALSO=name -DOUTPUT=page.1 -P make_man_page.cmake
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help ended with ${status}")
endif()

# Taken literally by troff: backslashes, minus signs, and a line that would
# read as a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")

string(TOUPPER "${NAME}" title)
file(WRITE "${OUTPUT}"
  ".TH ${title} 1 \"\" \"${NAME} ${VERSION}\" \"User Commands\"\n"
  ".SH NAME\n"
  "${NAME} \\- ${SUMMARY}\n"
  ".SH DESCRIPTION\n"
  ".nf\n"
  "${help}"
  ".fi\n"
  ".SH SEE ALSO\n"
  ".BR ${SEE_ALSO} (1)\n")
