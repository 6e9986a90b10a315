#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The editions of signed statements a program has accepted, one line per role and scope, so
// that an older edition, validly signed but superseded, is refused afterwards: nobody on the
// path can hold a player on last month's launcher or game files. One folder may serve
// several games, and each keeps its own floor. The key edition of the last key certificate
// accepted is kept the same way (role signing-key, scope root). Lines of a role come in the
// order they were last accepted, the latest last. The file is the program's own: no server
// text names it or reaches it, it is replaced whole, and a link planted under its name is
// neither followed nor written through.
//
//   orben-editions 2
//   signing-key root 2
//   launcher launcher 7
//   update-list game:4 3
//   update-list game:3 12
//
// Version 1, which kept one line per role, is read as it stands and written as version 2.
inline constexpr char kAcceptedEditionsFileName[] = "orben-editions";

struct AcceptedEdition {
    std::string role;
    std::string scope;
    std::uint64_t edition = 0;
    bool operator==(const AcceptedEdition&) const = default;
};

struct VerifiedStatement;

class AcceptedEditions {
public:
    // Reads the record in `folder`. A missing or damaged file counts as one that records
    // nothing.
    explicit AcceptedEditions(const std::string& folder);

    // The edition of `role` accepted last, whatever its scope.
    std::optional<AcceptedEdition> find(std::string_view role) const;

    // The lowest edition of `role` in `scope` still acceptable: the one recorded for that
    // role and scope, else 0 (any).
    std::uint64_t lowestFor(std::string_view role, std::string_view scope) const;

    // The key edition of the last certificate accepted; 0 when none was.
    std::uint64_t keyEdition() const;

    // Records an accepted edition for `role` in `scope` as the latest of its role; the file
    // is rewritten only when this changes it. False, with the reason in `error`, when it
    // cannot be written.
    bool record(std::string_view role, std::string_view scope, std::uint64_t edition,
                std::string* error = nullptr);

    // Records a statement that verified. When it came with a higher key edition than the
    // one recorded, the editions accepted under the older signing key are forgotten first:
    // an edition pushed far ahead with a leaked key does not outlive the key.
    bool record(const VerifiedStatement& accepted, std::string* error = nullptr);

    // The file's text for `records`, and the records in a file's text (nothing when the
    // text is not a record of version 1 or 2).
    static std::string text(const std::vector<AcceptedEdition>& records);
    static std::optional<std::vector<AcceptedEdition>> parse(std::string_view text);

private:
    bool write(std::vector<AcceptedEdition> records, std::string* error);

    std::string m_path;
    std::vector<AcceptedEdition> m_records;
};

struct StatementExpectation;
struct UpdateKey;

// Fetches and checks the key certificate and the statement beside the digest file fetched
// from `digestUrl` (the lowest key edition taken from `editions`) and, when they verify,
// records the statement's edition and key edition in `editions`. False, logged, when they
// do not verify or the editions cannot be recorded (without the record an older edition, or
// another game's, could be taken later).
bool acceptSignedDigest(const UpdateKey& key, const std::string& digestUrl,
                        std::string_view digestBytes, const StatementExpectation& expected,
                        AcceptedEditions& editions);
