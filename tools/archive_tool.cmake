# tumblerun-archive: creates, lists, extracts, prints and verifies the game's resource archives.
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(tumblerun-archive archive_tool.cpp)
  target_link_libraries(tumblerun-archive PRIVATE tumble_archive_writer)
endif()

# The game's resources packed into one archive, beside the build's programs:
# ${CMAKE_BINARY_DIR}/data/dat.dat. Its bytes depend only on the files' contents and names (every
# time fixed to SOURCE_DATE_EPOCH, or 0), so two builds of the same tree give the same archive.
file(GLOB_RECURSE tumble_game_resources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/dat/*)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(tumble_archive_time $ENV{SOURCE_DATE_EPOCH})
else()
  set(tumble_archive_time 0)
endif()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/data/dat.dat
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/data
  COMMAND tumblerun-archive create --level 9 --time ${tumble_archive_time}
          ${CMAKE_BINARY_DIR}/data/dat.dat ${CMAKE_SOURCE_DIR}/data/dat
  COMMAND tumblerun-archive verify ${CMAKE_BINARY_DIR}/data/dat.dat
  DEPENDS tumblerun-archive ${tumble_game_resources}
  COMMENT "Packing data/dat into data/dat.dat"
  VERBATIM)
add_custom_target(game_archive ALL DEPENDS ${CMAKE_BINARY_DIR}/data/dat.dat)

# The codec benchmarks (bench/run.sh turns them on).
option(TUMBLERUN_BENCH "Build the codec benchmarks (needs liblz4-dev, libzstd-dev, libbenchmark-dev)" OFF)
if(TUMBLERUN_BENCH)
  add_subdirectory(${CMAKE_SOURCE_DIR}/bench ${CMAKE_BINARY_DIR}/bench)
endif()
