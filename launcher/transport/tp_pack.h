#pragma once

#include <cstdint>

// Binary packing helpers: typed values written into and read from a caller-owned buffer in
// network byte order. Byte strings and arrays carry a variable-length prefix:
//   0..252            one byte
//   253..0xFFFFFFFF   0xFD + 32-bit big-endian value
//   above 32 bits     0xFE + high 32 bits + low 32 bits (big-endian each)
//   0xFF              reserved, never written, refused when read
//
// Writers take (buffer, position, buffer size, value...) and readers take (buffer, end,
// position, output...), where end is the number of valid bytes. Both return the position
// just behind what they handled, or a negative code (TP_EFULL, TP_EINVAL, TP_ENOTSUPP,
// TP_ETOOSHORT) and leave the caller's output untouched. Both also set tp_last_error.
// Nothing is allocated, nothing is logged.

// Encodes a prefix; returns its size (1, 5 or 9). A null destination only measures.
// TP_EFULL when the destination is too small. Sets tp_last_error only on failure.
int tp_pack_len(char* dst, int dstSize, std::uint32_t high, std::uint32_t low);

// Decodes a prefix; returns the bytes consumed (1, 5 or 9). TP_ETOOSHORT when the input is
// empty or shorter than its form, TP_ENOTSUPP for 0xFF (outputs are then 0). Sets
// tp_last_error only on failure.
int tp_unpack_len(const char* in, int inLen, std::uint32_t* high, std::uint32_t* low);

int tp_put_u8(char* buf, int pos, int size, std::uint8_t value);
int tp_put_u16(char* buf, int pos, int size, std::uint16_t value);
int tp_put_u32(char* buf, int pos, int size, std::uint32_t value);
int tp_put_u64(char* buf, int pos, int size, std::uint64_t value);
// prefix(len) then the bytes.
int tp_put_bytes(char* buf, int pos, int size, const char* data, int len);
// prefix(count) then the elements big-endian.
int tp_put_u16_array(char* buf, int pos, int size, const std::uint16_t* values, int count);
int tp_put_u32_array(char* buf, int pos, int size, const std::uint32_t* values, int count);
int tp_put_u64_array(char* buf, int pos, int size, const std::uint64_t* values, int count);
// prefix(count) then per string prefix(L) and its L bytes. Each string must have its zero
// byte within its first maxLen bytes, and every string must leave one byte free behind it
// in the buffer. Strings written before a failure stay in the buffer: discard it.
int tp_put_str_array(char* buf, int pos, int size, const char* const* strings, int count,
                     int maxLen);

int tp_get_u8(const char* buf, int end, int pos, std::uint8_t* out);
int tp_get_u16(const char* buf, int end, int pos, std::uint16_t* out);
int tp_get_u32(const char* buf, int end, int pos, std::uint32_t* out);
int tp_get_u64(const char* buf, int end, int pos, std::uint64_t* out);
// *capacity is the destination size on entry and the stored length on success.
int tp_get_bytes(const char* buf, int end, int pos, char* dst, int* capacity);
// *capacity is the element capacity on entry and the stored count on success.
int tp_get_u16_array(const char* buf, int end, int pos, std::uint16_t* dst, int* capacity);
int tp_get_u32_array(const char* buf, int end, int pos, std::uint32_t* dst, int* capacity);
int tp_get_u64_array(const char* buf, int end, int pos, std::uint64_t* dst, int* capacity);
// Copies each string into the next of the *capacity caller buffers of stringSize bytes
// each, zero-terminated; *capacity becomes the count on success.
int tp_get_str_array(const char* buf, int end, int pos, char* const* strings, int* capacity,
                     int stringSize);
