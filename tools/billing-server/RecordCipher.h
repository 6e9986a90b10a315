#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/transport/tp_blowfish.h"

constexpr std::size_t kMaxCipherRecord = TP_BF_MAX_PADDED;

// Blowfish cipher records with one key for both directions, as the client keys them.
class RecordCipher {
public:
    RecordCipher() = default;
    ~RecordCipher();
    RecordCipher(const RecordCipher&) = delete;
    RecordCipher& operator=(const RecordCipher&) = delete;

    void setKey(const std::uint8_t* key, std::size_t length);
    // Deciphers `size` bytes (a multiple of 8) in place.
    void decipher(std::uint8_t* data, std::size_t size) const;
    // Appends cipher records carrying all of `plain` to `out`.
    void seal(std::string_view plain, std::string& out) const;

private:
    tp_blowfish m_state{};
};
