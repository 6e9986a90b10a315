/*
 * Converts integers, byte strings and arrays to and from a big-endian byte layout in buffers the
 * caller owns. Each call takes a position and returns the next one, so a message is built or read
 * by feeding one result into the following call and stopping at a negative code. Fixed-width calls
 * share one bounds-checked writer and reader, while counted data goes through a length prefix of
 * 1, 5 or 9 bytes that is checked against the remaining space before the payload is touched. The
 * shared state is tp_last_error, which the put and get calls set on success as well as on failure.
 */
#include "launcher/transport/tp_pack.h"

#include <cstring>

#include "launcher/transport/tp_error.h"

namespace {

// Must hold the longest prefix, which is 9 bytes.
enum { kPrefixScratch = 10 };

// Fills from the last byte backwards, so the lowest byte ends up last: 0x1234 in 2 bytes becomes
// 12 34. Higher bits that don't fit are dropped.
void storeBe(char* p, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
}

std::uint64_t loadBe(const char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        // Without the unsigned cast a byte such as 0x80 could be sign-extended and overwrite the
        // higher bytes already collected.
        v = v << 8 | static_cast<unsigned char>(p[i]);
    }
    return v;
}

// Success resets tp_last_error, so an older failure doesn't linger after a later call that worked.
int done(int result) {
    tp_last_error = result < 0 ? result : TP_OK;
    return result;
}

// Writes one fixed-width value.
int putFixed(char* buf, int pos, int size, std::uint64_t value, int bytes) {
    if (buf == nullptr || pos < 0) {
        return done(TP_EINVAL);
    }
    // Subtracting from size avoids the overflow that pos + bytes could cause for a huge position.
    // With size 8, a 4-byte value fits at position 4 but not at 5.
    if (pos > size - bytes) {
        return done(TP_EFULL);
    }
    storeBe(buf + pos, value, bytes);
    return done(pos + bytes);
}

int getFixed(const char* buf, int end, int pos, std::uint64_t* out, int bytes) {
    if (buf == nullptr || out == nullptr || pos < 0) {
        return done(TP_EINVAL);
    }
    if (pos > end - bytes) {
        return done(TP_EFULL);
    }
    *out = loadBe(buf + pos, bytes);
    return done(pos + bytes);
}

// prefix(count) then count elements of elemBytes each, from a raw element reader.
template <typename T> int putArray(char* buf, int pos, int size, const T* values, int count) {
    if (count < 0 || buf == nullptr || pos < 0 || (values == nullptr && count > 0)) {
        return done(TP_EINVAL);
    }
    char prefix[kPrefixScratch];
    const int n = tp_pack_len(prefix, sizeof prefix, 0, static_cast<std::uint32_t>(count));
    // Computed in 64 bits because count times the element size can exceed an int. For 300 values
    // of 2 bytes, need is 5 + 600 = 605.
    const long long need = static_cast<long long>(n) + static_cast<long long>(sizeof(T)) * count;
    if (static_cast<long long>(pos) + need > size) {
        return done(TP_EFULL);
    }
    // The whole size has been checked by now, so a refused array leaves the buffer unchanged.
    char* at = buf + pos + n;
    for (int i = 0; i < count; ++i) {
        storeBe(at, values[i], sizeof(T));
        at += sizeof(T);
    }
    std::memcpy(buf + pos, prefix, static_cast<std::size_t>(n));
    return done(pos + static_cast<int>(need));
}

// Decodes the prefix of a string or array at pos. Returns the prefix size and sets *count,
// or a negative code; payloadBytes is the size of one counted unit.
int readPrefix(const char* buf, int end, int pos, int unitBytes, std::uint32_t* count) {
    // Returns plain codes and leaves it to the callers to record them through done. A position
    // equal to end passes here and is refused as too short by tp_unpack_len.
    if (buf == nullptr || pos < 0 || pos > end) {
        return pos > end ? TP_ETOOSHORT : TP_EINVAL;
    }
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    const int n = tp_unpack_len(buf + pos, end - pos, &high, &low);
    if (n < 0) {
        return n;
    }
    if (high != 0) {
        return TP_ENOTSUPP;
    }
    // The claimed count comes from the input, so it is multiplied in 64 bits: 0xFFFFFFFF elements
    // of 8 bytes would wrap in 32. Passing this check also means the callers' later position
    // arithmetic fits an int.
    const long long total = static_cast<long long>(n) + static_cast<long long>(unitBytes) * low;
    if (total > static_cast<long long>(end - pos)) {
        return TP_ETOOSHORT;
    }
    *count = low;
    return n;
}

