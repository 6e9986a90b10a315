#include "patcher/UpdateActions.h"

#include "common/HtmlLog.h"
#include "common/Md5.h"
#include "patcher/DownloadUpdateFile.h"
#include "patcher/FolderOps.h"
#include "platform/Exceptions.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr std::size_t appendBufferSize = 64 * 1024;

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool hasDigest(const PatchSession& session, const std::string& path, const std::string& digest) {
    if (!exists(path))
        return false;
    try {
        return digestsEqual(session.digestOf(path), digest);
    } catch (const CException&) {
        return false; // unreadable (held open, no permission): fetch it and let the copy tell
    }
}

bool download(PatchSession& session, const ListEntry& entry) {
    DownloadRequest request;
    request.name = entry.name;
    request.path = entry.path;
    request.packed = true;
    request.digest = entry.md5;
    request.size = entry.size;
    if (DownloadUpdateFile(session, request))
        return true;
    LogError("更新无法继续，程序退出。");
    return false;
}

// Puts the checked file in place. Moving is one step that never leaves a half-written game
// file; across file systems it becomes a copy.
bool install(const std::string& result, const std::string& target) {
    if (std::rename(result.c_str(), target.c_str()) == 0)
        return true;
    std::error_code error;
    if (!std::filesystem::copy_file(result, target,
                                    std::filesystem::copy_options::overwrite_existing, error))
        return false;
    std::remove(result.c_str());
    return true;
}

bool installResult(PatchSession& session, const ListEntry& entry) {
    const std::string result = DownloadResultFile(session, entry.name);
    const bool installed = install(result, session.gamePath(entry.path, entry.name));
    session.gameFolderChanged();
    if (installed)
        return true;
    LogError("无法拷贝文件，更新失败。");
    session.display.showErrorBox("更新所需文件无法访问，程序退出。");
    return false;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool appendFile(const std::string& piece, const std::string& target) {
    // Opened without truncation; the game may not write to it at the same time.
    FilePtr out(std::fopen(target.c_str(), "r+b"));
    if (!out || std::fseek(out.get(), 0, SEEK_END) != 0)
        return false;
    FilePtr in(std::fopen(piece.c_str(), "rb"));
    if (!in)
        return false;
    std::vector<char> buffer(appendBufferSize);
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
        if (std::fwrite(buffer.data(), 1, count, out.get()) != count)
            return false;
    }
    if (std::ferror(in.get()))
        return false;
    return std::fclose(out.release()) == 0;
}

} // namespace

namespace actions {

bool create(PatchSession& session, const ListEntry& entry) {
    if (hasDigest(session, session.gamePath(entry.path, entry.name), entry.md5)) {
        LogInfo("无需更新。");
        return true;
    }
    if (!download(session, entry))
        return false;
    if (!entry.path.empty())
        EnsureFolderPath(session.gameFolder, entry.path);
    return installResult(session, entry);
}

bool replaceto(PatchSession& session, const ListEntry& entry) {
    if (hasDigest(session, session.gamePath(entry.path, entry.name), entry.md5)) {
        LogInfo("无需更新。");
        return true;
    }
    if (!download(session, entry))
        return false;
    DeleteMatchingFiles(session.gamePath(entry.path, entry.old_name));
    return installResult(session, entry);
}

bool append(PatchSession& session, const ListEntry& entry) {
    const std::string oldFile = session.gamePath(entry.path, entry.old_name);
    if (!exists(oldFile)) {
        LogInfo("不需要更新。");
        return true;
    }
    if (!download(session, entry))
        return false;
    const std::string piece = DownloadResultFile(session, entry.name);
    const bool appended = appendFile(piece, oldFile);
    session.gameFolderChanged();
    if (!appended) {
        LogError("更新所需文件无法访问，程序退出：。");
        session.display.showErrorBox("更新所需文件无法访问，程序退出。");
        return false;
    }
    std::remove(piece.c_str());
    // Never replaces: when the new name exists already (or is the old file) the file keeps
    // its old name.
    renameat2(AT_FDCWD, oldFile.c_str(), AT_FDCWD, session.gamePath(entry.path, entry.name).c_str(),
              RENAME_NOREPLACE);
    session.gameFolderChanged();
    return true;
}

} // namespace actions

bool ApplyListEntry(PatchSession& session, const ListEntry& entry) {
    if (entry.action == "create")
        return actions::create(session, entry);
    if (entry.action == "replaceto")
        return actions::replaceto(session, entry);
    return actions::append(session, entry);
}
