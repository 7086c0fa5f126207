# Included by game/CMakeLists.txt where it makes the page's program (a link step belongs to the
# folder of its target). asyncify_add.json names functions by hand: before each link, every name
# on it must still be one the game's compiled code defines, or the build stops, naming it.
# (Binaryen's own note on a missing name also counts a function it inlined as missing, and does
# not stop the build.)
add_custom_command(TARGET tumblerun PRE_LINK
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/web/check_asyncify_list.py
          ${CMAKE_SOURCE_DIR}/web/asyncify_add.json ${CMAKE_NM}
          $<TARGET_OBJECTS:tumblerun> $<TARGET_FILE:tumble_game> $<TARGET_FILE:tumble_platform>
  COMMENT "Checking asyncify_add.json against the program's functions"
  VERBATIM COMMAND_EXPAND_LISTS)
