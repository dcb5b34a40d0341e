#include "recovery/RebuildRun.h"

#include "core/FsPath.h"
#include "core/RunState.h"
#include "core/WorkFiles.h"
#include "rebuild/OdfPackageEntryCheck.h"
#include "rebuild/OdfPackageWriter.h"
#include "rebuild/OdfPackageXml.h"
#include "rebuild/PackageParts.h"
#include "rebuild/RebuiltOutputNames.h"
#include "recovery/EngineSession.h"
#include "recovery/PreviewRun.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>
#include <unistd.h>

const wchar_t kSaveCompletedOne[] = L"Repairing process completed successfully...";
const wchar_t kSaveAborted[] = L"Repairing process aborted.";
const wchar_t kSaveCompletedAll[] =
    L"Recovery for selected odt file(s) has been completed successfully.";
const wchar_t kSavePicturesOnly[] = L"No text could be recovered; the recovered images were saved.";

namespace fs = std::filesystem;

namespace {

// The XML parts taken over from the salvage when they parse.
const char* const kXmlParts[] = {"styles.xml", "meta.xml", "settings.xml", "manifest.rdf"};

bool Stopped() { return IsProcessRunning() == 0; }

// The most pictures that get a stand-in in one document.
constexpr size_t kMaxStandIns = 16384;

// The piece copied at a time between two polls of the running flag: a copy of any size ends
// soon after Stop.
constexpr size_t kCopyPiece = 1u << 20;

// Copies source to a fresh file folder/name as CopyToFreshFile does (whole or not at all), a
// piece at a time; a stopped run gives up and leaves nothing.
bool CopyToFreshFileUnlessStopped(const std::string& source, const std::string& folder,
                                  const std::string& name, std::string& createdPath)
{
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    PendingFile out;
    bool ok = out.Open(folder);
    std::vector<char> buffer(kCopyPiece);
    while (ok && !Stopped()) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = out.Write(buffer.data(), static_cast<size_t>(n));
    }
    ::close(in);
    return ok && !Stopped() && out.Publish(name, createdPath);
}

// Copies a file into the work folder (replacing what is there), a piece at a time; false when
// it fails or the run is stopped.
bool CopyFileUnlessStopped(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    std::vector<char> buffer(kCopyPiece);
    while (in && !Stopped()) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) out.write(buffer.data(), in.gcount());
        if (!out) return false;
    }
    out.close();
    return !in.bad() && in.eof() && out && !Stopped();
}

// One save of one document; the members carry what the steps share.
class RebuildSteps {
public:
    RebuildSteps(const RebuildRequest& request, RunObserver& observer)
        : m_request(request), m_observer(observer), m_standard(request.recoveryMode != 2),
          m_when(request.when ? request.when : std::time(nullptr)),
          m_salvage(WideToFsPath(SalvageFolderFor(request.workFolder, request.source))),
          m_sampleDir(WideToFsPath(request.workFolder) + "sampleDir/"),
          m_dest(WideToFsPath(request.destination)),
          m_progress(observer.Progress())
    {
    }

    ~RebuildSteps()
    {
        // Whatever way the run ends, it leaves nothing of this document in the work folder.
        RemoveTree(m_salvage);
        RemoveTree(m_sampleDir);
    }

    RebuildResult Run()
    {
        RemoveTree(m_salvage);
        RemoveTree(m_sampleDir);
        if (!SalvageAndLocate() || (m_haveContent && !WriteRepairedDocument())) {
            if (IsStopped()) TakeBackOutputs();
            return m_result;
        }
        if (m_request.saveImages && !Stopped()) SaveImages();
        if (IsStopped()) {
            TakeBackOutputs();
            return m_result;
        }
        m_result.outcome = m_result.document.empty() || m_result.writeFailed ? RebuildOutcome::Failed
                                                                             : RebuildOutcome::Saved;
        if (m_result.outcome == RebuildOutcome::Failed && m_result.cause == RunCause::None)
            m_result.cause = m_result.writeFailed ? RunCause::WriteError : RunCause::BadData;
        return m_result;
    }

private:
    bool IsStopped()
    {
        if (!Stopped()) return false;
        m_result.outcome = RebuildOutcome::Stopped;
        m_result.cause = RunCause::Stopped;
        return true;
    }

