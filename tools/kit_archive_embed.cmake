# The build-time packer of the kit's own resources (platform/ compiles what it writes).
add_executable(tumblerun-embed kit_archive_embed.cpp)
target_link_libraries(tumblerun-embed PRIVATE tumble_archive_writer)
