# Cross build for 32-bit x86 Windows with Debian's mingw-w64 toolchain
# (packages g++-mingw-w64-i686 and binutils-mingw-w64-i686):
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake
# The Windows programs of the test suite run under Wine when it is installed.
# The pelorin command and the benchmarks are built only when their libraries
# are installed for Windows; the configure output says which parts are built.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(PELORIN_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PELORIN_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PELORIN_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${PELORIN_MINGW_TRIPLE}-windres)

# Headers and libraries come from the Windows sysroot only; programs that
# the build runs come from this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PELORIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config, too, reads the Windows sysroot's modules only, never this
# machine's: a library installed for Linux is no library for the target.
set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig:${CMAKE_FIND_ROOT_PATH}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(PELORIN_WINE wine)
if(PELORIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELORIN_WINE})
endif()
