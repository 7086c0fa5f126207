// NormalizeFullPath on any bytes. Input: one byte choosing the code-page kind, then the current
// directory (made absolute) up to a zero byte, then the path. The result is refused or: at most
// 255 characters, absolute, free of "." and ".." components, the same length in both spellings,
// and normalising it again gives it back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const CodePageKind kind = static_cast<CodePageKind>(data[0] % 6);
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t zero = rest.find('\0');
    std::string currentDir = "/" + rest.substr(0, zero);
    std::string path = zero == std::string::npos ? "" : rest.substr(zero + 1);
    path = path.substr(0, path.find('\0'));

    NormalizedPath out;
    if (!NormalizeFullPath(path.c_str(), currentDir.c_str(), kind, out)) return 0;
    if (out.key.empty() || out.key.size() > ResourcePathLimit || out.key[0] != '\\') abort();
    if (out.key.size() != out.real.size() || out.real[0] != '/') abort();
    for (size_t k = 0; k < out.separators.size(); ++k) {
        const size_t at = out.separators[k];
        const size_t end = k + 1 < out.separators.size() ? out.separators[k + 1] : out.key.size();
        if (out.key[at] != '\\' || out.real[at] != '/') abort();
        const std::string part = out.key.substr(at + 1, end - at - 1);
        if (part.empty() || part == "." || part == "..") abort();
    }
    NormalizedPath again;
    if (!NormalizeFullPath(out.key.c_str(), "/", kind, again) || again.key != out.key) abort();
    return 0;
}
