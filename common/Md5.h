#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// MD5 (RFC 1321). One object per digest.
class Md5 {
public:
    Md5();
    void update(const void* data, std::size_t length);
    std::array<std::uint8_t, 16> finish();

private:
    std::uint32_t m_state[4];
    std::uint64_t m_bitCount = 0;
    std::uint8_t m_buffer[64];
};

// 32 lower-case hexadecimal characters.
std::string digestToHex(const std::array<std::uint8_t, 16>& digest);

// Reads the open file from its current position to its end in blocks of 1024 bytes.
// A read error throws CFileException.
std::string GetMD5(std::FILE* file);
std::string GetMD5(const void* data, std::size_t length);

// Opens the file in binary mode and digests it; CFileException when it cannot be opened.
std::string md5OfFile(const std::string& path);

// Digest texts compare without regard to letter case.
bool digestsEqual(std::string_view a, std::string_view b);