template <typename T> int getArray(const char* buf, int end, int pos, T* dst, int* capacity) {
    if (capacity == nullptr || *capacity < 0) {
        return done(TP_EINVAL);
    }
    std::uint32_t count = 0;
    const int n = readPrefix(buf, end, pos, sizeof(T), &count);
    if (n < 0) {
        return done(n);
    }
    // The cast is sound because a negative capacity was refused above. Checking before the loop
    // keeps dst and *capacity unchanged when the array is too large.
    if (count > static_cast<std::uint32_t>(*capacity)) {
        return done(TP_EFULL);
    }
    if (dst == nullptr && count > 0) {
        return done(TP_EINVAL);
    }
    const char* at = buf + pos + n;
    for (std::uint32_t i = 0; i < count; ++i) {
        dst[i] = static_cast<T>(loadBe(at, sizeof(T)));
        at += sizeof(T);
    }
    *capacity = static_cast<int>(count);
    return done(pos + n + static_cast<int>(count * sizeof(T)));
}

} // namespace

int tp_pack_len(char* dst, int dstSize, std::uint32_t high, std::uint32_t low) {
    // The value 252 still takes one byte, while 253 becomes FD 00 00 00 FD, because first bytes
    // from 0xFD up are markers. Any nonzero high part needs the 9-byte form.
    const int need = high != 0 ? 9 : (low <= 252 ? 1 : 5);
    if (dst == nullptr) {
        return need;
    }
    if (dstSize < need) {
        tp_last_error = TP_EFULL;
        return TP_EFULL;
    }
    if (need == 1) {
        dst[0] = static_cast<char>(low);
    } else if (need == 5) {
        dst[0] = static_cast<char>(0xFD);
        storeBe(dst + 1, low, 4);
    } else {
        dst[0] = static_cast<char>(0xFE);
        storeBe(dst + 1, high, 4);
        storeBe(dst + 5, low, 4);
    }
    return need;
}

// Works on local copies, so input that is too short leaves both outputs alone. Either output
// pointer may be null. A long form holding a small value is accepted: FD 00 00 00 05 reads as 5.
int tp_unpack_len(const char* in, int inLen, std::uint32_t* high, std::uint32_t* low) {
    std::uint32_t h = 0;
    std::uint32_t l = 0;
    int result;
    if (in == nullptr || inLen < 1) {
        result = TP_ETOOSHORT;
    } else {
        const auto first = static_cast<unsigned char>(in[0]);
        if (first <= 252) {
            l = first;
            result = 1;
        } else if (first == 0xFD) {
            result = inLen < 5 ? TP_ETOOSHORT : 5;
            if (result > 0) {
                l = static_cast<std::uint32_t>(loadBe(in + 1, 4));
            }
        } else if (first == 0xFE) {
            result = inLen < 9 ? TP_ETOOSHORT : 9;
            if (result > 0) {
                h = static_cast<std::uint32_t>(loadBe(in + 1, 4));
                l = static_cast<std::uint32_t>(loadBe(in + 5, 4));
            }
        } else {
            result = TP_ENOTSUPP;
        }
    }
    // The reserved first byte is the one failure that clears the outputs.
    if (result == TP_ENOTSUPP) {
        if (high != nullptr) {
            *high = 0;
        }
        if (low != nullptr) {
            *low = 0;
        }
    }
    if (result < 0) {
        tp_last_error = result;
        return result;
    }
    if (high != nullptr) {
        *high = h;
    }
    if (low != nullptr) {
        *low = l;
    }
    return result;
}

