# The module PellixSDK: Python_SDK/pyPellix3x.pyx translated to C++ by Debian's Cython at build time and
# compiled into the one shared library beside the driver objects.
set(PELLIX_CYTHON /usr/bin/cython3 CACHE FILEPATH "Cython translator for the module PellixSDK")
set(PELLIX_PYX ${CMAKE_SOURCE_DIR}/Python_SDK/pyPellix3x.pyx)
set(PELLIX_PYX_CPP ${CMAKE_BINARY_DIR}/Python_SDK/pyPellix3x.cpp)

add_custom_command(
  OUTPUT ${PELLIX_PYX_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/Python_SDK
  COMMAND ${PELLIX_CYTHON} --cplus --module-name PellixSDK -I ${CMAKE_SOURCE_DIR}/Python_SDK
          -o ${PELLIX_PYX_CPP} ${PELLIX_PYX}
  DEPENDS ${PELLIX_PYX} ${CMAKE_SOURCE_DIR}/Python_SDK/PellixLib.pxd
  COMMENT "Translating the module PellixSDK with Cython"
  VERBATIM)

# Generated code: the interpreter's headers and the module's own, none of our warning flags.
set_source_files_properties(${PELLIX_PYX_CPP} PROPERTIES
  INCLUDE_DIRECTORIES "${Python3_INCLUDE_DIRS};${CMAKE_SOURCE_DIR}/Python_SDK")
set(PELLIX_PYMODULE_SOURCES ${PELLIX_PYX_CPP})
