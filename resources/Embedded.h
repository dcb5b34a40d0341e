// Files of resources/ compiled into the program, found by their file name.
#pragma once

#include <cstddef>
#include <string>

struct EmbeddedResource {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    explicit operator bool() const { return data != nullptr; }
};

// The resource built from resources/<name>, or an empty one when there is none.
EmbeddedResource FindEmbeddedResource(const std::string& name);
