// The one place where file names cross between wide strings and the file system's bytes.
//
// File names on Linux are bytes, normally UTF-8. Wide strings hold them decoded from UTF-8; a
// byte that is not part of valid UTF-8 is kept as the code point 0xDC00 + byte (the
// "surrogate escape" convention), so any name survives the round trip unchanged.
#pragma once

#include <string>

std::string WideToFsPath(const std::wstring& wide);
std::wstring FsPathToWide(const std::string& bytes);
