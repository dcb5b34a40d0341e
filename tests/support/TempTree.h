// A throw-away folder tree for the add-files tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempTree {
public:
    TempTree()
    {
        // mkdtemp fills in the trailing XXXXXX in place, so it needs the writable buffer from
        // pattern.data() and creates the folder in the same step.
        std::string pattern = (std::filesystem::temp_directory_path() / "qd-addfiles-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        // When mkdtemp fails, m_root stays empty and the destructor removes nothing.
        if (made) m_root = made;
    }
    ~TempTree()
    {
        // The error_code overload keeps remove_all from throwing out of the destructor.
        std::error_code ec;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& Root() const { return m_root; }
    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }
    std::wstring WPath(const std::string& relative) const
    {
        std::string p = Path(relative);
        // Each char becomes one wchar_t, so a multibyte UTF-8 character turns into several wide
        // characters.
        return std::wstring(p.begin(), p.end());
    }

    // Creates the file (and its folders) with a little content.
    std::string File(const std::string& relative) const
    {
        std::filesystem::path p = Path(relative);
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the one-byte file exists on
        // return.
        std::ofstream(p) << "x";
        return p.string();
    }
    std::string Folder(const std::string& relative) const
    {
        std::filesystem::create_directories(Path(relative));
        return Path(relative);
    }
    void Link(const std::string& relative, const std::string& target) const
    {
        // The target is stored as given and not checked, so the link may dangle.
        std::filesystem::create_symlink(target, Path(relative));
    }

private:
    std::string m_root;
};
