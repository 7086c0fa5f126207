# Included by game/CMakeLists.txt where it makes the page's program (a link step belongs to the
# folder of its target). asyncify_add.json names functions by hand: before each link, every name
# on it must still be one the game's compiled code defines, or the build stops, naming it. The
# same step writes the exports that keep those functions from being inlined away before Asyncify
# looks for them (web/check_asyncify_list.py says why), which the link reads.
set(TUMBLERUN_ASYNCIFY_EXPORTS ${CMAKE_BINARY_DIR}/web/asyncify_exports.json)
add_custom_command(TARGET tumblerun PRE_LINK
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/web
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/web/check_asyncify_list.py
          ${CMAKE_SOURCE_DIR}/web/asyncify_add.json ${CMAKE_NM} ${TUMBLERUN_ASYNCIFY_EXPORTS}
          $<TARGET_OBJECTS:tumblerun> $<TARGET_FILE:tumble_game> $<TARGET_FILE:tumble_platform>
  COMMENT "Checking asyncify_add.json against the program's functions"
  VERBATIM COMMAND_EXPAND_LISTS)
target_link_options(tumblerun PRIVATE -sEXPORTED_FUNCTIONS=@${TUMBLERUN_ASYNCIFY_EXPORTS})
