/*
 * Keeps settings as text in a table of section, name and value, reads them from INI files and
 * writes them back. Typed getters and setters convert on the way, looking values up through
 * findValue and storing through setString. Loading goes from load or loadFile to parse, which
 * hands an include line to a child registry and merges that child's values back. Sections are
 * ints, built-in ones first and then names in the order met, so an index of the second kind holds
 * only within its registry and until clear. The core registry and folder names are shared by the
 * process, the include stack by one thread.
 */
#include "qxRegistry.h"

#include "qxFile.h"
#include "qxIniDialect.h"
#include "qxMetaObject.h"
#include "qxReplaceFile.h"
#include "qxReport.h"
#include "qxStringObj.h"
#include "qxStringObjList.h"
#include "qxStringRefList.h"
#include "qxTextScan.h"
#include "qxTypedMetaFields.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// A name's position is its section index, so the order must agree with constants such as kCore
// that callers pass.
const char* const kBuiltInSections[qxRegistry::kBuiltInSectionCount] = {
    "APPS", "AUDIO", "CORE", "DISPLAY", "GFX", "MATH", "MODULES", "SG", "TESTS", "UTILS"};

// Not a counted reference: setting it does not keep the registry alive, and destruct clears it
// when that registry goes.
qxRegistry* gCoreRegistry = nullptr;
std::mutex gFolderMutex;
std::string gRootFolder;
std::string gApplicationFolder;

// Includes being read on this thread (outermost first): their depth, and the
// files, so a file that includes itself is not read again.
thread_local int tIncludeDepth = 0;
thread_local std::vector<std::string>* tIncludeStack = nullptr;

// A file on the include stack for as long as it is parsed.
class IncludeStackEntry {
public:
    explicit IncludeStackEntry(const std::string& path)
    {
        // Made by the first file and deleted with the last, so a null pointer means that this
        // thread is parsing nothing.
        if (!tIncludeStack)
            tIncludeStack = new std::vector<std::string>;
        tIncludeStack->push_back(path);
    }
    ~IncludeStackEntry()
    {
        tIncludeStack->pop_back();
        if (tIncludeStack->empty()) {
            delete tIncludeStack;
            tIncludeStack = nullptr;
        }
    }
    // A copy would pop the stack a second time when destroyed.
    IncludeStackEntry(const IncludeStackEntry&) = delete;
    IncludeStackEntry& operator=(const IncludeStackEntry&) = delete;
};

void trueDefault(qxMetaField* field)
{
    static_cast<qxBoolMetaField*>(field)->setDefault(true);
}

qxStringObj* newString(qxMemoryPool* pool)
{
    return qxStringObj::instantiateFromPool(pool);
}

std::string resolvedPath(const char* path)
{
    // Links and relative parts are resolved so that two spellings of one file compare equal. A
    // path that cannot be resolved is used as given, and null becomes the empty string.
    char* real = path ? realpath(path, nullptr) : nullptr;
    std::string out = real ? real : (path ? path : "");
    // realpath allocates with the C library's malloc, so the block goes back to the C library's
    // free; freeing null does nothing.
    std::free(real);
    return out;
}

std::string formatC(const char* format, double value)
{
    char buffer[512];
    // The guard must be alive while snprintf runs, because %f follows the locale's decimal mark. A
    // decimal comma would clash with the commas that vectorText puts between numbers.
    qxCLocaleScope locale;
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

// ---- qxRegistryValue -----------------------------------------------------------

QX_BEGIN_FIELDS(qxRegistryValue)
    QX_FIELD(_section, qxIntMetaField)
    QX_FIELD(_value, qxObjectRefMetaField)
    QX_FIELD(_valueName, qxObjectRefMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxRegistryValue)

QX_DEFINE_OBJECT_LIST(qxRegistryValueList, "qxRegistryValue")

void qxRegistryValue::construct()
{
    qxObject::construct();
    if (!_value)
        _value = newString(getMemoryPool());
    // findValue writes the name into a new value without testing this pointer.
    if (!_valueName)
        _valueName = newString(getMemoryPool());
}

void qxRegistryValue::destruct()
{
    qxRelease(_value);
    _value = nullptr;
    qxRelease(_valueName);
    _valueName = nullptr;
    qxObject::destruct();
}

const char* qxRegistryValue::getValueText() const
{
    return _value ? _value->getText() : "";
}

const char* qxRegistryValue::getValueNameText() const
{
    return _valueName ? _valueName->getText() : "";
}

// ---- qxRegistry ----------------------------------------------------------------

QX_BEGIN_FIELDS(qxRegistry)
    QX_FIELD(_valueTable, qxObjectRefMetaField)
    QX_FIELD(_registryFile, qxObjectRefMetaField)
    QX_FIELD(_additionalSectionNames, qxObjectRefMetaField)
    QX_FIELD(_showQueries, qxBoolMetaField)
    QX_FIELD_WITH(_valueNameCaseSensitive, qxBoolMetaField, trueDefault)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxRegistry)

