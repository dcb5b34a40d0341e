// Arbitrary bytes as a salvaged content.xml: the rebuilt content.xml must always parse, with
// its namespaces, whatever the input.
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
    std::string out = BuildRebuiltContent(in);
    if (!IsWellFormedXml(out)) std::abort();
    return 0;
}