int tp_put_u8(char* buf, int pos, int size, std::uint8_t value) {
    return putFixed(buf, pos, size, value, 1);
}
int tp_put_u16(char* buf, int pos, int size, std::uint16_t value) {
    return putFixed(buf, pos, size, value, 2);
}
int tp_put_u32(char* buf, int pos, int size, std::uint32_t value) {
    return putFixed(buf, pos, size, value, 4);
}
int tp_put_u64(char* buf, int pos, int size, std::uint64_t value) {
    return putFixed(buf, pos, size, value, 8);
}

int tp_put_bytes(char* buf, int pos, int size, const char* data, int len) {
    if (len < 0 || buf == nullptr || pos < 0 || (data == nullptr && len > 0)) {
        return done(TP_EINVAL);
    }
    char prefix[kPrefixScratch];
    const int n = tp_pack_len(prefix, sizeof prefix, 0, static_cast<std::uint32_t>(len));
    if (static_cast<long long>(pos) + n + len > size) {
        return done(TP_EFULL);
    }
    if (len > 0) {
        // The data may overlap the target, for example when it already lies at buf + pos and has
        // to move up to make room. The prefix must therefore be written after the move, or it
        // would overwrite the first data bytes.
        std::memmove(buf + pos + n, data, static_cast<std::size_t>(len));
    }
    std::memcpy(buf + pos, prefix, static_cast<std::size_t>(n));
    return done(pos + n + len);
}

int tp_put_u16_array(char* buf, int pos, int size, const std::uint16_t* values, int count) {
    return putArray(buf, pos, size, values, count);
}
int tp_put_u32_array(char* buf, int pos, int size, const std::uint32_t* values, int count) {
    return putArray(buf, pos, size, values, count);
}
int tp_put_u64_array(char* buf, int pos, int size, const std::uint64_t* values, int count) {
    return putArray(buf, pos, size, values, count);
}

int tp_put_str_array(char* buf, int pos, int size, const char* const* strings, int count,
                     int maxLen) {
    if (count < 0 || buf == nullptr || pos < 0 || maxLen < 0 || (strings == nullptr && count > 0)) {
        return done(TP_EINVAL);
    }
    char prefix[kPrefixScratch];
    int n = tp_pack_len(prefix, sizeof prefix, 0, static_cast<std::uint32_t>(count));
    if (static_cast<long long>(pos) + n > size) {
        return done(TP_EFULL);
    }
    // The count goes out before the strings are examined, so a failure further down leaves a
    // partly written array.
    std::memcpy(buf + pos, prefix, static_cast<std::size_t>(n));
    long long at = pos + n;
    for (int i = 0; i < count; ++i) {
        const char* text = strings[i];
        if (text == nullptr) {
            return done(TP_EINVAL);
        }
        // The zero byte must lie within maxLen, so the longest accepted text has maxLen - 1
        // characters.
        const void* zero = std::memchr(text, '\0', static_cast<std::size_t>(maxLen));
        if (zero == nullptr) {
            return done(TP_EFULL);
        }
        const int len = static_cast<int>(static_cast<const char*>(zero) - text);
        n = tp_pack_len(prefix, sizeof prefix, 0, static_cast<std::uint32_t>(len));
        // Unlike the other writers, a string must leave one byte free behind it.
        if (at + n + len >= size) {
            return done(TP_EFULL);
        }
        std::memcpy(buf + at, prefix, static_cast<std::size_t>(n));
        std::memcpy(buf + at + n, text, static_cast<std::size_t>(len));
        at += n + len;
    }
    return done(static_cast<int>(at));
}

