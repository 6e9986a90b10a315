/*
 * Enciphers and deciphers records with the tp_blowfish functions, all working from the keyed state
 * in m_state. setKey has to come before decipher and seal.
 */
#include "tools/billing-server/RecordCipher.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>

RecordCipher::~RecordCipher() {
    // A plain memset could be dropped by the compiler, since the object is not read again.
    OPENSSL_cleanse(&m_state, sizeof m_state);
}

void RecordCipher::setKey(const std::uint8_t* key, std::size_t length) {
    if (tp_blowfish_init(&m_state, key, static_cast<int>(length)) < 0)
        throw std::invalid_argument("Blowfish key must have 4 to 56 bytes");
}

void RecordCipher::decipher(std::uint8_t* data, std::size_t size) const {
    tp_blowfish_decrypt_ecb(&m_state, data, static_cast<int>(size));
}

void RecordCipher::seal(std::string_view plain, std::string& out) const {
    std::vector<char> record(TP_BF_MAX_RECORD);
    // The body runs at least once, so empty text still yields one record. Text of
    // TP_BF_MAX_PAYLOAD + 5 bytes gives two, the second carrying 5.
    do {
        const int n = static_cast<int>(std::min<std::size_t>(plain.size(), TP_BF_MAX_PAYLOAD));
        const int size = tp_bf_record_encode(&m_state, plain.data(), n, record.data(),
                                             static_cast<int>(record.size()));
        if (size < 0)
            throw std::logic_error("cannot build a cipher record");
        out.append(record.data(), static_cast<std::size_t>(size));
        plain.remove_prefix(static_cast<std::size_t>(n));
    } while (!plain.empty());
}
