/*
 * Passes received messages on to the handler, or drops them when none is set. A login reply marks
 * the channel as answered before the handler runs, so a close from then on is not reported as
 * result -100.
 */
#include "launcher/session/CLoginChannel.h"

void CLoginChannel::OnMsg2(std::int32_t first, std::int32_t second) {
    if (m_handler)
        m_handler->OnMsg2(first, second);
}

void CLoginChannel::OnLoginResult(std::int32_t, std::int32_t result, const char* token,
                                  int tokenLength, const char* const* gameIds, int gameIdCount,
                                  const std::int32_t* states, int stateCount, const std::int32_t*,
                                  int, std::uint32_t billing) {
    // Whatever the result, this reply is handled: a close that follows is not news.
    answered = true;
    if (m_handler)
        m_handler->OnLoginResult(result, token, tokenLength, gameIds, gameIdCount, states,
                                 stateCount, billing);
}
