// Reads a written package back with libzip, for checks on what the writer produced.
#pragma once

#include <zip.h>

#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    zip_uint16_t method;
    std::string bytes;
};

// Every entry of the package in stored order; empty when libzip refuses the package (its
// consistency check included).
std::vector<ZipEntry> ReadZip(const std::string& path);
