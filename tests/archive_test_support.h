// Small helpers shared by the archive tests: a scratch folder to work in, files, and access to
// an archive's plain (de-scrambled) bytes for breaking single fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/temp_folder.h"
#include "archive/archive_decode.h"

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs each test inside a fresh folder of its own, as the current directory.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string made = MakeScratchFolder("tumble-archive-");
        ASSERT_FALSE(made.empty());
        folder_ = made;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path folder_, previous_;
};

// An archive's bytes with the scrambling taken off, so a test can change one field and put the
// scrambling back.
struct PlainArchive {
    std::vector<uint8_t> bytes;
    ScrambleKey key;
    PlainArchive(std::vector<uint8_t> scrambled, const ScrambleKey& withKey) : bytes(std::move(scrambled)), key(withKey) {
        ScrambleBytes(bytes.data(), bytes.size(), 0, key);
    }
    uint32_t Get32(size_t at) const { return LoadLe32(bytes.data() + at); }
    void Put32(size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    uint32_t TableOffset() const { return Get32(12); }
    uint32_t FileTable() const { return TableOffset() + Get32(16); }
    uint32_t DirectoryTable() const { return TableOffset() + Get32(20); }
    std::vector<uint8_t> Scrambled() const {
        std::vector<uint8_t> out = bytes;
        ScrambleBytes(out.data(), out.size(), 0, key);
        return out;
    }
};
