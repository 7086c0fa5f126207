# The bot that plays the game by looking ahead and writes the run as a replay file.
add_executable(tumblerun-autoplay autoplay.cpp)
target_link_libraries(tumblerun-autoplay PRIVATE tumble_game)
