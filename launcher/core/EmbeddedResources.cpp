/*
 * Finds built-in data by number, then writes it to a file or copies it to memory. Both functions
 * share one lookup over two tables: the logic's own and the one a program adds to.
 */
#include "launcher/core/EmbeddedResources.h"

#include "launcher/core/EmbeddedData.h"
#include "platform/AtomicFile.h"
#include "platform/Path.h"

#include <cstring>
#include <string_view>
#include <sys/stat.h>

namespace {

const EmbeddedResource* findResource(int resource) {
    // The logic's own table comes first, so an added entry with the same id would not be reached.
    for (std::span<const EmbeddedResource> table : {embeddedResources(), addedResources()})
        for (const EmbeddedResource& entry : table)
            if (entry.id == resource)
                return &entry;
    return nullptr;
}

} // namespace

std::size_t WriteResourceToFile(int resource, const std::string& fileName) {
    const EmbeddedResource* entry = findResource(resource);
    if (!entry || entry->size == 0 || fileName.empty())
        return 0;
    const std::string path = resolvePath(fileName);
    const std::string_view bytes(reinterpret_cast<const char*>(entry->data), entry->size);
    AtomicFileOptions options;
    options.executable = resource == kResourceRelauncher;
    if (!replaceFileContents(path, bytes, nullptr, options))
        return 0;
    // A file left under that name keeps its permissions when replaced; the program must run.
    if (options.executable && chmod(path.c_str(), 0755) != 0)
        return 0;
    return entry->size;
}

// A null buffer asks for the size alone, so a caller can allocate and call again. An empty
// resource gives 0, which keeps it apart from a missing one.
long ReadResource(void* buffer, int resource) {
    const EmbeddedResource* entry = findResource(resource);
    if (!entry)
        return -1;
    if (buffer && entry->size > 0)
        std::memcpy(buffer, entry->data, entry->size);
    return static_cast<long>(entry->size);
}
