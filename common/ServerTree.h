#pragma once

#include <string>
#include <string_view>

// The patch and update servers' tree, as publish writes it and the programs ask for it: the
// names of its files and the addresses made of them, in one place, so that a request made
// early and the one it stands for can never name two different files, and a published tree
// always has what the programs look for.

// The folder of a game's patch tree below the server's root.
inline constexpr char kPatchTreeFolder[] = "gm50";
// The update list and the MD5 of it (a signed statement lies beside a digest file, see
// common/UpdateSignature.h; the index of deltas is named in common/DeltaIndex.h).
inline constexpr char kUpdateListName[] = "Update.TXT";
inline constexpr char kListDigestName[] = "update_md5.dat";
// What a list's file is packed as on the server: a ZIP archive, whatever the ending says.
inline constexpr char kPackedEnding[] = ".bz2";
// The launcher's own update, below the update server's root.
inline constexpr char kLauncherFolder[] = "Launcher";
inline constexpr char kLauncherDigestName[] = "launcher_md5.dat";
inline constexpr char kLauncherUrlName[] = "launcher_url.dat";

// Every byte of a name or path outside the URL's unreserved characters and "/" as %XX, so
// that a name in any encoding reaches the server as the list wrote it.
std::string percentEncodePath(std::string_view text);

// The address of the file `name` (plus `ending`) in the folder `path` (empty: the tree's top)
// of the patch tree on `host`: "http://<host>/gm50/<path>/<name><ending>". The slash after
// the path stands also when the path is empty, as the programs have always asked.
std::string patchTreeAddress(std::string_view host, std::string_view path, std::string_view name,
                             std::string_view ending = {});

// The address of the delta (common/DeltaIndex.h) that turns the file `name` in `path` with the
// digest `oldDigest` into the one the index names.
std::string deltaTreeAddress(std::string_view host, std::string_view path, std::string_view name,
                             std::string_view oldDigest);

// The path of a launcher file below the update server's root: "/Launcher/<name>".
std::string launcherTreePath(std::string_view name);
