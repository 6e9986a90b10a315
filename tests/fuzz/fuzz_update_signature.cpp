// Feeds arbitrary statement files and key lines to the signature check: every input ends in a
// result, a text that decodes is the one canonical Base64 of its bytes, and nothing that was
// not signed with the key verifies.
#include "common/UpdateSignature.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// A valid key (RFC 8032, test 1); no fuzzer input is a signature under it for these bytes,
// since the fuzzer cannot forge Ed25519.
constexpr char kKeyLine[] = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
constexpr char kDigestFile[] = "0123456789abcdef0123456789abcdef\r\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto bytes = decodeBase64(text)) {
        if (encodeBase64(*bytes) != text)
            std::abort();
    }

    static const UpdateKey key = [] {
        UpdateKey built;
        built.source = UpdateKey::Source::Build;
        built.roots = {parseUpdateKeyLine(kKeyLine).value()};
        return built;
    }();
    StatementExpectation expected;
    expected.role = kRoleLauncher;
    expected.scope = kScopeLauncherChannel;
    if (verifyStatement(key, kDigestFile, text, expected) == SignatureCheck::Valid)
        std::abort();

    // The same input as a key line: a key comes out only with exactly 32 bytes.
    if (const auto raw = parseUpdateKeyLine(text); raw && raw->size() != kUpdateKeySize)
        std::abort();
    return 0;
}
