/*
 * Implements fields whose value is a small record of named sub-fields, and plain byte-block
 * fields. A compound fills its sub-field list in construct() through the virtual
 * declareSubFields(); most later operations are a loop over that list, giving each sub-field its
 * part of the value. Object-based operations first turn the object into the address of the
 * compound value, while memory-based ones receive that address and add the sub-field offset
 * themselves. Each concrete class shares one prototype, found through an index kept here. An exit
 * callback drops the sub-field lists of fields declared in classes.
 */
#include "qxCompoundMetaField.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qxCore.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxObjectList.h"
#include "qxTypedMetaFields.h"

namespace {

void ownedFieldList(qxMetaField* field)
{
    qxObjectRefMetaField* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_construct = true;
    ref->_metaObject = qxMetaFieldList::getMetaObject();
}

// Gives _alignment the default 1, the same value that qxStructMetaField::construct() sets.
void alignmentOne(qxMetaField* field)
{
    int32_t one = 1;
    field->setDefault(&one);
}

// The value of a compound inside an object, passed to the sub-fields as their "object".
qxObject* valueOf(qxMetaField* field, qxObject* object)
{
    // With a compound at offset 16 and a sub-field at offset 8, the sub-field receives object + 16
    // and adds its own 8, so it works at object + 24.
    return reinterpret_cast<qxObject*>(static_cast<char*>(field->fieldAddress(object)));
}

// The raw size of one sub-field's value; sub-field raw sizes do not depend on an object.
uint32_t rawSize(qxMetaField* sub) { return sub->getRawFieldMemSize(nullptr); }

// Answers the prototype at index only if its class is really X, so an index that is still -1 or
// now belongs to another class's prototype gives null instead of a wrongly typed field.
template <class X>
qxMetaField* findPrototypeAt(int index)
{
    qxMetaField* p = qxGetFieldTypePrototype(index);
    return p && X::sMetaObject && p->_meta == X::sMetaObject ? p : nullptr;
}

// Can be called repeatedly: it does nothing when the prototype exists or while class X is not yet
// complete. If no instance can be made, the index keeps its old value and a later call tries
// again.
template <class X>
void createPrototypeAt(int* index)
{
    if (findPrototypeAt<X>(*index) || !qxMetaObject::isComplete(X::sMetaObject))
        return;
    qxObject* object = X::sMetaObject->createInstance(qxGetMetaPool());
    if (!object)
        return;
    // The prototype list keeps the creation count.
    *index = qxAddFieldTypePrototype(static_cast<qxMetaField*>(object));
}

// Positions in the shared prototype list, -1 until the matching createPrototype() succeeds.
int gDependencyPrototype = -1;
int gMemoryDescriptorPrototype = -1;
int gStructPrototype = -1;

// The meta system takes the fields of classes apart by hand at shut-down:
// the sub-fields of compound fields declared in classes go first.
void releaseClassCompoundFields()
{
    qxMetaObject* compound = qxCompoundMetaField::peekMetaObject();
    for (int m = 0; compound && m < qxGetMetaObjectCount(); ++m) {
        qxMetaObject* meta = qxGetMetaObjectByIndex(m);
        for (int i = 0; meta && i < meta->getMetaFieldCount(); ++i) {
            qxMetaField* field = meta->getMetaField(i);
            // A class also lists fields that belong to another class; comparing the parent handles
            // each field only through the class that declares it.
            if (field && field->_parentMetaObject == meta && field->isOfType(compound)) {
                auto* c = static_cast<qxCompoundMetaField*>(field);
                // The pointer is cleared before the release, so a later destruct() of the same
                // field finds null and does not release the list a second time.
                qxMetaFieldList* list = c->_fieldList;
                c->_fieldList = nullptr;
                qxRelease(list);
            }
        }
    }
}

void compoundExtraRegistration() { qxRegisterExitCallback(&releaseClassCompoundFields); }

// The table ends with a null entry. The list class is named here because construct() instantiates
// a qxMetaFieldList.
void (*const kCompoundDependencies[])() = {&qxMetaFieldList::registerClass, nullptr};
const qxClassOptions kCompoundOptions = {nullptr, &compoundExtraRegistration, kCompoundDependencies, nullptr, nullptr,
                                         nullptr};

void (*const kDependencyDependencies[])() = {&qxDependencyMetaField::createPrototype, nullptr};
const qxClassOptions kDependencyOptions = {nullptr, nullptr, kDependencyDependencies, nullptr, nullptr, nullptr};

void (*const kDescriptorDependencies[])() = {&qxMemoryDescriptorMetaField::createPrototype, nullptr};
const qxClassOptions kDescriptorOptions = {nullptr, nullptr, kDescriptorDependencies, nullptr, nullptr, nullptr};

void (*const kStructDependencies[])() = {&qxStructMetaField::createPrototype, nullptr};
const qxClassOptions kStructOptions = {nullptr, nullptr, kStructDependencies, nullptr, nullptr, nullptr};

}  // namespace

