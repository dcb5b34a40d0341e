#include "recovery/RebuildRun.h"

#include "core/FsPath.h"
#include "core/RunState.h"
#include "core/ThreadStart.h"
#include "core/WorkFiles.h"
#include "package/Crc32.h"
#include "rebuild/MappedFile.h"
#include "rebuild/OdfPackageEntryCheck.h"
#include "rebuild/OdfPackageWriter.h"
#include "rebuild/OdfPackageXml.h"
#include "rebuild/PackageParts.h"
#include "rebuild/RebuiltOutputNames.h"
#include "recovery/EncryptedPackage.h"
#include "recovery/EngineSession.h"
#include "recovery/PreviewRun.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <filesystem>
#include <new>
#include <thread>
#include <system_error>
#include <sys/stat.h>

const wchar_t kSaveCompletedOne[] = L"Repairing process completed successfully...";
const wchar_t kSaveAborted[] = L"Repairing process aborted.";
const wchar_t kSaveCompletedAll[] =
    L"Recovery for selected odt file(s) has been completed successfully.";
const wchar_t kSavePicturesOnly[] = L"No text could be recovered; the recovered images were saved.";
const wchar_t kSaveRepackedEncrypted[] =
    L"The document is protected by a password: it was repacked, not decrypted.";
const wchar_t kSaveEncryptedDamaged[] =
    L"Repairing process aborted: the encrypted contents were damaged and cannot be recovered.";
const wchar_t kSaveNoPackage[] = L"Repairing process aborted: the file holds no OpenDocument package.";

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

// Reads the rest of the file open as in a piece at a time and hands each piece to put; false
// when the read or put fails or the run is stopped before the end.
template <class Put>
bool ReadPiecesUnlessStopped(int in, Put put)
{
    std::vector<char> buffer(kCopyPiece);
    while (!Stopped()) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!put(buffer.data(), static_cast<size_t>(n))) return false;
    }
    return false;
}

// Copies the rest of the file open as in to the file open as out; false when either fails or
// the run is stopped.
bool CopyBytesUnlessStopped(int in, int out)
{
    return ReadPiecesUnlessStopped(in, [out](const char* data, size_t size) { return WriteAllBytes(out, data, size); });
}

// Copies the file open as in to a fresh file folder/name as CopyToFreshFile does (whole or not
// at all), a piece at a time; a stopped run gives up and leaves nothing.
bool CopyToFreshFileUnlessStopped(int in, const OutputFolder& folder, const std::string& name,
                                  std::string& createdPath)
{
    PendingFile out;
    return in >= 0 && out.Open(folder) &&
           ReadPiecesUnlessStopped(in, [&out](const char* data, size_t size) { return out.Write(data, size); }) &&
           !Stopped() && out.Publish(name, createdPath);
}

