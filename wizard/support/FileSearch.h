// The window-free half of the add-files page: the recursive search of a folder tree for files
// with a given extension, and the test that tells whether a candidate names a file that is
// already listed. Both run on the page's worker thread and in tests without any window.
#pragma once

#include <atomic>
#include <string>
#include <unordered_set>
#include <vector>

// True when the text after the last '.' of fileName (a bare name, no folder) equals ext,
// ignoring ASCII case. "report.ODT" and ".odt" match "odt"; "report.odt.bak" and "odt" do not.
bool ExtensionMatches(const std::string& fileName, const std::string& ext);

// Walks folder depth first, entries of each folder in name order (hidden entries included),
// and appends the full path of every file whose extension matches ext to found, adding 1 to
// foundCount per match. Files are regular files, links to them and broken links; devices,
// pipes and sockets are not. Sub-folders reached through symbolic links are followed only when
// they lie inside folder's own tree, and no folder is entered twice, so a link cannot loop or
// lead the search out over the machine. File systems the kernel makes up (proc, sysfs, the
// device folder and the like, told by their type) are never entered, and folders that cannot
// be read are skipped. The walk ends early, keeping what it found, as soon as running reads 0.
// Returns foundCount.
int SearchFolderForFiles(const std::wstring& folder, const std::wstring& ext,
                         std::vector<std::wstring>& found, int& foundCount,
                         const std::atomic<int>& running);

// True when folder lies on a file system the search never enters (see above).
bool IsMadeUpFileSystem(const std::string& folder);

// path as it is shown to the user: a byte of the name that is not UTF-8 (kept in the wide
// string as 0xDC00 + byte) becomes the replacement character, so the text is valid and
// legible; the path itself, not this text, is what opens the file.
std::wstring DisplayPathText(const std::wstring& path);

// The identity of a file for the duplicate test: its canonical path (symbolic links, ".",
// ".." and repeated slashes resolved), as file-system bytes. Case is kept: two names that
// differ only in case are two files here. A path that does not exist (yet) gets its folder
// resolved and its last component kept, so it still compares sensibly.
std::string CanonicalPathKey(const std::wstring& path);

// The keys of the listed documents. Not locked: its owner guards it.
class ListedFileIndex {
public:
    bool Contains(const std::string& key) const { return m_keys.count(key) != 0; }
    // False when the key was already there.
    bool Add(const std::string& key) { return m_keys.insert(key).second; }
    void Remove(const std::string& key) { m_keys.erase(key); }
    void Clear() { m_keys.clear(); }
    std::size_t Size() const { return m_keys.size(); }

private:
    std::unordered_set<std::string> m_keys;
};