qxRegistry* qxCreateRegistry()
{
    return qxRegistry::instantiateFromPool(nullptr);
}

void qxRegistry::construct()
{
    qxObject::construct();
    if (!_valueTable) {
        _valueTable = qxRegistryValueList::instantiateFromPool(getMemoryPool());
        // Creates the slots up front; findValue takes a null slot as free.
        if (_valueTable)
            _valueTable->setCount(kInitialTableSize);
    }
    if (!_registryFile)
        _registryFile = qxCreateFile();
    if (!_additionalSectionNames)
        _additionalSectionNames = qxStringObjList::instantiateFromPool(getMemoryPool());
}

void qxRegistry::destruct()
{
    qxRelease(_valueTable);
    _valueTable = nullptr;
    if (_registryFile)
        _registryFile->close();
    qxRelease(_registryFile);
    _registryFile = nullptr;
    qxRelease(_additionalSectionNames);
    _additionalSectionNames = nullptr;
    if (gCoreRegistry == this)
        gCoreRegistry = nullptr;
    qxObject::destruct();
}

int qxRegistry::getSectionIndex(const char* name, bool create)
{
    // The empty name is the section without a header (-1): a section named ""
    // would be saved as "[]", which the reader skips.
    if (!name || !name[0])
        return -1;
    for (int i = 0; i < kBuiltInSectionCount; ++i)
        if (strcasecmp(name, kBuiltInSections[i]) == 0)
            return i;
    if (!_additionalSectionNames)
        return -1;
    // Section names ignore case, whatever _valueNameCaseSensitive says about value names. The
    // first name added gets kBuiltInSectionCount + 0, the next one kBuiltInSectionCount + 1.
    for (int i = 0; i < _additionalSectionNames->getCount(); ++i) {
        qxStringObj* s = _additionalSectionNames->getAt(i);
        if (s && strcasecmp(name, s->getText()) == 0)
            return kBuiltInSectionCount + i;
    }
    if (!create)
        return -1;
    qxStringObj* s = newString(getMemoryPool());
    if (!s)
        return -1;
    s->setString(name);
    int index = _additionalSectionNames->append(s);
    // The list keeps its own reference, so the one from creation is dropped.
    s->unref();
    return kBuiltInSectionCount + index;
}

const char* qxRegistry::getSectionName(int index) const
{
    if (index >= 0 && index < kBuiltInSectionCount)
        return kBuiltInSections[index];
    // The reverse of getSectionIndex. The headerless section -1 and unknown indexes give null,
    // which merge turns back into -1.
    int extra = index - kBuiltInSectionCount;
    if (extra >= 0 && _additionalSectionNames && extra < _additionalSectionNames->getCount()) {
        qxStringObj* s = _additionalSectionNames->getAt(extra);
        return s ? s->getText() : nullptr;
    }
    return nullptr;
}

int qxRegistry::getValueTableSize() const
{
    // Counts slots, including empty ones, so loops up to this size must expect null from
    // getValueAt.
    return _valueTable ? _valueTable->getCount() : 0;
}

qxRegistryValue* qxRegistry::getValueAt(int index) const
{
    if (!_valueTable || index < 0 || index >= _valueTable->getCount())
        return nullptr;
    return _valueTable->getAt(index);
}

int qxRegistry::getValueCount(int section) const
{
    int n = 0;
    for (int i = 0; i < getValueTableSize(); ++i) {
        qxRegistryValue* v = getValueAt(i);
        if (v && v->_section == section)
            ++n;
    }
    return n;
}

