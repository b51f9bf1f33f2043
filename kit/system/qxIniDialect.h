// The "kestrin.ini" dialect below the registry: logical lines (continuations,
// comments, the 4095-character cut) and what one logical line says.
#pragma once

#include <string>

// Characters a section or value name may hold.
bool qxIniIsNameChar(int c);

// Reads one logical line through getc (0..255, or -1 at the end) into buffer,
// which holds kIniLineSize characters. Returns false at the end of the input
// before any character. cut is set when characters of the line were dropped.
constexpr int kIniLineSize = 4096;
bool qxIniReadLine(int (*getc)(void* source), void* source, char* buffer, int* lineCounter, bool* cut);

struct qxIniLine {
    enum Kind { kBlank, kInclude, kHashComment, kSection, kValue, kMalformed };
    Kind kind = kBlank;
    std::string name;   // section name, value name or include file name
    std::string value;  // value text (may be empty)
};

// Classifies one logical line as the registry's parse does.
qxIniLine qxIniParseLine(const char* line);
