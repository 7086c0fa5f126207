# The compressor, the archive tool's commands and integrity marks, and the game run from an
# archive the tool made.
set(tumble_test_labels tool)
tumble_add_test(archive_tool_test archive_tool_test.cpp tumble_archive_writer)
unset(tumble_test_labels)
target_compile_definitions(archive_tool_test PRIVATE TUMBLERUN_BINARY="${tumble_game_program}"
                           TUMBLERUN_ARCHIVE_TOOL="$<TARGET_FILE:tumblerun-archive>")
add_dependencies(archive_tool_test tumblerun tumblerun-archive)
