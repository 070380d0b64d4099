# What `cmake --install build --prefix P` puts under P:
#   LIBDIR/libPellixSDK.so.VERSION         the one library; libPellixSDK.so.MAJOR (its SONAME) and
#                                          libPellixSDK.so link to it
#   PYTHONDIR/PellixSDK.cpython-311-*.so   a link to that library, so that Python imports the same file
#   PYTHONDIR/pellix/                      the Python layer and the command behind `pellix`
#   BINDIR/pellix                          the command
#   INCLUDEDIR/pellix/                     PellixLib.h (pellix.h for C), the headers they include
#   LIBDIR/pkgconfig/pellix.pc, LIBDIR/cmake/Pellix/   pkg-config file and find_package(Pellix)
#   LIBDIR/pellix/                         the virtual board (for `pellix --virtual` and demos)
#   UDEVDIR/60-pellix.rules                access to the boards for the group plugdev
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# On the path of Debian's /usr/bin/python3 under /usr and /usr/local; the `pellix` command adds it for any
# other prefix.
set(PELLIX_INSTALL_PYTHONDIR lib/python3.11/dist-packages CACHE STRING "Python folder, relative to the prefix")
set(PELLIX_INSTALL_UDEVDIR lib/udev/rules.d CACHE STRING "udev rules folder, relative to the prefix")

set(PELLIX_LIBFILE libPellixSDK.so.${PROJECT_VERSION})

install(FILES $<TARGET_FILE:PellixSDK> DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME ${PELLIX_LIBFILE})
install(FILES ${CMAKE_SOURCE_DIR}/c_source/PellixLib.h ${CMAKE_SOURCE_DIR}/c_source/pellix.h ${CMAKE_SOURCE_DIR}/c_source/pellix.hpp
              ${CMAKE_SOURCE_DIR}/c_source/pellix_records.h ${CMAKE_SOURCE_DIR}/c_source/common.h
              ${CMAKE_SOURCE_DIR}/c_source/pellix_controller/inc/pellix_config_parser.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pellix)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/Python_SDK/pellix DESTINATION ${PELLIX_INSTALL_PYTHONDIR}
        PATTERN __pycache__ EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/60-pellix.rules DESTINATION ${PELLIX_INSTALL_UDEVDIR})

set(PELLIX_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pellix)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/PellixConfig.cmake.in
  ${CMAKE_BINARY_DIR}/install/PellixConfig.cmake INSTALL_DESTINATION ${PELLIX_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/PellixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/PellixConfig.cmake ${CMAKE_BINARY_DIR}/install/PellixConfigVersion.cmake
        DESTINATION ${PELLIX_CMAKEDIR})

# The command: Debian's interpreter, the prefix's Python folder found from the command's own place.
file(RELATIVE_PATH PELLIX_BIN_TO_PYTHONDIR ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${PELLIX_INSTALL_PYTHONDIR})
configure_file(${CMAKE_SOURCE_DIR}/cmake/pellix-command.in ${CMAKE_BINARY_DIR}/install/pellix @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/install/pellix DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET pellix_vboard_preload)
  set_target_properties(pellix_vboard pellix_vboard_preload PROPERTIES INSTALL_RPATH "\$ORIGIN")
  install(TARGETS pellix_vboard pellix_vboard_preload LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/pellix)
endif()

# The links (relative, so that the tree can move), the pkg-config file for the prefix given at install time
# and the loader's cache: cmake/PellixInstallLinks.cmake.in, run by `cmake --install`.
file(RELATIVE_PATH PELLIX_PYTHONDIR_TO_LIB ${CMAKE_INSTALL_PREFIX}/${PELLIX_INSTALL_PYTHONDIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/${PELLIX_LIBFILE})
# The pkg-config file's prefix and run path are filled in at install time.
set(PELLIX_PC_PREFIX @PELLIX_PC_PREFIX@)
set(PELLIX_PC_RPATH @PELLIX_PC_RPATH@)
configure_file(${CMAKE_SOURCE_DIR}/cmake/pellix.pc.in ${CMAKE_BINARY_DIR}/install/pellix.pc.in @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/PellixInstallLinks.cmake.in ${CMAKE_BINARY_DIR}/install/links.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/install/links.cmake)
