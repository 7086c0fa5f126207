# Shipping: gamepads, traces untouched by settings and key bindings, and the installed game
# folder. (The settings, key binding and window geometry tests run everywhere: CMakeLists.txt.)
tumble_add_test(gamepad_test gamepad_test.cpp tumble_platform SDL2::SDL2)
set(tumble_test_labels replay)
tumble_add_test(shipping_trace_test shipping_trace_test.cpp tumble_game SDL2::SDL2)
unset(tumble_test_labels)

# Installs into a scratch prefix and starts the game from there (headless always; in a window
# too when Xvfb is installed), read-only as another user when the test runs as root.
add_test(NAME install_folder
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_folder_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_folder PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77 LABELS "install;window")

# Alt+Enter and F11 in a real window under Xvfb (skipped without the X tools).
add_test(NAME fullscreen_keys
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fullscreen_keys_test.sh $<TARGET_FILE:tumblerun> ${CMAKE_SOURCE_DIR})
set_tests_properties(fullscreen_keys PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 LABELS window)
