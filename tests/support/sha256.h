// SHA-256 of a byte run, as lower-case hex, for fingerprints of decoded PCM
// (computed by OpenSSL's libcrypto).
#ifndef QUAVERLY_SHA256_H
#define QUAVERLY_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace quaverly::test {

std::string sha256_hex(const void *data, size_t size);

} // namespace quaverly::test

#endif
