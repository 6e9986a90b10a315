// Optional compression of record payloads: each direction of a connection is one zlib
// stream, and every record carries the piece that a sync flush produced, so the receiver
// can inflate each record as soon as it arrives.

#include <cstdlib>

#include <zlib.h>

#include "launcher/transport/tp_internal.h"

namespace {

z_stream* makeStream(bool deflating) {
    auto* z = static_cast<z_stream*>(std::calloc(1, sizeof(z_stream)));
    if (z == nullptr) {
        return nullptr;
    }
    const int rc = deflating ? deflateInit(z, Z_DEFAULT_COMPRESSION) : inflateInit(z);
    if (rc != Z_OK) {
        std::free(z);
        return nullptr;
    }
    return z;
}

} // namespace

int tp__compress_piece(tp_conn_rec* c, const char* in, int n, char* out, int outCap) {
    if (c->deflater == nullptr && (c->deflater = makeStream(true)) == nullptr) {
        return TP_ENOMEM;
    }
    auto* z = static_cast<z_stream*>(c->deflater);
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z->avail_in = static_cast<uInt>(n);
    z->next_out = reinterpret_cast<Bytef*>(out);
    z->avail_out = static_cast<uInt>(outCap);
    const int rc = deflate(z, Z_SYNC_FLUSH);
    // The piece must be complete: all input taken and the flush finished inside out.
    if (rc != Z_OK || z->avail_in != 0 || z->avail_out == 0) {
        return TP_ETOOSMALL;
    }
    return outCap - static_cast<int>(z->avail_out);
}

int tp__inflate_piece(tp_conn_rec* c, const char* in, int n, char* out, int outCap) {
    if (c->inflater == nullptr && (c->inflater = makeStream(false)) == nullptr) {
        return TP_ENOMEM;
    }
    auto* z = static_cast<z_stream*>(c->inflater);
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z->avail_in = static_cast<uInt>(n);
    z->next_out = reinterpret_cast<Bytef*>(out);
    z->avail_out = static_cast<uInt>(outCap);
    const int rc = inflate(z, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return TP_EPROTOARG;
    }
    if (z->avail_in != 0 || z->avail_out == 0) {
        return TP_EPROTOTOOLONG; // a piece larger than a sender may make
    }
    return outCap - static_cast<int>(z->avail_out);
}

void tp__compress_release(tp_conn_rec* c) {
    if (c->deflater != nullptr) {
        deflateEnd(static_cast<z_stream*>(c->deflater));
        std::free(c->deflater);
        c->deflater = nullptr;
    }
    if (c->inflater != nullptr) {
        inflateEnd(static_cast<z_stream*>(c->inflater));
        std::free(c->inflater);
        c->inflater = nullptr;
    }
}
