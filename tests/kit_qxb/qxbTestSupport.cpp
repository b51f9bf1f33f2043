/*
 * Starts the kit around the whole test program, describes the two sample classes to it, and gives
 * the tests report capture and byte-level file access. The global environment passes in the
 * settings text, starts the core and registers its classes; its tear-down exits the core again. A
 * ReportCapture is the installed report handler for as long as it lives, and its static callback
 * finds the object through one shared pointer, so captures are meant to be used one at a time. The
 * small setter functions go into the field tables, where they supply sizes, flags and target
 * classes.
 */
#include "qxbTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "qxCoreClasses.h"
#include "qxMetaObject.h"
#include "qxResource.h"
#include "qxTypedMetaFields.h"

ReportCapture* ReportCapture::sActive = nullptr;

// The handler goes in while _reports is not yet constructed, since members are initialised in
// declaration order. sActive is set afterwards in the body, so with no other capture active, a
// report arriving in between gets kContinue and touches no vector.
ReportCapture::ReportCapture(int answer) : _previous(qxSetReportHandler(&ReportCapture::handle)), _answer(answer)
{
    sActive = this;
}

ReportCapture::~ReportCapture()
{
    // Cleared before the old handler returns, so a report in between is not stored in an object
    // that is going away.
    sActive = nullptr;
    qxSetReportHandler(_previous);
}

// Counts reports, not occurrences: a report holding the fragment twice adds one, and an empty
// fragment matches every report.
int ReportCapture::count(const std::string& fragment) const
{
    int n = 0;
    for (const std::string& r : _reports)
        if (r.find(fragment) != std::string::npos)
            ++n;
    return n;
}

std::string ReportCapture::all() const
{
    std::string text;
    for (const std::string& r : _reports)
        text += r + "\n";
    return text;
}

int ReportCapture::handle(int, const char* text)
{
    if (!sActive)
        return kContinue;
    // A null text is kept as an empty report, so each captured call still adds one entry.
    sActive->_reports.push_back(text ? text : "");
    return sActive->_answer;
}

namespace {

// The cast is unchecked, so F must be the class named beside the setter in the field table. The
// sizes 3 and 2 passed below must match the extents of _ints and _names in QxbSample.
template <class F>
void arrayOf(qxMetaField* field, int n)
{
    static_cast<F*>(field)->setNum(n);
}
void threeInts(qxMetaField* field) { arrayOf<qxIntArrayMetaField>(field, 3); }
void twoNames(qxMetaField* field) { arrayOf<qxStringArrayMetaField>(field, 2); }
// Shared by the three setters below, which add a target class. _shared uses it alone, as its
// member is a plain qxObject pointer.
void counted(qxMetaField* field)
{
    auto* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_destruct = true;
    ref->_refCounted = true;
}
void countedSample(qxMetaField* field)
{
    counted(field);
    static_cast<qxObjectRefMetaField*>(field)->_metaObject = QxbSample::getMetaObject();
}
void intList(qxMetaField* field)
{
    counted(field);
    static_cast<qxObjectRefMetaField*>(field)->_metaObject = qxIntList::getMetaObject();
}
void objectList(qxMetaField* field)
{
    counted(field);
    static_cast<qxObjectRefMetaField*>(field)->_metaObject = qxObjectList::getMetaObject();
}
void byteBlock(qxMetaField* field)
{
    auto* block = static_cast<qxMemoryRefMetaField*>(field);
    block->_construct = false;
    block->_destruct = true;
    // The element type matches the uint8_t that _bytes points to.
    block->_memType = qxUnsignedCharMetaField::prototype();
}
void transient(qxMetaField* field) { field->_persistent = false; }

// The kit for the whole program.
class KitEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        qxCoreSetSettingsText("[CORE]\n");
        qxCoreInit(kQxHeaderVersion);
        qxRegisterCoreClasses();
    }
    void TearDown() override
    {
        qxCoreExit();
        qxCoreSetSettingsText(nullptr);
    }
};

// Runs during static initialisation, ahead of the test run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

}  // namespace

QX_BEGIN_FIELDS(QxbSample)
    QX_FIELD(_int, qxIntMetaField)
    QX_FIELD(_bool, qxBoolMetaField)
    QX_FIELD(_char, qxCharMetaField)
    QX_FIELD(_uchar, qxUnsignedCharMetaField)
    QX_FIELD(_short, qxShortMetaField)
    QX_FIELD(_ushort, qxUnsignedShortMetaField)
    QX_FIELD(_uint, qxUnsignedIntMetaField)
    QX_FIELD(_long, qxLongMetaField)
    QX_FIELD(_ulong, qxUnsignedLongMetaField)
    QX_FIELD(_float, qxFloatMetaField)
    QX_FIELD(_double, qxDoubleMetaField)
    QX_FIELD(_enum, qxEnumMetaField)
    QX_FIELD_WITH(_ints, qxIntArrayMetaField, threeInts)
    QX_FIELD(_text, qxStringMetaField)
    QX_FIELD_WITH(_names, qxStringArrayMetaField, twoNames)
    QX_FIELD_WITH(_other, qxObjectRefMetaField, countedSample)
    QX_FIELD_WITH(_shared, qxObjectRefMetaField, counted)
    QX_FIELD_WITH(_list, qxObjectRefMetaField, intList)
    QX_FIELD_WITH(_children, qxObjectRefMetaField, objectList)
    QX_FIELD_WITH(_bytes, qxMemoryRefMetaField, byteBlock)
    QX_FIELD(_descriptor, qxMemoryDescriptorMetaField)
    QX_FIELD_WITH(_transient, qxIntMetaField, transient)
QX_END_FIELDS()
QX_DEFINE_CLASS(QxbSample)

QX_BEGIN_FIELDS(QxbTiny)
    QX_FIELD(_value, qxIntMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(QxbTiny)

QxbSample* newSample(const char* name)
{
    QxbSample* s = QxbSample::instantiateFromPool(nullptr);
    s->setName(name);
    return s;
}

// Two samples that point at each other through _other would keep each other's count above zero.
// Assigning null through the meta field, not by a plain store, lets the field's own handling of
// counted references run.
void dropSampleReferences(QxbSample* sample)
{
    qxMetaObject* meta = sample->getMeta();
    for (const char* name : {"_other", "_shared"})
        static_cast<qxObjectRefMetaField*>(meta->getMetaFieldByName(name))->assign(sample, nullptr);
}

std::string tempPath(const char* name)
{
    const char* dir = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp, so "a" gives "/tmp/kit_qxb_a".
    return std::string(dir && *dir ? dir : "/tmp") + "/kit_qxb_" + name;
}

std::vector<uint8_t> readBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset, bool swapped)
{
    uint32_t w;
    // Copying permits an unaligned offset. The caller must make sure that offset + 4 lies within
    // the bytes.
    std::memcpy(&w, bytes.data() + offset, 4);
    return swapped ? __builtin_bswap32(w) : w;
}

void setWordAt(std::vector<uint8_t>& bytes, size_t offset, uint32_t value, bool swapped)
{
    // Swapped before storing, so wordAt with the same flag gives the value back: 0x01020304 is
    // stored as 0x04030201 and swapped again on reading.
    if (swapped)
        value = __builtin_bswap32(value);
    std::memcpy(bytes.data() + offset, &value, 4);
}
