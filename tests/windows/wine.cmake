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
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/tests/windows/wine_run.sh;${FLASHER_WINE_PREFIX}")
set(FLASHER_WINE_TESTS ON)
