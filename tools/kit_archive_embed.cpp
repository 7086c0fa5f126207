// Packs files into an archive image, compresses the whole image into one compressed block and
// writes it as a C++ array, so the kit can carry its own resources inside the program.
//
//   tumblerun-embed OUTPUT.cpp SYMBOL MEMBER=FILE [MEMBER=FILE...]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_writer.h"

// Gathers every input in memory through one ArchiveWriter, then turns the image into a compressed
// block and prints that as source text. Bad usage returns 2, while a failed read, add or write
// returns 1.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: tumblerun-embed OUTPUT.cpp SYMBOL MEMBER=FILE...\n");
        return 2;
    }
    ArchiveWriter writer;
    for (int i = 3; i < argc; ++i) {
        std::string argument = argv[i];
        // The split is at the first '=', so a path may contain one but a member name can't:
        // "a=b=c" gives member "a" and file "b=c".
        size_t equals = argument.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "tumblerun-embed: '%s' is not MEMBER=FILE\n", argv[i]);
            return 2;
        }
        std::ifstream file(argument.substr(equals + 1), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A failed open sets failbit without eofbit, so it is caught here rather than packed as an
        // empty member.
        if (!file.good() && !file.eof()) {
            std::fprintf(stderr, "tumblerun-embed: cannot read %s\n", argument.substr(equals + 1).c_str());
            return 1;
        }
        if (!writer.AddFile(argument.substr(0, equals), data, true)) {
            std::fprintf(stderr, "tumblerun-embed: cannot add %s\n", argument.substr(0, equals).c_str());
            return 1;
        }
    }
    std::vector<uint8_t> image = writer.Write(ArchiveWriterOptions{});
    std::vector<uint8_t> block = LzCompressBlock(image.data(), image.size());

    // Opened only after packing succeeds, so an earlier error leaves an existing output file
    // untouched.
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::fprintf(stderr, "tumblerun-embed: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(out, "// Made by tumblerun-embed at build time: an archive image in one compressed block.\n");
    std::fprintf(out, "#include <cstddef>\n#include <cstdint>\n\n");
    // Namespace-scope const has internal linkage in C++; these extern declarations let other
    // source files link to both symbols.
    std::fprintf(out, "extern const uint8_t %s[];\nextern const size_t %sSize;\n\n", argv[2], argv[2]);
    std::fprintf(out, "const uint8_t %s[] = {", argv[2]);
    // Breaks the line before bytes 0, 20, 40 and so on; the trailing comma is legal in an
    // initializer.
    for (size_t i = 0; i < block.size(); ++i) std::fprintf(out, "%s%u,", i % 20 == 0 ? "\n    " : "", block[i]);
    std::fprintf(out, "\n};\nconst size_t %sSize = %zu;\n", argv[2], block.size());
    // Closing flushes buffered text, so a late write failure can still surface here.
    return std::fclose(out) == 0 ? 0 : 1;
}