bool qxRegistry::getValueByIndex(int section, int n, qxRegistryValue** out) const
{
    for (int i = 0; i < getValueTableSize(); ++i) {
        qxRegistryValue* v = getValueAt(i);
        // n is lowered only for values of this section, as the tests before it stop the others.
        // With n = 1 the first match is passed over and the second returned.
        if (v && v->_section == section && n-- == 0) {
            // The caller gets a reference of its own and must unref it, unlike with getValueAt and
            // findValue.
            v->ref();
            *out = v;
            return true;
        }
    }
    *out = nullptr;
    return false;
}

bool qxRegistry::getValueName(int section, int n, qxStringObj* out) const
{
    qxRegistryValue* v = nullptr;
    if (!out || !getValueByIndex(section, n, &v))
        return false;
    out->setString(v->getValueNameText());
    v->unref();
    return true;
}

// Returns a value the table owns, so callers do not unref it. The first empty slot is remembered
// during the search, and with create set it is filled before the table is made larger.
qxRegistryValue* qxRegistry::findValue(int section, const char* name, bool create)
{
    if (!name || !_valueTable)
        return nullptr;
    int firstEmpty = -1;
    int size = _valueTable->getCount();
    for (int i = 0; i < size; ++i) {
        qxRegistryValue* v = _valueTable->getAt(i);
        if (!v) {
            if (firstEmpty < 0)
                firstEmpty = i;
            continue;
        }
        if (v->_section != section)
            continue;
        const char* candidate = v->getValueNameText();
        if (_valueNameCaseSensitive ? std::strcmp(candidate, name) == 0 : strcasecmp(candidate, name) == 0)
            return v;
    }
    if (!create)
        return nullptr;
    if (firstEmpty < 0) {
        // A full table of 8 slots grows to 16 and the new value goes into slot 8, the first new
        // one. The INT_MAX / 2 test keeps the doubling from overflowing.
        if (size > INT_MAX / 2 || _valueTable->setCount(size > 0 ? size * 2 : kInitialTableSize) != kSuccess)
            return nullptr;
        firstEmpty = size;
    }
    qxRegistryValue* v = qxRegistryValue::instantiateFromPool(getMemoryPool());
    if (!v)
        return nullptr;
    v->_section = section;
    v->_valueName->setString(name);
    _valueTable->set(firstEmpty, v);
    // The table's reference keeps the value alive from here on, so the pointer can still be
    // returned.
    v->unref();
    return v;
}

const char* qxRegistry::lookupText(int section, const char* name)
{
    // Null means the value is missing, while an empty string means it is there without text;
    // readTypedValue treats the two differently. The text belongs to the value and can change with
    // the next set.
    qxRegistryValue* v = findValue(section, name, false);
    return v ? v->getValueText() : nullptr;
}

// A value that is there but does not parse is kept as the user wrote it:
// storing the default over it would lose the setting at the next save.
void qxRegistry::reportUnparsable(int section, const char* name, const char* text, const char* type) const
{
    const char* sectionName = getSectionName(section);
    qxReportWarning("Registry value [%s] %s = \"%s\" is not a valid %s; the default is used",
                    sectionName ? sectionName : "?", name, text, type);
}

namespace {

// A typed value: parsed when there, else the default (stored when asked);
// an unparsable value is reported and kept.
template <typename T, typename Parse>
bool readTypedValue(qxRegistry* registry, int section, const char* name, const char* text, const char* type,
                    Parse parse, bool (qxRegistry::*set)(int, const char*, T), T* out, T defaultValue, bool store)
{
    // Left unset until parse succeeds, so a failed parse cannot leak a half-read number into the
    // result. The return value is true only for a stored value that parsed; with false, *out holds
    // the default.
    T value;
    if (text && parse(text, &value)) {
        *out = value;
        return true;
    }
    *out = defaultValue;
    if (text)
        registry->reportUnparsable(section, name, text, type);
    else if (store)
        (registry->*set)(section, name, defaultValue);
    return false;
}

// Looks at the first letter alone, so "true", "T" and "tall" are all true. "1", "yes" and the
// empty string are not valid and lead to the default with a warning.
bool scanBool(const char* text, bool* value)
{
    if (text[0] == 't' || text[0] == 'T')
        *value = true;
    else if (text[0] == 'f' || text[0] == 'F')
        *value = false;
    else
        return false;
    return true;
}

}  // namespace

