#include "platform/digest.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>

#include <climits>

namespace {
// One algorithm handle for the whole process: opening it is the costly
// step, and a handle serves any number of threads at once.
BCRYPT_ALG_HANDLE sha1algorithm() {
    // Initialised once, even when threads race here; a failed open is kept as null, so later calls
    // fail too without retrying.
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0) h = nullptr;
        return h;
    }();
    return handle;
}
}  // namespace

bool platformsha1(const void* data, size_t length, uint8_t digest[20]) {
    BCRYPT_ALG_HANDLE algorithm = sha1algorithm();
    if (!algorithm) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) < 0) return false;
    bool ok = true;
    auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
    // The length of one call is a ULONG: longer data goes in pieces.
    while (ok && length > 0) {
        // With a 64-bit size_t, 5368709120 bytes go as 4294967295 and then 1073741825.
        const ULONG piece = length > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(length);
        ok = BCryptHashData(hash, p, piece, 0) >= 0;
        p += piece;
        length -= piece;
    }
    UCHAR d[20];
    // Skipped after a failed piece, yet the hash is destroyed either way.
    ok = ok && BCryptFinishHash(hash, d, sizeof d, 0) >= 0;
    BCryptDestroyHash(hash);
    if (ok) std::memcpy(digest, d, sizeof d);
    return ok;
}

struct platformsha1stream::state {
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
    ~state() {
        if (hash) BCryptDestroyHash(hash);
    }
};

platformsha1stream::platformsha1stream() : m_state(std::make_unique<state>()) {
    BCRYPT_ALG_HANDLE algorithm = sha1algorithm();
    m_state->ok = algorithm && BCryptCreateHash(algorithm, &m_state->hash, nullptr, 0, nullptr, 0, 0) >= 0;
}

platformsha1stream::~platformsha1stream() = default;

bool platformsha1stream::update(const void* data, size_t length) {
    auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
    while (m_state->ok && length > 0) {
        const ULONG piece = length > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(length);
        m_state->ok = BCryptHashData(m_state->hash, p, piece, 0) >= 0;
        p += piece;
        length -= piece;
    }
    return m_state->ok;
}

bool platformsha1stream::finish(uint8_t digest[20]) {
    UCHAR d[20];
    const bool ok = m_state->ok && BCryptFinishHash(m_state->hash, d, sizeof d, 0) >= 0;
    m_state->ok = false;
    if (ok) std::memcpy(digest, d, sizeof d);
    return ok;
}

#else
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

// libcrypto without the system's OpenSSL configuration: SHA-1 needs none,
// and a configuration that loads a provider module (or one from another
// OpenSSL, for the statically linked release) would make every digest fail.
// Runs once, before the first digest, whichever thread asks first.
bool cryptoready() {
    static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    return ready;
}

}  // namespace

bool platformsha1(const void* data, size_t length, uint8_t digest[20]) {
    if (!cryptoready()) return false;
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    static const unsigned char none = 0;
    if (!EVP_Digest(length ? data : &none, length, d, &n, EVP_sha1(), nullptr) || n != 20) return false;
    std::memcpy(digest, d, 20);
    return true;
}

struct platformsha1stream::state {
    EVP_MD_CTX* context = nullptr;
    bool ok = false;
    // Freeing a null context does nothing, so a failed allocation needs no check.
    ~state() { EVP_MD_CTX_free(context); }
};

platformsha1stream::platformsha1stream() : m_state(std::make_unique<state>()) {
    if (!cryptoready()) return;
    m_state->context = EVP_MD_CTX_new();
    m_state->ok = m_state->context && EVP_DigestInit_ex(m_state->context, EVP_sha1(), nullptr) == 1;
}

platformsha1stream::~platformsha1stream() = default;

bool platformsha1stream::update(const void* data, size_t length) {
    if (m_state->ok && length > 0) m_state->ok = EVP_DigestUpdate(m_state->context, data, length) == 1;
    return m_state->ok;
}

bool platformsha1stream::finish(uint8_t digest[20]) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    const bool ok = m_state->ok && EVP_DigestFinal_ex(m_state->context, d, &n) == 1 && n == 20;
    m_state->ok = false;
    if (ok) std::memcpy(digest, d, 20);
    return ok;
}
#endif
