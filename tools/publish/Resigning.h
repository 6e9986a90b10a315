#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

class SigningKey;
class TreeCertificate;

// Renews the freshness of a published tree: every digest file in `outDir` that has a
// statement gets a new one with the same role, scope and edition and the expiry `expires`,
// signed with `key` (and `certificate` placed beside it when given). Programs accept an
// edition they accepted before again with the later expiry. Everything is checked before
// anything is written: a statement that is not one, or that speaks of other bytes than the
// digest file beside it, stops the run with nothing changed. Returns the digest files
// signed again. Throws PublishError.
std::vector<std::filesystem::path> resignTree(const std::filesystem::path& outDir,
                                              const SigningKey& key,
                                              const TreeCertificate* certificate,
                                              std::int64_t expires, std::int64_t now);
