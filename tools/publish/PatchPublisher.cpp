/*
 * Turns a game folder into the tree the patcher downloads from. collectFiles walks the folder and
 * checks and sorts the files before publishPatch writes anything. Then each file is packed, its
 * digest taken, its deltas to older editions tried and its entry added to the list in memory.
 * Offers from all files gather in one vector, which becomes the index of deltas. The index, the
 * list and the list's digest follow in that order, so the digest announces only what is already
 * there.
 */
#include "tools/publish/PatchPublisher.h"

#include "common/AcceptedEditions.h"
#include "common/DeltaIndex.h"
#include "common/Md5.h"
#include "common/ServerTree.h"
#include "common/UpdateSignature.h"
#include "platform/Path.h"
#include "tools/publish/DeltaWriter.h"
#include "tools/publish/PackedFile.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/PublishedFile.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <tuple>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPatcherLogName = "Update_Log.htm";
constexpr std::size_t kMaxValueBytes = 255;
constexpr const char* kLineEnd = "\r\n";

struct GameFile {
    fs::path source;
    std::string path; // folders below the game folder, joined with '/'; empty at the top
    std::string name;
    std::uint64_t size = 0;
};

// The list separates fields with white space and the patcher puts names into URLs unescaped,
// and the game folder may live on Windows: such characters cannot be published.
bool isForbidden(unsigned char c) {
    return c <= 0x20 || c == 0x7F ||
           std::string_view("<>:\"|?*\\#%").find(static_cast<char>(c)) != std::string_view::npos;
}

// `value` is the name or folder that is tested, `shown` the whole relative path for the message.
// An empty value passes, as it must for the folder of a file at the top.
void checkValue(const std::string& value, const std::string& shown) {
    if (value.size() > kMaxValueBytes)
        throw PublishError("\"" + shown + "\" cannot be published: names and folders in the " +
                           "update list hold at most 255 bytes");
    for (unsigned char c : value) {
        if (isForbidden(c))
            throw PublishError("\"" + shown + "\" cannot be published: rename it without white " +
                               "space and without any of < > : \" | ? * \\ # %");
    }
}

std::vector<GameFile> collectFiles(const fs::path& gameDir, std::vector<std::string>& skipped) {
    std::error_code error;
    if (!fs::is_directory(gameDir, error))
        throw PublishError("the game folder " + gameDir.string() + " does not exist");

    std::vector<GameFile> files;
    fs::recursive_directory_iterator it(gameDir, error), end;
    if (error)
        throw PublishError("cannot read the game folder " + gameDir.string() + ": " +
                           error.message());
    for (; it != end; it.increment(error)) {
        if (error)
            throw PublishError("cannot read the game folder " + gameDir.string() + ": " +
                               error.message());
        const fs::path relative = it->path().lexically_relative(gameDir);
        // Folders get no entry of their own; they show up only in the paths of their files, so an
        // empty folder is not published.
        if (it->is_directory())
            continue;
        if (!it->is_regular_file()) {
            skipped.push_back(relative.generic_string() + " (not a regular file)");
            continue;
        }
        GameFile file;
        file.source = it->path();
        file.name = relative.filename().string();
        file.path = relative.parent_path().generic_string();
        // The patcher keeps its own copy of the list and its log in the game folder.
        if (file.path.empty() && wildcardMatch(kUpdateListName, file.name)) {
            skipped.push_back(file.name + " (the patcher's own update list)");
            continue;
        }
        // These exclusions hold only at the top of the game folder; a file of the same name
        // further down is published like any other.
        if (file.path.empty() && wildcardMatch(kAcceptedEditionsFileName, file.name)) {
            skipped.push_back(file.name + " (the patcher's record of accepted editions)");
            continue;
        }
        if (file.path.empty() && wildcardMatch(kPatcherLogName, file.name)) {
            skipped.push_back(file.name + " (the patcher's own log)");
            continue;
        }
        // The checks come after the exclusions, so a file that is left out cannot stop the run
        // with its name or size.
        checkValue(file.name, relative.generic_string());
        checkValue(file.path, relative.generic_string());
        file.size = it->file_size();
        // 2147483647 bytes is the largest size that passes, the top of a signed 32-bit number.
        if (file.size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            throw PublishError("\"" + relative.generic_string() +
                               "\" cannot be published: the update list holds sizes below 2 GiB");
        files.push_back(std::move(file));
    }
    // The directory iterator promises no order, so sorting makes the same folder give the same
    // list each time. Files at the top come first, their path being empty: "z.dat" precedes
    // "data/a.dat".
    std::sort(files.begin(), files.end(), [](const GameFile& a, const GameFile& b) {
        return std::tie(a.path, a.name) < std::tie(b.path, b.name);
    });
    return files;
}

// An empty path is left out rather than written as "path:" with nothing after it, which a
// reader could take the next line for.
std::string listEntry(const GameFile& file, const std::string& digest) {
    std::string entry = std::string("create") + kLineEnd + "{" + kLineEnd;
    entry += "name:" + file.name + kLineEnd;
    if (!file.path.empty())
        entry += "path:" + file.path + kLineEnd;
    entry += "size:" + std::to_string(file.size) + kLineEnd;
    entry += "md5:" + digest + kLineEnd;
    entry += std::string("}") + kLineEnd;
    return entry;
}

// Deltas to `file` from its namesakes in the older editions: one per distinct old content,
// and only where the patch is smaller than half the packed file.
void writeDeltas(const GameFile& file, const std::string& digest, std::uint64_t packedSize,
                 const fs::path& folder, const std::vector<fs::path>& editions,
                 std::vector<DeltaOffer>& offers) {
    // Starting with the new file's digest means that an old file with the same content gets no
    // delta. Each old digest joins the set when first seen, so with editions holding contents A, A
    // and B, a patch is tried for A once and for B once.
    std::set<std::string> done{digest};
    for (const fs::path& edition : editions) {
        const fs::path old = (file.path.empty() ? edition : edition / file.path) / file.name;
        std::error_code error;
        // The file may be new since that edition, or may have been something other than a file;
        // either way there is nothing to start a delta from.
        if (!fs::is_regular_file(old, error))
            continue;
        const std::string oldDigest = digestOfFile(old);
        if (!done.insert(oldDigest).second)
            continue;
        // The division rounds down and the patch must stay below the limit: for a packed size of
        // 1001 the limit is 500, so 499 bytes is the largest patch kept. The old digest goes into
        // the name because one file can have deltas from several old contents in the same folder.
        const std::optional<std::uint64_t> size = writeDelta(
            old, file.source, packedSize / 2, folder / deltaFileName(file.name, oldDigest));
        if (size)
            offers.push_back(DeltaOffer{deltaIndexFile(file.path, file.name), digest, oldDigest,
                                        fs::file_size(old), *size});
    }
}

// An index left by an earlier edition would offer deltas this edition does not have; the
// deltas themselves stay, like packed files that are no longer listed.
void removeDeltaIndex(const fs::path& index) {
    // The signature goes with the index it speaks of. Removing a file that does not exist is no
    // error, so a tree without an index passes.
    for (const fs::path& file : {index, fs::path(index.string() + kSignatureSuffix)}) {
        std::error_code error;
        fs::remove(file, error);
        if (error)
            throw PublishError("cannot remove the old index of deltas " + file.string() + ": " +
                               error.message());
    }
}

} // namespace

