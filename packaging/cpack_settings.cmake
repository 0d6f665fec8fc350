# Package settings: `cpack` in a build folder writes a ZIP on every
# platform and, where dpkg exists, a .deb.
set(CPACK_PACKAGE_NAME "vorka-flasher")
set(CPACK_PACKAGE_VENDOR "VORKA")
set(CPACK_PACKAGE_CONTACT "${FLASHER_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "One-window firmware flasher for the ESP32-C3")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Writes a firmware image into an Espressif ESP32-C3 over a serial port with"
  "a fixed profile and a built-in flashing engine. Includes the window program"
  "vorka-flasher, the production-line window vorka-flasher-line, which flashes"
  "many boards at once, and the command-line tool vorka-flash-cli.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "vorka-flasher")
if(WIN32)
  set(CPACK_PACKAGE_FILE_NAME "vorka-flasher-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
else()
  set(CPACK_PACKAGE_FILE_NAME "vorka-flasher-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_STRIP_FILES ON)
# The ZIP's path, for the test that starts the program from it.
set_property(GLOBAL PROPERTY FLASHER_PACKAGE_ZIP "${CMAKE_BINARY_DIR}/${CPACK_PACKAGE_FILE_NAME}.zip")

set(CPACK_GENERATOR "ZIP")
find_program(FLASHER_DPKG dpkg)
if(UNIX AND NOT APPLE AND FLASHER_DPKG)
  list(APPEND CPACK_GENERATOR "DEB")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's platform plugins are loaded at run time, so dpkg-shlibdeps cannot
# see them; without them the window cannot open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_CURRENT_SOURCE_DIR}/linux/postinst"
  "${CMAKE_CURRENT_SOURCE_DIR}/linux/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
