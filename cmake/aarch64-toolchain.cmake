# Cross build for 64-bit ARM Linux with Debian's aarch64 cross compilers and the :arm64 development
# packages installed beside the host's (dpkg multiarch). Use:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-toolchain.cmake
# .ci/arm64.sh installs what this needs and runs the tests under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER /usr/bin/aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER /usr/bin/aarch64-linux-gnu-g++)

# Packages that cannot be installed beside their amd64 twins (the umockdev development files and preload
# library, the interpreter) are unpacked into this folder instead; it is searched like the system.
set(PELLIX_ARM64_ROOT "" CACHE PATH "Folder with unpacked arm64 packages that are not installed")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELLIX_ARM64_ROOT)

# Libraries, headers and packages come only from the arm64 side; programs (pkg-config, cython3) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr ${PELLIX_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(PELLIX_ARM64_PKGCONFIG /usr/lib/aarch64-linux-gnu/pkgconfig /usr/share/pkgconfig)
if(PELLIX_ARM64_ROOT)
  list(APPEND PELLIX_ARM64_PKGCONFIG ${PELLIX_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig)
endif()
string(REPLACE ";" ":" PELLIX_ARM64_PKGCONFIG "${PELLIX_ARM64_PKGCONFIG}")
set(ENV{PKG_CONFIG_LIBDIR} "${PELLIX_ARM64_PKGCONFIG}")
set(ENV{PKG_CONFIG_PATH} "")

# Python headers are shared by all architectures (pyconfig.h picks the target's); there is no arm64
# python3-config for FindPython to ask, so name the folder.
set(Python3_INCLUDE_DIR /usr/include/python3.11)

# ctest and add_test run target programs through the emulator. Not with -L /usr/aarch64-linux-gnu: the
# arm64 loader and libc that programs need are the ones of libc6:arm64.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64)

# Programs on the virtual board need umockdev's preload library in the emulated process (the arm64 one,
# unpacked into PELLIX_ARM64_ROOT) and none in qemu itself, which umockdev-wrapper would give them.
set(PELLIX_CROSS_BOARD_RUNNER env -u LD_PRELOAD ${CMAKE_CROSSCOMPILING_EMULATOR}
    -E LD_PRELOAD=${PELLIX_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/libumockdev-preload.so.0)
# The arm64 interpreter for the Python tests: a launcher that .ci/arm64.sh writes, which starts the unpacked
# python3.11 (from python3.11-minimal:arm64) under qemu with umockdev's preload library, and which the
# interpreter takes for its own path, so that the interpreters the tests start run the same way. The
# standard library in /usr/lib/python3.11 is shared with the host's.
set(PELLIX_CROSS_PYTHON ${PELLIX_ARM64_ROOT}/bin/python3.11)