// The last name of a path ("a/b/c/" gives "c").
std::string LeafOf(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One save of one document; the members carry what the steps share.
class RebuildSteps {
public:
    RebuildSteps(const RebuildRequest& request, RunObserver& observer)
        : m_request(request), m_observer(observer), m_standard(request.recoveryMode != 2),
          m_when(request.when ? request.when : std::time(nullptr)),
          m_salvage(WideToFsPath(SalvageFolderFor(request.workFolder, request.source))),
          m_sampleDirPath(WideToFsPath(request.workFolder) + "sampleDir/"),
          m_dest(WideToFsPath(request.destination)),
          m_progress(observer.Progress())
    {
    }

    ~RebuildSteps()
    {
        JoinContentCheck();
        // Whatever way the run ends, it leaves nothing of this document in the work folder.
        if (m_salvageFd >= 0) ::close(m_salvageFd);
        if (m_sampleFd >= 0) ::close(m_sampleFd);
        RemoveTree(m_salvage);
        RemoveTree(m_sampleDirPath);
    }

    RebuildResult Run()
    {
        RemoveTree(m_salvage);
        RemoveTree(m_sampleDirPath);
        // The chosen folder is opened once, now: a link put in its place later leads nowhere.
        // A folder that cannot be opened fails the first output.
        m_out.Open(m_dest);
        bool ended = !SalvageAndLocate();
        if (!ended && m_result.encrypted)
            ended = !CarryOverEncrypted();
        else if (!ended && m_haveContent)
            ended = !WriteRepairedDocument();
        if (ended) {
            if (IsStopped()) TakeBackOutputs();
            return m_result;
        }
        if (m_request.saveImages && !Stopped()) SaveImages();
        if (IsStopped()) {
            TakeBackOutputs();
            return m_result;
        }
        if (m_pageWriteFailed) m_result.writeFailed = true;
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
    // folders it made there for it, when they are left empty. Everything is reached through the
    // handles the outputs were made with.
    void TakeBackOutputs()
    {
        if (!m_result.document.empty() && m_out.IsOpen())
            ::unlinkat(m_out.Handle(), LeafOf(WideToFsPath(m_result.document)).c_str(), 0);
        if (!m_result.htmlPage.empty() && m_htmlFolder.IsOpen())
            ::unlinkat(m_htmlFolder.Handle(), LeafOf(WideToFsPath(m_result.htmlPage)).c_str(), 0);
        m_result.document.clear();
        m_result.htmlPage.clear();
        if (!m_result.imagesFolder.empty() && m_imagesRoot.IsOpen()) {
            const std::string leaf = LeafOf(WideToFsPath(m_result.imagesFolder));
            const int images = OpenBelow(m_imagesRoot.Handle(), leaf, O_RDONLY | O_DIRECTORY);
            if (images >= 0) DeleteContentsAt(images);
            ::unlinkat(m_imagesRoot.Handle(), leaf.c_str(), AT_REMOVEDIR);
        }
        m_result.imagesFolder.clear();
        m_result.imagesSaved = m_result.imagesFailed = 0;
        for (const std::string& folder : m_madeFolders)   // only when empty
            ::unlinkat(m_out.Handle(), folder.c_str(), AT_REMOVEDIR);
    }

    // The chosen folder's sub-folder name (made when missing, see OutputFolder), remembering a
    // folder it made.
    bool UseOrMakeFolder(const char* name, OutputFolder& sub)
    {
        if (!OpenDestination()) return false;
        struct stat st;
        const bool existed = ::fstatat(m_out.Handle(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISDIR(st.st_mode);
        if (!m_out.UseOrCreateFolder(name, sub)) return false;
        const std::string made = LeafOf(sub.Path());
        if (!existed || made != name) m_madeFolders.push_back(made);
        return true;
    }

    bool Fail(RunCause cause)
    {
        m_result.cause = cause;
        return false;
    }

    void Step(RunStep step) { m_observer.StepStarted(step); }

    // The salvage, then the engine's passes over content.xml, which in Standard mode make the
    // page of recovered text (the rebuilt content is made from the salvaged bytes alone).
    bool SalvageAndLocate()
    {
        RunCause cause = RunCause::None;
        bool noPackage = false;
        if (!SalvagePackage(m_request.source, FsPathToWide(m_salvage), m_progress, cause, noPackage,
                            &m_result.cutEntries, m_request.salvageLimits))
            return Fail(cause);
        if (IsStopped()) return false;
        // A salvage that cut entries kept every other one whole: the save goes on with them.
        if (!m_result.cutEntries.empty()) m_result.salvageCut = cause;
        // The salvaged files are read through this handle, never through a link planted in
        // the work folder.
        m_salvageFd = OpenFolderNoFollow(m_salvage);
        if (m_salvageFd < 0) return Fail(RunCause::ReadError);
        m_salvageIn = HandlePath(m_salvageFd);
        if (m_salvageIn.empty()) m_salvageIn = m_salvage;   // no /proc: the path itself
        m_result.noPackage = noPackage;
        m_sealed.Read(m_salvageIn);
        if (m_sealed.ContentEncrypted()) {
            // The engine never runs over encrypted parts: they are noise to it.
            m_result.encrypted = true;
            return true;
        }

        ReadTemplatePart("content.xml", m_templateContent);
        m_input.templateContent = m_templateContent;
        // Content without any markup is noise (an encrypted part whose manifest was lost reads
        // so): the engine never runs over it and nothing of it is saved as text.
        m_haveContent = IsRegularFileNoFollow(m_salvageIn + "content.xml") &&
                        IsEmptyOrHoldsOdfMarkup(m_salvageIn + "content.xml");
        if (!m_haveContent) return true;
        StartContentCheck();
        const bool engineRan = RunEngine();
        JoinContentCheck();
        if (!engineRan) return false;
        // The engine's memory goes back to the system before the content is rebuilt, so the
        // two never add up (freed heap memory otherwise stays with the process).
        malloc_trim(0);
        // Mapped only now, once the engine has let go of its memory, so the save never holds
        // both at once; a mapping needs no copy of the bytes of its own.
        const int fd = OpenFileBelow(m_salvageFd, "content.xml");
        m_haveContent = m_salvaged.Open(fd);
        if (fd >= 0) ::close(fd);
        m_input.salvaged = m_salvaged.Bytes();
        m_input.parsed = &m_contentCheck;
        return true;
    }

    // Whether the salvaged content.xml parses whole is found beside the engine's passes, on a
    // thread of its own that reads the file a slice at a time: the rebuild then need not parse
    // it again. When no thread can be started the rebuild parses it itself.
    void StartContentCheck()
    {
        const int fd = OpenFileBelow(m_salvageFd, "content.xml");
        if (fd < 0) return;
        try {
            m_checkThread = StartThread([this, fd] {
                try {
                    m_contentCheck = CheckWholeContentFile(fd, &Stopped);
                } catch (const std::bad_alloc&) {
                    m_contentCheck = WholeContentCheck();
                }
                ::close(fd);
            });
        } catch (const std::system_error&) {
            ::close(fd);
        }
    }

    void JoinContentCheck()
    {
        if (m_checkThread.joinable()) m_checkThread.join();
    }

    // The engine's passes over the salvaged content.xml, with their step texts; in Standard
    // mode they make the page of recovered text. An Advanced save shows the first three passes'
    // steps and keeps nothing of what they find.
    bool RunEngine()
    {
        EngineSession engine(m_observer);
        engine.Open(FsPathToWide(m_salvageIn + "content.xml"));
        engine.RunPasses(m_standard ? RunStep::ExtractItems : RunStep::PruneMarkers, [this](bool) { return !IsStopped(); });
        if (IsStopped()) return false;
        if (m_standard) {
            // The page is saved beside the document when it could be written; a page that was
            // not written whole is no page.
            if (!engine.JoinStylesAndWritePage(FsPathToWide(m_salvageIn + "output.html"))) {
                RemoveTree(m_salvageIn + "output.html");
                // A page the engine had but could not write (a full work folder) fails the
                // save; a page it had nothing for is none.
                m_pageWriteFailed = engine.Cause() == RunCause::WriteError;
            }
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
        // Salvaged content that parses whole is left where it is: the package takes it from the
        // salvage folder, as the deflated stream the source holds when that is intact.
        m_input.leaveWholeCopyEmpty = true;
        std::string content = BuildRebuiltContent(m_input, &m_result.content);
        const bool asSalvaged = m_result.content.wholeCopy && content.empty();
        m_input.salvaged = std::string_view();
        // Otherwise the salvaged bytes are done with: the package is written without them in
        // memory.
        if (!asSalvaged) m_salvaged.Close();
        if (IsStopped()) return false;
        // Content that kept no text of the document (and was not taken over whole) is no
        // content at all: the document could not be repaired, rather than saved empty.
        if (!m_result.content.KeptContent()) {
            m_haveContent = false;
            return true;
        }

        OdfPackageWriter package;
        if (!OpenSampleDir()) return Fail(RunCause::WriteError);
        // Rebuilt content goes into the package from memory: the build's peak (the salvaged
        // bytes and the result together) is past, and a round trip through a file costs as
        // much as the deflating.
        if (asSalvaged) package.AddFile("content.xml", m_salvageIn + "content.xml");
        else package.AddBytes("content.xml", std::move(content));
        const std::string_view kept =
            asSalvaged ? m_salvaged.Bytes() : std::string_view(*package.HeldBytes("content.xml"));
        SendProgressPos(m_progress, 40);
        if (IsStopped()) return false;

        if (!m_standard) Step(RunStep::ExtractParts);
        if (!TakeOverParts(package, kept, asSalvaged)) return false;
        m_salvaged.Close();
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
        if (!OpenDestination() || !CopyOut(m_sampleFd, "repaired.odt", m_out, WideToFsPath(name), written))
            return Fail(RunCause::WriteError);
        m_result.document = FsPathToWide(written);

        SendProgressPos(m_progress, 100);

        if (m_standard && IsRegularFileNoFollow(m_salvageIn + "output.html")) {
            std::wstring page = name;
            page.replace(page.size() - 4, 4, L".html");
            if (UseOrMakeFolder("HTML", m_htmlFolder) &&
                CopyOut(m_salvageFd, "output.html", m_htmlFolder, WideToFsPath(page), written))
                m_result.htmlPage = FsPathToWide(written);
            else
                m_result.writeFailed = true;
        }
        return true;
    }

    // A password-protected document is repacked, never decrypted: every part its manifest
    // lists goes over with the bytes the source stored, the manifest with its encryption data
    // too, so the office suite asks for the password as it did before. A part that did not
    // survive whole cannot be decrypted by anybody, so then there is nothing to save.
    bool CarryOverEncrypted()
    {
        if (!m_sealed.SurvivedWhole(WideToFsPath(m_request.source))) {
            m_result.encryptedDamaged = true;
            return Fail(RunCause::BadData);
        }
        if (!m_standard) Step(RunStep::WriteParts);
        if (!OpenSampleDir() || !m_sealed.Write(m_sampleDir + "repaired.odt"))
            return Fail(RunCause::WriteError);
        if (IsStopped()) return false;
        Step(m_standard ? RunStep::CreateOutputStandard : RunStep::CreateOutputAdvanced);
        std::string written;
        if (!OpenDestination() ||
            !CopyOut(m_sampleFd, "repaired.odt", m_out,
                     WideToFsPath(RepairedDocumentName(m_request.source, m_when)), written))
            return Fail(RunCause::WriteError);
        m_result.document = FsPathToWide(written);
        return true;
    }

    // The parts besides content.xml: the salvaged XML parts that parse (the template's
    // otherwise), the intact pictures, settings and thumbnails.
    bool TakeOverParts(OdfPackageWriter& package, std::string_view content, bool contentAsSalvaged)
    {
        for (const char* part : kXmlParts) {
            std::string bytes;
            if (!(ReadWholeFile(m_salvageIn + part, bytes) && IsWellFormedXml(bytes)) &&
                !ReadTemplatePart(part, bytes))
                return Fail(RunCause::BadData);
            // Links to pictures the package cannot hold go with the pictures (see below).
            DropLinksToUnacceptableParts(bytes);
            if (!WriteWholeFile(m_sampleDir + part, bytes)) return Fail(RunCause::WriteError);
            package.AddFile(part, m_sampleDir + part);
        }
        // XML files must parse; any other file must match the checksum the package records
        // for it, since a picture cut short can keep the whole document from opening.
        const char* const kFolders[] = {"Pictures", "Configurations2", "Thumbnails"};
        std::vector<std::string> checked;
        for (const char* folder : kFolders)
            for (const auto& file : FilesBelow(m_salvageIn, folder)) checked.push_back(file.first);
        if (contentAsSalvaged) checked.push_back("content.xml");
        OdfPackageEntryCheck checksums;
        checksums.Load(WideToFsPath(m_request.source), checked, Stopped);
        if (IsStopped()) return false;
        if (contentAsSalvaged) {
            // The source's own deflated stream of content.xml, when one inflates to exactly
            // these bytes by its header, is copied rather than deflated again.
            const std::uint32_t crc = Crc32(
                0, reinterpret_cast<const unsigned char*>(content.data()), content.size());
            DeflatedStream stream;
            if (checksums.FindStream("content.xml", crc, content.size(), stream))
                package.SetCopiedStream("content.xml", WideToFsPath(m_request.source), stream);
        }
        auto takeOver = [&](const char* folder) {
            bool any = false;
            for (const auto& [name, path] : FilesBelow(m_salvageIn, folder)) {
                if (Stopped()) return any;
                // A name that damage garbled (a control character, a ':') is one the package
                // cannot hold: the part is left out, and the content links to it by its
                // own name, which gets a stand-in below.
                if (!IsAcceptablePartName(name)) continue;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) {
                    std::string bytes;
                    if (!ReadWholeFile(path, bytes)) continue;
                    if (!bytes.empty() && !IsWellFormedXml(bytes)) continue;
                } else if (checksums.Check(name, path) != OdfPackageEntryCheck::Verdict::Intact) {
                    continue;
                }
                // A copy that fails here (a full disk) fails the save, rather than leaving a
                // part out of the package unnoticed.
                if (!CopyPart(name)) {
                    if (!Stopped()) m_result.writeFailed = true;
                    return any;
                }
                package.AddFile(name, m_sampleDir + name);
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
        for (const std::string_view xml : {content, std::string_view(stylesBytes)}) {
            for (const std::string& name : PictureReferences(xml)) {
                if (IsStopped()) return false;
                if (package.Has(name) || !IsAcceptablePartName(name) || standIns >= kMaxStandIns) continue;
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

    // The folder the user chose, opened when the run began: every output is made through
    // this handle.
    bool OpenDestination() const { return m_out.IsOpen(); }

    // The assembly folder, made afresh and then reached only through its handle, so that a
    // link put in its place while the run goes on leads nowhere.
    bool OpenSampleDir()
    {
        if (m_sampleFd >= 0) return true;
        RemoveTree(m_sampleDirPath);
        if (!MakePrivateFolder(FsPathToWide(m_sampleDirPath))) return false;
        m_sampleFd = OpenFolderNoFollow(m_sampleDirPath);
        if (m_sampleFd < 0) return false;
        m_sampleDir = HandlePath(m_sampleFd);
        if (m_sampleDir.empty()) m_sampleDir = m_sampleDirPath;   // no /proc: the path itself
        return true;
    }

    // Copies the salvaged file rel into the assembly folder under the same name, reading and
    // writing without following any link.
    bool CopyPart(const std::string& rel)
    {
        const int in = OpenFileBelow(m_salvageFd, rel);
        if (in < 0) return false;
        const std::string::size_type slash = rel.rfind('/');
        const bool top = slash == std::string::npos;
        const std::string leaf = top ? rel : rel.substr(slash + 1);
        const int folder = top ? ::fcntl(m_sampleFd, F_DUPFD_CLOEXEC, 0)
                               : MakeFoldersBelow(m_sampleFd, rel.substr(0, slash));
        const int out = folder < 0 ? -1
                                   : ::openat(folder, leaf.c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool ok = out >= 0 && CopyBytesUnlessStopped(in, out);
        if (out >= 0 && ::close(out) != 0) ok = false;
        if (folder >= 0) ::close(folder);
        ::close(in);
        return ok;
    }

    // Copies the file rel below the folder open as fromFd to a fresh file name in to.
    static bool CopyOut(int fromFd, const std::string& rel, const OutputFolder& to,
                        const std::string& name, std::string& written)
    {
        // The work file is done with: on the same file system it is given its name there
        // rather than copied (the copy of a large document's page takes longer than the rest of
        // the save's writing).
        if (LinkToFreshFile(fromFd, rel, to, name, written)) return true;
        const int in = OpenFileBelow(fromFd, rel);
        if (in < 0) return false;
        const bool ok = CopyToFreshFileUnlessStopped(in, to, name, written);
        ::close(in);
        return ok;
    }

    void SaveImages()
    {
        std::vector<std::pair<std::string, std::string>> pictures;
        for (const auto& file : FilesBelow(m_salvageIn, ""))
            if (IsPictureFileName(file.first) && !m_sealed.IsEncryptedPart(file.first))
                pictures.push_back(file);
        if (pictures.empty()) return;
        // Only the Advanced sequence has a step text for the pictures; a Standard run keeps
        // showing its last step while they are copied.
        if (!m_standard) Step(RunStep::SaveImages);
        SendProgressRange(m_progress, static_cast<int>(pictures.size()));
        OutputFolder folder;
        std::string written;
        if (!UseOrMakeFolder("Images", m_imagesRoot) ||
            !m_imagesRoot.CreateFreshFolder(WideToFsPath(ImageFolderName(m_request.source, m_when)),
                                            folder)) {
            m_result.writeFailed = true;
            return;
        }
        m_result.imagesFolder = FsPathToWide(folder.Path());
        for (const auto& [name, path] : pictures) {
            if (Stopped()) break;
            std::string leaf = fs::path(name).filename().string();
            if (CopyOut(m_salvageFd, name, folder, leaf, written))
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
    const std::string m_sampleDirPath;
    std::string m_sampleDir;        // the assembly folder by its handle, once made
    int m_salvageFd = -1;           // the salvage folder's handle, once salvaged
    std::string m_salvageIn;        // the salvage folder by its handle
    int m_sampleFd = -1;
    const std::string m_dest;
    OutputFolder m_out;             // the destination's handle, once opened
    bool m_pageWriteFailed = false;
    ProgressSink* m_progress;
    RebuildResult m_result;
    bool m_haveContent = false;
    MappedFile m_salvaged;   // the salvaged content.xml, while the content is rebuilt
    std::string m_templateContent;
    std::vector<std::string> m_madeFolders;   // folders this run made in the destination
    OutputFolder m_htmlFolder, m_imagesRoot;  // its HTML and Images folders, once opened
    RebuiltContentInput m_input;
    EncryptedPackage m_sealed;   // the salvaged manifest's view of encrypted parts
    std::thread m_checkThread;   // the whole-content parse, while the engine runs
    WholeContentCheck m_contentCheck;   // what it found; read only once it is joined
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