bool qxRegistry::getInt(int section, const char* name, int* out, int defaultValue, bool store)
{
    return readTypedValue(this, section, name, lookupText(section, name), "int", qxScanInt, &qxRegistry::setInt, out,
                          defaultValue, store);
}

bool qxRegistry::getFloat(int section, const char* name, float* out, float defaultValue, bool store)
{
    return readTypedValue(this, section, name, lookupText(section, name), "float", qxScanFloat,
                          &qxRegistry::setFloat, out, defaultValue, store);
}

bool qxRegistry::getBool(int section, const char* name, bool* out, bool defaultValue, bool store)
{
    return readTypedValue(this, section, name, lookupText(section, name), "bool", scanBool, &qxRegistry::setBool,
                          out, defaultValue, store);
}

bool qxRegistry::getString(int section, const char* name, qxStringRef* out, const char* defaultText, bool store)
{
    const char* text = lookupText(section, name);
    if (text) {
        *out = qxStringRef::intern(text);
        return true;
    }
    *out = qxStringRef::intern(defaultText);
    // Reached only when the value is missing, so an existing one, even an empty one, is never
    // replaced by the default.
    if (store)
        setString(section, name, defaultText);
    return false;
}

bool qxRegistry::getStringObj(int section, const char* name, qxStringObj** out, const char* defaultText, bool store)
{
    qxRegistryValue* v = findValue(section, name, false);
    if (v && v->_value) {
        // The caller shares the registry's own string object, so a later setString on this value
        // shows through it. In the default case below, the caller gets a separate object, as
        // setString copies the text into the registry's. Either way the caller holds a reference
        // to release.
        v->_value->ref();
        *out = v->_value;
        return true;
    }
    qxStringObj* s = newString(getMemoryPool());
    if (s)
        s->setString(defaultText ? defaultText : "");
    *out = s;
    if (store)
        setString(section, name, defaultText);
    return false;
}

bool qxRegistry::getStringInto(int section, const char* name, qxStringObj* into, const char* defaultText, bool store)
{
    const char* text = lookupText(section, name);
    if (text) {
        if (into)
            into->setString(text);
        return true;
    }
    if (into)
        into->setString(defaultText ? defaultText : "");
    if (store)
        setString(section, name, defaultText);
    return false;
}

bool qxRegistry::getStringList(int section, const char* name, qxStringRefList* list, bool store)
{
    const char* text = lookupText(section, name);
    if (text) {
        if (!list)
            return true;
        std::string copy = text;  // the list may hold strings of this registry
        const char* p = copy.c_str();
        // Runs once more than there are commas: "a, b ,,c" appends "a", "b", "" and "c", and an
        // empty text appends one empty item. Blanks and tabs around an item are trimmed. Items are
        // added to what the list already holds.
        for (;;) {
            const char* comma = std::strchr(p, ',');
            const char* end = comma ? comma : p + std::strlen(p);
            const char* start = p;
            while (start < end && (*start == ' ' || *start == '\t'))
                ++start;
            while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
                --end;
            list->appendText(std::string(start, size_t(end - start)).c_str());
            if (!comma)
                break;
            p = comma + 1;
        }
        return true;
    }
    // For a missing value the list's present content is the default: it is left as it is and, if
    // asked, stored joined by commas.
    if (store && list) {
        std::string joined;
        for (int i = 0; i < list->getCount(); ++i) {
            if (i)
                joined += ',';
            const char* item = list->getText(i);
            joined += item ? item : "";
        }
        setString(section, name, joined.c_str());
    }
    return false;
}

bool qxRegistry::setInt(int section, const char* name, int value)
{
    return setString(section, name, std::to_string(value).c_str());
}

bool qxRegistry::setFloat(int section, const char* name, float value)
{
    // Text with six decimals: 0.1f is stored as "0.100000".
    return setString(section, name, formatC("%f", double(value)).c_str());
}

bool qxRegistry::setBool(int section, const char* name, bool value)
{
    return setString(section, name, value ? "true" : "false");
}

