/*
 * Runs the Python reference script as a child process and turns its standard output into keys,
 * signatures, statements and certificates. Messages and digest files reach the script as files in
 * a TempDir, which lives until the script has ended. Other values go as arguments, in the order
 * the script reads them.
 */
#include "tests/common/ReferenceSigning.h"

#include "tests/common/CommonTestHelpers.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string runReference(std::vector<std::string> arguments) {
    // A failed run is recorded as a test failure, yet its output is still returned and the caller
    // goes on with it.
    arguments.insert(arguments.begin(), {"/usr/bin/env", "python3", ED25519_REFERENCE});
    const ChildResult result = runChild(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    return result.standardOutput;
}

} // namespace

PythonSigned signWithPython(const std::string& seed, const std::string& bytes) {
    TempDir dir;
    writeFile(dir / "message", bytes);
    PythonSigned out;
    std::istringstream(runReference({"sign", seed, (dir / "message").string()})) >> out.publicKey >>
        out.signature;
    return out;
}

std::string publicLineOf(const std::string& seed) {
    // The key does not depend on the message, so an empty one will do.
    return signWithPython(seed, "").publicKey;
}

std::string statementByPython(const std::string& seed, const std::string& digestFile,
                              const std::string& role, const std::string& scope,
                              const std::string& edition, const std::string& expires) {
    TempDir dir;
    writeFile(dir / "digest", digestFile);
    std::vector<std::string> command{"statement", seed,  (dir / "digest").string(),
                                     role,        scope, edition};
    // An empty expiry is left out, not passed on as an empty argument.
    if (!expires.empty())
        command.push_back(expires);
    return runReference(command);
}

std::string certificateByPython(const std::string& signingSeed, const std::string& keyEdition,
                                const std::vector<std::string>& rootSeeds,
                                const std::string& maxValidity, const std::string& expires) {
    std::vector<std::string> command{"certificate", publicLineOf(signingSeed), keyEdition,
                                     maxValidity, expires};
    // The seeds come last because their number varies.
    command.insert(command.end(), rootSeeds.begin(), rootSeeds.end());
    return runReference(command);
}

UpdateKey keyOfSeeds(const std::vector<std::string>& rootSeeds, std::size_t threshold) {
    UpdateKey key;
    key.source = UpdateKey::Source::Build;
    for (const std::string& seed : rootSeeds)
        key.roots.push_back(parseUpdateKeyLine(publicLineOf(seed)).value());
    key.threshold = threshold;
    return key;
}
