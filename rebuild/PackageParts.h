// Small rules about the parts of a package on disk, shared by the steps that assemble a
// repaired document.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Regular files below root/sub (links are not followed), as package-relative names sorted by
// name, each with its path on disk.
std::vector<std::pair<std::string, std::string>> FilesBelow(const std::string& root,
                                                            const std::string& sub);

// True for a part name that the package format and office suites accept: '/'-separated
// segments, none empty, "." or "..", of printable UTF-8 with no control character and none of
// \ : * ? " < > | % # (an office suite refuses the whole package over a name with ':', a ZIP
// writer refuses control characters, and the rest change meaning in a link), within a sensible
// length. Damage that garbles a name (a flipped bit, a link that ran into the next attribute)
// gives names outside this rule; such a part is left out, and so is what links to it.
bool IsAcceptablePartName(std::string_view name);

// The package picture a link's value names ("Pictures/..." or "./Pictures/...", without the
// "./"), or an empty view when it names none.
std::string_view PictureLinkTarget(std::string_view value);

// The package pictures an XML part links to, each once; only names IsAcceptablePartName takes.
std::vector<std::string> PictureReferences(std::string_view xml);

// Removes path and everything below it; links are removed, never followed.
void RemoveTree(const std::string& path);
