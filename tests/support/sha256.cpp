/*
 * Hashes the buffer with OpenSSL's one-shot digest call, then spells the digest out as hex; a
 * failed call throws instead of returning an empty string.
 */
#include "sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

namespace quaverly::test {

std::string sha256_hex(const void *data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    std::string hex;
    // Two hex digits and the terminating zero.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

} // namespace quaverly::test
