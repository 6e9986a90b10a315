// The client side of the key exchange on a transport connection.

#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "launcher/transport/tp_internal.h"

namespace {

// The source is a view into the receive buffer without a zero byte, so the length decides how much
// is copied. Text longer than dstSize - 1 is cut, and len must not be negative, which the hello
// parser ensures.
void copyText(char* dst, std::size_t dstSize, const char* src, int len) {
    const std::size_t n =
        static_cast<std::size_t>(len) < dstSize - 1 ? static_cast<std::size_t>(len) : dstSize - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

} // namespace

int keyex_start_client(tp_conn_rec* c) {
    if (c == nullptr) {
        return tp__fail(TP_EINVAL);
    }
    char hello[TP_KEYEX_HELLO_SIZE];
    tp_keyex_build_client_hello(hello, sizeof hello, static_cast<std::uint32_t>(c->secretKeyLen));
    if (tp__iobuf_append(&c->ewb, hello, sizeof hello) < 0) {
        return tp__fail(TP_EFULL);
    }
    // The state advances after the hello is queued, so a full write buffer leaves the connection
    // in its earlier state.
    c->keyexState = TP_KEYEX_STATE_HELLO_SENT;
    return tp__fail(TP_OK);
}

void keyex_set_keys(tp_conn_rec* c, const char* secret) {
    if (c == nullptr) {
        return;
    }
    unsigned char key[TP__KEY_MAX];
    // Starting from the present encoder key matters when the secret is short: 40 digits give 20
    // bytes, and the key bytes behind them stay as they were.
    std::memcpy(key, c->encoderKey, sizeof key);
    const int keyLen = c->secretKeyLen < TP__KEY_MAX ? c->secretKeyLen : TP__KEY_MAX;
    const int written = tp_keyex_key_from_secret(secret, key, keyLen);
    if (written == 0) {
        return;
    }
    // Both directions get the same bytes.
    std::memcpy(c->encoderKey, key, static_cast<std::size_t>(written));
    std::memcpy(c->decoderKey, key, static_cast<std::size_t>(written));
    OPENSSL_cleanse(key, sizeof key);
    ++tp__g.stats.keyExchanges;
}

int keyex_finish_client(tp_conn_rec* c) {
    if (c == nullptr) {
        return tp__fail(TP_EINVAL);
    }
    // Accepting one state keeps a second call after completion from deriving new keys in the
    // middle of cipher traffic.
    if (c->keyexState != TP_KEYEX_STATE_HELLO_SENT) {
        return tp__fail(TP_EBUG);
    }
    tp_keyex_server_hello hello{};
    const int total =
        tp_keyex_parse_server_hello(tp__iobuf_front(&c->erb), tp__iobuf_used(&c->erb), &hello);
    // Zero means the hello is still incomplete. Nothing has been consumed, so the next call parses
    // again from its first byte.
    if (total <= 0) {
        return tp__fail(total);
    }
    // The texts are kept on the record so that a failed exchange can be looked at later.
    copyText(c->exG, sizeof c->exG, hello.g, hello.gLen);
    copyText(c->exP, sizeof c->exP, hello.p, hello.pLen);
    copyText(c->exPeer, sizeof c->exPeer, hello.y, hello.yLen);

    char secret[TP__G_TEXT];
    int rc = keyex_make_secret(secret, sizeof secret);
    char shared[TP_KEYEX_MAX_TEXT + 1];
    if (rc == TP_OK) {
        rc = keyex_modexp_hex(c->exG, c->exP, secret, c->exOwn, TP_KEYEX_MAX_TEXT + 1);
    }
    if (rc == TP_OK) {
        // The same secret exponent serves twice: G^x gave the public value to send, and the peer's
        // Y^x gives the shared secret.
        rc = keyex_modexp_hex(c->exPeer, c->exP, secret, shared, sizeof shared);
    }
    // The record gets a marker instead of the secret itself, so looking at it later shows whether
    // the computation worked without revealing the key.
    std::snprintf(c->exSecret, sizeof c->exSecret, "%s", rc == TP_OK ? "(set)" : "");
    OPENSSL_cleanse(secret, sizeof secret);
    if (rc < 0) {
        OPENSSL_cleanse(shared, sizeof shared);
        return tp__fail(rc);
    }
    keyex_set_keys(c, shared);
    OPENSSL_cleanse(shared, sizeof shared);

    const int ownLen = static_cast<int>(std::strlen(c->exOwn));
    if (tp__iobuf_free(&c->ewb) < ownLen + 4) {
        return tp__fail(TP_ETOOSMALL);
    }
    char* at = tp__iobuf_reserve(&c->ewb, ownLen + 4);
    if (at == nullptr) {
        return tp__fail(TP_ETOOSMALL);
    }
    // The server hello is consumed once room for the answer is certain. The 4 extra bytes hold the
    // length in front of the text.
    tp__iobuf_consume(&c->erb, total);
    tp__iobuf_commit(&c->ewb, tp_keyex_build_client_value(at, ownLen + 4, c->exOwn));
    c->keyexState = TP_KEYEX_STATE_DONE;
    tp__log_note("Note:10332 key exchange: encryption negotiation is done on fd %d\n", c->fd);
    return tp__fail(TP_OK);
}
