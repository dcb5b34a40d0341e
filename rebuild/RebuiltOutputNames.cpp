#include "rebuild/RebuiltOutputNames.h"

#include "core/FsPath.h"
#include "core/WorkFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <iomanip>
#include <locale>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxSuffix = 9999;

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::wstring Stamp(const char* format, std::time_t when)
{
    std::string s = FormatLocalTime(format, when);
    return std::wstring(s.begin(), s.end());   // the C locale gives ASCII only
}

// The most bytes a file name may hold on the usual Linux file systems.
constexpr size_t kMaxNameBytes = 255;
// The longest numbered suffix ever added, " (9999)".
constexpr size_t kSuffixBytes = 7;

// The stem, cut by whole characters from its end until tailBytes more still fit in a name, so
// a document with a long name gets a shortened name rather than none at all.
std::wstring FitStem(std::wstring stem, size_t tailBytes)
{
    while (!stem.empty() && WideToFsPath(stem).size() + tailBytes > kMaxNameBytes) stem.pop_back();
    return stem;
}

}  // namespace

std::string FormatLocalTime(const char* format, std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::put_time(&local, format);
    return out.str();
}

std::wstring DocumentStem(const std::wstring& sourcePath)
{
    size_t slash = sourcePath.find_last_of(L"/\\");
    std::wstring name = slash == std::wstring::npos ? sourcePath : sourcePath.substr(slash + 1);
    if (name.size() > 4) {
        std::wstring ext = name.substr(name.size() - 4);
        for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
        if (ext == L".odt") name.resize(name.size() - 4);
    }
    return name;
}

std::wstring RepairedDocumentName(const std::wstring& sourcePath, std::time_t when)
{
    std::wstring stamp = Stamp("(%b-%d-%Y)(%I-%M-%S-%p)", when);
    // Room for ".html" too: the page of recovered text is saved under the same name.
    std::wstring stem = FitStem(DocumentStem(sourcePath), stamp.size() + 5 + kSuffixBytes);
    // The three parts joined as "%s%s%s".
    return stem + stamp + L".odt";
}

std::wstring ImageFolderName(const std::wstring& sourcePath, std::time_t when)
{
    std::wstring stamp = Stamp("%b-%d-%Y(%I-%M-%S-%p)", when);
    return FitStem(DocumentStem(sourcePath), stamp.size() + kSuffixBytes) + stamp;
}

bool IsWritableFolder(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::string NumberedName(const std::string& name, int n, bool keepExtension)
{
    if (n == 0) return name;
    size_t dot = keepExtension ? name.rfind('.') : std::string::npos;
    if (dot == 0) dot = std::string::npos;
    std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

int CreateFreshFile(const std::string& folder, const std::string& name, std::string& createdPath)
{
    for (int n = 0; n <= kMaxSuffix; ++n) {
        std::string path = Join(folder, NumberedName(name, n, true));
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            createdPath = path;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool CreateFreshFolder(const std::string& folder, const std::string& name,
                       std::string& createdPath)
{
    for (int n = 0; n <= kMaxSuffix; ++n) {
        std::string path = Join(folder, NumberedName(name, n, false));
        if (::mkdir(path.c_str(), 0755) == 0) {
            createdPath = path;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool UseOrCreateFolder(const std::string& folder, const std::string& name, std::string& path)
{
    std::string wanted = Join(folder, name);
    struct stat st {};
    if (::lstat(wanted.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        path = wanted;
        return true;
    }
    return CreateFreshFolder(folder, name, path);
}

PendingFile::~PendingFile()
{
    Discard();
}

bool PendingFile::Open(const std::string& folder)
{
    Discard();
    m_folder = folder.empty() ? "." : folder;
#ifdef O_TMPFILE
    m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (m_fd >= 0) return true;
#endif
    // No files without names here: a hidden temporary name that no final name can take.
    std::string pattern = Join(m_folder, ".qd-saving-XXXXXX");
    m_fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (m_fd < 0) return false;
    ::fchmod(m_fd, 0644);
    m_tempPath = pattern;
    return true;
}

bool PendingFile::Write(const char* data, size_t size)
{
    return m_fd >= 0 && WriteAllBytes(m_fd, data, size);
}

bool PendingFile::Publish(const std::string& name, std::string& createdPath)
{
    if (m_fd < 0) return false;
    bool ok = ::fsync(m_fd) == 0;
    std::string procPath = "/proc/self/fd/" + std::to_string(m_fd);
    for (int n = 0; ok && n <= kMaxSuffix; ++n) {
        std::string path = Join(m_folder, NumberedName(name, n, true));
        // link() fails on a taken name, so nothing is ever replaced.
        int linked = m_tempPath.empty()
                         ? ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW)
                         : ::link(m_tempPath.c_str(), path.c_str());
        if (linked != 0 && errno != EEXIST && !m_tempPath.empty()) {
            // A file system without hard links: a rename that refuses to replace.
            linked = ::renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, path.c_str(),
                                 RENAME_NOREPLACE);
            if (linked == 0) m_tempPath.clear();
        }
        if (linked == 0) {
            createdPath = path;
            if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
            m_tempPath.clear();
            ok = ::close(m_fd) == 0;
            m_fd = -1;
            if (!ok) ::unlink(path.c_str());
            return ok;
        }
        if (errno != EEXIST) ok = false;
    }
    Discard();
    return false;
}

void PendingFile::Discard()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
}

bool CopyToFreshFile(const std::string& source, const std::string& folder,
                     const std::string& name, std::string& createdPath)
{
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    PendingFile out;
    bool ok = out.Open(folder);
    char buffer[1 << 16];
    while (ok) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = out.Write(buffer, static_cast<size_t>(n));
    }
    ::close(in);
    return ok && out.Publish(name, createdPath);
}

bool WriteFreshFile(const std::string& bytes, const std::string& folder,
                    const std::string& name, std::string& createdPath)
{
    PendingFile out;
    return out.Open(folder) && out.Write(bytes.data(), bytes.size()) &&
           out.Publish(name, createdPath);
}
