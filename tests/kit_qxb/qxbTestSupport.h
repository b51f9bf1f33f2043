// The kit started once for the whole program, a capturing report handler,
// sample classes with a field of every kind, and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qxCompoundMetaField.h"
#include "qxCore.h"
#include "qxDataList.h"
#include "qxDirectory.h"
#include "qxNamedObject.h"
#include "qxObjectList.h"
#include "qxQXBFile.h"
#include "qxReport.h"
#include "qxStringRef.h"

class ReportCapture {
public:
    explicit ReportCapture(int answer = kContinue);
    ~ReportCapture();
    int count(const std::string& fragment) const;
    std::string all() const;
    void clear() { _reports.clear(); }

private:
    static int handle(int level, const char* text);
    static ReportCapture* sActive;
    qxReportHandler _previous;
    int _answer;
    std::vector<std::string> _reports;
};

// One object of every field kind the kit stores.
class QxbSample : public qxNamedObject {
    QX_DECLARE_CLASS(QxbSample, qxNamedObject)

public:
    int32_t _int;
    bool _bool;
    int8_t _char;
    uint8_t _uchar;
    int16_t _short;
    uint16_t _ushort;
    uint32_t _uint;
    int64_t _long;
    uint64_t _ulong;
    float _float;
    double _double;
    int32_t _enum;
    int32_t _ints[3];
    qxStringRef _text;
    qxStringRef _names[2];
    QxbSample* _other;        // counted
    qxObject* _shared;        // counted
    qxIntList* _list;         // a list of plain values
    qxObjectList* _children;  // a list of counted objects
    uint8_t* _bytes;          // a block of bytes
    uint32_t _descriptor;     // a compound value (one memory-descriptor word)
    int32_t _transient;       // not stored
};

// A class with one int: the small file of the golden test.
class QxbTiny : public qxObject {
    QX_DECLARE_CLASS(QxbTiny, qxObject)

public:
    int32_t _value;
};

QxbSample* newSample(const char* name);
// Clears the references a sample holds, so that graphs with cycles are freed.
void dropSampleReferences(QxbSample* sample);

std::string tempPath(const char* name);
std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Words of a file in its own byte order.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset, bool swapped);
void setWordAt(std::vector<uint8_t>& bytes, size_t offset, uint32_t value, bool swapped);
