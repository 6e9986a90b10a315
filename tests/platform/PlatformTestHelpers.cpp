/*
 * Turns a shell body into a program the tests can start: the file is written first, since
 * permissions need an existing file.
 */
#include "tests/platform/PlatformTestHelpers.h"

#include "tests/support/TempDir.h"

#include <cstdlib>

void writeScript(const std::filesystem::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}
