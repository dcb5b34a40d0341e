#include "rebuild/RebuiltDocumentWriter.h"

#include "core/FsPath.h"
#include "core/RunState.h"
#include "engine/ContentParser.h"
#include "rebuild/OdfPackageEntryCheck.h"
#include "rebuild/OdfPackageWriter.h"
#include "rebuild/OdfPackageXml.h"
#include "rebuild/RebuiltOutputNames.h"
#include "package/Zip.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

const wchar_t kSaveCompletedOne[] = L"Repairing process completed successfully...";
const wchar_t kSaveAborted[] = L"Repairing process aborted.";
const wchar_t kSaveCompletedAll[] =
    L"Recovery for selected odt file(s) has been completed successfully.";
const wchar_t kSavePicturesOnly[] = L"No text could be recovered; the recovered images were saved.";

namespace fs = std::filesystem;

namespace {

// Step texts. Advanced mode makes the repaired file at step 4; Standard mode runs the same
// six passes as the preview before it makes the file.
const wchar_t kScanning[] = L"Scanning....(1/6)";
const wchar_t kAnalyzing[] = L"Analyzing....(2/6)";
const wchar_t kPreparing[] = L"Preparing....(3/6)";
const wchar_t kMaking[] = L"Making repaired file....(4/6)";
const wchar_t kExtractingData[] = L"Extracting data....(5/6)";
const wchar_t kWritingData[] = L"Writing data ....(5/6)";
const wchar_t kCreatingAdvanced[] = L"Creating output file...";
const wchar_t kExtracting[] = L"Extracting....(4/6)";
const wchar_t kVerifying[] = L"Verifying data ....(6/6)";
const wchar_t kCreatingStandard[] = L"Creating output file..";
const wchar_t kSavingImages[] = L"Saving images....";

// The XML parts taken over from the salvage when they parse.
const char* const kXmlParts[] = {"styles.xml", "meta.xml", "settings.xml", "manifest.rdf"};

bool Stopped() { return IsProcessRunning() == 0; }

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return false;
    bytes = buf.str();
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// Regular files below folder (links are not followed), as package-relative names sorted by
// name, each with its path on disk.
std::vector<std::pair<std::string, std::string>> FilesBelow(const std::string& root,
                                                            const std::string& sub)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    fs::path base = fs::path(root) / sub;
    if (!fs::is_directory(fs::symlink_status(base, ec))) return files;
    for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        std::string rel = fs::relative(it->path(), root, ec).generic_string();
        if (ec || rel.empty()) continue;
        files.emplace_back(rel, it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool IsPictureName(const std::string& name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const kExt[] = {"jpg", "bmp", "png", "gif", "emf", "jpeg", "wmf"};
    return std::any_of(std::begin(kExt), std::end(kExt), [&](const char* e) { return ext == e; });
}

// Names inside the package must be valid UTF-8 so the manifest stays well-formed.
bool IsUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// The package pictures an XML part links to ("Pictures/..." or "./Pictures/..."), each once.
std::vector<std::string> PictureReferences(const std::string& xml)
{
    std::vector<std::string> names;
    const std::string attribute = "xlink:href=\"";
    for (size_t p = xml.find(attribute); p != std::string::npos; p = xml.find(attribute, p + 1)) {
        size_t begin = p + attribute.size();
        size_t end = xml.find('"', begin);
        if (end == std::string::npos) break;
        std::string target = xml.substr(begin, end - begin);
        if (target.compare(0, 2, "./") == 0) target.erase(0, 2);
        if (target.compare(0, 9, "Pictures/") != 0 || target.size() == 9) continue;
        if (target.find_first_of("&<") != std::string::npos) continue;
        if (target.find("..") != std::string::npos || target.back() == '/') continue;
        if (std::find(names.begin(), names.end(), target) == names.end()) names.push_back(target);
    }
    return names;
}

void RemoveTree(const std::string& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace

void RebuiltDocumentWriter::Status(const wchar_t* text)
{
    if (m_onStatus) m_onStatus(text);
}

RebuildResult RebuiltDocumentWriter::Run(const RebuildRequest& request)
{
    RebuildResult result;
    const bool standard = request.recoveryMode != 2;
    const std::time_t when = request.when ? request.when : std::time(nullptr);
    auto stopped = [&]() {
        if (!Stopped()) return false;
        result.outcome = RebuildOutcome::Stopped;
        return true;
    };

    const std::string work = WideToFsPath(request.workFolder);
    const std::string dest = WideToFsPath(request.destination);
    // The salvage folder is named after the document file; a name that would not make a
    // folder of its own inside the work folder gets a fixed one.
    size_t slash = request.source.find_last_of(L"/\\");
    std::string fileName = WideToFsPath(
        slash == std::wstring::npos ? request.source : request.source.substr(slash + 1));
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName == "sampleDir")
        fileName = "document.odt";
    std::string salvage = work + fileName + "/";
    const std::string sampleDir = work + "sampleDir/";
    RemoveTree(salvage);
    RemoveTree(sampleDir);
    // Whatever way the run ends, it leaves nothing of this document in the work folder.
    struct Cleanup {
        std::string a, b;
        ~Cleanup() { RemoveTree(a); RemoveTree(b); }
    } cleanup{salvage, sampleDir};
    std::error_code ec;
    fs::create_directories(salvage, ec);
    if (ec) return result;

    // The salvage, again: the save page removed the preview's.
    Zip zip;
    zip.m_hProgressWnd = m_hProgressWnd;
    if (!zip.ExtractPackage(request.source, FsPathToWide(salvage))) return result;
    if (stopped()) return result;

    std::string salvaged;
    bool haveContent = ReadWholeFile(salvage + "content.xml", salvaged) && !salvaged.empty();

    RebuiltContentInput input;
    std::string templateContent;
    ReadTemplatePart("content.xml", templateContent);
    input.templateContent = templateContent;
    input.salvaged = salvaged;

    if (haveContent) {
        auto engine = std::make_unique<ContentParser>();
        engine->m_hProgressWnd = m_hProgressWnd;
        bool engineOk = engine->OpenContent(FsPathToWide(salvage + "content.xml")) != 0;
        Status(kScanning);
        engineOk = engineOk && engine->ScanStyleMarkers() != 0;
        if (stopped()) { engine->FreeBuffers(); return result; }
        Status(kAnalyzing);
        engineOk = engineOk && engine->ScanBodyMarkers() != 0;
        if (stopped()) { engine->FreeBuffers(); return result; }
        Status(kPreparing);
        engineOk = engineOk && engine->PruneNestedMarkers() != 0;
        if (stopped()) { engine->FreeBuffers(); return result; }
        if (standard) {
            // The page of recovered text, as the preview made it.
            Status(kExtracting);
            engineOk = engineOk && engine->ParseStyles() != 0;
            if (stopped()) { engine->FreeBuffers(); return result; }
            Status(kWritingData);
            engineOk = engineOk && engine->ExtractItems() != 0;
            if (stopped()) { engine->FreeBuffers(); return result; }
            Status(kVerifying);
            if (engineOk) {
                engine->JoinStyles();
                engineOk = engine->WriteHtml(FsPathToWide(salvage + "output.html")) != 0;
            }
            // A page that was not written whole is no page.
            if (!engineOk) RemoveTree(salvage + "output.html");
        }
        engine->FreeBuffers();
        engine.reset();
        if (stopped()) return result;
    }

    // The repaired package, assembled in sampleDir.
    OdfPackageWriter package;
    std::string zipPath = sampleDir + "repaired.odt";   // beside the parts, never one of them
    std::string content;
    if (haveContent) {
        if (!standard) Status(kMaking);
        SendProgressRange(m_hProgressWnd, 100);
        SendProgressPos(m_hProgressWnd, 0);
        content = BuildRebuiltContent(input, &result.content);
        // Content that kept no text of the document (and was not taken over whole) is no
        // content at all: the document could not be repaired, rather than saved empty.
        if (!result.content.KeptContent()) haveContent = false;
    }
    if (haveContent) {
        fs::create_directories(sampleDir, ec);
        if (ec || !WriteWholeFile(sampleDir + "content.xml", content)) return result;
        package.AddFile("content.xml", sampleDir + "content.xml");
        SendProgressPos(m_hProgressWnd, 40);
        if (stopped()) return result;

        if (!standard) Status(kExtractingData);
        for (const char* part : kXmlParts) {
            std::string bytes;
            if (!(ReadWholeFile(salvage + part, bytes) && IsWellFormedXml(bytes)) &&
                !ReadTemplatePart(part, bytes))
                return result;
            if (!WriteWholeFile(sampleDir + part, bytes)) return result;
            package.AddFile(part, sampleDir + part);
        }
        // XML files must parse; any other file must match the checksum the package records
        // for it, since a picture cut short can keep the whole document from opening.
        OdfPackageEntryCheck checksums;
        checksums.Load(WideToFsPath(request.source));
        auto takeOver = [&](const char* folder) {
            auto files = FilesBelow(salvage, folder);
            bool any = false;
            for (const auto& [name, path] : files) {
                if (!IsUtf8(name)) continue;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) {
                    std::string bytes;
                    if (!ReadWholeFile(path, bytes)) continue;
                    if (!bytes.empty() && !IsWellFormedXml(bytes)) continue;
                } else if (checksums.Check(name, path) != OdfPackageEntryCheck::Verdict::Intact) {
                    continue;
                }
                fs::path target = fs::path(sampleDir) / name;
                fs::create_directories(target.parent_path(), ec);
                // A copy that fails here (a full disk) fails the save, rather than leaving a
                // part out of the package unnoticed.
                if (!fs::copy_file(path, target, fs::copy_options::overwrite_existing, ec)) {
                    result.writeFailed = true;
                    return any;
                }
                package.AddFile(name, target.string());
                any = true;
            }
            return any;
        };
        takeOver("Pictures");
        if (result.writeFailed) return result;
        // A picture that the content or the styles name but that did not survive gets a small
        // stand-in: an office suite may refuse a document whose picture folder lacks a named
        // picture, and the stand-in shows where one was lost.
        std::string stylesBytes, standIn;
        ReadWholeFile(sampleDir + "styles.xml", stylesBytes);
        ReadTemplatePart("Thumbnails/thumbnail.png", standIn);
        for (const std::string* xml : {&content, &stylesBytes}) {
            for (const std::string& name : PictureReferences(*xml)) {
                if (!package.Has(name) && IsUtf8(name)) package.AddBytes(name, standIn);
            }
        }
        for (const char* folder : {"Configurations2", "Thumbnails"}) {
            bool taken = takeOver(folder);
            if (result.writeFailed) return result;
            if (taken) continue;
            for (const std::string& name : TemplatePartNames()) {
                if (name.compare(0, std::strlen(folder) + 1, std::string(folder) + "/") != 0)
                    continue;
                std::string bytes;
                ReadTemplatePart(name, bytes);
                package.AddBytes(name, bytes);
            }
        }
        SendProgressPos(m_hProgressWnd, 70);
        if (stopped()) return result;

        if (!standard) Status(kWritingData);
        if (!package.Write(zipPath)) return result;
        SendProgressPos(m_hProgressWnd, 90);
        if (stopped()) return result;

        Status(standard ? kCreatingStandard : kCreatingAdvanced);
        std::string written;
        if (!CopyToFreshFile(zipPath, dest, WideToFsPath(RepairedDocumentName(request.source, when)),
                             written))
            return result;
        result.document = FsPathToWide(written);
        SendProgressPos(m_hProgressWnd, 100);

        std::string html = salvage + "output.html";
        if (standard && fs::is_regular_file(fs::symlink_status(html, ec))) {
            std::string htmlFolder;
            std::wstring name = RepairedDocumentName(request.source, when);
            name.replace(name.size() - 4, 4, L".html");
            if (UseOrCreateFolder(dest, "HTML", htmlFolder) &&
                CopyToFreshFile(html, htmlFolder, WideToFsPath(name), written))
                result.htmlPage = FsPathToWide(written);
            else
                result.writeFailed = true;
        }
    }

    if (request.saveImages && !Stopped()) {
        std::vector<std::pair<std::string, std::string>> pictures;
        for (const auto& file : FilesBelow(salvage, ""))
            if (IsPictureName(file.first)) pictures.push_back(file);
        if (!pictures.empty()) {
            // Only the Advanced sequence has a step text for the pictures; a Standard run keeps
            // showing its last step while they are copied.
            if (!standard) Status(kSavingImages);
            SendProgressRange(m_hProgressWnd, static_cast<int>(pictures.size()));
            std::string imagesRoot, folder, written;
            if (UseOrCreateFolder(dest, "Images", imagesRoot) &&
                CreateFreshFolder(imagesRoot, WideToFsPath(ImageFolderName(request.source, when)),
                                  folder)) {
                result.imagesFolder = FsPathToWide(folder);
                for (const auto& [name, path] : pictures) {
                    if (Stopped()) break;
                    std::string leaf = fs::path(name).filename().string();
                    if (CopyToFreshFile(path, folder, leaf, written)) ++result.imagesSaved;
                    else ++result.imagesFailed;
                    SendProgressPos(m_hProgressWnd, result.imagesSaved + result.imagesFailed);
                }
                if (result.imagesFailed > 0) result.writeFailed = true;
            } else {
                result.writeFailed = true;
            }
        }
    }

    if (stopped()) return result;
    result.outcome = result.document.empty() || result.writeFailed ? RebuildOutcome::Failed
                                                                    : RebuildOutcome::Saved;
    return result;
}
