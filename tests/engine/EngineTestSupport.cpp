/*
 * Test helpers around the engine: a temporary folder made with mkdtemp and removed with its files
 * on destruction, whole-file reads, and a fixture that writes given content.xml bytes into its
 * folder, opens them with its own stop token, runs the passes in order and writes the page into
 * the same folder. Describe and Names flatten items and markers into strings for comparison.
 * ReadContentXml pulls the content.xml entry out of a zip package through libzip.
 */
#include "EngineTestSupport.h"

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/FsPath.h"

TempFolder::TempFolder()
{
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer
    // ending in those six characters.
    std::string pattern = (std::filesystem::temp_directory_path() / "qd-engine-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    // When mkdtemp fails the path stays empty and the destructor removes nothing.
    m_path = made ? made : "";
}

TempFolder::~TempFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& bytes) const
{
    std::string path = m_path + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

EngineFixture::EngineFixture(const std::string& contentXml)
{
    std::string path = folder.Write("content.xml", contentXml);
    engine.SetStopToken(running.Token());
    engine.OpenContent(FsPathToWide(path));
}

int EngineFixture::RunPasses()
{
    int done = 0;
    // Each pass returns false to stop the run; for example, a failure in ParseStyles returns 3,
    // and only a full run returns 5.
    if (!engine.ScanStyleMarkers()) return done;
    ++done;
    if (!engine.ScanBodyMarkers()) return done;
    ++done;
    if (!engine.PruneNestedMarkers()) return done;
    ++done;
    if (!engine.ParseStyles()) return done;
    ++done;
    if (!engine.ExtractItems()) return done;
    return ++done;
}

std::string EngineFixture::WritePage()
{
    std::string path = folder.Path() + "/output.html";
    if (!engine.WriteHtml(FsPathToWide(path))) return "";
    return ReadWholeFile(path);
}

std::string EngineFixture::RunToPage()
{
    // JoinStyles runs only after all five passes succeed, and its result is not checked.
    if (RunPasses() != 5) return "";
    engine.JoinStyles();
    return WritePage();
}

std::string Describe(const ContentItem& item)
{
    std::string out = item.styleName.str() + "|" + item.text.str();
    if (item.paraEnd) out += "|end";
    if (item.inTable) out += "|" + std::to_string(item.cell.row) + "," + std::to_string(item.cell.column);
    return out;
}

std::vector<std::string> Describe(const std::vector<ContentItem>& items)
{
    std::vector<std::string> out;
    for (const ContentItem& item : items) out.push_back(Describe(item));
    return out;
}

std::vector<std::string> Names(const std::vector<MarkerRec>& markers)
{
    std::vector<std::string> out;
    for (const MarkerRec& marker : markers) {
        std::wstring name = marker.Name();
        // Each wide character becomes one char, which keeps ASCII names as they are, giving e.g.
        // "text:p@42".
        out.push_back(std::string(name.begin(), name.end()) + "@" + std::to_string(marker.offset));
    }
    return out;
}

bool ReadContentXml(const std::string& odt, std::string* bytes)
{
    int error = 0;
    zip_t* archive = zip_open(odt.c_str(), ZIP_RDONLY, &error);
    if (!archive) return false;
    zip_stat_t stat;
    zip_file_t* entry = nullptr;
    // The stat gives the size to read; the entry is opened only when the stat succeeds.
    bool ok = zip_stat(archive, "content.xml", 0, &stat) == 0 && (entry = zip_fopen(archive, "content.xml", 0));
    if (ok) {
        bytes->resize(std::size_t(stat.size));
        // A short read counts as a failure; the entry is closed either way.
        ok = zip_fread(entry, bytes->data(), stat.size) == zip_int64_t(stat.size);
        zip_fclose(entry);
    }
    zip_close(archive);
    return ok;
}
