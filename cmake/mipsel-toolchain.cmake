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

# time_t and file offsets are 64-bit (glibc's _TIME_BITS=64, which needs
# _FILE_OFFSET_BITS=64): the box's clock and guide run past 2038 and recordings pass
# 2 GiB. Debian 12's mipsel libraries keep a 32-bit time_t, so the few of their
# interfaces that carry one must not be used from this code: DirectFB's event
# timestamps and GetEvent/PeekEvent timestamps, ALSA's snd_timestamp_t status calls,
# zvbi's PIL/PDC time_t functions. None of the others (SQLite, dvbpsi, Qt, FFmpeg,
# libpng, zlib, GoogleTest) has a time_t or off_t in its interface.
set(CMAKE_C_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")

# The libraries' pkg-config files, relocated into the sysroot.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${STB_MIPSEL_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${STB_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${STB_MIPSEL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test discovery and test runs start the mipsel programs under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L "${STB_MIPSEL_SYSROOT}")