QX_BEGIN_FIELDS(qxCompoundMetaField)
    QX_FIELD_WITH(_fieldList, qxObjectRefMetaField, ownedFieldList)
QX_END_FIELDS()
QX_DEFINE_ABSTRACT_CLASS_WITH(qxCompoundMetaField, &kCompoundOptions)

QX_NO_FIELDS(qxDependencyMetaField)
QX_DEFINE_CLASS_WITH(qxDependencyMetaField, &kDependencyOptions)

QX_NO_FIELDS(qxMemoryDescriptorMetaField)
QX_DEFINE_CLASS_WITH(qxMemoryDescriptorMetaField, &kDescriptorOptions)

QX_BEGIN_FIELDS(qxStructMetaField)
    QX_FIELD_WITH(_alignment, qxIntMetaField, alignmentOne)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxStructMetaField, &kStructOptions)

// ------------------------------------------------------------ compound

void qxCompoundMetaField::construct()
{
    qxMetaField::construct();
    // A list that is already present is kept, and sub-fields are declared only into an empty one;
    // otherwise a second run would append every sub-field twice.
    if (!_fieldList)
        _fieldList = qxMetaFieldList::instantiateFromPool(getMemoryPool());
    if (_fieldList && _fieldList->getCount() == 0)
        declareSubFields();
    // Stores the concrete class's fixed size in _size, which swapEndian() uses as the distance
    // between elements. A class that does not override getSize() just gets its own _size back.
    _size = getSize();
}

// Detaches and releases the list before the base teardown; a second run finds a null list.
void qxCompoundMetaField::destruct()
{
    qxMetaFieldList* list = _fieldList;
    _fieldList = nullptr;
    qxRelease(list);
    qxMetaField::destruct();
}

int qxCompoundMetaField::getFieldCount() const { return _fieldList ? _fieldList->getCount() : 0; }

// Answers null for a missing list or an index outside 0 to count - 1, so callers may loop without
// checking the list first.
qxMetaField* qxCompoundMetaField::getFieldAt(int index) const
{
    if (!_fieldList || index < 0 || index >= _fieldList->getCount())
        return nullptr;
    return static_cast<qxMetaField*>(_fieldList->get(index));
}

qxMetaField* qxCompoundMetaField::getField(const char* name) const
{
    if (!name)
        return nullptr;
    for (int i = 0; i < getFieldCount(); ++i) {
        qxMetaField* sub = getFieldAt(i);
        if (sub && std::strcmp(sub->getFieldName(), name) == 0)
            return sub;
    }
    return nullptr;
}

// The class must describe a kind of qxMetaField, because the new object is cast without a check.
// Fails if the list is missing or no instance can be made. Call order matters: it is also the
// order of the sub-fields in text and in raw records.
qxResult qxCompoundMetaField::addSubField(qxMetaObject* fieldClass, const char* name, int offset)
{
    if (!fieldClass || !_fieldList)
        return kFailure;
    qxObject* created = fieldClass->createInstance(nullptr);
    if (!created)
        return kFailure;
    qxMetaField* sub = static_cast<qxMetaField*>(created);
    sub->setFieldName(qxStringRef::intern(name));
    sub->_offset = offset;
    // Runs after the name and offset are set, so both are in place when the attributes are
    // initialized.
    sub->initializeAttributes();
    _fieldList->append(sub);
    // Drops the creation reference; from here on the list keeps the sub-field alive.
    sub->unref();
    return kSuccess;
}