bool qxRegistry::setString(int section, const char* name, const char* text)
{
    // All setters end here. A missing value is created, and null text is stored as an empty
    // string.
    qxRegistryValue* v = findValue(section, name, true);
    if (!v || !v->_value)
        return false;
    // The text may be this value's own buffer.
    std::string copy = text ? text : "";
    v->_value->setString(copy.c_str());
    return true;
}

void qxRegistry::clear()
{
    // Slots are emptied but the table keeps its size, so a reload fills them again from the front.
    if (_valueTable) {
        int size = _valueTable->getCount();
        for (int i = 0; i < size; ++i)
            if (_valueTable->getAt(i))
                _valueTable->set(i, nullptr);
    }
    // Added sections lose their numbers here and are numbered anew as names come up, so indexes
    // taken before must be looked up again.
    if (_additionalSectionNames)
        _additionalSectionNames->clear();
}

bool qxRegistry::merge(qxRegistry* other, bool overwrite)
{
    // Nothing to copy counts as success.
    if (!other || other == this)
        return true;
    for (int i = 0; i < other->getValueTableSize(); ++i) {
        qxRegistryValue* v = other->getValueAt(i);
        if (!v)
            continue;
        // Sections are matched by name because added ones are numbered per registry: a section
        // that is first in the child may be third here. A value without a section stays in -1.
        const char* sectionName = other->getSectionName(v->_section);
        int section = sectionName ? getSectionIndex(sectionName, true) : -1;
        const char* name = v->getValueNameText();
        if (overwrite || !findValue(section, name, false))
            setString(section, name, v->getValueText());
    }
    return true;
}

// Adds the file's values to those already present. With overwrite set, the last of several equal
// names wins; without it, the first one does, including one that was there before the call.
void qxRegistry::parse(qxFile* file, bool overwrite)
{
    if (!file)
        return;
    char* line = static_cast<char*>(std::malloc(kIniLineSize));
    if (!line)
        return;
    // Lines ahead of the first header belong to the headerless section.
    int section = -1;
    int lineNumber = 0;
    int notUnderstood = 0;
    int cutLines = 0;
    bool cut = false;
    const char* source = file->getCompleteFilename()[0] ? file->getCompleteFilename() : file->getFileName();
    std::string sourceName = source;
    while (qxIniReadLine(&qxFileGetcThunk, file, line, &lineNumber, &cut)) {
        // The line is counted and its remaining part still parsed.
        if (cut)
            ++cutLines;
        qxIniLine l = qxIniParseLine(line);
        switch (l.kind) {
        case qxIniLine::kBlank:
        case qxIniLine::kHashComment:
            break;
        case qxIniLine::kInclude:
            // Included values are merged at this point, so with overwrite set, later lines of this
            // file win over them. The current section stays what it was, whatever headers the
            // included file has.
            processInclude(l.name.c_str(), overwrite);
            break;
        case qxIniLine::kSection:
            section = getSectionIndex(l.name.c_str(), true);
            break;
        case qxIniLine::kValue:
            if (overwrite || !findValue(section, l.name.c_str(), false))
                setString(section, l.name.c_str(), l.value.c_str());
            break;
        case qxIniLine::kMalformed:
            ++notUnderstood;
            break;
        }
    }
    std::free(line);
    if (cutLines)
        qxReportNotice("%s: %d line(s) longer than %d characters were cut.", sourceName.c_str(), cutLines,
                       kIniLineSize - 1);
    if (notUnderstood)
        qxReportNotice("%s: %d line(s) that are no setting were skipped.", sourceName.c_str(), notUnderstood);
    // The flag follows the core registry, which may be this one with the value just read. The
    // present state serves as the default, so a missing setting changes nothing, and the lookup
    // stores nothing.
    if (gCoreRegistry) {
        bool show;
        if (gCoreRegistry->getBool(kCore, "showRegistryQueries", &show, _showQueries, false))
            _showQueries = show;
    }
}

