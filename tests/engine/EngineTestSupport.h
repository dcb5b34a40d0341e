// Helpers for the engine tests: content files made from bytes, a progress recorder, a run's
// running flag, and compact views of items for comparisons.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/ProgressSink.h"
#include "core/StopToken.h"
#include "engine/ContentParser.h"

// The running flag of one run: an engine given Token() stops its passes once Stop() is called,
// as the user's Stop does.
struct RunningFlag {
    StopToken Token() { return StopToken(value); }
    void Stop() { value = 0; }
    std::atomic<int> value{1};
};

// Records every progress call: "R<max>" for a range, "<pos>" for a position.
class RecordingSink : public ProgressSink {
public:
    void SetRange(int, int maximum) override { calls.push_back("R" + std::to_string(maximum)); }
    void SetPos(int position) override { calls.push_back(std::to_string(position)); }
    std::vector<std::string> calls;
};

// A private temporary folder, removed with its files when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return m_path; }
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string m_path;
};

std::string ReadWholeFile(const std::string& path);

// One engine over the given content.xml bytes.
class EngineFixture {
public:
    explicit EngineFixture(const std::string& contentXml);
    // Passes 1 to 5 in order, stopping at the first 0; returns the number of passes that gave 1.
    int RunPasses();
    // Passes 1 to 6, then the page; returns the page's bytes (empty when a pass failed).
    std::string RunToPage();
    std::string WritePage();

    TempFolder folder;
    ContentParser engine;
    RecordingSink sink;
    RunningFlag running;   // the engine's
};

// "style|text" plus "|end" for a paragraph end and "|r,c" for a cell item.
std::string Describe(const ContentItem& item);
std::vector<std::string> Describe(const std::vector<ContentItem>& items);
std::vector<std::string> Names(const std::vector<MarkerRec>& markers);

// The bytes of the content.xml entry of an intact package; false when it cannot be read.
bool ReadContentXml(const std::string& odt, std::string* bytes);
