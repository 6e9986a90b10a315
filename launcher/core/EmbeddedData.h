#pragma once

#include <cstddef>
#include <span>

// The table of data built into the launcher (generated at build time).
struct EmbeddedResource {
    int id;
    const unsigned char* data;
    std::size_t size;
};

// The texts the launcher's logic carries itself.
std::span<const EmbeddedResource> embeddedResources();

// Data a program adds on top: the launcher program carries the Relauncher, a windowed program
// that the launcher's logic must not depend on. Call before the resources are read.
void addEmbeddedResource(const EmbeddedResource& resource);
std::span<const EmbeddedResource> addedResources();
