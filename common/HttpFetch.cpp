/*
 * Makes one blocking text request through downloadToText and logs how it went. The step callback
 * logs the start of the body, the switch logs the end, and the caller learns only success or
 * failure. Text received before a failure stays in the result string, so its content counts only
 * when true is returned.
 */
#include "common/HttpFetch.h"

#include "common/Download.h"
#include "common/HtmlLog.h"

bool HttpFetch(const std::string& formData, const std::string& host, const std::string& path,
               std::string& result, std::size_t maxBytes) {
    DownloadCallbacks callbacks;
    callbacks.formData = formData;
    callbacks.maxBytes = maxBytes;
    // Seen once the status is accepted, before the body: the answer arrived.
    callbacks.onStep = [](DownloadStep step) {
        if (step != DownloadStep::Receiving)
            return;
        LogInfo("<li>成功连接主机并发送请求。");
        LogInfo("<li>开始写入缓存……");
    };

    // Host and path are joined as they are, so the path has to bring its own leading slash.
    const DownloadResult fetched = downloadToText("http://" + host + path, result, callbacks);
    switch (fetched.failure) {
    case DownloadFailure::None:
        LogInfo("<li>写入完毕。");
        return true;
    case DownloadFailure::HttpStatus:
        LogInfo("<li>成功连接主机并发送请求。");
        LogError("<li>目标服务器报400以上错误：%d！", static_cast<int>(fetched.status));
        return false;
    case DownloadFailure::NoConnection:
        LogInfo("<li>成功连接主机并发送请求。");
        LogError("<li>远程文件打开失败！");
        return false;
    case DownloadFailure::TooLarge:
        LogError("<li>回应超过了%zu字节的上限。", maxBytes);
        return false;
    case DownloadFailure::NetworkError:
        LogError("<li>网络错误：%d", fetched.errorCode);
        return false;
    // Listed instead of a default case, so that a compiler can point out a failure kind added
    // later.
    case DownloadFailure::FileOpen:  // not in text mode
    case DownloadFailure::DiskWrite: // not in text mode
    case DownloadFailure::Cancelled: // nothing here cancels
        break;
    }
    return false;
}
