/*
 * Makes names and files inside the folder the user saves into, never replacing an existing entry.
 * Output names are a stem from DocumentStem, shortened by FitStem, followed by a FormatLocalTime
 * stamp. OutputFolder holds the destination as a descriptor, and each create goes through openat
 * or mkdirat relative to it. When a name is taken (EEXIST), the next NumberedName candidate is
 * tried, up to kMaxSuffix. PendingFile writes bytes to a file that has no name or a hidden
 * temporary name, and Publish then links it under a free name. LinkToFreshFile hard-links a
 * finished work file into the folder instead of copying it.
 */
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
#include <random>
#include <unistd.h>

namespace {

// Candidates run from n = 0 (the bare name) to 9999, so 10000 tries in all. If all are taken, the
// creators return failure.
constexpr int kMaxSuffix = 9999;

std::string Join(const std::string& folder, const std::string& name)
{
    // Adds no second slash after a folder that already ends in '/'. An empty folder yields the
    // bare name.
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

// The process's umask, read without changing it (umask() itself sets it, which another thread
// creating a file at the time would feel); false when it cannot be read.
bool ReadUmask(mode_t& mask)
{
    // The 'e' mode opens the file close-on-exec. Only the "Umask:" line is read, and a kernel that
    // does not list it makes this return false.
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        // %o parses the value as octal, and only the permission bits are kept.
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            found = true;
        }
    }
    std::fclose(status);
    return found;
}

}  // namespace

std::string FormatLocalTime(const char* format, std::time_t when)
{
    std::tm local{};
    // localtime_r fills a caller-owned tm, so calls from several threads do not share state.
    localtime_r(&when, &local);
    std::ostringstream out;
    // The classic locale keeps %b and %p as C-locale English names, whatever the user's locale is.
    out.imbue(std::locale::classic());
    out << std::put_time(&local, format);
    return out.str();
}

std::wstring DocumentStem(const std::wstring& sourcePath)
{
    // Both separators count, so Windows-style and POSIX paths give the same stem.
    size_t slash = sourcePath.find_last_of(L"/\\");
    std::wstring name = slash == std::wstring::npos ? sourcePath : sourcePath.substr(slash + 1);
    // A name must have more than four characters, so a bare ".odt" keeps its name instead of
    // becoming empty. Example: "Report.ODT" gives "Report".
    if (name.size() > 4) {
        std::wstring ext = name.substr(name.size() - 4);
        for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
        if (ext == L".odt") name.resize(name.size() - 4);
    }
    return name;
}

std::wstring RepairedDocumentName(const std::wstring& sourcePath, std::time_t when)
{
    // In the C locale this stamp is 26 characters, so FitStem reserves 26 + 5 + 7 = 38 bytes and
    // keeps the stem to at most 217 bytes.
    std::wstring stamp = Stamp("(%b-%d-%Y)(%I-%M-%S-%p)", when);
    // Room for ".html" too: the page of recovered text is saved under the same name.
    std::wstring stem = FitStem(DocumentStem(sourcePath), stamp.size() + 5 + kSuffixBytes);
    // The three parts joined as "%s%s%s".
    return stem + stamp + L".odt";
}

std::wstring ImageFolderName(const std::wstring& sourcePath, std::time_t when)
{
    // This stamp has no parentheses around the date, so it is 25 characters. The stem then keeps
    // at most 255 - 32 = 223 bytes.
    std::wstring stamp = Stamp("%b-%d-%Y(%I-%M-%S-%p)", when);
    return FitStem(DocumentStem(sourcePath), stamp.size() + kSuffixBytes) + stamp;
}

