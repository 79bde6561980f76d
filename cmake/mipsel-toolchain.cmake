# Cross build for the box's processor (32-bit little-endian MIPS) with Debian 12's
# mipsel-linux-gnu toolchain, against a sysroot of Debian's mipsel packages laid by
# scripts/cross. Test programs run under qemu-user.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-toolchain.cmake -DSTB_MIPSEL_SYSROOT=DIR ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

if(NOT STB_MIPSEL_SYSROOT)
  set(STB_MIPSEL_SYSROOT "$ENV{STB_MIPSEL_SYSROOT}")
endif()
if(NOT STB_MIPSEL_SYSROOT OR NOT EXISTS "${STB_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu")
  message(FATAL_ERROR "mipsel sysroot not found (STB_MIPSEL_SYSROOT='${STB_MIPSEL_SYSROOT}'); scripts/cross lays it")
endif()
set(STB_MIPSEL_SYSROOT "${STB_MIPSEL_SYSROOT}" CACHE PATH "Sysroot of Debian's mipsel packages")
set(CMAKE_SYSROOT "${STB_MIPSEL_SYSROOT}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STB_MIPSEL_SYSROOT)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# File offsets are 64-bit (recordings pass 2 GiB). time_t stays 32-bit, as Debian 12's
# mipsel libraries have it: DirectFB's input and window events carry a struct timeval,
# so glibc's _TIME_BITS=64 would move every field after it. Dates past 2038 are
# therefore carried in 64-bit integers by the code itself.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")

# The libraries' pkg-config files, relocated into the sysroot.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${STB_MIPSEL_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${STB_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${STB_MIPSEL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test discovery and test runs start the mipsel programs under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L "${STB_MIPSEL_SYSROOT}")
