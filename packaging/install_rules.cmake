# Install helpers shared by the program targets; included before src/.
include(GNUInstallDirs)

option(FLASHER_PACKAGE_DOCS "Linux: build and install the package's documents (copyright, changelog, manual pages)" ON)
# The packages' maintainer, a placeholder until the packager sets their own.
set(flasher_contact_placeholder "VORKA Packaging <packaging@vorka.invalid>")
set(FLASHER_PACKAGE_CONTACT "${flasher_contact_placeholder}" CACHE STRING
  "Maintainer named in the packages and their changelog, as \"Name <address>\"")
if(FLASHER_PACKAGE_CONTACT STREQUAL "VORKA") # an earlier placeholder, cached in older build folders
  set_property(CACHE FLASHER_PACKAGE_CONTACT PROPERTY VALUE "${flasher_contact_placeholder}")
endif()
if(NOT FLASHER_PACKAGE_CONTACT MATCHES "^[^<>]+ <[^<>@ ]+@[^<> ]+>$")
  message(FATAL_ERROR "FLASHER_PACKAGE_CONTACT is \"${FLASHER_PACKAGE_CONTACT}\"; "
    "the packages need a name and an address: -DFLASHER_PACKAGE_CONTACT=\"Name <address>\"")
endif()

option(FLASHER_DEPLOY_QT "Windows: also run windeployqt at install time, where this Qt has it (the install rules copy what the programs load without it)" OFF)

if(WIN32)
  enable_language(RC)
endif()

# The executable's icon, version details and manifest on Windows; the
# description is the name Windows shows for the program.
function(flasher_add_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(FLASHER_RC_PROGRAM "${target}")
  set(FLASHER_RC_DESCRIPTION "${description}")
  set(FLASHER_ICON_ICO "${PROJECT_SOURCE_DIR}/packaging/icons/vorka-flasher.ico")
  set(manifest "${PROJECT_SOURCE_DIR}/packaging/windows/vorka-flasher.manifest")
  if(MSVC)
    # The MSVC linker merges .manifest sources into the one it writes.
    set(FLASHER_RC_MANIFEST_LINE "")
    target_sources(${target} PRIVATE "${manifest}")
  else()
    # MinGW writes no manifest of its own: embed ours (resource 1, type 24).
    set(FLASHER_RC_MANIFEST_LINE "1 24 \"${manifest}\"")
  endif()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/vorka-flasher.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()

# Installs one program; on Windows the DLLs it needs besides Qt's come along.
function(flasher_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY FLASHER_INSTALLED_PROGRAMS ${target})
endfunction()
