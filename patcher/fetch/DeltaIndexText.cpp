#include "patcher/fetch/DeltaIndexText.h"

#include "common/DeltaIndex.h"
#include "common/HttpGet.h"

namespace {

constexpr long kHttpOk = 200;

// Most servers have no index. Their "not found" page is read to its end rather than cut
// off, which would close the connection the rest of the run goes on using; a page beyond
// this is cut off all the same.
constexpr std::size_t kMaxErrorPageBytes = 64 * 1024;

} // namespace

DeltaIndexText fetchDeltaIndexText(const std::string& url, const std::atomic<bool>* cancel) {
    std::string text;
    long status = 0;
    HttpGetHandlers handlers;
    handlers.cancel = cancel;
    handlers.onStatus = [&status](long answered) {
        status = answered;
        return true;
    };
    handlers.onData = [&](const char* data, std::size_t size) {
        const std::size_t cap = status == kHttpOk ? kMaxDeltaIndexBytes : kMaxErrorPageBytes;
        if (text.size() + size > cap)
            return false;
        text.append(data, size);
        return true;
    };
    const HttpGetOutcome outcome = httpGet(url, handlers);
    DeltaIndexText result;
    if (outcome.kind == HttpGetOutcome::Kind::Completed && status == kHttpOk)
        result.text = std::move(text);
    else if (outcome.status != 0 && outcome.status != kHttpOk)
        result.problem = "the server answered with status " + std::to_string(outcome.status);
    else if (outcome.kind == HttpGetOutcome::Kind::Stopped)
        result.problem =
            cancel && cancel->load()
                ? "the request was cancelled"
                : "the index is larger than " + std::to_string(kMaxDeltaIndexBytes) + " bytes";
    else
        result.problem = outcome.errorText.empty() ? "no answer" : outcome.errorText;
    return result;
}
