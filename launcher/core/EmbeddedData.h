#pragma once

#include <cstddef>
#include <span>

// The table of data built into the launcher (generated at build time).
struct EmbeddedResource {
    int id;
    const unsigned char* data;
    std::size_t size;
};

std::span<const EmbeddedResource> embeddedResources();
