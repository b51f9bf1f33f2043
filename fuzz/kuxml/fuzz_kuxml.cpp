// Feeds arbitrary bytes to the reader as a file, then walks and writes back
// whatever document it returns.
#include "kuxml/pathFinder.h"
#include "kuxml/reader.h"
#include "kuxml/tree.h"
#include "kuxml/writer.h"

#include <xercesc/dom/DOMNode.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string folder()
{
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the six X characters in
    // place, so the pattern must be a writable string.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/fuzz-kuxml-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

// Widens character by character, which is right only for ASCII text.
std::u16string wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Made once per process in this order, as both file names are built from the folder; each
    // input then overwrites the same files.
    static const std::string dir = folder();
    static const std::string input = dir + "/input.xml";
    static const std::string output = dir + "/output.xml";

    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }

    ku::xml::reader reader;
    xercesc::DOMNode* doc = reader.read(wide(input));
    (void)reader.getErrorMessage().size();
    if (doc) {
        ku::xml::tree view(doc);
        // The paths mix ordinary nested names with odd forms, such as one of slashes alone, to
        // exercise path parsing as well as the search.
        for (const char16_t* path : {u"/workspace/application/revision", u"/workspace/gui/windowStack/name",
                                     u"/a/b/c", u"//", u"/#comment"})
            (void)view.getValue(path).size();
        ku::xml::writer writer;
        writer.write(wide(output), doc);
        // The document is released here only after the view and the writer have finished with its
        // nodes.
        doc->release();
    }
    return 0;
}
