// Meta-value text from outside (place files, database roots, geocoder
// replies): reading, then printing and merging what was read.
#include "core/kuMetaValue.h"
#include "core/kuRoot.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace ku::ZARN;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    {
        kuRoot root;
        root.initKeys();
        kuParseStatus st;
        root.parseUtf8(bytes, size, &root.templates, &st);
        std::u16string text;
        root.print(text);

        kuMetaStruct loose;
        loose.init(u"loose", nullptr);
        loose.parseUtf8(bytes, size, &loose, &st);
        kuMetaStruct merged;
        merged.init(u"merged", nullptr);
        merged.merge(&loose);
        merged.merge(&root);
        text.clear();
        merged.print(text);
    }
    return 0;
}
