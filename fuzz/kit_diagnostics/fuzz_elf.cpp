// The ELF reader over arbitrary files: open, symbols, lookups and names.
#include <cstdint>
#include <string>
#include <unistd.h>

#include "../kit_services/fuzzKit.h"
#include "qxElfFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The comma expression runs the start-up once per process, on the first input, and leaves true
    // in the static.
    static bool started = (fuzzStartKit(), true);
    (void)started;
    // The process id keeps fuzzers running side by side from overwriting each other's input.
    static const std::string path = "/tmp/fuzz_elf_" + std::to_string(getpid());
    if (!fuzzWriteInputFile(path.c_str(), data, size))
        return 0;
    qxElfFile* elf = qxElfFile::instantiateFromPool(nullptr);
    if (!elf)
        return 0;
    if (elf->open(path.c_str()) == kSuccess) {
        for (int i = 0; i < elf->getSectionCount(); ++i)
            (void)elf->getSection(i)->size;
        if (elf->loadSymbols() == kSuccess) {
            char name[64];
            // The cap of 64 bounds the time for one input, since the symbol count comes from the
            // file.
            for (int i = 0; i < elf->getSymbolCount() && i < 64; ++i) {
                const qxElfFile::Symbol* s = elf->getSymbol(i);
                if (const char* text = elf->getSymbolName(s))
                    elf->demangleName(text, name, sizeof name);
                // Looking up the symbol's own value takes the search to addresses the file chose.
                elf->lookupFunction(s->value, name, sizeof name, nullptr, nullptr);
            }
        }
    }
    elf->unref();
    return 0;
}
