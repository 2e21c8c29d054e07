# Cross build for big-endian 64-bit IBM Z (s390x) Linux with Debian's cross
# compiler (package g++-s390x-linux-gnu), linked statically so that QEMU's
# user-mode emulator (package qemu-user) runs the programs without a sysroot:
#   cmake -S . -B build/bigendian -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake
# scripts/test-bigendian.sh builds the vector checker this way and runs it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(PELORIN_S390X_TRIPLE s390x-linux-gnu)
set(CMAKE_C_COMPILER ${PELORIN_S390X_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PELORIN_S390X_TRIPLE}-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/${PELORIN_S390X_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(PELORIN_QEMU_S390X NAMES qemu-s390x qemu-s390x-static)
if(PELORIN_QEMU_S390X)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELORIN_QEMU_S390X})
endif()