// A compound is aligned like its most strictly aligned sub-field: alignments 1, 4 and 2 give 4.
// Without sub-fields the answer is 0, not 1.
int qxCompoundMetaField::getAlignment()
{
    int largest = 0;
    for (int i = 0; i < getFieldCount(); ++i)
        if (qxMetaField* sub = getFieldAt(i)) {
            int a = sub->getAlignment();
            if (a > largest)
                largest = a;
        }
    return largest;
}

// Runs the statement for each non-null sub-field, in list order, with the sub-field available as
// "sub". It expands inside the method, so a return in the statement leaves the whole method. A
// comma outside parentheses would split the macro argument.
#define QX_FOR_EACH_SUB(statement)                        \
    for (int i = 0; i < getFieldCount(); ++i)             \
        if (qxMetaField* sub = getFieldAt(i)) {           \
            statement;                                    \
        }

// The object-based operations from here on add nothing of their own: an empty sub-field list makes
// them do nothing. Destruction also goes in list order, not in reverse.
void qxCompoundMetaField::resetByValue(qxObject* object) { QX_FOR_EACH_SUB(sub->resetByValue(valueOf(this, object))) }
void qxCompoundMetaField::resetByReference(qxObject* object)
{
    QX_FOR_EACH_SUB(sub->resetByReference(valueOf(this, object)))
}
void qxCompoundMetaField::constructField(qxObject* object) { QX_FOR_EACH_SUB(sub->constructField(valueOf(this, object))) }
void qxCompoundMetaField::destructField(qxObject* object) { QX_FOR_EACH_SUB(sub->destructField(valueOf(this, object))) }
void qxCompoundMetaField::initializeFieldMemory(qxObject* object)
{
    QX_FOR_EACH_SUB(sub->initializeFieldMemory(valueOf(this, object)))
}
void qxCompoundMetaField::finalizeFieldMemory(qxObject* object)
{
    QX_FOR_EACH_SUB(sub->finalizeFieldMemory(valueOf(this, object)))
}
void qxCompoundMetaField::swapEndianInObject(qxObject* object)
{
    QX_FOR_EACH_SUB(sub->swapEndianInObject(valueOf(this, object)))
}
// Both addresses are worked out through this one field, so both objects must hold the compound at
// the place this field describes.
void qxCompoundMetaField::copyByValue(qxObject* destination, qxObject* source)
{
    QX_FOR_EACH_SUB(sub->copyByValue(valueOf(this, destination), valueOf(this, source)))
}
void qxCompoundMetaField::copyByReference(qxObject* destination, qxObject* source)
{
    QX_FOR_EACH_SUB(sub->copyByReference(valueOf(this, destination), valueOf(this, source)))
}
void qxCompoundMetaField::copyByReset(qxObject* destination, qxObject* source)
{
    QX_FOR_EACH_SUB(sub->copyByReset(valueOf(this, destination), valueOf(this, source)))
}
void qxCompoundMetaField::copyByNoCopy(qxObject* destination, qxObject* source)
{
    QX_FOR_EACH_SUB(sub->copyByNoCopy(valueOf(this, destination), valueOf(this, source)))
}
void qxCompoundMetaField::printField(qxObject* object, int depth, const char* prefix)
{
    QX_FOR_EACH_SUB(sub->printField(valueOf(this, object), depth, prefix))
}
// The callback is passed down to the sub-fields; the compound makes no call for itself.
void qxCompoundMetaField::traverse(qxObject* object, qxFieldTraverseCallback callback, void* userData)
{
    QX_FOR_EACH_SUB(sub->traverse(valueOf(this, object), callback, userData))
}

// Answers the sum of what the sub-fields report, 0 if there are none.
int qxCompoundMetaField::addToDirectory(qxObject* object, qxDirectory* directory)
{
    int sum = 0;
    QX_FOR_EACH_SUB(sum += sub->addToDirectory(valueOf(this, object), directory))
    return sum;
}

