// The settings reader on arbitrary text: parse, typed reads, merge.
#include "fuzzKit.h"
#include "qxFile.h"
#include "qxRegistry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzStartKit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The registered block must stay alive and in place until it is unregistered by its address at
    // the end, so the input is copied into a vector that lasts the whole run.
    std::vector<uint8_t> copy(data, data + size);
    qxRegisterMemoryFile("fuzz.ini", copy.data(), unsigned(size));
    qxRegistry* r = qxCreateRegistry();
    qxMemoryFile* file = qxMemoryFile::instantiateFromPool(nullptr);
    // The registry's own file object is released before a memory file takes its place. The new
    // reference passes to the registry, so it isn't released here.
    qxRelease(r->_registryFile);
    r->_registryFile = file;
    if (r->load("fuzz.ini", nullptr)) {
        for (int i = 0; i < r->getValueTableSize(); ++i) {
            qxRegistryValue* v = r->getValueAt(i);
            if (!v)
                continue;
            const char* name = v->getValueNameText();
            int n;
            float f;
            bool b;
            float vec[4] = {0, 0, 0, 0};
            // Each value is read as every type, whatever its text looks like, so that conversions
            // also meet text that doesn't fit.
            r->getInt(v->_section, name, &n, 0, false);
            r->getFloat(v->_section, name, &f, 0, false);
            r->getBool(v->_section, name, &b, false, false);
            qxRegistryGetFloats(r, v->_section, name, vec, 4, false);
        }
        qxRegistry* other = qxCreateRegistry();
        // The second merge finds the values the first one brought in, so both settings of the flag
        // run, the latter on a filled registry.
        other->merge(r, false);
        other->merge(r, true);
        other->unref();
    }
    r->unref();
    qxUnregisterMemoryFileByBlock(copy.data());
    return 0;
}
