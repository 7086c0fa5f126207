# Cross-builds for Linux on another processor with Debian's cross compilers; programs run under
# qemu-user, so ctest runs the cross-built tests here.
#   cmake --preset cross-arm64     (cross-i686, cross-s390x; or -DCMAKE_TOOLCHAIN_FILE=this file
#                                   -DTUMBLERUN_CROSS_ARCH=i686|arm64|s390x)
# The libraries (zlib, libpng, FreeType, SDL2 without any display or sound system but the dummy
# ones, SDL2_ttf, SDL2_mixer with WAV only) and the target's runtime for qemu come from
# scripts/cross-deps.sh, under build/cross-libs/ARCH: install/ and sysroot/. Pass
# -DTUMBLERUN_CROSS_DEPS=/elsewhere/install and -DTUMBLERUN_CROSS_SYSROOT=... to use others.
set(TUMBLERUN_CROSS_ARCH "" CACHE STRING "The processor to build for: i686, arm64 or s390x")
if(TUMBLERUN_CROSS_ARCH STREQUAL "i686")
  set(CMAKE_SYSTEM_PROCESSOR i686)
  set(tumblerun_triple i686-linux-gnu)
  set(tumblerun_qemu qemu-i386-static)
  # SSE2 arithmetic, as on x86-64: x87 keeps intermediates in 80 bits and rounds them when they
  # are spilled, so the same source would give other doubles than every other processor.
  set(tumblerun_flags "-msse2 -mfpmath=sse")
elseif(TUMBLERUN_CROSS_ARCH STREQUAL "arm64")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(tumblerun_triple aarch64-linux-gnu)
  set(tumblerun_qemu qemu-aarch64-static)
  set(tumblerun_flags "")
elseif(TUMBLERUN_CROSS_ARCH STREQUAL "s390x")
  set(CMAKE_SYSTEM_PROCESSOR s390x)
  set(tumblerun_triple s390x-linux-gnu)
  set(tumblerun_qemu qemu-s390x-static)
  set(tumblerun_flags "")
else()
  message(FATAL_ERROR "TUMBLERUN_CROSS_ARCH is '${TUMBLERUN_CROSS_ARCH}': give i686, arm64 or s390x")
endif()
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${tumblerun_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${tumblerun_triple}-g++ REQUIRED)
set(CMAKE_C_FLAGS_INIT "${tumblerun_flags}")
set(CMAKE_CXX_FLAGS_INIT "${tumblerun_flags}")

get_filename_component(tumblerun_libs "${CMAKE_CURRENT_LIST_DIR}/../build/cross-libs/${TUMBLERUN_CROSS_ARCH}" ABSOLUTE)
if(NOT TUMBLERUN_CROSS_DEPS)
  set(TUMBLERUN_CROSS_DEPS "${tumblerun_libs}/install")
endif()
if(NOT TUMBLERUN_CROSS_SYSROOT)
  set(TUMBLERUN_CROSS_SYSROOT "${tumblerun_libs}/sysroot")
endif()
set(TUMBLERUN_CROSS_DEPS "${TUMBLERUN_CROSS_DEPS}" CACHE PATH "Prefix of the libraries built for the target")
set(TUMBLERUN_CROSS_SYSROOT "${TUMBLERUN_CROSS_SYSROOT}" CACHE PATH "The target's runtime, qemu's -L")
# try_compile projects get a fresh cache; hand them the choices too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TUMBLERUN_CROSS_ARCH TUMBLERUN_CROSS_DEPS TUMBLERUN_CROSS_SYSROOT)

# Libraries and headers only from the cross libc and the deps prefix, never the host's; programs
# (pkg-config, qemu) from the host. The compiler itself still searches /usr/include after its own
# folders, which is why cross-deps.sh turns off every optional system library SDL2 would look for.
set(CMAKE_FIND_ROOT_PATH "${TUMBLERUN_CROSS_DEPS}" /usr/${tumblerun_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH "${TUMBLERUN_CROSS_DEPS}")
set(ZLIB_USE_STATIC_LIBS ON)

set(ENV{PKG_CONFIG_LIBDIR} "${TUMBLERUN_CROSS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The sysroot is a Debian root of the target (libc6 with its gconv modules, libstdc++6,
# libgcc-s1): qemu looks there first for every absolute path and falls back to the host's.
find_program(TUMBLERUN_QEMU NAMES ${tumblerun_qemu})
if(TUMBLERUN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TUMBLERUN_QEMU};-L;${TUMBLERUN_CROSS_SYSROOT}")
endif()
