/*
 * Signs the digest files of a published tree again with a new expiry, without publishing anything
 * anew. signedDigestFiles gathers the present statements, resignTree then runs its checks over all
 * of them and their folders, and only after that does it write certificates and new signatures.
 */
#include "tools/publish/Resigning.h"

#include "common/DeltaIndex.h"
#include "common/SignedStatement.h"
#include "common/UpdateSignature.h"
#include "tools/publish/KeyCertifying.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/UpdateSigning.h"

#include <set>
#include <system_error>

namespace {

// The digest files the trees hold, below OUT_DIR.
const char* const kDigestFiles[] = {
    "Launcher/launcher_md5.dat",
    "Launcher/xml_md5.dat",
    "gm50/update_md5.dat",
    "gm50/deltas.txt",
};
// Ties the path spelled out above to the shared name: if kDeltaIndexName changes, the build stops
// here.
static_assert(std::string_view("gm50/deltas.txt").ends_with(kDeltaIndexName));

struct Renewal {
    std::filesystem::path digestFile;
    SignedStatement statement;
};

std::vector<Renewal> signedDigestFiles(const std::filesystem::path& outDir) {
    std::vector<Renewal> found;
    for (const char* name : kDigestFiles) {
        const std::filesystem::path digestFile = outDir / name;
        std::filesystem::path sigFile = digestFile;
        sigFile += kSignatureSuffix;
        std::error_code error;
        // A digest file without a signature file beside it is passed over, so a tree may hold just
        // some of the four.
        if (!std::filesystem::exists(sigFile, error))
            continue;
        // A file above the limit is not read into memory; the parser gets an empty text in its
        // place. A failed file_size returns the largest number and goes the same way.
        const std::optional<ParsedStatement> parsed =
            parseSignedStatement(std::filesystem::file_size(sigFile, error) > kMaxStatementBytes
                                     ? std::string()
                                     : readWholeFile(sigFile));
        if (!parsed)
            throw PublishError(sigFile.string() + " is not a statement; publish that tree again");
        // The old statement's terms are reused only if it speaks of the bytes now in the digest
        // file; otherwise they would be carried over to other content.
        if (parsed->statement.sha256 != sha256Hex(readWholeFile(digestFile)))
            throw PublishError(sigFile.string() + " speaks of other bytes than " +
                               digestFile.string() + "; publish that tree again");
        found.push_back(Renewal{digestFile, parsed->statement});
    }
    return found;
}

} // namespace

std::vector<std::filesystem::path> resignTree(const std::filesystem::path& outDir,
                                              const SigningKey& key,
                                              const TreeCertificate* certificate,
                                              std::int64_t expires, std::int64_t now) {
    const std::vector<Renewal> renewals = signedDigestFiles(outDir);
    if (renewals.empty())
        throw PublishError("no signed digest file in " + outDir.string() +
                           " (Launcher/launcher_md5.dat.sig, Launcher/xml_md5.dat.sig, "
                           "gm50/update_md5.dat.sig)");
    if (certificate)
        certificate->checkStatementExpiry(expires, now);
    // Two digest files can share a folder, as the two in "gm50" do; the set makes each folder
    // checked and given its certificate once.
    std::set<std::filesystem::path> folders;
    for (const Renewal& renewal : renewals)
        folders.insert(renewal.digestFile.parent_path());
    // All folders are checked before the first is written, so a refusal in the second does not
    // leave the first already changed.
    for (const std::filesystem::path& folder : folders) {
        if (certificate)
            certificate->checkReplaces(folder);
        else
            refuseStrayCertificate(folder);
    }
    for (const std::filesystem::path& folder : folders)
        if (certificate)
            certificate->placeIn(folder);
    std::vector<std::filesystem::path> resigned;
    for (const Renewal& renewal : renewals) {
        // Role, scope and edition carry over from the old statement, and only the expiry is new: a
        // statement of edition 7 is signed again as edition 7.
        StatementTerms terms;
        terms.role = renewal.statement.role;
        terms.scope = renewal.statement.scope;
        terms.edition = renewal.statement.edition;
        terms.expires = expires;
        signDigestFile(key, renewal.digestFile, terms);
        resigned.push_back(renewal.digestFile);
    }
    return resigned;
}