// Reads the file into a registry of its own, so that the clear done by load empties the child and
// not the values gathered here.
void qxRegistry::processInclude(const char* includeName, bool overwrite)
{
    if (tIncludeDepth >= kMaxIncludeDepth) {
        qxReportNotice("Include of \"%s\" ignored: includes nest at most %d deep.", includeName, kMaxIncludeDepth);
        return;
    }
    // For "conf/game.ini" the folder is "conf". Without any slash it stays empty, and only the
    // second attempt below is made.
    std::string including = _registryFile ? _registryFile->getCompleteFilename() : "";
    size_t slash = including.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? std::string() : including.substr(0, slash);
    qxRegistry* child = qxRegistry::instantiateFromPool(getMemoryPool());
    if (!child)
        return;
    ++tIncludeDepth;
    bool ok = !folder.empty() && child->load(includeName, folder.c_str());
    // Given a folder, load does not look in the kit root; the empty one makes it do so.
    if (!ok)
        ok = child->load(includeName, "");
    --tIncludeDepth;
    if (ok)
        merge(child, overwrite);
    child->unref();
}

bool qxRegistry::parseOpened(bool overwrite)
{
    std::string path = resolvedPath(_registryFile->getCompleteFilename());
    // The stack belongs to the thread and not to a registry, because each include level has its
    // own registry. This also catches a loop through several files, such as A including B and B
    // including A.
    if (tIncludeStack)
        for (const std::string& open : *tIncludeStack) {
            if (open == path) {
                qxReportNotice("Include of \"%s\" ignored: the file includes itself.", _registryFile->getFileName());
                _registryFile->close();
                return false;
            }
        }
    IncludeStackEntry entry(path);
    // Comes after the file has been opened and checked, so a load that fails before this leaves
    // the old values in place.
    clear();
    parse(_registryFile, overwrite);
    _registryFile->close();
    return true;
}

// Tries the name as given, then in searchFolder or, without one, the kit root, and last in the
// application folder. The first file that opens settles it: if parseOpened refuses that file, no
// other place is tried.
bool qxRegistry::load(const char* fileName, const char* searchFolder)
{
    if (!_registryFile)
        return false;
    std::string name = fileName && fileName[0] ? fileName : "kestrin.ini";
    char path[4096];
    if (_registryFile->openFile(name.c_str(), "r"))
        return parseOpened(true);
    std::string folder = searchFolder && searchFolder[0] ? searchFolder : qxGetKitRootFolder();
    // An empty folder is skipped, since joining it would give "/name" in the root directory.
    if (!folder.empty()) {
        qxJoinPath(path, sizeof path, folder.c_str(), name.c_str());
        if (_registryFile->openFile(path, "r"))
            return parseOpened(true);
    }
    std::string application = qxGetApplicationFolder();
    if (!application.empty()) {
        qxJoinPath(path, sizeof path, application.c_str(), name.c_str());
        if (_registryFile->openFile(path, "r"))
            return parseOpened(true);
    }
    return false;
}

bool qxRegistry::loadFile(const char* path, bool overwrite)
{
    if (!_registryFile || !path || !_registryFile->openFile(path, "r"))
        return false;
    // Puts this file on the stack, so an include line in it that names the same file is refused.
    // Unlike load, this keeps the existing values and merges the file into them.
    IncludeStackEntry entry(resolvedPath(_registryFile->getCompleteFilename()));
    parse(_registryFile, overwrite);
    _registryFile->close();
    return true;
}

