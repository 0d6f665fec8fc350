# Windows programs cross-built on a Unix host: their tests run under Wine, in
# one prefix inside the build folder that the whole test run shares.
# Included before any target exists, so that every test program gets Wine as
# its launcher.
find_program(FLASHER_WINE wine)
if(NOT FLASHER_WINE)
  message(WARNING "wine is missing: the Windows tests cannot run (apt-get install wine64 wine)")
endif()
set(FLASHER_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine/prefix")
set(FLASHER_WINE_PORTS "${CMAKE_BINARY_DIR}/wine/ports")
# The test programs load Qt, zlib and the MinGW run-time from Qt's bin folder.
set(FLASHER_WINE_DLL_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/tests/windows/wine_run.sh;${FLASHER_WINE_PREFIX};${FLASHER_WINE_DLL_DIR}")
set(FLASHER_WINE_TESTS ON)
