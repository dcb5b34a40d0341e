#include "core/WorkFiles.h"

#include "core/FsPath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names the runs give files and folders of their own inside the work folder.
const wchar_t* const kReservedNames[] = {L"", L".", L"..", L"sampleDir", L"temp.mht", L"tmpWr.htm"};

std::vector<std::string> SortedNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void CollectPictures(const std::string& folder, std::vector<std::wstring>& out)
{
    for (const std::string& name : SortedNames(folder)) {
        std::string path = folder + '/' + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            CollectPictures(path, out);
        else if (S_ISREG(st.st_mode) && IsPictureFileName(name))
            out.push_back(FsPathToWide(path));
    }
}

} // namespace

std::wstring PathLeaf(const std::wstring& path)
{
    const std::wstring::size_type slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring DocumentFileName(const std::wstring& source)
{
    std::wstring name = PathLeaf(source);
    for (const wchar_t* reserved : kReservedNames)
        if (name == reserved) return L"document.odt";
    for (wchar_t& c : name) {
        if (c >= 0xDC80 && c <= 0xDCFF) c = L'_';   // a raw byte kept from the file system
    }
    return name;
}

std::wstring SalvageFolderFor(const std::wstring& workFolder, const std::wstring& source)
{
    std::wstring folder = workFolder;
    if (!folder.empty() && folder.back() != L'/') folder += L'/';
    return folder + DocumentFileName(source) + L'/';
}

bool MakePrivateFolder(const std::wstring& folder)
{
    std::string path = WideToFsPath(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return false;
    mkdir(path.c_str(), 0700);   // an existing folder is fine; it is checked next
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPictureFileName(const std::string& name)
{
    static const char* const kExtensions[] = {"jpg", "bmp", "png", "gif", "emf", "jpeg", "wmf"};
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const char* ext = name.c_str() + dot + 1;
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [ext](const char* known) { return strcasecmp(ext, known) == 0; });
}

std::vector<std::wstring> FindPictureFiles(const std::wstring& folder)
{
    std::vector<std::wstring> pictures;
    std::string path = WideToFsPath(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    CollectPictures(path, pictures);
    return pictures;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::size_t maxBytes)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > maxBytes) {
        close(fd);
        return false;
    }
    std::string data;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    bool ok = true;
    for (;;) {
        if (have == data.size()) {
            // The file may have grown since fstat; read on until its end, within the limit.
            if (data.size() >= maxBytes) {
                char probe;
                ssize_t n = read(fd, &probe, 1);
                ok = n == 0;
                break;
            }
            data.resize(std::min(maxBytes, data.size() + 65536));
        }
        ssize_t n = read(fd, &data[have], data.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    close(fd);
    if (!ok) return false;
    data.resize(have);
    bytes.swap(data);
    return true;
}

bool WriteAllBytes(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;   // an error, or nothing taken: no progress is possible
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAllBytes(fd, data, size);
    if (close(fd) != 0) ok = false;
    return ok;
}

bool PathExists(const std::wstring& path)
{
    return !path.empty() && access(WideToFsPath(path).c_str(), F_OK) == 0;
}

bool ExistsNoFollow(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool IsRegularFileNoFollow(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
