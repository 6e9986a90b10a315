// The words the Patcher and the Relauncher share for a download, and how a failure with its
// follow-ups is reported.

#include "common/DownloadReport.h"

#include "tests/common/CommonTestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The detail holds angle brackets so that the tests can tell raw text from escaped text:
// describeDownloadFailure hands it on as it is, and the log must show it as entities.
DownloadResult failed(DownloadFailure failure, long status = 0, int errorCode = 0) {
    DownloadResult result;
    result.failure = failure;
    result.status = status;
    result.errorCode = errorCode;
    result.detail = "cause <of> it";
    return result;
}

// Cancelled has no wording of its own: it takes the network error texts, and its zero errorCode
// gives "网络错误：0".
TEST(DownloadReport, EachFailureHasItsLineAndMessage) {
    const struct {
        DownloadResult result;
        const char* line;
        const char* message;
    } cases[] = {
        {failed(DownloadFailure::NoConnection, 0, 7), "无法连接到服务器。", "无法连接到服务器。"},
        {failed(DownloadFailure::HttpStatus, 404), "目标服务器报400以上错误：404！",
         "服务器上无法找到目标文件"},
        {failed(DownloadFailure::FileOpen, 0, 13), "无法打开待写入文件。", "无法打开待写入文件。"},
        // A full disk is not a file that cannot be opened.
        {failed(DownloadFailure::DiskWrite, 0, 28), "无法写入待写入文件。",
         "无法写入待写入文件，请检查磁盘空间。"},
        {failed(DownloadFailure::TooLarge), "下载的文件过大（超过4096字节）。", "下载的文件过大。"},
        {failed(DownloadFailure::NetworkError, 200, 18), "网络错误：18", "网络错误。"},
        {failed(DownloadFailure::Cancelled), "网络错误：0", "网络错误。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The prefix goes in front of the log line only, never into the message. The limit, 4096
        // here, shows up only in the TooLarge line.
        const FlowFailure patcher = describeDownloadFailure(c.result, 4096, {"<li>", false});
        EXPECT_EQ(patcher.logLine, std::string("<li>") + c.line);
        EXPECT_EQ(patcher.message, c.message);
        EXPECT_EQ(patcher.detail, "");
        // The flag after the prefix decides whether the cause is passed on: false left detail
        // empty above, true keeps it.
        const FlowFailure relauncher = describeDownloadFailure(c.result, 4096, {"", true});
        EXPECT_EQ(relauncher.logLine, c.line);
        EXPECT_EQ(relauncher.message, c.message);
        EXPECT_EQ(relauncher.detail, "cause <of> it");
    }
}

TEST(DownloadReport, EachStepHasItsText) {
    EXPECT_STREQ(downloadStepText(DownloadStep::Connecting), "服务器连接中……");
    EXPECT_STREQ(downloadStepText(DownloadStep::OpeningFile), "正在打开待写入文件……");
    EXPECT_STREQ(downloadStepText(DownloadStep::Receiving), "正在下载文件……");
}

// Keeps the boxes in the order they are shown and drops lines and bars. Each box is answered with
// Ok at once, so reportFailure runs through without a user.
class RecordingView : public ProgressView {
public:
    void setLine(Line, const std::string&) override {}
    void setBar(Bar, int) override {}
    MessageBoxAnswer showBox(const std::string& text, const std::string& caption, MessageBoxButtons,
                             MessageBoxIcon) override {
        boxes.push_back(caption + ": " + text);
        return MessageBoxAnswer::Ok;
    }
    std::vector<std::string> boxes;
};

// A failed download ends the step that needed it: both are logged and shown in that order; a
// follow-up without a message is only logged.
TEST(DownloadReport, AFailureIsReportedWithItsFollowUpsInOrder) {
    FreshLog log;
    RecordingView view;
    FlowFailure failure =
        describeDownloadFailure(failed(DownloadFailure::HttpStatus, 404), 0, {"<li>", true});
    // The empty second field is the message: this follow-up reaches the log but opens no box,
    // which is why three failures give two boxes below.
    failure.followUps.push_back(FlowFailure{"更新无法继续，程序退出。", ""});
    failure.followUps.push_back(FlowFailure{"更新检查失败！", "更新检查失败！"});
    reportFailure(view, failure);

    EXPECT_EQ(view.boxes,
              (std::vector<std::string>{"错误: 服务器上无法找到目标文件", "错误: 更新检查失败！"}));
    const std::string text = log.text();
    const std::size_t status = text.find("<li>目标服务器报400以上错误：404！");
    const std::size_t cause = text.find("cause &lt;of&gt; it");
    const std::size_t cannot = text.find("更新无法继续，程序退出。");
    const std::size_t check = text.find("更新检查失败！");
    ASSERT_NE(status, std::string::npos) << text;
    // A text that is not found gives npos, the largest size_t, and would pass as the later one.
    // The rising chain together with the npos check on its last member proves that all four texts
    // are there.
    EXPECT_LT(status, cause);
    EXPECT_LT(cause, cannot);
    EXPECT_LT(cannot, check);
    EXPECT_NE(check, std::string::npos) << text;
}

} // namespace
