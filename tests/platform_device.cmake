# The SDL device's display-free parts: key map, frame pacer, WAV check.
tumble_add_test(platform_device_test platform_device_test.cpp tumble_platform SDL2::SDL2)
