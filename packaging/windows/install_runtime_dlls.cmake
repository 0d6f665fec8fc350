# Runs at install time for Windows: copies the DLLs that the installed programs
# and Qt files load, other than Qt's own (installed by name) and the system's,
# next to them. Expects FLASHER_PROGRAMS (installed .exe paths),
# FLASHER_QT_FILES (installed Qt DLLs and plugins), FLASHER_DLL_DIRS,
# FLASHER_BIN_DIR, and FLASHER_CROSS_OBJDUMP when building on another system.
if(FLASHER_CROSS_OBJDUMP)
  # Off Windows, CMake has to be told how to read a Windows program's imports.
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL "objdump")
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${FLASHER_CROSS_OBJDUMP}")
endif()

file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${FLASHER_PROGRAMS}
  MODULES ${FLASHER_QT_FILES}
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