    // A stopped run is no save: what it wrote into the destination so far goes again, and the
    // folders it made there for it, when they are left empty.
    void TakeBackOutputs()
    {
        std::error_code ec;
        for (std::wstring* written : {&m_result.document, &m_result.htmlPage}) {
            if (!written->empty()) fs::remove(WideToFsPath(*written), ec);
            written->clear();
        }
        if (!m_result.imagesFolder.empty()) RemoveTree(WideToFsPath(m_result.imagesFolder));
        m_result.imagesFolder.clear();
        m_result.imagesSaved = m_result.imagesFailed = 0;
        for (const std::string& folder : m_madeFolders) fs::remove(folder, ec);   // only when empty
    }

    // UseOrCreateFolder, remembering a folder it made.
    bool UseOrMakeFolder(const char* name, std::string& path)
    {
        std::error_code ec;
        const bool existed = fs::is_directory(fs::symlink_status(fs::path(m_dest) / name, ec));
        if (!UseOrCreateFolder(m_dest, name, path)) return false;
        if (!existed) m_madeFolders.push_back(path);
        return true;
    }

    bool Fail(RunCause cause)
    {
        m_result.cause = cause;
        return false;
    }

    void Step(RunStep step) { m_observer.StepStarted(step); }

    // The salvage, then the engine's passes over content.xml: the positions of the styles and
    // body elements for the rebuilt content, and in Standard mode the page of recovered text.
    bool SalvageAndLocate()
    {
        RunCause cause = RunCause::None;
        bool noPackage = false;
        if (!SalvagePackage(m_request.source, FsPathToWide(m_salvage), m_progress, cause, noPackage))
            return Fail(cause);
        if (IsStopped()) return false;

        ReadTemplatePart("content.xml", m_templateContent);
        m_input.templateContent = m_templateContent;
        m_haveContent = IsRegularFileNoFollow(m_salvage + "content.xml");
        if (!m_haveContent) return true;
        if (!RunEngine()) return false;
        // The engine's memory goes back to the system before the content is rebuilt, so the
        // two never add up (freed heap memory otherwise stays with the process).
        malloc_trim(0);
        // Read only now, once the engine has let go of its memory, so the save never holds
        // both at once.
        m_haveContent = ReadWholeFile(m_salvage + "content.xml", m_salvaged) && !m_salvaged.empty();
        m_input.salvaged = m_salvaged;
        return true;
    }

    // The engine's passes over the salvaged content.xml, with their step texts; in Standard
    // mode they make the page of recovered text.
    bool RunEngine()
    {
        EngineSession engine(m_observer);
        engine.Open(FsPathToWide(m_salvage + "content.xml"));
        engine.RunPass(RunStep::ScanStyles);
        if (IsStopped()) return false;
        engine.RunPass(RunStep::ScanBody);
        if (IsStopped()) return false;
        engine.RunPass(RunStep::PruneMarkers);
        if (IsStopped()) return false;
        if (m_standard) {
            engine.RunPass(RunStep::ParseStyles);
            if (IsStopped()) return false;
            engine.RunPass(RunStep::ExtractItems);
            if (IsStopped()) return false;
            // The page is saved beside the document when it could be written; a page that was
            // not written whole is no page.
            if (!engine.JoinStylesAndWritePage(FsPathToWide(m_salvage + "output.html")))
                RemoveTree(m_salvage + "output.html");
        }
        return !IsStopped();
    }

