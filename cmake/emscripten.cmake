# The page's toolchain: Emscripten's own toolchain file, wherever the emcc on PATH keeps it
# (Debian's links /usr/bin/emcc into /usr/share/emscripten). What emcmake would pass, for a preset.
#   cmake --preset web
find_program(TUMBLERUN_EMCC emcc REQUIRED)
file(REAL_PATH "${TUMBLERUN_EMCC}" emcc_path)
get_filename_component(emcc_folder "${emcc_path}" DIRECTORY)
set(emscripten_toolchain "${emcc_folder}/cmake/Modules/Platform/Emscripten.cmake")
if(NOT EXISTS "${emscripten_toolchain}")
  message(FATAL_ERROR "no Emscripten toolchain file beside ${emcc_path} (install emscripten: scripts/setup.sh --web)")
endif()
include("${emscripten_toolchain}")