int qxCompoundMetaField::compare(qxObject* a, qxObject* b)
{
    // Only equality is kept: the first difference answers -1 whatever its sign.
    QX_FOR_EACH_SUB(if (sub->compare(valueOf(this, a), valueOf(this, b)) != 0) return -1)
    return 0;
}

// The alike tests stop at the first sub-field that differs, and a compound without sub-fields
// counts as alike.
bool qxCompoundMetaField::isAlikeCompareExactly(qxObject* a, qxObject* b)
{
    QX_FOR_EACH_SUB(if (!sub->isAlikeCompareExactly(valueOf(this, a), valueOf(this, b))) return false)
    return true;
}
bool qxCompoundMetaField::isAlikeCompareDeep(qxObject* a, qxObject* b)
{
    QX_FOR_EACH_SUB(if (!sub->isAlikeCompareDeep(valueOf(this, a), valueOf(this, b))) return false)
    return true;
}
bool qxCompoundMetaField::isAlikeCompareShallow(qxObject* a, qxObject* b)
{
    QX_FOR_EACH_SUB(if (!sub->isAlikeCompareShallow(valueOf(this, a), valueOf(this, b))) return false)
    return true;
}
bool qxCompoundMetaField::isAlikeCompareNoCompare(qxObject* a, qxObject* b)
{
    QX_FOR_EACH_SUB(if (!sub->isAlikeCompareNoCompare(valueOf(this, a), valueOf(this, b))) return false)
    return true;
}

// A field that is not persistent, or exists only at run time, takes no room in a record. Otherwise
// the size is the sum of the sub-fields' raw sizes, which can differ from _size in memory.
uint32_t qxCompoundMetaField::getRawFieldMemSize(qxObject*)
{
    if (!_persistent || _isRunTime)
        return 0;
    uint32_t total = 0;
    QX_FOR_EACH_SUB(total += rawSize(sub))
    return total;
}

// Reads each value at its offset in memory but writes the values one after another, so the two
// layouts need not match. If a sub-field has raw size 8 and writes 5 bytes, bytes 5 to 7 are
// zeroed and the next one starts at 8. The destination needs room for the sum of the raw sizes,
// which is also the result.
uint32_t qxCompoundMetaField::writeRawFieldMem(const void* source, void* destination, qxDirectory* directory,
                                               bool swap)
{
    uint32_t place = 0;
    QX_FOR_EACH_SUB({
        uint32_t size = rawSize(sub);
        char* out = static_cast<char*>(destination) + place;
        uint32_t n = sub->writeRawFieldMem(static_cast<const char*>(source) + sub->_offset, out, directory, swap);
        if (n < size)
            std::memset(out + n, 0, size - n);
        place += size;
    })
    return place;
}

// Mirror of writeRawFieldMem(): the place moves on by the full raw size, whatever count the
// sub-field returns, so padding is skipped and the next value is found where the writer put it.
uint32_t qxCompoundMetaField::readRawFieldMem(void* destination, const void* source, qxDirectory* directory,
                                              bool swap)
{
    uint32_t place = 0;
    QX_FOR_EACH_SUB({
        sub->readRawFieldMem(static_cast<char*>(destination) + sub->_offset,
                             static_cast<const char*>(source) + place, directory, swap);
        place += rawSize(sub);
    })
    return place;
}

// Swaps count consecutive values, _size bytes apart. For a dependency field with 8-byte pointers
// _size is 16, so "_after" of element 1 is swapped at byte 16 + 8 = 24.
void qxCompoundMetaField::swapEndian(void* memory, int count)
{
    char* value = static_cast<char*>(memory);
    for (int e = 0; e < count; ++e, value += _size)
        QX_FOR_EACH_SUB(sub->swapEndian(value + sub->_offset, 1))
}

