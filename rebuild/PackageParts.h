// Small rules about the parts of a package on disk, shared by the steps that assemble a
// repaired document.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Regular files below root/sub (links are not followed), as package-relative names sorted by
// name, each with its path on disk.
std::vector<std::pair<std::string, std::string>> FilesBelow(const std::string& root,
                                                            const std::string& sub);

// Names inside the package must be valid UTF-8 so the manifest stays well-formed.
bool IsUtf8(const std::string& s);

// The package pictures an XML part links to ("Pictures/..." or "./Pictures/..."), each once.
std::vector<std::string> PictureReferences(const std::string& xml);

// Removes path and everything below it; links are removed, never followed.
void RemoveTree(const std::string& path);
