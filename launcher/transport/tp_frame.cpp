// Record framing: parsers that split a connection's plain read buffer into records for the
// record callback, and the matching senders.

#include <cstring>

#include "launcher/transport/tp_internal.h"

namespace {

// Checks a record length against the connection's limit; TP_OK to go on with the record.
int checkLength(tp_conn_rec* c, std::uint32_t serial, long long len) {
    // A limit below 1 switches the check off, and the limit itself is still allowed: with
    // maxRecordLen 100, a length of 100 passes and 101 goes on to the tooLong callback.
    const int limit = c->framing.maxRecordLen;
    if (limit < 1 || len <= limit) {
        return TP_OK;
    }
    // The callback lets the record through by returning 0 or more; without a callback it is
    // refused.
    if (c->framing.tooLong != nullptr && c->framing.tooLong(c, serial) >= 0) {
        return TP_OK;
    }
    return TP_EPROTOTOOLONG;
}

// Hands one record to the callback, then consumes it with its framing bytes.
int deliver(tp_conn_rec* c, std::uint32_t serial, int offset, int len, int consumed) {
    // With no record callback the bytes are still consumed and the result is 0. The callback gets
    // a pointer into rb, not a copy, so they may be consumed only after it returns.
    int result = 0;
    if (c->framing.record != nullptr) {
        result = c->framing.record(c, serial, tp__iobuf_front(&c->rb) + offset, len);
    }
    // The callback may have closed or even released the connection.
    if (c->serial == serial) {
        tp__iobuf_consume(&c->rb, consumed);
    }
    return result;
}

// The serial is checked along with the pointer, so a stale handle is refused before a parser
// touches the buffers.
tp_conn_rec* parserConn(tp_conn_rec* c, std::uint32_t serial) {
    tp_conn_rec* found = tp__conn_lookup(c, serial);
    if (found == nullptr) {
        tp__fail(TP_EINVAL);
    }
    return found;
}

// Reads a big-endian number: the bytes 01 2C give 1 << 8 | 0x2C, which is 300. Without the
// unsigned char cast, a byte of 0x80 or more could be sign-extended and overwrite the higher bits.
std::uint32_t loadBe(const char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = v << 8 | static_cast<unsigned char>(p[i]);
    }
    return v;
}

// Header and payload go in together or not at all.
int sendFramed(tp_conn_rec* c, std::uint32_t serial, const char* header, int headerLen,
               const char* data, int len, const char* trailer, int trailerLen) {
    const int space = tp_conn_write_space(conn_t{c, serial});
    if (space < 0) {
        return tp__fail(space);
    }
    // Summed as long long because len may be close to the largest int. Testing the total before
    // the first write keeps a header from being queued without its payload.
    if (static_cast<long long>(headerLen) + len + trailerLen > space) {
        return tp__fail(TP_EWBFULL);
    }
    int rc = headerLen > 0 ? conn_write(c, serial, header, headerLen) : TP_OK;
    if (rc >= 0) {
        rc = conn_write(c, serial, data, len);
    }
    if (rc >= 0 && trailerLen > 0) {
        rc = conn_write(c, serial, trailer, trailerLen);
    }
    if (rc < 0) {
        return rc;
    }
    tp_last_error = TP_OK;
    return headerLen + len + trailerLen;
}

int checkSend(tp_conn_rec* c, std::uint32_t serial, const char* data, int len, long long limit) {
    if (tp__conn_lookup(c, serial) == nullptr || len < 0 || (data == nullptr && len > 0)) {
        return tp__fail(TP_EINVAL);
    }
    if (len > limit) {
        return tp__fail(TP_ETOOLONG);
    }
    return TP_OK;
}

} // namespace

// Returns the size of the whole frame, or 0 while bytes are still to come. 00 03 with three
// payload bytes gives 5, and with only two gives 0. An empty payload gives 2, so it differs from
// an unfinished frame.
int tp_frame16_peek(const char* in, int avail, int* payloadLen) {
    if (in == nullptr || avail < 2) {
        return 0;
    }
    const int len = static_cast<int>(loadBe(in, 2));
    if (avail - 2 < len) {
        return 0;
    }
    if (payloadLen != nullptr) {
        *payloadLen = len;
    }
    return len + 2;
}

int tp_frame16_header(char out[2], int len) {
    if (out == nullptr || len < 0) {
        return TP_EINVAL;
    }
    if (len > TP_LEN16_MAX) {
        return TP_ETOOLONG;
    }
    out[0] = static_cast<char>(len >> 8);
    out[1] = static_cast<char>(len);
    return 2;
}

