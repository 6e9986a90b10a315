// Feeds arbitrary texts to the key certificate reader and, as the certificate beside a
// statement, to the signature check: every input ends in a result, a text that is read is the
// one text of its certificate, and nothing the fuzzer made is accepted as certified by a root.
#include "common/KeyCertificate.h"
#include "common/UpdateSignature.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// RFC 8032's first test key as the only root; the fuzzer cannot forge its signature.
constexpr char kRootLine[] = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
constexpr char kDigestFile[] = "0123456789abcdef0123456789abcdef\r\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto parsed = parseKeyCertificate(text)) {
        if (certificateText(parsed->certificate, parsed->signatures) != text)
            std::abort();
        if (certificateBody(parsed->certificate) != parsed->signedPart)
            std::abort();
    }
    static const UpdateKey key = [] {
        UpdateKey built;
        built.source = UpdateKey::Source::Build;
        built.roots = {parseUpdateKeyLine(kRootLine).value()};
        return built;
    }();
    StatementExpectation expected;
    expected.role = kRoleUpdateList;
    expected.scope = "game:3";
    if (verifyTreeStatement(key, text, kDigestFile, text, expected) == SignatureCheck::Valid)
        std::abort();
    // The same input as a key file: what comes out is usable and reads back the same.
    UpdateKey fromFile;
    std::string problem;
    if (parseUpdateKeyText(text, fromFile, problem)) {
        UpdateKey again;
        if (!fromFile.usable() ||
            !parseUpdateKeyText(updateKeyFileText(fromFile), again, problem) ||
            again.roots != fromFile.roots || again.threshold != fromFile.threshold)
            std::abort();
    }
    return 0;
}
