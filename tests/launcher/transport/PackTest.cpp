/*
 * Fixes the wire format of the packing functions: big-endian integers, variable-length prefixes,
 * and the byte blocks, arrays and strings built on those prefixes. Writers and readers take a
 * position and return the position behind what they handled, so calls can be chained, or else an
 * error code. Expected bytes are spelled out where the format itself matters, and round trips
 * cover the rest. Much of the checking sits one byte or one element to either side of a limit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/transport/tp.h"

namespace {

// Takes int values so that bytes above 0x7F need no cast at the call, and so that zero bytes are
// kept, which a plain string literal would end at.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

TEST(PackLen, EncodesEachValueInItsShortestForm) {
    struct Case {
        std::uint32_t high;
        std::uint32_t low;
        std::string wire;
    };
    // Values up to 252 are their own single byte. From 253 on, 0xFD leads four bytes, and 0xFE
    // leads eight once the high word is in use, so the sizes are 1, 5 and 9.
    const Case cases[] = {
        {0, 0, bytes({0x00})},
        {0, 252, bytes({0xFC})},
        {0, 253, bytes({0xFD, 0, 0, 0, 0xFD})},
        {0, 0xFFFFFFFF, bytes({0xFD, 0xFF, 0xFF, 0xFF, 0xFF})},
        {1, 2, bytes({0xFE, 0, 0, 0, 1, 0, 0, 0, 2})},
    };
    for (const Case& c : cases) {
        char out[16];
        const int n = tp_pack_len(out, sizeof out, c.high, c.low);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.wire) << c.low;
        // A null buffer asks for the size alone. The next check shows that it is the null pointer
        // that selects this: for a one-byte form, a real buffer with room 0 gives TP_EFULL.
        EXPECT_EQ(tp_pack_len(nullptr, 0, c.high, c.low), n);
        EXPECT_EQ(tp_pack_len(out, n - 1, c.high, c.low), TP_EFULL);

        // Starts from 7 so that a decoder that left the high word unset for a short form would be
        // noticed.
        std::uint32_t high = 7;
        std::uint32_t low = 7;
        EXPECT_EQ(tp_unpack_len(c.wire.data(), static_cast<int>(c.wire.size()), &high, &low), n);
        EXPECT_EQ(high, c.high);
        EXPECT_EQ(low, c.low);
    }
}

TEST(PackLen, DecoderRefusesShortAndReservedPrefixes) {
    std::uint32_t high = 9;
    std::uint32_t low = 9;
    EXPECT_EQ(tp_unpack_len("", 0, &high, &low), TP_ETOOSHORT);
    // Four of the five bytes this form needs; the 0xFE case below has eight of nine.
    const std::string shortFd = bytes({0xFD, 0, 0, 1});
    EXPECT_EQ(tp_unpack_len(shortFd.data(), 4, &high, &low), TP_ETOOSHORT);
    EXPECT_EQ(tp_last_error, TP_ETOOSHORT);
    const std::string shortFe = bytes({0xFE, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(tp_unpack_len(shortFe.data(), 8, &high, &low), TP_ETOOSHORT);
    const std::string reserved = bytes({0xFF, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(tp_unpack_len(reserved.data(), 9, &high, &low), TP_ENOTSUPP);
    // The outputs no longer hold the 9 they started with, so a refused prefix leaves no stale
    // length behind.
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 0u);
    // A long form of a small value is read as that value.
    const std::string longSmall = bytes({0xFE, 0, 0, 0, 0, 0, 0, 0, 5});
    EXPECT_EQ(tp_unpack_len(longSmall.data(), 9, &high, &low), 9);
    EXPECT_EQ(low, 5u);
}

TEST(PackFixed, WritesBigEndianAndChecksEveryBoundary) {
    char buf[8] = {};
    // Writers take the position before the buffer size, while the readers below take the size
    // before the position. Both are plain integers, so the compiler does not catch a swap.
    EXPECT_EQ(tp_put_u64(buf, 0, 8, 0x0102030405060708ull), 8);
    EXPECT_EQ(std::string(buf, 8), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(tp_put_u32(buf, 0, 8, 1), 4);
    EXPECT_EQ(std::string(buf, 4), bytes({0, 0, 0, 1}));
    EXPECT_EQ(tp_put_u16(buf, 6, 8, 0xABCD), 8);
    EXPECT_EQ(tp_put_u8(buf, 8, 8, 1), TP_EFULL);
    EXPECT_EQ(tp_last_error, TP_EFULL);
    // Four bytes from position 5 would end at 9, one past the buffer.
    EXPECT_EQ(tp_put_u32(buf, 5, 8, 1), TP_EFULL);
    EXPECT_EQ(tp_put_u8(buf, 7, 8, 1), 8);
    // The successful write has cleared the error left by the refused one.
    EXPECT_EQ(tp_last_error, 0);

    std::uint16_t v16 = 0;
    EXPECT_EQ(tp_get_u16(buf, 8, 6, &v16), 8);
    EXPECT_EQ(tp_get_u16(buf, 8, 7, &v16), TP_EFULL);
    std::uint8_t v8 = 0;
    EXPECT_EQ(tp_get_u8(buf, 8, 8, &v8), TP_EFULL);
    std::uint64_t v64 = 0;
    EXPECT_EQ(tp_put_u64(buf, 0, 8, 0x0102030405060708ull), 8);
    EXPECT_EQ(tp_get_u64(buf, 8, 0, &v64), 8);
    EXPECT_EQ(v64, 0x0102030405060708ull);
    // Fixed-width reads past the end report TP_EFULL, unlike the length-prefixed reads, which
    // report TP_ETOOSHORT.
    EXPECT_EQ(tp_get_u64(buf, 7, 0, &v64), TP_EFULL);
    std::uint32_t v32 = 0;
    EXPECT_EQ(tp_get_u32(buf, 8, 4, &v32), 8);
    EXPECT_EQ(v32, 0x05060708u);
}

TEST(PackBytes, RoundTripsAtThePrefixBoundaries) {
    // 252 is the last length with a one-byte prefix and 253 the first with five. Starting at
    // position 3 shows that the result is a position and not a count: 252 bytes end at 3 + 1 + 252
    // = 256, and 253 bytes at 261.
    for (int len : {0, 1, 252, 253, 1000}) {
        const std::string payload(static_cast<size_t>(len), 'x');
        std::string buf(2000, '\0');
        const int end =
            tp_put_bytes(buf.data(), 3, static_cast<int>(buf.size()), payload.data(), len);
        const int prefix = len <= 252 ? 1 : 5;
        ASSERT_EQ(end, 3 + prefix + len);
        EXPECT_EQ(tp_put_bytes(buf.data(), 3, end - 1, payload.data(), len), TP_EFULL);

        std::string out(static_cast<size_t>(len), '\0');
        int capacity = len;
        EXPECT_EQ(tp_get_bytes(buf.data(), end, 3, out.data(), &capacity), end);
        EXPECT_EQ(capacity, len);
        EXPECT_EQ(out, payload);
        // An empty payload has no smaller capacity to try.
        if (len > 0) {
            capacity = len - 1;
            // Too little room at the destination is TP_EFULL, and too little input is
            // TP_ETOOSHORT. The refused call leaves the capacity as it was.
            EXPECT_EQ(tp_get_bytes(buf.data(), end, 3, out.data(), &capacity), TP_EFULL);
            EXPECT_EQ(capacity, len - 1);
            capacity = len;
            EXPECT_EQ(tp_get_bytes(buf.data(), end - 1, 3, out.data(), &capacity), TP_ETOOSHORT);
        }
    }
    const std::string wire252 = [] {
        std::string b(300, '\0');
        const std::string p(252, 'a');
        b.resize(static_cast<size_t>(tp_put_bytes(b.data(), 0, 300, p.data(), 252)));
        return b;
    }();
    EXPECT_EQ(static_cast<unsigned char>(wire252[0]), 0xFC);
}

TEST(PackBytes, RefusesNegativeLengthsAndBadPrefixesWithoutTouchingOutput) {
    char buf[16];
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(tp_put_bytes(buf, 0, 16, "ab", -1), TP_EINVAL);
    const std::uint32_t values[1] = {1};
    EXPECT_EQ(tp_put_u32_array(buf, 0, 16, values, -1), TP_EINVAL);
    // The 0x55 fill is intact, so both calls refused the negative count before writing even a
    // prefix.
    EXPECT_EQ(std::string(buf, 16), std::string(16, '\x55'));

    char out[8] = {};
    int capacity = 8;
    const std::string reserved = bytes({0xFF, 0, 0});
    EXPECT_EQ(tp_get_bytes(reserved.data(), 3, 0, out, &capacity), TP_ENOTSUPP);
    // The high word is 1, which means a length of 2^32, and is refused as unsupported. The 0xFE
    // form as such is accepted when the high word is 0, as the next case shows.
    const std::string high = bytes({0xFE, 0, 0, 0, 1, 0, 0, 0, 0});
    EXPECT_EQ(tp_get_bytes(high.data(), 9, 0, out, &capacity), TP_ENOTSUPP);
    const std::string feSmall = bytes({0xFE, 0, 0, 0, 0, 0, 0, 0, 2, 'h', 'i'});
    EXPECT_EQ(tp_get_bytes(feSmall.data(), 11, 0, out, &capacity), 11);
    EXPECT_EQ(std::string(out, 2), "hi");
    const std::string shortFd = bytes({0xFD, 0, 0, 0});
    capacity = 8;
    EXPECT_EQ(tp_get_bytes(shortFd.data(), 4, 0, out, &capacity), TP_ETOOSHORT);
    EXPECT_EQ(capacity, 8);
}

TEST(PackArrays, RoundTripEveryWidth) {
    char buf[256];
    const std::uint16_t in16[3] = {1, 0x8000, 0xFFFF};
    const std::uint32_t in32[2] = {0xDEADBEEF, 7};
    const std::uint64_t in64[2] = {0x0102030405060708ull, 0};
    int pos = tp_put_u16_array(buf, 0, sizeof buf, in16, 3);
    // One count byte and three 2-byte elements. The count is in elements, not bytes, so the data
    // starts with 3.
    ASSERT_EQ(pos, 1 + 6);
    EXPECT_EQ(std::string(buf, 3), bytes({3, 0, 1}));
    pos = tp_put_u32_array(buf, pos, sizeof buf, in32, 2);
    pos = tp_put_u64_array(buf, pos, sizeof buf, in64, 2);
    // The 32-bit array adds 1 + 2 * 4 = 9 bytes and the 64-bit one 1 + 2 * 8 = 17, which ends at
    // 33.
    ASSERT_EQ(pos, 7 + 9 + 17);
    // Needs 17 bytes and gets 16. The reads below start at the same position 0, so they also rely
    // on this refusal leaving the 16-bit array there intact.
    EXPECT_EQ(tp_put_u64_array(buf, 0, 16, in64, 2), TP_EFULL);

    std::uint16_t out16[3];
    std::uint32_t out32[2];
    std::uint64_t out64[2];
    int cap16 = 3;
    int cap32 = 1;
    int at = tp_get_u16_array(buf, pos, 0, out16, &cap16);
    ASSERT_EQ(at, 7);
    EXPECT_EQ(out16[1], 0x8000);
    // Two elements do not fit a capacity of one. The position in at is still good, and the read is
    // repeated from it with enough room.
    EXPECT_EQ(tp_get_u32_array(buf, pos, at, out32, &cap32), TP_EFULL);
    EXPECT_EQ(cap32, 1);
    cap32 = 2;
    at = tp_get_u32_array(buf, pos, at, out32, &cap32);
    EXPECT_EQ(out32[0], 0xDEADBEEFu);
    int cap64 = 2;
    EXPECT_EQ(tp_get_u64_array(buf, pos - 1, at, out64, &cap64), TP_ETOOSHORT);
    EXPECT_EQ(tp_get_u64_array(buf, pos, at, out64, &cap64), pos);
    EXPECT_EQ(out64[0], 0x0102030405060708ull);
}

TEST(PackStrings, WriterNeedsTerminatorAndOneFreeByte) {
    const std::string forty(40, 'k');
    const char* strings[] = {"ab", forty.c_str()};
    char buf[64];
    EXPECT_EQ(tp_put_str_array(buf, 0, sizeof buf, strings, 2, 40), TP_EFULL);
    // The limit for each string counts its terminator, so 40 characters need 41, although no
    // terminator is sent. The total is the count byte, 1 + 2 for "ab" and 1 + 40 for the long
    // string, or 45.
    EXPECT_EQ(tp_put_str_array(buf, 0, sizeof buf, strings, 2, 41), 1 + 3 + 41);
    // "ab" alone needs 1 + 1 + 2 bytes and one more behind it.
    EXPECT_EQ(tp_put_str_array(buf, 0, 4, strings, 1, 8), TP_EFULL);
    EXPECT_EQ(tp_put_str_array(buf, 0, 5, strings, 1, 8), 4);
    EXPECT_EQ(tp_put_str_array(buf, 0, 5, strings, -1, 8), TP_EINVAL);
}

TEST(PackStrings, ReaderTerminatesAndChecksEachBuffer) {
    const char* strings[] = {"", "four", "xyz"};
    char buf[64];
    const int end = tp_put_str_array(buf, 0, sizeof buf, strings, 3, 16);
    // The count, an empty string of one prefix byte, then 1 + 4 and 1 + 3 bytes: 11 in all.
    ASSERT_EQ(end, 1 + 1 + 5 + 4);

    char a[5], b[5], c[5];
    char* out[] = {a, b, c};
    int capacity = 3;
    // The capacity counts strings, while the last argument is the size of each destination buffer
    // with room for the terminator.
    EXPECT_EQ(tp_get_str_array(buf, end, 0, out, &capacity, 5), end);
    EXPECT_EQ(capacity, 3);
    EXPECT_STREQ(a, "");
    EXPECT_STREQ(b, "four");
    EXPECT_STREQ(c, "xyz");

    capacity = 3;
    EXPECT_EQ(tp_get_str_array(buf, end, 0, out, &capacity, 4), TP_EFULL); // "four" needs 5
    capacity = 2;
    EXPECT_EQ(tp_get_str_array(buf, end, 0, out, &capacity, 5), TP_EFULL);
    EXPECT_EQ(capacity, 2);
    capacity = 3;
    EXPECT_EQ(tp_get_str_array(buf, end - 1, 0, out, &capacity, 5), TP_ETOOSHORT);
    // One string whose 0xFE length has a high word of 1: the rule for byte blocks holds for each
    // element too.
    const std::string highElement = bytes({1, 0xFE, 0, 0, 0, 1, 0, 0, 0, 0});
    EXPECT_EQ(tp_get_str_array(highElement.data(), 10, 0, out, &capacity, 5), TP_ENOTSUPP);
}

} // namespace