int tp_parser_len16(tp_conn_rec* c, std::uint32_t serial) {
    if (parserConn(c, serial) == nullptr) {
        return TP_EINVAL;
    }
    const int avail = tp__iobuf_used(&c->rb);
    if (avail < 2) {
        return 0;
    }
    const int len = static_cast<int>(loadBe(tp__iobuf_front(&c->rb), 2));
    // Checked before the payload has arrived, so an over-long record is refused on its header
    // alone instead of being waited for.
    const int rc = checkLength(c, serial, len);
    if (rc < 0) {
        return rc;
    }
    if (avail - 2 < len) {
        return 0;
    }
    return deliver(c, serial, 2, len, len + 2);
}

int tp_parser_len32(tp_conn_rec* c, std::uint32_t serial) {
    if (parserConn(c, serial) == nullptr) {
        return TP_EINVAL;
    }
    const int avail = tp__iobuf_used(&c->rb);
    if (avail < 4) {
        return 0;
    }
    const std::uint32_t len = loadBe(tp__iobuf_front(&c->rb), 4);
    // Compared while still unsigned: FF FF FF FF would become -1 as an int and pass under the
    // limit.
    if (len > static_cast<std::uint32_t>(TP_LEN32_MAX)) {
        return TP_EPROTOTOOLONG;
    }
    const int rc = checkLength(c, serial, len);
    if (rc < 0) {
        return rc;
    }
    if (static_cast<long long>(avail) - 4 < static_cast<long long>(len)) {
        return 0;
    }
    return deliver(c, serial, 4, static_cast<int>(len), static_cast<int>(len) + 4);
}

int tp_parser_line(tp_conn_rec* c, std::uint32_t serial) {
    if (parserConn(c, serial) == nullptr) {
        return TP_EINVAL;
    }
    const int avail = tp__iobuf_used(&c->rb);
    const char* front = tp__iobuf_front(&c->rb);
    const void* found =
        avail > 0 ? std::memchr(front, '\n', static_cast<std::size_t>(avail)) : nullptr;
    if (found == nullptr) {
        return 0;
    }
    const int lineFeed = static_cast<int>(static_cast<const char*>(found) - front);
    // A carriage return before the line feed is left out of the record but still consumed:
    // "ab\r\n" has lineFeed 3, gives a record of 2 bytes and consumes 4.
    const int len = lineFeed > 0 && front[lineFeed - 1] == '\r' ? lineFeed - 1 : lineFeed;
    const int rc = checkLength(c, serial, len);
    if (rc < 0) {
        return rc;
    }
    return deliver(c, serial, 0, len, lineFeed + 1);
}

// Everything buffered becomes one record, so record borders depend on how the bytes arrived;
// maxRecordLen is not consulted.
int tp_parser_raw(tp_conn_rec* c, std::uint32_t serial) {
    if (parserConn(c, serial) == nullptr) {
        return TP_EINVAL;
    }
    const int avail = tp__iobuf_used(&c->rb);
    if (avail < 1) {
        return 0;
    }
    return deliver(c, serial, 0, avail, avail);
}

int tp_sender_len16(tp_conn_rec* c, std::uint32_t serial, const char* data, int len) {
    const int rc = checkSend(c, serial, data, len, TP_LEN16_MAX);
    if (rc < 0) {
        return rc;
    }
    char header[2];
    tp_frame16_header(header, len);
    return sendFramed(c, serial, header, 2, data, len, nullptr, 0);
}

int tp_sender_len32(tp_conn_rec* c, std::uint32_t serial, const char* data, int len) {
    const int rc = checkSend(c, serial, data, len, TP_LEN32_MAX);
    if (rc < 0) {
        return rc;
    }
    char header[4];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<char>(static_cast<std::uint32_t>(len) >> (24 - 8 * i));
    }
    return sendFramed(c, serial, header, 4, data, len, nullptr, 0);
}

int tp_sender_line(tp_conn_rec* c, std::uint32_t serial, const char* data, int len) {
    // The limit leaves room for the line feed, as 0x7FFFFFFE + 1 still fits an int.
    const int rc = checkSend(c, serial, data, len, 0x7FFFFFFE);
    if (rc < 0) {
        return rc;
    }
    const char lineFeed = '\n';
    return sendFramed(c, serial, nullptr, 0, data, len, &lineFeed, 1);
}

// Takes effect once the current parser call returns. parsePass clears the flag before and after
// its loop, so a request made outside a parse does not carry over into the next one.
void tp_stop_parse() {
    tp__g.stopParse = 1;
}
