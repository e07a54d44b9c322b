// Blowfish: the published 64-bit block cipher with 16 rounds, used in ECB mode
// on buffers whose length is a multiple of 8. In a buffer, bytes 0..3 of a
// block read as a little-endian word are the left half and bytes 4..7 the
// right half; the enciphered halves are stored back the same way.
#pragma once

#include <cstddef>
#include <cstdint>

struct blowfishcontext {
    uint32_t p[18];
    uint32_t s[4][256];
};

// Key schedule from a key of 1 to 56 bytes (an empty key leaves the initial
// tables as they are).
void blowfish_init(blowfishcontext& context, const uint8_t* key, int keylength);
// One block, as its two halves, in place.
void blowfish_encipher(const blowfishcontext& context, uint32_t& left, uint32_t& right);
void blowfish_decipher(const blowfishcontext& context, uint32_t& left, uint32_t& right);

// Sets up the schedule of the 8-byte key and enciphers (deciphers) the
// whole blocks of the buffer in place; a partial last block is left alone.
void blowfish_ecb(uint8_t* buffer, size_t length, const uint8_t key[8]);
void blowfish_ecbdecipher(uint8_t* buffer, size_t length, const uint8_t key[8]);

// Each block enciphered under first and then under second, in one pass over
// the buffer: the same result as two calls of blowfish_ecb.
void blowfish_ecb2(uint8_t* buffer, size_t length, const blowfishcontext& first, const blowfishcontext& second);
// Each block deciphered under first and then under second.
void blowfish_ecb2decipher(uint8_t* buffer, size_t length, const blowfishcontext& first,
                           const blowfishcontext& second);
