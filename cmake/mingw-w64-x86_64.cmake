# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the posix flavour, for std::thread).
#   cmake --preset windows     (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
# The libraries Debian does not package for mingw (SDL2, SDL2_mixer, SDL2_ttf, FreeType, libpng)
# come from scripts/windows-deps.sh, which installs them under build/windows-libs/install; pass
# -DTUMBLERUN_WINDOWS_DEPS=/elsewhere to use another prefix. Programs run under wine, so ctest
# can run cross-built tests on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TUMBLERUN_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix compilers, not the default -win32 ones: only they have std::thread and std::mutex.
find_program(CMAKE_C_COMPILER NAMES ${TUMBLERUN_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TUMBLERUN_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TUMBLERUN_MINGW_TRIPLE}-windres REQUIRED)

if(NOT TUMBLERUN_WINDOWS_DEPS)
  get_filename_component(TUMBLERUN_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-libs/install" ABSOLUTE)
endif()
set(TUMBLERUN_WINDOWS_DEPS "${TUMBLERUN_WINDOWS_DEPS}" CACHE PATH "Prefix of the libraries built for Windows")
# try_compile projects get a fresh cache; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TUMBLERUN_WINDOWS_DEPS)

# Look for libraries and headers only in the mingw sysroot (zlib from libz-mingw-w64-dev) and the
# deps prefix, never among the host's; programs (pkg-config, wine) still come from the host.
set(CMAKE_FIND_ROOT_PATH "${TUMBLERUN_WINDOWS_DEPS}" /usr/${TUMBLERUN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH "${TUMBLERUN_WINDOWS_DEPS}")

# pkg-config must not answer with the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${TUMBLERUN_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The game should be one .exe with no DLLs beside it. The deps prefix holds static archives only,
# but the mingw sysroot has zlib both ways and FindZLIB would take the import library (the platform
# module, loaded after this file, puts .dll.a before .a).
set(ZLIB_USE_STATIC_LIBS ON)
# Without these, the .exe needs libstdc++-6.dll, libgcc_s_seh-1.dll and libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# wine-run.sh gives wine a private prefix and no display, so ctest runs cross-built tests headless.
find_program(TUMBLERUN_WINE NAMES wine)
if(TUMBLERUN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
endif()