// Writes all values to a temporary file next to the target and then puts it in the target's place,
// so the old file stays whole until the new one is complete.
qxResult qxRegistry::save(const char* fileName)
{
    if (!fileName || !fileName[0])
        return kFailure;
    // The process id keeps two processes saving the same file from writing to one temporary file.
    std::string suffix = ".tmp." + std::to_string(getpid());
    std::string tempName = std::string(fileName) + suffix;
    qxFile* file = qxCreateFile();
    if (!file)
        return kFailure;
    file->storeFileName(tempName.c_str());
    if (file->open(qxFile::kReadWrite) != kSuccess) {
        // Kept at once, since close and unref may change errno before the message is made.
        int error = errno;
        file->close();
        file->unref();
        qxReportWarning("The settings could not be saved to \"%s\": %s.", fileName, std::strerror(error));
        return kFailure;
    }
    std::string tempPath = file->getCompleteFilename();
    bool ok = true;
    // After one short write the rest is skipped, and the single flag decides at the end whether
    // the file is used.
    auto writeText = [&](const std::string& text) {
        if (ok && file->write(text.data(), 1, int(text.size())) != int(text.size()))
            ok = false;
    };
    // Values read before any section header come first, without a header, so
    // that they are read back where they were.
    for (int i = 0; i < getValueTableSize(); ++i) {
        qxRegistryValue* v = getValueAt(i);
        if (v && v->_section < 0)
            writeText(std::string(v->getValueNameText()) + " = " + v->getValueText() + "\n");
    }
    int previous = -1;
    for (int i = 0; i < getValueTableSize(); ++i) {
        qxRegistryValue* v = getValueAt(i);
        if (!v || v->_section < 0)
            continue;
        // A header is written whenever the section changes from one slot to the next. If slots
        // hold CORE, GFX, CORE, then [CORE] appears twice, which reads back correctly because the
        // reader looks sections up by name.
        if (v->_section != previous) {
            const char* sectionName = getSectionName(v->_section);
            writeText(std::string("\n[") + (sectionName ? sectionName : "") + "]\n");
            previous = v->_section;
        }
        writeText(std::string(v->getValueNameText()) + " = " + v->getValueText() + "\n");
    }
    if (file->flush() != 0)
        ok = false;
    file->close();
    file->unref();
    // Derived from the path the file was really opened under, so both names lie in the same
    // folder: "x/a.ini.tmp.42" gives "x/a.ini".
    std::string finalPath = tempPath.substr(0, tempPath.size() - suffix.size());
    for (char& c : tempPath)
        if (c == '\\')
            c = '/';
    for (char& c : finalPath)
        if (c == '\\')
            c = '/';
    // Synced before the rename and the folder after it: a crash never leaves
    // an empty or partial settings file where a whole one stood.
    if (!ok) {
        // unlink may set errno itself; the earlier error is the one to report.
        int error = errno;
        ::unlink(tempPath.c_str());
        errno = error;
    } else if (!qxCommitReplacement(tempPath.c_str(), finalPath.c_str())) {
        ok = false;
    }
    if (!ok) {
        qxReportWarning("The settings could not be saved to \"%s\": %s.", fileName, std::strerror(errno));
        return kFailure;
    }
    return kSuccess;
}

// ---- process-wide ------------------------------------------------------------------

void qxSetCoreRegistry(qxRegistry* registry)
{
    gCoreRegistry = registry;
}

qxRegistry* qxGetCoreRegistry()
{
    return gCoreRegistry;
}

void qxSetKitFolders(const char* rootFolder, const char* applicationFolder)
{
    // Both folders change under one lock, and null is stored as an empty string, which load takes
    // as not set.
    std::lock_guard<std::mutex> lock(gFolderMutex);
    gRootFolder = rootFolder ? rootFolder : "";
    gApplicationFolder = applicationFolder ? applicationFolder : "";
}

const char* qxGetKitRootFolder()
{
    std::lock_guard<std::mutex> lock(gFolderMutex);
    return gRootFolder.c_str();
}

const char* qxGetApplicationFolder()
{
    std::lock_guard<std::mutex> lock(gFolderMutex);
    return gApplicationFolder.c_str();
}

void qxJoinPath(char* out, size_t size, const char* folder, const char* name)
{
    // The result is cut to fit size and still ends in a null character.
    std::snprintf(out, size, "%s/%s", folder ? folder : "", name ? name : "");
}

// ---- free functions ----------------------------------------------------------------

bool qxRegistryGetInt(qxRegistry* r, int section, const char* name, int* out, int defaultValue, bool store)
{
    // With a null registry these getters return false and leave out untouched, so the default is
    // not delivered either; callers need a value of their own in it beforehand.
    return r && r->getInt(section, name, out, defaultValue, store);
}
bool qxRegistryGetFloat(qxRegistry* r, int section, const char* name, float* out, float defaultValue, bool store)
{
    return r && r->getFloat(section, name, out, defaultValue, store);
}
bool qxRegistryGetBool(qxRegistry* r, int section, const char* name, bool* out, bool defaultValue, bool store)
{
    return r && r->getBool(section, name, out, defaultValue, store);
}
bool qxRegistryGetString(qxRegistry* r, int section, const char* name, qxStringRef* out, const char* defaultText,
                         bool store)
{
    return r && r->getString(section, name, out, defaultText, store);
}
bool qxRegistryGetStringObj(qxRegistry* r, int section, const char* name, qxStringObj** out, const char* defaultText,
                            bool store)
{
    return r && r->getStringObj(section, name, out, defaultText, store);
}
bool qxRegistryGetStringList(qxRegistry* r, int section, const char* name, qxStringRefList* list, bool store)
{
    return r && r->getStringList(section, name, list, store);
}
bool qxRegistrySetInt(qxRegistry* r, int section, const char* name, int value)
{
    // The setters do nothing and return false on a null registry.
    return r && r->setInt(section, name, value);
}
bool qxRegistrySetFloat(qxRegistry* r, int section, const char* name, float value)
{
    return r && r->setFloat(section, name, value);
}
bool qxRegistrySetString(qxRegistry* r, int section, const char* name, const char* text)
{
    return r && r->setString(section, name, text);
}
bool qxRegistrySetBool(qxRegistry* r, int section, const char* name, bool value)
{
    return r && r->setBool(section, name, value);
}

