/*
 * Starts three background tasks in the constructor: one opens connections, and the other two fetch
 * the list's digest and the delta index once it has ended. Each answer stays in its future, so a
 * call that takes or looks at one blocks until that request is over. The tasks read members
 * through `this`, which is why the destructor raises the cancel flag and then waits for both.
 */
#include "patcher/fetch/EarlyRequests.h"

#include "common/CurlOnDemand.h"
#include "common/DeltaIndex.h"
#include "common/DigestFile.h"
#include "common/Download.h"
#include "common/ServerTree.h"
#include "common/StandingConnections.h"
#include "patcher/fetch/DownloadRequest.h"
#include "patcher/fetch/DownloadUpdateFile.h"

#include <utility>

namespace {

std::string addressOf(const std::string& host, const char* name) {
    DownloadRequest request;
    request.name = name;
    return downloadAddress(host, request);
}

} // namespace

EarlyRequests::EarlyRequests(const std::string& host)
    : m_digestUrl(addressOf(host, kListDigestName)), m_indexUrl(addressOf(host, kDeltaIndexName)) {
    // Both requests wait for the connections, which wait for nothing; libcurl loads meanwhile.
    std::shared_future<void> opened = std::async(std::launch::async, [host] {
                                          openConnectionsAhead(host, kConnections);
                                      }).share();
    m_digest = std::async(std::launch::async, [this, opened] {
        curlLoadProblem();
        opened.wait();
        TextDownload download;
        DownloadCallbacks callbacks;
        callbacks.maxBytes = kMaxDigestFileBytes;
        callbacks.cancel = &m_cancel;
        // The callback writes into the local `download`, which is returned with its steps in the
        // order they came.
        callbacks.onStep = [&download](DownloadStep step) { download.steps.push_back(step); };
        download.result = downloadToText(m_digestUrl, download.text, callbacks);
        return download;
    });
    m_index = std::async(std::launch::async, [this, opened] {
                  opened.wait();
                  return fetchDeltaIndexText(m_indexUrl, &m_cancel);
              }).share();
}

// An answer already taken leaves m_digest invalid, and waiting on an invalid future is undefined,
// hence the checks.
EarlyRequests::~EarlyRequests() {
    m_cancel.store(true);
    if (m_digest.valid())
        m_digest.wait();
    if (m_index.valid())
        m_index.wait();
}

std::optional<std::string> EarlyRequests::deltaIndexText() {
    if (!m_index.valid() || m_indexTaken)
        return std::nullopt;
    return m_index.get().text;
}

std::optional<EarlyRequests::TextDownload> EarlyRequests::takeListDigest() {
    if (!m_digest.valid())
        return std::nullopt;
    // get() empties a plain future, so a second call stops at the valid() test; m_index is shared
    // and needs m_indexTaken for that.
    return m_digest.get();
}

std::optional<DeltaIndexText> EarlyRequests::takeDeltaIndex() {
    if (!m_index.valid() || std::exchange(m_indexTaken, true))
        return std::nullopt;
    DeltaIndexText index = m_index.get();
    // A request cancelled is no answer of the server's: the worker asks again.
    if (!index.text && m_cancel.load())
        return std::nullopt;
    return index;
}
