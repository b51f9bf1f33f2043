// qxStringObj: a mutable text buffer owned by its object, in the object's pool;
// and the kit's free text functions.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"
#include "qxStringRef.h"

class qxStringRefList;

class qxStringObj : public qxObject {
    QX_DECLARE_CLASS(qxStringObj, qxObject)

public:
    void destruct() override;

    void set(const char* text, uint32_t length);
    void setString(const char* text);
    void clear();
    void insert(const char* text, uint32_t position, uint32_t count);
    void toUpper();
    void toLower();
    bool getInt(int* out) const;
    bool getFloat(float* out) const;
    bool getBool(bool* out) const;
    void printInt(int value, const char* format);
    void printFloat(float value, const char* format);
    void printBool(bool value, bool upperCase);
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void keepFileExtension();
    void removeFileName();
    void keepFileName();
    bool hasFileExtension(const char* extension) const;
    void addFileExtension(const char* extension);
    void removeFileExtension(uint32_t count);
    bool remove(uint32_t position, uint32_t count);
    // Pieces between separators, interned, into a string-reference list.
    void split(char separator, qxStringRefList* out) const;
    // The same pieces as counted pooled strings in a block of the default pool
    // (the caller releases each and frees the block); answers the count.
    int splitToArray(char separator, qxStringRef** out) const;
    void trim();

    // The text, "" when empty.
    const char* getText() const { return _buffer ? _buffer : ""; }
    uint32_t getLength() const { return _length; }

    char* _buffer;
    uint32_t _length;

private:
    void replaceBuffer(char* buffer, uint32_t length);
};

// Free text functions.
int compareNoCase(const char* a, const char* b, int count);
int findText(const char* text, const char* pattern, bool ignoreCase);
bool isUpperAscii(int c);
bool isLowerAscii(int c);
int toUpperAscii(int c);
int toLowerAscii(int c);
bool hasFileExtension(const char* text, const char* extension);
