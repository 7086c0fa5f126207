/*
 * Hashes the events in one call and spells the 32 bytes as 64 hex digits.
 */
#include "board/run_key.h"

#include <openssl/evp.h>

#include <stdexcept>

std::string RunKey(const std::string& runEvents) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(runEvents.data(), runEvents.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string key;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3A adds '3', then 'a'.
        key += hex[digest[i] >> 4];
        key += hex[digest[i] & 0x0F];
    }
    return key;
}
