/*
 * Encodes and decodes big-endian integers and length-prefixed byte strings in memory. On both
 * sides bytes() relies on length(), which is built from u8() and u32(). The reader checks what is
 * left as m_size - m_pos, which cannot wrap because m_pos never passes m_size.
 */
#include "tools/billing-server/Wire.h"

void WireWriter::u32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        m_out += static_cast<char>((value >> shift) & 0xFF);
}

void WireWriter::length(std::uint64_t value) {
    // For example 252 is the single byte FC, while 253 becomes FD 00 00 00 FD.
    if (value <= 252) {
        u8(static_cast<std::uint8_t>(value));
    } else if (value <= 0xFFFFFFFFu) {
        u8(0xFD);
        u32(static_cast<std::uint32_t>(value));
    } else {
        u8(0xFE);
        u32(static_cast<std::uint32_t>(value >> 32));
        u32(static_cast<std::uint32_t>(value));
    }
}

void WireWriter::bytes(std::string_view data) {
    length(data.size());
    m_out += data;
}

bool WireReader::u8(std::uint8_t& value) {
    if (m_size - m_pos < 1)
        return false;
    value = m_data[m_pos++];
    return true;
}

bool WireReader::u32(std::uint32_t& value) {
    if (m_size - m_pos < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | m_data[m_pos++];
    return true;
}

bool WireReader::length(std::uint64_t& value) {
    std::uint8_t first = 0;
    if (!u8(first))
        return false;
    if (first <= 252) {
        value = first;
        return true;
    }
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    if (first == 0xFD) {
        if (!u32(low))
            return false;
        value = low;
        return true;
    }
    if (first == 0xFE && u32(high) && u32(low)) {
        // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
        value = (static_cast<std::uint64_t>(high) << 32) | low;
        return true;
    }
    m_pos = m_size;
    return false;
}

bool WireReader::bytes(std::string& out, std::size_t limit) {
    std::uint64_t count = 0;
    // The count is compared with the bytes left instead of being added to m_pos, where a huge
    // 64-bit count could wrap round.
    if (!length(count) || count > limit || count > m_size - m_pos)
        return false;
    out.assign(reinterpret_cast<const char*>(m_data + m_pos), static_cast<std::size_t>(count));
    m_pos += static_cast<std::size_t>(count);
    return true;
}
