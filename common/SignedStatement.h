#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A signed statement about one digest file. A signature over a file's bytes alone vouches
// for the bytes but not for what they are: a signed update list could be served as the
// launcher's digest, one game's tree to another game, or last month's edition again. The
// statement names the file's role, the scope it belongs to and an edition number that only
// grows, and the signature covers all of it. It lies beside the digest file as NAME.sig:
//
//   orben-statement 1
//   role launcher
//   scope launcher
//   edition 7
//   expires 2027-01-15T00:00:00Z        (optional)
//   sha256 <64 lower-case hex digits: the digest file's exact bytes>
//   signature <Base64 of the Ed25519 signature over every byte above this line>
//
// Every line ends with a line feed, the fields come in this order, and each value has one
// spelling only, so that one statement has exactly one text.

inline constexpr char kStatementHeader[] = "orben-statement 1";
// Far more than a statement needs; a longer answer is not one and is not received whole.
inline constexpr std::size_t kMaxStatementBytes = 1024;

// What each digest file is, and the scope of the update server's own files.
inline constexpr char kRoleLauncher[] = "launcher";      // launcher_md5.dat
inline constexpr char kRoleCatalogue[] = "catalogue";    // xml_md5.dat
inline constexpr char kRoleUpdateList[] = "update-list"; // a game's update_md5.dat
inline constexpr char kScopeLauncherChannel[] = "launcher";

// The scope of a game's patch tree: "game:" and the catalogue's code of the game.
std::string gameScope(std::string_view gameCode);
// True for "game:" followed by a code as the catalogue writes one (a digit 0 to 9).
bool isGameScope(std::string_view scope);

struct SignedStatement {
    std::string role;
    std::string scope;
    std::uint64_t edition = 0;
    std::optional<std::int64_t> expires; // seconds since 1970 (UTC)
    std::string sha256;                  // of the digest file, lower-case hex
};

// The text a signer signs: every line of the statement but the signature line.
std::string statementBody(const SignedStatement& statement);
// The whole statement: the body and the signature line.
std::string statementText(const SignedStatement& statement, std::string_view signature);

// Reads a statement's text. Gives the statement, the signed part of the text and the raw
// signature; nothing when the text is not exactly one statement of this version.
struct ParsedStatement {
    SignedStatement statement;
    std::string_view signedPart;
    std::string signature;
};
std::optional<ParsedStatement> parseSignedStatement(std::string_view text);

// Lower-case hex SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

// "2027-01-15T00:00:00Z" for a time in seconds since 1970, and back (nothing unless the text
// is exactly in that form and names a real moment).
std::string utcTimeText(std::int64_t seconds);
std::optional<std::int64_t> parseUtcTime(std::string_view text);