// Joins the sub-field texts between braces, without names: texts "1" and "2" give " {  1 2  } ".
// The values are told apart only by their order, which readText() relies on.
void qxCompoundMetaField::writeText(qxStringRef* out, const void* memory, qxDirectory* directory)
{
    std::vector<qxStringRef> texts;
    // Only a size to reserve: the opening and closing parts take 7 characters, and each text adds
    // its length plus one space.
    size_t length = 9;
    QX_FOR_EACH_SUB({
        qxStringRef text = qxStringRef::null();
        sub->writeText(&text, static_cast<const char*>(memory) + sub->_offset, directory);
        length += std::strlen(text.c_str()) + 1;
        texts.push_back(text);
    })
    std::string joined;
    joined.reserve(length);
    joined += " {  ";
    for (qxStringRef& text : texts) {
        joined += text.c_str();
        joined += ' ';
        // Each text is released only after its characters have been copied into the joined string.
        text.release();
    }
    joined += " } ";
    *out = qxStringRef::intern(joined.c_str());
}

// Answers the number of characters used, or 0 for null text, a missing "{" or a missing "}". For
// "{ 5 }" and one sub-field that uses one character, the place goes 1, 2, 3, then 4 at the brace,
// and the result is 5.
int qxCompoundMetaField::readText(void* memory, const char* text, qxDirectory* directory)
{
    if (!text)
        return 0;
    int place = 0;
    while (text[place] == ' ' || text[place] == '\t' || text[place] == '\n' || text[place] == '\r')
        ++place;
    if (text[place] != '{')
        return 0;
    ++place;
    // Each sub-field starts where the previous one stopped. One that uses 0 characters leaves its
    // text to the next; whatever remains before "}" is skipped.
    QX_FOR_EACH_SUB({
        while (text[place] == ' ' || text[place] == '\t' || text[place] == '\n' || text[place] == '\r')
            ++place;
        place += sub->readText(static_cast<char*>(memory) + sub->_offset, text + place, directory);
    })
    while (text[place] && text[place] != '}')
        ++place;
    // Sub-field values read so far stay in memory even when the closing brace is missing and 0 is
    // returned.
    if (text[place] != '}')
        return 0;
    return place + 1;
}

#undef QX_FOR_EACH_SUB

// ------------------------------------------------------ kit compounds

void qxDependencyMetaField::declareSubFields()
{
    addSubField(qxRawRefMetaField::getMetaObject(), "_before", 0);
    addSubField(qxRawRefMetaField::getMetaObject(), "_after", int(sizeof(void*)));
}

qxMetaField* qxDependencyMetaField::getTypePrototype() { return prototype(); }
qxMetaField* qxDependencyMetaField::prototype() { return findPrototypeAt<qxDependencyMetaField>(gDependencyPrototype); }
void qxDependencyMetaField::createPrototype() { createPrototypeAt<qxDependencyMetaField>(&gDependencyPrototype); }

// A single 4-byte word at offset 0, matching the fixed getSize() of 4.
void qxMemoryDescriptorMetaField::declareSubFields()
{
    addSubField(qxUnsignedIntMetaField::getMetaObject(), "_sizeAndStatus", 0);
}

qxMetaField* qxMemoryDescriptorMetaField::getTypePrototype() { return prototype(); }
qxMetaField* qxMemoryDescriptorMetaField::prototype()
{
    return findPrototypeAt<qxMemoryDescriptorMetaField>(gMemoryDescriptorPrototype);
}
void qxMemoryDescriptorMetaField::createPrototype()
{
    createPrototypeAt<qxMemoryDescriptorMetaField>(&gMemoryDescriptorPrototype);
}

// ------------------------------------------------------------- struct

void qxStructMetaField::construct()
{
    qxMetaField::construct();
    _alignment = 1;
    _size = 1;
}

// There are no sub-fields to split the text into, so the base class handles text in both
// directions.
int qxStructMetaField::readText(void* memory, const char* text, qxDirectory* directory)
{
    return qxMetaField::readText(memory, text, directory);
}

void qxStructMetaField::writeText(qxStringRef* out, const void* memory, qxDirectory* directory)
{
    qxMetaField::writeText(out, memory, directory);
}

qxMetaField* qxStructMetaField::getTypePrototype() { return prototype(); }
qxMetaField* qxStructMetaField::prototype() { return findPrototypeAt<qxStructMetaField>(gStructPrototype); }
void qxStructMetaField::createPrototype() { createPrototypeAt<qxStructMetaField>(&gStructPrototype); }
