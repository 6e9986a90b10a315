#include "common/HttpFetch.h"

#include "common/HtmlLog.h"
#include "common/HttpGet.h"

#include <cstring>

namespace {

constexpr std::size_t kPieceSize = 1023;

// Appends the body the way it has always been read: in pieces of 1023 bytes counted from the
// start of the body, each taken as a zero-terminated text, so a zero byte cuts off the rest of
// its piece. Counting from the body's start keeps the result independent of how the network
// happened to split it.
class PieceAppender {
public:
    explicit PieceAppender(std::string& result) : m_result(result) {}

    void append(const char* data, std::size_t size) {
        while (size > 0) {
            const std::size_t take = std::min(size, kPieceSize - m_pieceFill);
            if (!m_pieceCut) {
                const void* zero = std::memchr(data, '\0', take);
                const std::size_t kept =
                    zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - data) : take;
                m_result.append(data, kept);
                m_pieceCut = zero != nullptr;
            }
            m_pieceFill += take;
            data += take;
            size -= take;
            if (m_pieceFill == kPieceSize) {
                m_pieceFill = 0;
                m_pieceCut = false;
            }
        }
    }

private:
    std::string& m_result;
    std::size_t m_pieceFill = 0;
    bool m_pieceCut = false;
};

} // namespace

bool HttpFetch(const std::string& formData, const std::string& host, const std::string& path,
               std::string& result, std::size_t maxBytes) {
    const std::string url = "http://" + host + path;
    PieceAppender appender(result);
    bool statusFailed = false;
    std::size_t received = 0;

    HttpGetHandlers handlers;
    handlers.onStatus = [&statusFailed](long status) {
        LogInfo("<li>成功连接主机并发送请求。");
        if (status >= 400) {
            LogError("<li>目标服务器报400以上错误：%d！", static_cast<int>(status));
            statusFailed = true;
            return false;
        }
        LogInfo("<li>开始写入缓存……");
        return true;
    };
    handlers.onData = [&appender, &received, maxBytes](const char* data, std::size_t size) {
        received += size;
        if (received > maxBytes) {
            LogError("<li>回应超过了%zu字节的上限。", maxBytes);
            return false;
        }
        appender.append(data, size);
        return true;
    };

    const HttpGetOutcome outcome = httpGet(url, handlers, formData);
    switch (outcome.kind) {
    case HttpGetOutcome::Kind::Completed:
        LogInfo("<li>写入完毕。");
        return true;
    case HttpGetOutcome::Kind::NoResponse:
        LogInfo("<li>成功连接主机并发送请求。");
        LogError("<li>远程文件打开失败！");
        return false;
    case HttpGetOutcome::Kind::NetworkError:
        LogError("<li>网络错误：%d", outcome.errorCode);
        return false;
    case HttpGetOutcome::Kind::Stopped:
        break;
    }
    return false; // stopped by a failed status or an oversized body, both logged
}
