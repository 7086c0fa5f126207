// Where tests make their scratch files: $TMPDIR when it is set (a tmpfs of the developer's, a
// folder of the CI's own), else the system's temporary folder. Ends in '/'.
#pragma once

#include <filesystem>
#include <string>

inline std::string TempFolder() { return std::filesystem::temp_directory_path().string() + "/"; }
