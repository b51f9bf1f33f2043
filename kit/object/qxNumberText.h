// Numbers as text for the typed meta fields: always in the C locale, whatever
// locale the process has set (Qt sets one), so "1.5" never becomes "1,5".
#pragma once

#include <cstddef>
#include <cstdint>

// Readers parse one value at the start of text, skipping leading white space as
// scanf does, and return the number of characters consumed (0: nothing read,
// the destination is left alone unless said otherwise). A number outside the
// range that the field's conversion accepts reads as nothing.

// Decimal integer, or the words true / false (any case, prefix match).
int qxTextReadBool(const char* text, bool* value);
// An int-range number; the low byte is kept. Stores 0 when nothing is read.
int qxTextReadChar(const char* text, int8_t* value);
// Unsigned form ("%u" into an int, low byte kept). Stores 0 when nothing is read.
int qxTextReadUnsignedChar(const char* text, uint8_t* value);
int qxTextReadShort(const char* text, int16_t* value);
// Signed form: -1 and 65535 both read as 65535.
int qxTextReadUnsignedShort(const char* text, uint16_t* value);
int qxTextReadInt(const char* text, int32_t* value);
// "%u" form: a negative number within int range wraps as scanf does (-1 is 4294967295).
int qxTextReadUnsignedInt(const char* text, uint32_t* value);
int qxTextReadLong(const char* text, int64_t* value);
// Signed 64-bit form; the unsigned values above INT64_MAX are accepted too.
int qxTextReadUnsignedLong(const char* text, uint64_t* value);
int qxTextReadFloat(const char* text, float* value);
int qxTextReadDouble(const char* text, double* value);

// Writers format into buf (always zero-terminated when size > 0) and return
// the length of the full text, as snprintf does.
int qxTextWriteBool(char* buf, size_t size, bool value);
int qxTextWriteChar(char* buf, size_t size, int8_t value);            // "%d"
int qxTextWriteUnsignedChar(char* buf, size_t size, uint8_t value);   // "%u"
int qxTextWriteShort(char* buf, size_t size, int16_t value);          // "%hd"
int qxTextWriteUnsignedShort(char* buf, size_t size, uint16_t value); // "%hd": 65535 is -1
int qxTextWriteInt(char* buf, size_t size, int32_t value);            // "%d"
int qxTextWriteUnsignedInt(char* buf, size_t size, uint32_t value);   // "%u"
int qxTextWriteLong(char* buf, size_t size, int64_t value);           // signed 64-bit
int qxTextWriteUnsignedLong(char* buf, size_t size, uint64_t value);  // signed 64-bit form
int qxTextWriteFloat(char* buf, size_t size, float value);            // "%f"
int qxTextWriteDouble(char* buf, size_t size, double value);          // "%g"

// printf and strtod in the C locale, for other kit code that prints or reads
// numbers. The format is the caller's own, never outside text.
int qxFormatC(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
double qxStrtodC(const char* text, char** end);
