// Feeds arbitrary records to the billing codec's decoder and dispatch. The channel reads
// every value it is handed, so that anything out of bounds shows up under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/session/BillingCodec.h"
#include "launcher/session/CChannel.h"

namespace {

class CheckingChannel : public CChannel {
public:
    void OnError(std::int32_t code) override {
        if (code >= 0)
            std::abort();
    }
    void OnMsg2(std::int32_t a, std::int32_t b) override {
        m_sum += static_cast<unsigned>(a) + static_cast<unsigned>(b);
    }
    void OnLoginResult(std::int32_t, std::int32_t, const char* token, int tokenLength,
                       const char* const* gameIds, int gameIdCount, const std::int32_t* states,
                       int stateCount, const std::int32_t* third, int thirdCount,
                       std::uint32_t) override {
        if (tokenLength < 0 || tokenLength > kLoginTokenCapacity || gameIdCount < 0 ||
            gameIdCount > kLoginGameIdCapacity || stateCount < 0 ||
            stateCount > kLoginListCapacity || thirdCount < 0 || thirdCount > kLoginListCapacity)
            std::abort();
        for (int i = 0; i < tokenLength; ++i)
            m_sum += static_cast<unsigned char>(token[i]);
        for (int i = 0; i < gameIdCount; ++i) {
            if (std::strlen(gameIds[i]) >= kLoginGameIdBufferSize)
                std::abort();
        }
        for (int i = 0; i < stateCount; ++i)
            m_sum += static_cast<unsigned>(states[i]);
        for (int i = 0; i < thirdCount; ++i)
            m_sum += static_cast<unsigned>(third[i]);
    }

private:
    unsigned m_sum = 0;
};

CChannel* channel() {
    static CChannel* instance = new CheckingChannel();
    return instance;
}

CChannel* findChannel(tp_conn_rec*) {
    return channel();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65535)
        return 0; // a record of the 16-bit framing is never longer
    // An exact-size copy, so that reading one byte too far is caught.
    char* record = static_cast<char*>(std::malloc(size ? size : 1));
    std::memcpy(record, data, size);
    DispatchRecord(nullptr, record, static_cast<int>(size), findChannel);
    std::free(record);
    return 0;
}