    // The repaired package, assembled in sampleDir and written into the destination.
    bool WriteRepairedDocument()
    {
        if (!m_standard) Step(RunStep::MakeRepairedFile);
        SendProgressRange(m_progress, 100);
        SendProgressPos(m_progress, 0);
        m_input.stopRequested = &Stopped;
        std::string content = BuildRebuiltContent(m_input, &m_result.content);
        // The salvaged bytes are done with: the package is written without them in memory.
        m_input.salvaged = std::string_view();
        std::string().swap(m_salvaged);
        if (IsStopped()) return false;
        // Content that kept no text of the document (and was not taken over whole) is no
        // content at all: the document could not be repaired, rather than saved empty.
        if (!m_result.content.KeptContent()) {
            m_haveContent = false;
            return true;
        }

        std::error_code ec;
        OdfPackageWriter package;
        fs::create_directories(m_sampleDir, ec);
        if (ec || !WriteWholeFile(m_sampleDir + "content.xml", content)) return Fail(RunCause::WriteError);
        package.AddFile("content.xml", m_sampleDir + "content.xml");
        SendProgressPos(m_progress, 40);
        if (IsStopped()) return false;

        if (!m_standard) Step(RunStep::ExtractParts);
        if (!TakeOverParts(package, content)) return false;
        std::string().swap(content);   // on disk now; libzip reads it from there
        SendProgressPos(m_progress, 70);
        if (IsStopped()) return false;

        if (!m_standard) Step(RunStep::WriteParts);
        const std::string zipPath = m_sampleDir + "repaired.odt";   // beside the parts, never one of them
        if (!package.Write(zipPath, Stopped)) return Fail(RunCause::WriteError);
        SendProgressPos(m_progress, 90);
        if (IsStopped()) return false;

        Step(m_standard ? RunStep::CreateOutputStandard : RunStep::CreateOutputAdvanced);
        std::string written;
        const std::wstring name = RepairedDocumentName(m_request.source, m_when);
        if (!CopyToFreshFileUnlessStopped(zipPath, m_dest, WideToFsPath(name), written))
            return Fail(RunCause::WriteError);
        m_result.document = FsPathToWide(written);
        SendProgressPos(m_progress, 100);

        const std::string html = m_salvage + "output.html";
        if (m_standard && IsRegularFileNoFollow(html)) {
            std::string htmlFolder;
            std::wstring page = name;
            page.replace(page.size() - 4, 4, L".html");
            if (UseOrMakeFolder("HTML", htmlFolder) &&
                CopyToFreshFileUnlessStopped(html, htmlFolder, WideToFsPath(page), written))
                m_result.htmlPage = FsPathToWide(written);
            else
                m_result.writeFailed = true;
        }
        return true;
    }