int tp_get_u8(const char* buf, int end, int pos, std::uint8_t* out) {
    std::uint64_t v = 0;
    // A null output is passed on as null so that getFixed refuses it with TP_EINVAL, and the store
    // below is then skipped. The 16-bit and 32-bit readers work the same way.
    const int r = getFixed(buf, end, pos, out ? &v : nullptr, 1);
    if (r >= 0) {
        *out = static_cast<std::uint8_t>(v);
    }
    return r;
}
int tp_get_u16(const char* buf, int end, int pos, std::uint16_t* out) {
    std::uint64_t v = 0;
    const int r = getFixed(buf, end, pos, out ? &v : nullptr, 2);
    if (r >= 0) {
        *out = static_cast<std::uint16_t>(v);
    }
    return r;
}
int tp_get_u32(const char* buf, int end, int pos, std::uint32_t* out) {
    std::uint64_t v = 0;
    const int r = getFixed(buf, end, pos, out ? &v : nullptr, 4);
    if (r >= 0) {
        *out = static_cast<std::uint32_t>(v);
    }
    return r;
}
int tp_get_u64(const char* buf, int end, int pos, std::uint64_t* out) {
    // The output already has the width getFixed works in, so no intermediate value is needed.
    return getFixed(buf, end, pos, out, 8);
}

int tp_get_bytes(const char* buf, int end, int pos, char* dst, int* capacity) {
    if (capacity == nullptr || *capacity < 0) {
        return done(TP_EINVAL);
    }
    std::uint32_t len = 0;
    const int n = readPrefix(buf, end, pos, 1, &len);
    if (n < 0) {
        return done(n);
    }
    if (len > static_cast<std::uint32_t>(*capacity)) {
        return done(TP_EFULL);
    }
    if (dst == nullptr && len > 0) {
        return done(TP_EINVAL);
    }
    if (len > 0) {
        // The bytes are copied without a terminating zero; a caller that wants text must add it,
        // using the length returned in *capacity.
        std::memcpy(dst, buf + pos + n, len);
    }
    *capacity = static_cast<int>(len);
    return done(pos + n + static_cast<int>(len));
}

int tp_get_u16_array(const char* buf, int end, int pos, std::uint16_t* dst, int* capacity) {
    return getArray(buf, end, pos, dst, capacity);
}
int tp_get_u32_array(const char* buf, int end, int pos, std::uint32_t* dst, int* capacity) {
    return getArray(buf, end, pos, dst, capacity);
}
int tp_get_u64_array(const char* buf, int end, int pos, std::uint64_t* dst, int* capacity) {
    return getArray(buf, end, pos, dst, capacity);
}

int tp_get_str_array(const char* buf, int end, int pos, char* const* strings, int* capacity,
                     int stringSize) {
    if (capacity == nullptr || *capacity < 0 || stringSize < 1) {
        return done(TP_EINVAL);
    }
    std::uint32_t count = 0;
    // A unit size of 0 checks the count prefix alone, since the strings differ in length. Each one
    // is measured against the remaining input inside the loop.
    int n = readPrefix(buf, end, pos, 0, &count);
    if (n < 0) {
        return done(n);
    }
    if (count > static_cast<std::uint32_t>(*capacity)) {
        return done(TP_EFULL);
    }
    if (strings == nullptr && count > 0) {
        return done(TP_EINVAL);
    }
    int at = pos + n;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t high = 0;
        std::uint32_t len = 0;
        n = tp_unpack_len(buf + at, end - at, &high, &len);
        // This check keeps at from passing end, so end - at stays non-negative for the next round.
        if (n < 0 || static_cast<long long>(n) + len > static_cast<long long>(end - at)) {
            return done(TP_ETOOSHORT);
        }
        if (high != 0) {
            return done(TP_ENOTSUPP);
        }
        // One byte of each buffer is kept for the zero: with stringSize 16, a string of 15 bytes
        // fits and one of 16 is refused. The subtraction can't go below 0 because stringSize is at
        // least 1.
        if (len > static_cast<std::uint32_t>(stringSize - 1)) {
            return done(TP_EFULL);
        }
        if (strings[i] == nullptr) {
            return done(TP_EINVAL);
        }
        std::memcpy(strings[i], buf + at + n, len);
        strings[i][len] = '\0';
        at += n + static_cast<int>(len);
    }
    *capacity = static_cast<int>(count);
    // The count is stored after the last string. A failure midway leaves *capacity as it was,
    // though the buffers of earlier strings have been filled.
    return done(at);
}
