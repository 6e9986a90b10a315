/*
 * Computes MD5 digests of memory, open streams and named files, and turns them into hex text that
 * can be compared without regard to case. Bytes enter through `update`, which passes whole 64-byte
 * blocks to `processBlocks` and keeps a shorter remainder in the object's buffer for the next
 * call. `finish` pads that remainder by way of `update` itself, and so uses the object up. The
 * stream, memory and file functions each run this cycle on an Md5 of their own, and failed reads
 * surface as CFileException.
 */
#include "common/Md5.h"

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>

namespace {

// Copying with memcpy allows any address, which matters because `update` passes the caller's data
// on without aligning it. MD5 reads its words low byte first, hence the swap on big-endian
// machines.
std::uint32_t loadLittleEndian(const std::uint8_t* p) {
    std::uint32_t value;
    std::memcpy(&value, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap32(value);
#endif
    return value;
}

void storeLittleEndian(std::uint8_t* p, std::uint32_t value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap32(value);
#endif
    std::memcpy(p, &value, 4);
}

// `n` must lie between 1 and 31, since a shift by 32 would be undefined; the steps below use 4 to
// 23.
constexpr std::uint32_t rotateLeft(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// The four auxiliary functions, written so that the compiler sees short dependency chains:
// F and G use the select identities, G adds two disjoint terms instead of or-ing them.
#define MD5_F(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// One step changes only its first argument. The calls therefore rotate the order of the names (a,
// d, c, b) instead of moving values between variables. The macro expands to two statements, so it
// must not stand alone under an `if` without braces.
#define MD5_STEP(f, a, b, c, d, word, constant, shift)                                             \
    (a) += f((b), (c), (d)) + (word) + (constant);                                                 \
    (a) = rotateLeft((a), (shift)) + (b)

// Processes `blocks` whole 64-byte blocks read straight from `data`.
void processBlocks(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, data += 64) {
        const std::uint32_t x0 = loadLittleEndian(data + 0), x1 = loadLittleEndian(data + 4),
                            x2 = loadLittleEndian(data + 8), x3 = loadLittleEndian(data + 12),
                            x4 = loadLittleEndian(data + 16), x5 = loadLittleEndian(data + 20),
                            x6 = loadLittleEndian(data + 24), x7 = loadLittleEndian(data + 28),
                            x8 = loadLittleEndian(data + 32), x9 = loadLittleEndian(data + 36),
                            x10 = loadLittleEndian(data + 40), x11 = loadLittleEndian(data + 44),
                            x12 = loadLittleEndian(data + 48), x13 = loadLittleEndian(data + 52),
                            x14 = loadLittleEndian(data + 56), x15 = loadLittleEndian(data + 60);
        // The values from before the block are added back after its 64 steps, so each block's
        // result depends on all blocks before it.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        // The first round takes the words in order; the later rounds take each word once as well,
        // in another order.
        MD5_STEP(MD5_F, a, b, c, d, x0, 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x1, 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x2, 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x3, 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x4, 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x5, 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x6, 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x7, 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x8, 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x9, 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x10, 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x11, 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x12, 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x13, 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x14, 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x15, 0x49b40821, 22);

        // From here the word index advances by 5 modulo 16, starting at 1: 1, 6, 11, 0 and so on.
        MD5_STEP(MD5_G, a, b, c, d, x1, 0xf61e2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, x6, 0xc040b340, 9);
        MD5_STEP(MD5_G, c, d, a, b, x11, 0x265e5a51, 14);
        MD5_STEP(MD5_G, b, c, d, a, x0, 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G, a, b, c, d, x5, 0xd62f105d, 5);
        MD5_STEP(MD5_G, d, a, b, c, x10, 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, x15, 0xd8a1e681, 14);
        MD5_STEP(MD5_G, b, c, d, a, x4, 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G, a, b, c, d, x9, 0x21e1cde6, 5);
        MD5_STEP(MD5_G, d, a, b, c, x14, 0xc33707d6, 9);
        MD5_STEP(MD5_G, c, d, a, b, x3, 0xf4d50d87, 14);
        MD5_STEP(MD5_G, b, c, d, a, x8, 0x455a14ed, 20);
        MD5_STEP(MD5_G, a, b, c, d, x13, 0xa9e3e905, 5);
        MD5_STEP(MD5_G, d, a, b, c, x2, 0xfcefa3f8, 9);
        MD5_STEP(MD5_G, c, d, a, b, x7, 0x676f02d9, 14);
        MD5_STEP(MD5_G, b, c, d, a, x12, 0x8d2a4c8a, 20);

        // The index advances by 3 modulo 16, starting at 5: 5, 8, 11, 14, 1.
        MD5_STEP(MD5_H, a, b, c, d, x5, 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x8, 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x11, 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x14, 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x1, 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x4, 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x7, 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x10, 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x13, 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x0, 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x3, 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x6, 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x9, 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x12, 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x15, 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x2, 0xc4ac5665, 23);

        // The index advances by 7 modulo 16, starting at 0: 0, 7, 14, 5.
        MD5_STEP(MD5_I, a, b, c, d, x0, 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x7, 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x14, 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x5, 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x12, 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x3, 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x10, 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x1, 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x8, 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x15, 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x6, 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x13, 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x4, 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x11, 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x2, 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x9, 0xeb86d391, 21);

        // These unsigned sums wrap modulo 2^32, as MD5 requires.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

constexpr std::size_t kFileBlockSize = 1024;
constexpr std::size_t kWholeFileReadSize = 64 * 1024;

} // namespace

Md5::Md5() : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, m_buffer{} {}

// Accepts pieces of any size; how the input is cut up does not change the digest. With 60 bytes
// waiting and 100 arriving, 4 complete the waiting block, 64 are processed in place and 32 are
// kept.
void Md5::update(const void* data, std::size_t length) {
    const auto* input = static_cast<const std::uint8_t*>(data);
    // The bit count doubles as the buffer position: after 130 bytes it is 1040, and 130 & 63 gives
    // 2 waiting bytes. It must be read before the new length is added.
    std::size_t buffered = static_cast<std::size_t>((m_bitCount >> 3) & 63);
    m_bitCount += static_cast<std::uint64_t>(length) << 3;

    if (buffered > 0) {
        const std::size_t take = std::min(length, 64 - buffered);
        std::memcpy(m_buffer + buffered, input, take);
        buffered += take;
        input += take;
        length -= take;
        // The block is still incomplete, and all the input is already in the buffer.
        if (buffered < 64)
            return;
        processBlocks(m_state, m_buffer, 1);
    }
    const std::size_t blocks = length / 64;
    if (blocks > 0) {
        processBlocks(m_state, input, blocks);
        input += blocks * 64;
        length -= blocks * 64;
    }
    // The buffer is free from its start here: it was either empty or has just been processed.
    if (length > 0)
        std::memcpy(m_buffer, input, length);
}

// Padding changes the state and the bit count, so a second call, or an `update` after this one,
// would not continue the original message.
std::array<std::uint8_t, 16> Md5::finish() {
    // Saved first, because the `update` calls below count the padding as well, while the trailer
    // must hold the message's own length.
    const std::uint64_t bitCount = m_bitCount;
    const std::size_t buffered = static_cast<std::size_t>((bitCount >> 3) & 63);
    std::uint8_t padding[72] = {0x80};
    // Padding fills up to 8 bytes short of a block's end, leaving room for the length. With 3
    // bytes waiting it is 53 long (3 + 53 + 8 = 64); with 60 waiting the length no longer fits, so
    // it is 60 long and ends a second block (60 + 60 + 8 = 128). It ranges from 1 to 64 bytes, so
    // the 0x80 marker is always included.
    const std::size_t padLength = buffered < 56 ? 56 - buffered : 120 - buffered;
    std::uint8_t lengthBytes[8];
    // The length goes out low byte first on every machine.
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<std::uint8_t>(bitCount >> (8 * i));
    update(padding, padLength);
    update(lengthBytes, 8);

    std::array<std::uint8_t, 16> digest;
    for (int i = 0; i < 4; ++i)
        storeLittleEndian(digest.data() + 4 * i, m_state[i]);
    return digest;
}

std::string digestToHex(const std::array<std::uint8_t, 16>& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // The high half of the byte comes first: 0x4f becomes "4f".
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return text;
}

// Digests from the stream's current position to its end, and neither rewinds nor closes it.
std::string GetMD5(std::FILE* file) {
    Md5 md5;
    std::uint8_t block[kFileBlockSize];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, file);
        // fread returns 0 both at the end and on an error; ferror tells them apart after the loop,
        // so a partly read file never yields a digest.
        if (got == 0)
            break;
        md5.update(block, got);
    }
    if (std::ferror(file)) {
        // Copied at once, since building the message may change errno.
        const int error = errno;
        throw CFileException({}, error,
                             std::string("reading a file for its MD5 digest failed: ") +
                                 std::strerror(error));
    }
    return digestToHex(md5.finish());
}

std::string GetMD5(const void* data, std::size_t length) {
    Md5 md5;
    md5.update(data, length);
    return digestToHex(md5.finish());
}

// Throws for a file that cannot be opened or read, so a returned text always stands for a read
// that reached the end.
std::string md5OfFile(const std::string& path) {
    FileHandle file = openForReading(path);
    if (!file) {
        const int error = errno;
        throw CFileException(path, error,
                             "cannot open " + path + " to digest it: " + errnoText(error));
    }
    ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // An up-to-date game folder is digested whole at every patcher run: large reads keep the
    // system calls rare.
    std::vector<unsigned char> buffer(kWholeFileReadSize);
    Md5 md5;
    for (;;) {
        const long count = readSome(file.fd(), buffer.data(), buffer.size());
        if (count == 0)
            break;
        if (count < 0) {
            const int error = errno;
            throw CFileException(path, error,
                                 "reading " + path + " to digest it failed: " + errnoText(error));
        }
        md5.update(buffer.data(), static_cast<std::size_t>(count));
    }
    return digestToHex(md5.finish());
}

// Hex digests match in either letter case. Only ASCII letters are folded, independent of the
// locale: 'a' (97) less 32 is 'A' (65). Texts of different lengths never match.
bool digestsEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}