    // The parts besides content.xml: the salvaged XML parts that parse (the template's
    // otherwise), the intact pictures, settings and thumbnails.
    bool TakeOverParts(OdfPackageWriter& package, const std::string& content)
    {
        for (const char* part : kXmlParts) {
            std::string bytes;
            if (!(ReadWholeFile(m_salvage + part, bytes) && IsWellFormedXml(bytes)) &&
                !ReadTemplatePart(part, bytes))
                return Fail(RunCause::BadData);
            if (!WriteWholeFile(m_sampleDir + part, bytes)) return Fail(RunCause::WriteError);
            package.AddFile(part, m_sampleDir + part);
        }
        // XML files must parse; any other file must match the checksum the package records
        // for it, since a picture cut short can keep the whole document from opening.
        const char* const kFolders[] = {"Pictures", "Configurations2", "Thumbnails"};
        std::vector<std::string> checked;
        for (const char* folder : kFolders)
            for (const auto& file : FilesBelow(m_salvage, folder)) checked.push_back(file.first);
        OdfPackageEntryCheck checksums;
        checksums.Load(WideToFsPath(m_request.source), checked, Stopped);
        if (IsStopped()) return false;
        auto takeOver = [&](const char* folder) {
            bool any = false;
            for (const auto& [name, path] : FilesBelow(m_salvage, folder)) {
                if (Stopped()) return any;
                if (!IsUtf8(name)) continue;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) {
                    std::string bytes;
                    if (!ReadWholeFile(path, bytes)) continue;
                    if (!bytes.empty() && !IsWellFormedXml(bytes)) continue;
                } else if (checksums.Check(name, path) != OdfPackageEntryCheck::Verdict::Intact) {
                    continue;
                }
                std::error_code ec;
                fs::path target = fs::path(m_sampleDir) / name;
                fs::create_directories(target.parent_path(), ec);
                // A copy that fails here (a full disk) fails the save, rather than leaving a
                // part out of the package unnoticed.
                if (!CopyFileUnlessStopped(path, target.string())) {
                    if (!Stopped()) m_result.writeFailed = true;
                    return any;
                }
                package.AddFile(name, target.string());
                any = true;
            }
            return any;
        };
        takeOver(kFolders[0]);
        if (m_result.writeFailed) return Fail(RunCause::WriteError);
        if (IsStopped()) return false;
        // A picture that the content or the styles name but that did not survive gets a small
        // stand-in: an office suite may refuse a document whose picture folder lacks a named
        // picture, and the stand-in shows where one was lost. It is one file that the part of
        // every missing picture reads, so that content naming many pictures costs no copy per
        // picture; and there are at most kMaxStandIns of them (far more pictures than a
        // document holds), since every part costs the writer about a kilobyte of bookkeeping.
        std::string stylesBytes, standIn;
        ReadWholeFile(m_sampleDir + "styles.xml", stylesBytes);
        ReadTemplatePart("Thumbnails/thumbnail.png", standIn);
        const std::string standInPath = m_sampleDir + "stand-in.png";   // never a part's name
        bool standInWritten = false;
        size_t standIns = 0;
        for (const std::string* xml : {&content, static_cast<const std::string*>(&stylesBytes)}) {
            for (const std::string& name : PictureReferences(*xml)) {
                if (IsStopped()) return false;
                if (package.Has(name) || !IsUtf8(name) || standIns >= kMaxStandIns) continue;
                ++standIns;
                if (!standInWritten && !WriteWholeFile(standInPath, standIn))
                    return Fail(RunCause::WriteError);
                standInWritten = true;
                package.AddFile(name, standInPath);
            }
        }
        for (const char* folder : {kFolders[1], kFolders[2]}) {
            const bool taken = takeOver(folder);
            if (m_result.writeFailed) return Fail(RunCause::WriteError);
            if (IsStopped()) return false;
            if (taken) continue;
            for (const std::string& name : TemplatePartNames()) {
                if (name.compare(0, std::strlen(folder) + 1, std::string(folder) + "/") != 0)
                    continue;
                std::string bytes;
                ReadTemplatePart(name, bytes);
                package.AddBytes(name, bytes);
            }
        }
        return true;
    }

    void SaveImages()
    {
        std::vector<std::pair<std::string, std::string>> pictures;
        for (const auto& file : FilesBelow(m_salvage, ""))
            if (IsPictureFileName(file.first)) pictures.push_back(file);
        if (pictures.empty()) return;
        // Only the Advanced sequence has a step text for the pictures; a Standard run keeps
        // showing its last step while they are copied.
        if (!m_standard) Step(RunStep::SaveImages);
        SendProgressRange(m_progress, static_cast<int>(pictures.size()));
        std::string imagesRoot, folder, written;
        if (!UseOrMakeFolder("Images", imagesRoot) ||
            !CreateFreshFolder(imagesRoot, WideToFsPath(ImageFolderName(m_request.source, m_when)),
                               folder)) {
            m_result.writeFailed = true;
            return;
        }
        m_result.imagesFolder = FsPathToWide(folder);
        for (const auto& [name, path] : pictures) {
            if (Stopped()) break;
            std::string leaf = fs::path(name).filename().string();
            if (CopyToFreshFileUnlessStopped(path, folder, leaf, written))
                ++m_result.imagesSaved;
            else if (Stopped())
                break;
            else
                ++m_result.imagesFailed;
            SendProgressPos(m_progress, m_result.imagesSaved + m_result.imagesFailed);
        }
        if (m_result.imagesFailed > 0) m_result.writeFailed = true;
    }

    const RebuildRequest& m_request;
    RunObserver& m_observer;
    const bool m_standard;
    const std::time_t m_when;
    const std::string m_salvage;
    const std::string m_sampleDir;
    const std::string m_dest;
    ProgressSink* m_progress;
    RebuildResult m_result;
    bool m_haveContent = false;
    std::string m_salvaged, m_templateContent;
    std::vector<std::string> m_madeFolders;   // folders this run made in the destination
    RebuiltContentInput m_input;
};

} // namespace

RebuildResult RebuildRun::Run(const RebuildRequest& request, RunObserver& observer)
{
    try {
        RebuildSteps steps(request, observer);
        return steps.Run();
    } catch (const std::bad_alloc&) {
        RebuildResult result;
        result.cause = RunCause::OutOfMemory;
        return result;
    }
}

RebuildResult RebuildRun::Run(const RebuildRequest& request)
{
    RunObserver silent;
    return Run(request, silent);
}
