#include "wizard/WorkFolder.h"

#include "core/FsPath.h"
#include "core/WorkFiles.h"
#include "resources/Embedded.h"
#include "wizard/UserPrompts.h"
#include "wizard/support/UserFolders.h"

#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/msgdlg.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

const wchar_t kHelpFileName[] = L"QuendrimarDorvellanHelp.html";

namespace {

const char kWorkFolderName[] = "sRecTmp123";

std::wstring WithSlash(std::wstring folder)
{
    if (folder.empty() || folder.back() != L'/') folder += L'/';
    return folder;
}

// The work folder as bytes, without the trailing slash; empty when there is no safe place.
// $TMPDIR serves when it is a folder that only this user can write in, so no other user can
// plant the work folder there first; otherwise (unset, relative, or shared like /tmp) the
// program's private folder in the user's cache does, which also has room for large pictures.
// Only an absolute TMPDIR names a place: a relative one would move with the current folder.
std::string WorkFolderBytes()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp == '/') ? tmp : "";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.empty() || !OnlyUserCanWriteIn(base)) base = PrivateAppFolder();
    if (base.empty()) return std::string();
    return (base == "/" ? std::string() : base) + '/' + kWorkFolderName;
}

} // namespace

std::wstring GetWorkFolder()
{
    std::string path = WorkFolderBytes();
    if (path.empty()) return std::wstring();
    mkdir(path.c_str(), 0700);   // an existing folder is fine; it is checked next
    if (!IsPrivateFolder(path)) return std::wstring();
    return WithSlash(FsPathToWide(path));
}

void DeleteFolderContents(std::wstring folder)
{
    const int fd = OpenFolderNoFollow(WideToFsPath(folder));
    if (fd >= 0) DeleteContentsAt(fd);
}

void CleanWorkFolder()
{
    std::wstring folder = GetWorkFolder();
    if (folder.empty()) return;
    DeleteFolderContents(folder);
    std::string path = WideToFsPath(folder);
    path.pop_back();
    rmdir(path.c_str());
}

std::wstring WriteMessagePage(std::wstring text)
{
    std::wstring folder = GetWorkFolder();
    if (folder.empty()) return std::wstring();
    std::wstring path = folder + L"tmpWr.htm";

    // UTF-16LE code units; characters beyond the basic plane become surrogate pairs.
    std::string bytes;
    bytes.reserve(text.size() * 2);
    auto put = [&bytes](unsigned unit) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>((unit >> 8) & 0xFF);
    };
    for (wchar_t ch : text) {
        unsigned long cp = static_cast<unsigned long>(ch);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            put(0xD800 + static_cast<unsigned>(cp >> 10));
            put(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
        } else {
            put(static_cast<unsigned>(cp & 0xFFFF));
        }
    }
    if (!WriteWholeFile(WideToFsPath(path), bytes.data(), bytes.size())) return std::wstring();
    return path;
}

int ExtractWaitPage(std::wstring& path)
{
    try {
        EmbeddedResource page = FindEmbeddedResource("wait.mht");
        std::wstring folder = page ? GetWorkFolder() : std::wstring();
        if (folder.empty()) {
            path.clear();
            return 0;
        }
        std::wstring target = folder + L"temp.mht";
        std::string bytes = WideToFsPath(target);
        if (ExistsNoFollow(bytes)) unlink(bytes.c_str());
        if (!WriteWholeFile(bytes, page.data, page.size)) {
            path.clear();
            return 0;
        }
        path = target;
        return 1;
    } catch (...) {
        path.clear();
        return 0;
    }
}

std::wstring ProgramFolder()
{
    std::string exe(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", &exe[0], exe.size() - 1);
    if (n <= 0) return L"./";
    exe.resize(static_cast<std::size_t>(n));
    std::string::size_type slash = exe.rfind('/');
    return FsPathToWide(exe.substr(0, slash + 1));
}

void OpenHelpFile()
{
    std::wstring help = ProgramFolder() + kHelpFileName;
    if (access(WideToFsPath(help).c_str(), F_OK) != 0) {
        Prompts().MessageBox(nullptr,
                             wxS("Quendrimar Dorvellan help file not found, please re-install the software."),
                             wxOK | wxICON_INFORMATION);
        return;
    }
    // The page is ordinary HTML in the wizard's colours; the desktop's browser shows it. A
    // desktop without one is told where the page is, to open it some other way.
    if (!Prompts().OpenInBrowser(wxFileSystem::FileNameToURL(wxFileName(wxString(help)))))
        Prompts().MessageBox(nullptr,
                             wxS("Quendrimar Dorvellan help could not be opened, as no web "
                                 "browser was found. Please open the help file in a browser:\n") +
                                 wxString(help),
                             wxOK | wxICON_INFORMATION);
}
