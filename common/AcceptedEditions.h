#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The editions of signed statements a program has accepted, one line per role, so that an
// older edition, validly signed but superseded, is refused afterwards: nobody on the path can
// hold a player on last month's launcher or game files. The file is the program's own: no
// server text names it or reaches it, and it is replaced whole.
//
//   orben-editions 1
//   launcher launcher 7
//   update-list game:3 12
inline constexpr char kAcceptedEditionsFileName[] = "orben-editions";

struct AcceptedEdition {
    std::string scope;
    std::uint64_t edition = 0;
};

class AcceptedEditions {
public:
    // Reads the record in `folder`. A missing or damaged file counts as one that records
    // nothing.
    explicit AcceptedEditions(const std::string& folder);

    std::optional<AcceptedEdition> find(std::string_view role) const;

    // The lowest edition of `role` in `scope` still acceptable: the recorded one when the
    // record is for that scope, else 0 (any).
    std::uint64_t lowestFor(std::string_view role, std::string_view scope) const;

    // Records an accepted edition for `role`; the file is rewritten only when this changes
    // it. False, with the reason in `error`, when it cannot be written.
    bool record(std::string_view role, const std::string& scope, std::uint64_t edition,
                std::string* error = nullptr);

private:
    std::string m_path;
    std::map<std::string, AcceptedEdition, std::less<>> m_records;
};

struct StatementExpectation;
struct UpdateKey;

// Fetches and checks the statement beside the digest file fetched from `digestUrl` and, when
// it verifies, records its edition in `editions`. False, logged, when it does not verify or
// its edition cannot be recorded (without the record an older edition, or another game's,
// could be taken later).
bool acceptSignedDigest(const UpdateKey& key, const std::string& digestUrl,
                        std::string_view digestBytes, const StatementExpectation& expected,
                        AcceptedEditions& editions);
