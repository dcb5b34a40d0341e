#include "engine/ContentParser.h"

#include <cstdlib>

#include "core/FsPath.h"

ContentParser::ContentParser() = default;

ContentParser::~ContentParser()
{
    m_file.Close();
}

int ContentParser::OpenContent(std::wstring path)
{
    return m_file.Open(WideToFsPath(path)) ? 1 : 0;
}

void ContentParser::FreeBuffers()
{
    for (void* p : m_buffers) std::free(p);
    m_buffers.clear();
    m_file.Release();
}

// Passes still being written.
int ContentParser::ScanStyleMarkers() { return 0; }
int ContentParser::ScanBodyMarkers() { return 0; }
int ContentParser::PruneNestedMarkers() { return 0; }
int ContentParser::ParseStyles() { return 0; }
int ContentParser::ExtractItems() { return 0; }
const std::vector<StyledItem>& ContentParser::JoinStyles() { return m_styledItems; }
int ContentParser::WriteHtml(std::wstring) { return 0; }
int ContentParser::ScanSpans(std::int64_t, std::int64_t) { return 0; }
int ContentParser::ExtractSpans() { return 0; }
int ContentParser::ScanTableRows(std::int32_t, std::int32_t) { return 0; }
int ContentParser::ExtractTableRows() { return 0; }
int ContentParser::ScanTableCells(std::int32_t, std::int32_t) { return 0; }
int ContentParser::ExtractTableCells() { return 0; }
int ContentParser::ExtractCellParagraphs() { return 0; }
