// Arbitrary bytes as a salvaged content.xml: the rebuilt content.xml must always parse, with
// its namespaces, whatever the input and wherever the located elements are said to start.
#include "rebuild/OdfPackageWriter.h"
#include "rebuild/OdfPackageXml.h"
#include "rebuild/RebuiltContent.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static const std::string templ = [] {
        std::string t;
        ReadTemplatePart("content.xml", t);
        return t;
    }();
    std::string xml(reinterpret_cast<const char*>(data), size);
    RebuiltContentInput in;
    in.salvaged = xml;
    in.templateContent = templ;
    // Where the engine's windows would match, plus a few positions that match nothing.
    for (const char* t : {"<style:style", "<text:list-style "})
        for (size_t p = xml.find(t); p != std::string::npos; p = xml.find(t, p + 1))
            in.styleStarts.push_back(static_cast<int64_t>(p));
    for (const char* t : {"<text:p ", "<text:h ", "<table:table table:name"})
        for (size_t p = xml.find(t); p != std::string::npos; p = xml.find(t, p + 1))
            in.bodyStarts.push_back(static_cast<int64_t>(p));
    if (size > 2) {
        in.bodyStarts.push_back(static_cast<int64_t>(data[0] % size));
        in.styleStarts.push_back(static_cast<int64_t>(data[1] % size));
    }
    std::string out = BuildRebuiltContent(in);
    if (!IsWellFormedXml(out)) std::abort();
    return 0;
}
