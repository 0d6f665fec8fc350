# Runs at install time on Windows: copies the DLLs the installed programs
# load, other than Qt's (windeployqt's job) and the system's, next to them.
# Expects FLASHER_PROGRAMS (installed .exe paths), FLASHER_DLL_DIRS and
# FLASHER_BIN_DIR.
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${FLASHER_PROGRAMS}
  DIRECTORIES ${FLASHER_DLL_DIRS}
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-" "^[Qq]t6"
  POST_EXCLUDE_REGEXES "[/\\\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\\\]" "[/\\\\][Ww][Ii][Nn][Ss][Xx][Ss][/\\\\]"
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved)

if(resolved)
  file(INSTALL ${resolved} DESTINATION "${FLASHER_BIN_DIR}")
endif()
foreach(dll IN LISTS unresolved)
  message(STATUS "Not bundled (system DLL or not found): ${dll}")
endforeach()
