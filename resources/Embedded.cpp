/*
 * Finds a compiled-in resource by exact name in a table that ends at a null name.
 */
#include "resources/Embedded.h"

#include <cstring>

#include "EmbeddedTable.inc"

EmbeddedResource FindEmbeddedResource(const std::string& name)
{
    for (const EmbeddedEntry* e = kEmbedded; e->name; ++e) {
        if (name == e->name) return {e->data, static_cast<std::size_t>(*e->size)};
    }
    return {};
}
