/*
 * Copies the raw arrays of a login result into a ProbeAnswer, starting from a blank one so that
 * nothing of an earlier result remains.
 */
#include "tools/billing-probe/ProbeChannel.h"

#include <cstring>

#include "platform/Gbk.h"

namespace {

// A game ID without a state counts as unknown, like in the launcher's list.
constexpr std::int32_t kUnknownState = 1;

} // namespace

void ProbeChannel::OnLoginResult(std::int32_t, std::int32_t result, const char* token,
                                 int tokenLength, const char* const* gameIds, int gameIdCount,
                                 const std::int32_t* states, int stateCount, const std::int32_t*,
                                 int, std::uint32_t billing) {
    answered = true;
    m_answer = ProbeAnswer();
    m_answer.result = result;
    m_answer.token.assign(token, static_cast<std::size_t>(tokenLength));
    // Cuts at the first zero byte: "ab\0cd" becomes "ab". A token without one keeps its full
    // length, since c_str() adds the terminator.
    m_answer.token.resize(std::strlen(m_answer.token.c_str()));
    for (int i = 0; i < gameIdCount; ++i) {
        // With three IDs and two states, the third ID gets state 1.
        const std::int32_t state = i < stateCount ? states[i] : kUnknownState;
        m_answer.gameIds.emplace_back(gbkToUtf8(gameIds[i]), state);
    }
    m_answer.billing = billing;
}
