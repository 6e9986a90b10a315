#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The server's own reader and writer of the billing wire format: big-endian integers and
// byte strings behind a length prefix (one byte up to 252, else 0xFD and 32 bits, or 0xFE
// and 64 bits). Kept apart from the launcher's packing code on purpose, so the end-to-end
// tests compare two independent implementations.
class WireWriter {
public:
    void u8(std::uint8_t value) { m_out += static_cast<char>(value); }
    void u32(std::uint32_t value);
    void length(std::uint64_t value);
    void bytes(std::string_view data);
    const std::string& data() const { return m_out; }

private:
    std::string m_out;
};

class WireReader {
public:
    WireReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    // Each returns false, and leaves the reader failed, when the input is short or bad.
    bool u8(std::uint8_t& value);
    bool u32(std::uint32_t& value);
    bool length(std::uint64_t& value);
    // Reads a byte string of at most `limit` bytes.
    bool bytes(std::string& out, std::size_t limit);
    bool atEnd() const { return m_pos == m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};
