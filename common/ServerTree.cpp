/*
 * Builds request addresses by joining fixed folder names with the caller's parts. In patch tree
 * addresses the path and name are percent-encoded; the host, the ending and launcher names go in
 * as given.
 */
#include "common/ServerTree.h"

#include "common/DeltaIndex.h"

std::string percentEncodePath(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up index kHex correctly where char is signed.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~' || c == '/';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            // High half first: a space, 0x20, becomes "%20".
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string patchTreeAddress(std::string_view host, std::string_view path, std::string_view name,
                             std::string_view ending) {
    std::string address = "http://";
    address += host;
    address += "/";
    address += kPatchTreeFolder;
    // Path "a b" and name "c.txt" give "/a%20b/c.txt".
    address += "/" + percentEncodePath(path) + "/" + percentEncodePath(name);
    address += ending;
    return address;
}

std::string deltaTreeAddress(std::string_view host, std::string_view path, std::string_view name,
                             std::string_view oldDigest) {
    // The delta's whole file name passes as `name`, so it is encoded too.
    return patchTreeAddress(host, path, deltaFileName(name, oldDigest));
}

std::string launcherTreePath(std::string_view name) {
    std::string path = "/";
    path += kLauncherFolder;
    path += "/";
    path += name;
    return path;
}
