# Windows install steps: everything the installed programs load goes next to
# them, so the install folder (and the ZIP made from it) runs on a machine
# without Qt or a compiler. One list for every Windows build: Visual Studio,
# Qt's MinGW kit and the cross build on Debian.

# Qt's libraries the programs link, and the plugins Qt loads at run time: the
# `windows` platform and the Windows style the window asks for (Qt 6.7
# renamed windowsvista's plugin).
set(flasher_qt_libraries Qt6::Core Qt6::Gui Qt6::Widgets Qt6::SerialPort)
set(flasher_qt_plugins Qt6::QWindowsIntegrationPlugin)
if(TARGET Qt6::QWindowsVistaStylePlugin)
  list(APPEND flasher_qt_plugins Qt6::QWindowsVistaStylePlugin)
elseif(TARGET Qt6::QModernWindowsStylePlugin)
  list(APPEND flasher_qt_plugins Qt6::QModernWindowsStylePlugin)
else()
  message(FATAL_ERROR "This Qt has no Windows style plugin (windowsvista); the window would fall back to Fusion")
endif()

set(installed_qt_files "")
foreach(library IN LISTS flasher_qt_libraries)
  install(FILES "$<TARGET_FILE:${library}>" DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND installed_qt_files "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${library}>")
endforeach()
# A plugin goes into the folder of its type (platforms/, styles/) beside the
# .exe, where Qt looks without a qt.conf.
foreach(plugin IN LISTS flasher_qt_plugins)
  get_target_property(plugin_type ${plugin} QT_PLUGIN_TYPE)
  install(FILES "$<TARGET_FILE:${plugin}>" DESTINATION ${CMAKE_INSTALL_BINDIR}/${plugin_type})
  list(APPEND installed_qt_files "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${plugin_type}/$<TARGET_FILE_NAME:${plugin}>")
endforeach()

# Qt ships under the LGPL: its licence text travels with its DLLs.
install(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/windows/licenses/" DESTINATION licenses)

# MSVC's C++ runtime, so the ZIP runs on a machine without Visual Studio.
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
set(CMAKE_INSTALL_UCRT_LIBRARIES OFF) # part of Windows 10 and later
include(InstallRequiredSystemLibraries)

get_property(programs GLOBAL PROPERTY FLASHER_INSTALLED_PROGRAMS)
set(installed_programs "")
foreach(program IN LISTS programs)
  list(APPEND installed_programs "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>")
endforeach()

# Where zlib's DLL and the MinGW run-time DLLs sit: Qt's own bin folder (Qt's
# MinGW kit and the cross-built Qt keep them there), the compiler's folder and
# zlib's. MSVC's runtime is taken care of above.
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT qt_core_dll)
  get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(qt_bin_dir "${qt_core_dll}" DIRECTORY)
set(dll_dirs "${qt_bin_dir}")
if(NOT MSVC)
  get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
  list(APPEND dll_dirs "${compiler_dir}")
endif()
foreach(zlib_include_dir IN LISTS ZLIB_INCLUDE_DIRS)
  list(APPEND dll_dirs "${zlib_include_dir}/../bin")
endforeach()

install(CODE "
  set(FLASHER_PROGRAMS \"${installed_programs}\")
  set(FLASHER_QT_FILES \"${installed_qt_files}\")
  set(FLASHER_DLL_DIRS \"${dll_dirs}\")
  set(FLASHER_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(FLASHER_CROSS_OBJDUMP \"$<$<BOOL:${CMAKE_CROSSCOMPILING}>:${CMAKE_OBJDUMP}>\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/windows/install_runtime_dlls.cmake\")
")

# windeployqt, where this Qt has one (not in a cross build), may add what
# the list above leaves out: Qt's translations and other plugins.
if(FLASHER_DEPLOY_QT)
  if(TARGET Qt6::windeployqt)
    set(windeployqt "$<TARGET_FILE:Qt6::windeployqt>")
  else()
    # windeployqt sits beside qmake in Qt's bin folder.
    get_target_property(qmake_location Qt6::qmake IMPORTED_LOCATION)
    get_filename_component(qt_host_bin_dir "${qmake_location}" DIRECTORY)
    find_program(FLASHER_WINDEPLOYQT windeployqt HINTS "${qt_host_bin_dir}" "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
    if(NOT FLASHER_WINDEPLOYQT)
      message(FATAL_ERROR "FLASHER_DEPLOY_QT is ON but windeployqt was not found next to Qt's qmake (${qt_host_bin_dir}); "
        "the install rules copy what the programs load without it")
    endif()
    set(windeployqt "${FLASHER_WINDEPLOYQT}")
  endif()
  install(CODE "
    execute_process(
      COMMAND \"${windeployqt}\" --no-translations --no-compiler-runtime
              \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:vorka-flasher>\"
      RESULT_VARIABLE deploy_result)
    if(NOT deploy_result EQUAL 0)
      message(FATAL_ERROR \"windeployqt failed (\${deploy_result})\")
    endif()
  ")
endif()