namespace {

// Two numbers 1 and 2.5 become "<1.000000,2.500000>", the form the patterns in qxRegistryGetFloats
// read.
std::string vectorText(const float* c, int count)
{
    std::string text = "<";
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        text += formatC("%f", double(c[i]));
    }
    return text + ">";
}

}  // namespace

bool qxRegistryGetFloats(qxRegistry* r, int section, const char* name, float* c, int count, bool store)
{
    // The upper bound also protects the four-element scratch array below.
    if (!r || !c || count < 2 || count > 4)
        return false;
    // c is input and output: its numbers on entry are the default, and they are turned to text
    // before the lookup so that a missing value can be stored.
    std::string defaultText = vectorText(c, count);
    qxStringRef text;
    bool found = r->getString(section, name, &text, defaultText.c_str(), store);
    bool parsed = false;
    if (found) {
        // Numbers are scanned into a scratch array, so a text that breaks off after two of three
        // leaves c as it was.
        float v[4];
        int n = 0;
        const char* t = text.c_str();
        // A space in these patterns matches any run of blanks or none, so "<1,2>" and "< 1 , 2 >"
        // both read as two numbers.
        switch (count) {
        case 2: n = qxScanC(t, " < %f , %f > ", &v[0], &v[1]); break;
        case 3: n = qxScanC(t, " < %f , %f , %f > ", &v[0], &v[1], &v[2]); break;
        case 4: n = qxScanC(t, " < %f , %f , %f , %f > ", &v[0], &v[1], &v[2], &v[3]); break;
        }
        if (n == count) {
            std::memcpy(c, v, sizeof(float) * size_t(count));
            parsed = true;
        }
    }
    text.release();
    return parsed;
}

bool qxRegistrySetFloats(qxRegistry* r, int section, const char* name, const float* c, int count)
{
    if (!r || !c || count < 2 || count > 4)
        return false;
    return r->setString(section, name, vectorText(c, count).c_str());
}

bool qxRegistryGetVec2f(qxRegistry* r, int s, const char* n, qxVec2f* v, bool store)
{
    // The vector is treated as an array of floats, so its components must lie side by side from
    // its start. A null vector stays null through the cast and is refused by qxRegistryGetFloats.
    return qxRegistryGetFloats(r, s, n, reinterpret_cast<float*>(v), 2, store);
}
bool qxRegistryGetVec3f(qxRegistry* r, int s, const char* n, qxVec3f* v, bool store)
{
    return qxRegistryGetFloats(r, s, n, reinterpret_cast<float*>(v), 3, store);
}
bool qxRegistryGetVec4f(qxRegistry* r, int s, const char* n, qxVec4f* v, bool store)
{
    return qxRegistryGetFloats(r, s, n, reinterpret_cast<float*>(v), 4, store);
}
bool qxRegistrySetVec2f(qxRegistry* r, int s, const char* n, const qxVec2f* v)
{
    return qxRegistrySetFloats(r, s, n, reinterpret_cast<const float*>(v), 2);
}
bool qxRegistrySetVec3f(qxRegistry* r, int s, const char* n, const qxVec3f* v)
{
    return qxRegistrySetFloats(r, s, n, reinterpret_cast<const float*>(v), 3);
}
bool qxRegistrySetVec4f(qxRegistry* r, int s, const char* n, const qxVec4f* v)
{
    return qxRegistrySetFloats(r, s, n, reinterpret_cast<const float*>(v), 4);
}