PatchPublishResult publishPatch(const fs::path& gameDir, const fs::path& outDir,
                                const PatchPublishOptions& options) {
    // Output inside the game folder would be published again as game files next time.
    std::error_code error;
    // weakly_canonical resolves links and ".." and accepts a path whose last folders do not exist
    // yet, as OUT_DIR may not before the first run.
    const fs::path game = fs::weakly_canonical(gameDir, error);
    const fs::path out = fs::weakly_canonical(outDir, error);
    // The paths are compared folder by folder, not as text: for the game folder "/srv/game",
    // "/srv/game/out" is refused, while "/srv/game-out" is accepted. The same folder for both is
    // refused too.
    if (!error &&
        std::mismatch(game.begin(), game.end(), out.begin(), out.end()).first == game.end())
        throw PublishError("OUT_DIR " + outDir.string() + " lies inside the game folder " +
                           gameDir.string() + "; choose a folder outside it");

    for (const fs::path& edition : options.deltaFrom) {
        if (!fs::is_directory(edition, error))
            throw PublishError("the older edition's folder " + edition.string() +
                               " does not exist");
    }

    PatchPublishResult result;
    // All names and sizes are checked here, before the first packed file is written, so a file
    // that cannot be published leaves the old tree as it was.
    const std::vector<GameFile> files = collectFiles(gameDir, result.skipped);

    const fs::path serverRoot = outDir / kPatchTreeFolder;
    std::string list;
    std::vector<DeltaOffer> offers;
    for (const GameFile& file : files) {
        const fs::path folder = file.path.empty() ? serverRoot : serverRoot / file.path;
        const std::uint64_t packedSize =
            writePackedFile(file.source, file.name, folder / (file.name + kPackedEnding));
        // The digest is that of the unpacked file; it goes into the list entry and also names the
        // target content of the deltas.
        const std::string digest = digestOfFile(file.source);
        writeDeltas(file, digest, packedSize, folder, options.deltaFrom, offers);
        list += listEntry(file, digest);
    }
    // What counts is whether older editions were given, not whether deltas came of them: with
    // editions but no patch small enough, an index is still written, from an empty vector of
    // offers.
    if (options.deltaFrom.empty()) {
        removeDeltaIndex(serverRoot / kDeltaIndexName);
    } else {
        writeFileAtomically(serverRoot / kDeltaIndexName, deltaIndexText(offers));
        if (options.onDeltaIndex)
            options.onDeltaIndex(serverRoot / kDeltaIndexName);
    }
    writeFileAtomically(serverRoot / kUpdateListName, list);
    // The digest is taken from the same string that was just written, so the two agree without
    // reading the file back.
    writeFileAtomically(serverRoot / kListDigestName, GetMD5(list.data(), list.size()) + kLineEnd);
    result.entries = files.size();
    result.deltas = offers.size();
    return result;
}