std::string NumberedName(const std::string& name, int n, bool keepExtension)
{
    if (n == 0) return name;
    // Folders pass keepExtension false, so "pics.v1" becomes "pics.v1 (1)". rfind takes the last
    // dot, so "a.b.odt" becomes "a.b (1).odt".
    size_t dot = keepExtension ? name.rfind('.') : std::string::npos;
    // A leading dot is not treated as an extension: ".hidden" becomes ".hidden (1)".
    if (dot == 0) dot = std::string::npos;
    std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

OutputFolder::~OutputFolder()
{
    if (m_fd >= 0) ::close(m_fd);
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    // Leaves the source without the descriptor, so its destructor does not close the one now owned
    // here.
    other.m_fd = -1;
}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

bool OutputFolder::Open(const std::string& path)
{
    if (m_fd >= 0) ::close(m_fd);
    // An empty path means the current directory.
    m_path = path.empty() ? "." : path;
    m_fd = OpenFolder(m_path);
    return m_fd >= 0;
}

std::string OutputFolder::PathOf(const std::string& name) const
{
    return Join(m_path, name);
}

int OutputFolder::CreateFreshFile(const std::string& name, std::string& createdPath) const
{
    // O_EXCL with O_CREAT fails with EEXIST on any existing entry, a symbolic link included, and
    // this moves on to the next number. Any other error ends the search with -1.
    for (int n = 0; m_fd >= 0 && n <= kMaxSuffix; ++n) {
        const std::string candidate = NumberedName(name, n, true);
        int fd = ::openat(m_fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            createdPath = PathOf(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool OutputFolder::CreateFreshFolder(const std::string& name, OutputFolder& sub) const
{
    for (int n = 0; m_fd >= 0 && n <= kMaxSuffix; ++n) {
        const std::string candidate = NumberedName(name, n, false);
        // mkdirat fails with EEXIST when the name is taken by anything, and the next numbered name
        // is tried.
        if (::mkdirat(m_fd, candidate.c_str(), 0755) == 0) {
            // Opened by its handle at once; a link put in its place meanwhile is refused.
            OutputFolder made;
            made.m_fd = ::openat(m_fd, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (made.m_fd < 0) return false;
            made.m_path = PathOf(candidate);
            sub = std::move(made);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool OutputFolder::UseOrCreateFolder(const std::string& name, OutputFolder& sub) const
{
    if (m_fd < 0) return false;
    // With O_NOFOLLOW and O_DIRECTORY, a link or a plain file under name fails to open.
    // CreateFreshFolder then meets EEXIST on name and makes "name (1)".
    const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        OutputFolder existing;
        existing.m_fd = fd;
        existing.m_path = PathOf(name);
        sub = std::move(existing);
        return true;
    }
    return CreateFreshFolder(name, sub);
}

int CreateFreshFile(const std::string& folder, const std::string& name, std::string& createdPath)
{
    OutputFolder out;
    // The folder descriptor closes when this returns. The file descriptor returned stays open and
    // is the caller's to close.
    return out.Open(folder) ? out.CreateFreshFile(name, createdPath) : -1;
}

bool CreateFreshFolder(const std::string& folder, const std::string& name,
                       std::string& createdPath)
{
    OutputFolder out, sub;
    if (!out.Open(folder) || !out.CreateFreshFolder(name, sub)) return false;
    // sub's descriptor closes on return, so only its path reaches the caller.
    createdPath = sub.Path();
    return true;
}

bool UseOrCreateFolder(const std::string& folder, const std::string& name, std::string& path)
{
    OutputFolder out, sub;
    if (!out.Open(folder) || !out.UseOrCreateFolder(name, sub)) return false;
    path = sub.Path();
    return true;
}

PendingFile::~PendingFile()
{
    Discard();
}

bool PendingFile::Open(const std::string& folder)
{
    OutputFolder out;
    return out.Open(folder) && Open(out);
}

bool PendingFile::Open(const OutputFolder& folder)
{
    Discard();
    if (m_dirFd >= 0) ::close(m_dirFd);
    // The folder's descriptor is duplicated so the pending file stays usable after that
    // OutputFolder closes. Open(string) depends on this, since its OutputFolder ends on return.
    m_dirFd = folder.IsOpen() ? ::fcntl(folder.Handle(), F_DUPFD_CLOEXEC, 0) : -1;
    if (m_dirFd < 0) return false;
    m_folder = folder.Path();
#ifdef O_TMPFILE
    // O_TMPFILE makes a file with no name in that folder. Closing it without a link removes it.
    m_fd = ::openat(m_dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (m_fd >= 0) return true;
#endif
    // No files without names here: a hidden temporary name that no final name can take.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".qd-saving-";
        // Six characters from 62 letters and digits. Only a collision (EEXIST) leads to another of
        // the 100 attempts.
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        m_fd = ::openat(m_dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (m_fd >= 0) {
            m_tempName = name;
            m_tempPath = Join(m_folder, name);
            return true;
        }
        if (errno != EEXIST) break;
    }
    return false;
}

bool PendingFile::Write(const char* data, size_t size)
{
    return m_fd >= 0 && WriteAllBytes(m_fd, data, size);
}

bool PendingFile::CopyFrom(int in)
{
    return m_fd >= 0 && in >= 0 && CopyAllBytes(in, m_fd);
}

bool PendingFile::Publish(const std::string& name, std::string& createdPath)
{
    if (m_fd < 0) return false;
    // The bytes are flushed before any name exists, so a file under its final name is always
    // complete on disk.
    bool ok = ::fsync(m_fd) == 0;
    // A file without a name can be linked only through its /proc descriptor entry, with
    // AT_SYMLINK_FOLLOW.
    const std::string procPath = "/proc/self/fd/" + std::to_string(m_fd);
    for (int n = 0; ok && n <= kMaxSuffix; ++n) {
        const std::string candidate = NumberedName(name, n, true);
        // A link fails on a taken name, so nothing is ever replaced.
        int linked = m_tempName.empty()
                         ? ::linkat(AT_FDCWD, procPath.c_str(), m_dirFd, candidate.c_str(), AT_SYMLINK_FOLLOW)
                         : ::linkat(m_dirFd, m_tempName.c_str(), m_dirFd, candidate.c_str(), 0);
        // The rename fallback applies only to a hidden temporary name, and only when the link
        // failed for a reason other than a taken name.
        if (linked != 0 && errno != EEXIST && !m_tempName.empty()) {
            // A file system without hard links: a rename that refuses to replace.
            linked = ::renameat2(m_dirFd, m_tempName.c_str(), m_dirFd, candidate.c_str(),
                                 RENAME_NOREPLACE);
            if (linked == 0) m_tempName.clear();
        }
        if (linked == 0) {
            createdPath = Join(m_folder, candidate);
            // Removing the temporary name leaves the file under its final name alone.
            if (!m_tempName.empty()) ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
            m_tempName.clear();
            m_tempPath.clear();
            ok = ::close(m_fd) == 0;
            m_fd = -1;
            // If close reports an error, the final name is removed again and Publish returns
            // false.
            if (!ok) ::unlinkat(m_dirFd, candidate.c_str(), 0);
            ::close(m_dirFd);
            m_dirFd = -1;
            return ok;
        }
        // Any error other than a taken name stops the loop, and the file is then discarded below.
        if (errno != EEXIST) ok = false;
    }
    Discard();
    return false;
}

void PendingFile::Discard()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    // Only a hidden temporary name needs unlinking. A file without a name disappears when it is
    // closed.
    if (!m_tempName.empty() && m_dirFd >= 0) ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
    m_tempName.clear();
    m_tempPath.clear();
    if (m_dirFd >= 0) ::close(m_dirFd);
    m_dirFd = -1;
}

bool CopyToFreshFile(int source, const OutputFolder& folder, const std::string& name,
                     std::string& createdPath)
{
    PendingFile out;
    // The steps short-circuit, and the PendingFile destructor discards a copy that was never
    // published.
    return source >= 0 && out.Open(folder) && out.CopyFrom(source) && out.Publish(name, createdPath);
}

bool CopyToFreshFile(const std::string& source, const std::string& folder,
                     const std::string& name, std::string& createdPath)
{
    // O_NOFOLLOW makes a source path that is a symbolic link fail.
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    OutputFolder out;
    const bool ok = out.Open(folder) && CopyToFreshFile(in, out, name, createdPath);
    ::close(in);
    return ok;
}

bool LinkToFreshFile(int fromDir, const std::string& rel, const OutputFolder& folder,
                     const std::string& name, std::string& createdPath)
{
    mode_t mask = 0;
    // The umask is read before any change, so failing here leaves the file untouched and lets the
    // caller copy instead.
    if (!folder.IsOpen() || !ReadUmask(mask)) return false;
    const int fd = OpenFileBelow(fromDir, rel);
    if (fd < 0) return false;
    struct stat st;
    // st_nlink == 1 accepts only a file that has no other name. fchmod changes the one inode, so
    // the new mode applies under both names.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
              ::fchmod(fd, 0644 & ~mask) == 0 && ::fsync(fd) == 0;
    bool linked = false;
    // Linked through the open descriptor, so the file checked is the file linked.
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int n = 0; ok && !linked && n <= kMaxSuffix; ++n) {
        const std::string candidate = NumberedName(name, n, true);
        if (::linkat(AT_FDCWD, procPath.c_str(), folder.Handle(), candidate.c_str(),
                     AT_SYMLINK_FOLLOW) == 0) {
            createdPath = Join(folder.Path(), candidate);
            linked = true;
        } else if (errno != EEXIST) {
            ok = false;
        }
    }
    ::close(fd);
    // When ok turned false, no name was made and false is returned. The descriptor is closed in
    // every case.
    return linked;
}
