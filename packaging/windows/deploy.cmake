# Windows install steps: the compiler's and other non-Qt DLLs, and with
# FLASHER_DEPLOY_QT, Qt's own libraries and plugins through windeployqt.

# MSVC's C++ runtime, so the ZIP runs on a machine without Visual Studio.
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
set(CMAKE_INSTALL_UCRT_LIBRARIES OFF) # part of Windows 10 and later
include(InstallRequiredSystemLibraries)

get_property(programs GLOBAL PROPERTY FLASHER_INSTALLED_PROGRAMS)
set(installed_programs "")
foreach(program IN LISTS programs)
  list(APPEND installed_programs "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>")
endforeach()

# Where a shared zlib and the MinGW runtime DLLs sit. MSVC's compiler folder
# holds its own copies of the runtime, already taken care of above.
set(dll_dirs "")
if(NOT MSVC)
  get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
  list(APPEND dll_dirs "${compiler_dir}")
endif()
foreach(zlib_include_dir IN LISTS ZLIB_INCLUDE_DIRS)
  list(APPEND dll_dirs "${zlib_include_dir}/../bin")
endforeach()

install(CODE "
  set(FLASHER_PROGRAMS \"${installed_programs}\")
  set(FLASHER_DLL_DIRS \"${dll_dirs}\")
  set(FLASHER_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/windows/install_runtime_dlls.cmake\")
")

if(FLASHER_DEPLOY_QT)
  if(TARGET Qt6::windeployqt)
    set(windeployqt "$<TARGET_FILE:Qt6::windeployqt>")
  else()
    # windeployqt sits beside qmake in Qt's bin folder.
    get_target_property(qmake_location Qt6::qmake IMPORTED_LOCATION)
    get_filename_component(qt_bin_dir "${qmake_location}" DIRECTORY)
    find_program(FLASHER_WINDEPLOYQT windeployqt HINTS "${qt_bin_dir}" "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
    if(NOT FLASHER_WINDEPLOYQT)
      message(FATAL_ERROR "FLASHER_DEPLOY_QT is ON but windeployqt was not found next to Qt's qmake (${qt_bin_dir})")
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
