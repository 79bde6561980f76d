#pragma once
// SHA-1 (FIPS 180-1): a running hash over a byte stream. The state belongs to its caller;
// one thread uses a state at a time.

#include <cstddef>
#include <cstdint>

struct SHA1_State {
    std::uint32_t h[5];           // chaining words
    std::uint64_t count;          // bytes hashed so far (64 bits: containers pass 4 GiB)
    alignas(4) unsigned char buffer[64];  // the bytes of a block not yet complete
};

void SHA1_Init(SHA1_State* state);
void SHA1_Update(SHA1_State* state, const void* data, std::size_t length);
// Pads the message, hashes the last block or blocks and writes the 20-byte digest.
void SHA1_Final(unsigned char digest[20], SHA1_State* state);
// The compression function over `blocks` whole 64-byte blocks at a 4-byte aligned address.
void SHA1_Transform_asm(SHA1_State* state, const std::uint32_t* data, std::size_t blocks);
