/*
 * Turns a text of driver rules into registry settings that suit the machine it runs on. The
 * machine is described first, through identifySystem or the property setters; then loadFile or
 * setText supplies the rules, and apply parses them, evaluates them against the properties into a
 * scratch registry and merges that into the target. The raw text is used up by apply, so it has to
 * be supplied again before the next call. Loading, parsing and applying share _dbIndex, which is
 * non-null only after a parse that reached the end of the current text. The driver version type
 * and the functions that turn processor codes into words for the properties are here as well.
 */
#include "qxDriverDatabase.h"

#include "qxCoreEnums.h"
#include "qxCpuInfo.h"
#include "qxFile.h"
#include "qxMetaObject.h"
#include "qxObjectList.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "qxStringObj.h"
#include "qxStringObjList.h"
#include "qxStringRefList.h"
#include "qxTextScan.h"
#include "qxTypedMetaFields.h"

#include "win32/Processor.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kInternalName[] = "<internal driver database>";

// The state of one load and parse: not stored, and not copied either (a copy
// keeps what its own creation gave it; a copied parse position would point
// into the source's text).
void notPersistent(qxMetaField* f)
{
    f->_persistent = false;
    f->_shallowCopyMethod = qxMetaField::kCopyByNoCopy;
    f->_deepCopyMethod = qxMetaField::kCopyByNoCopy;
    f->_constructCopyMethod = qxMetaField::kCopyByNoCopy;
}
void sectionDefault(qxMetaField* f)
{
    // The same value that setOverrideSource stores when there is no source.
    static_cast<qxIntMetaField*>(f)->setDefault(-1);
}
void modeEnum(qxMetaField* f)
{
    static_cast<qxEnumMetaField*>(f)->setEnumFunction(&qxDriverDatabase_SECTION_OVERRIDE_MODE_getMetaEnum);
}

// Evaluation into the scratch registry.
class ScratchEvaluator : public qxDriverDatabaseEvaluator {
public:
    // The database and the scratch registry are borrowed without a reference, so both must outlive
    // the evaluator; apply keeps it on its stack for that span.
    ScratchEvaluator(qxDriverDatabase* db, qxRegistry* scratch, int defaultSection)
        : _db(db), _scratch(scratch), _defaultSection(defaultSection)
    {
    }
    const char* property(int type) override { return _db->getProperty(type); }
    const char* subProperty(int type, const char* name) override { return _db->getSubProperty(type, name); }
    // Picks the section for a block's settings, with -1 for none. A block without a name gets the
    // default section, or -1 in IGNORE_SETTING mode. With an override source, the block's name is
    // looked up as a key and the text found names the section: a block "Textures" with the entry
    // Textures = Low goes to "Low". If the key is absent, the block's own name is used, or -1 in
    // IGNORE_SETTING mode.
    int section(const qxDriverDatabaseSettingsBlock& block) override
    {
        bool ignore = _db->_overrideMode == qxDriverDatabase::IGNORE_SETTING;
        if (block.sectionName.empty())
            return ignore ? -1 : _defaultSection;
        if (!_db->_overrideSource)
            return sectionIndex(block.sectionName.c_str());
        qxStringRef mapped;
        bool found = _db->_overrideSource->getString(_db->_overrideSourceSection, block.sectionName.c_str(), &mapped,
                                                     nullptr, false);
        int index = -1;
        if (found)
            index = sectionIndex(mapped.c_str());
        else if (!ignore)
            index = sectionIndex(block.sectionName.c_str());
        // Released only now, because the lookup above still reads the mapped text.
        mapped.release();
        return index;
    }
    void set(int section, const char* key, const char* value) override { _scratch->setString(section, key, value); }

private:
    // The default section is given by index: a name maps to the target's own
    // index through the scratch registry's names when the two are merged.
    int sectionIndex(const char* name) { return _scratch->getSectionIndex(name, true); }

    qxDriverDatabase* _db;
    qxRegistry* _scratch;
    int _defaultSection;
};

}  // namespace

QX_BEGIN_FIELDS(qxDriverDatabase)
    QX_FIELD(_currentProperties, qxObjectRefMetaField)
    QX_FIELD(_subPropertyNames, qxObjectRefMetaField)
    QX_FIELD(_subPropertyValues, qxObjectRefMetaField)
    QX_FIELD(_overrideSource, qxObjectRefMetaField)
    QX_FIELD_WITH(_overrideSourceSection, qxIntMetaField, sectionDefault)
    QX_FIELD_WITH(_overrideMode, qxEnumMetaField, modeEnum)
    QX_FIELD_WITH(_databaseFile, qxObjectRefMetaField, notPersistent)
    QX_FIELD_WITH(_databaseFileName, qxObjectRefMetaField, notPersistent)
    QX_FIELD_WITH(_rawDatabase, qxObjectRefMetaField, notPersistent)
    QX_FIELD_WITH(_currentLine, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_verbose, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_dbIndex, qxRawRefMetaField, notPersistent)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxDriverDatabase)

qxDriverDatabase* qxCreateDriverDatabase()
{
    return qxDriverDatabase::instantiateFromPool(nullptr);
}

// Lists and strings are made only where the field is still null, and each creation may fail, so
// the later steps and the accessors check the pointers again.
void qxDriverDatabase::construct()
{
    qxObject::construct();
    if (qxRegistry* core = qxGetCoreRegistry()) {
        bool verbose;
        core->getBool(qxRegistry::kCore, "driverDatabaseVerbose", &verbose, _verbose, true);
        _verbose = verbose;
    }
    qxMemoryPool* pool = getMemoryPool();
    if (!_currentProperties)
        _currentProperties = qxStringObjList::instantiateFromPool(pool);
    if (!_subPropertyNames)
        _subPropertyNames = qxStringRefListList::instantiateFromPool(pool);
    if (!_subPropertyValues)
        _subPropertyValues = qxStringRefListList::instantiateFromPool(pool);
    if (_currentProperties) {
        _currentProperties->setCount(NUM_PROPERTY_TYPES);
        // Each property gets its own string object, so that setProperty only has to change a text.
        // The list keeps the object after set, and the reference from creation is dropped.
        for (int i = 0; i < NUM_PROPERTY_TYPES; ++i) {
            qxStringObj* s = qxStringObj::instantiateFromPool(pool);
            _currentProperties->set(i, s);
            qxRelease(s);
        }
    }
    // Only the slots are made here. The inner name and value lists come from setSubProperty, when
    // a property gets its first sub-property.
    if (_subPropertyNames)
        _subPropertyNames->setCount(NUM_PROPERTY_TYPES);
    if (_subPropertyValues)
        _subPropertyValues->setCount(NUM_PROPERTY_TYPES);
    if (!_databaseFileName)
        _databaseFileName = qxStringObj::instantiateFromPool(pool);
    if (!_rawDatabase)
        _rawDatabase = qxStringObj::instantiateFromPool(pool);
    _dbIndex = nullptr;
}

void qxDriverDatabase::destruct()
{
    if (_rawDatabase)
        _rawDatabase->clear();
    qxObject* owned[] = {_currentProperties, _subPropertyNames, _subPropertyValues, _overrideSource,
                         _databaseFile, _databaseFileName, _rawDatabase};
    for (qxObject* o : owned)
        qxRelease(o);
    // Cleared before the base class's destruct, so that it finds no pointers to objects whose
    // references are already given up.
    _currentProperties = nullptr;
    _subPropertyNames = nullptr;
    _subPropertyValues = nullptr;
    _overrideSource = nullptr;
    _databaseFile = nullptr;
    _databaseFileName = nullptr;
    _rawDatabase = nullptr;
    qxObject::destruct();
}

// An index out of range is ignored without a report, and a null text is stored as an empty one.
void qxDriverDatabase::setProperty(int property, const char* text)
{
    if (property < 0 || property >= NUM_PROPERTY_TYPES || !_currentProperties)
        return;
    if (qxStringObj* s = _currentProperties->getAt(property))
        s->setString(text ? text : "");
}

// A bad index or a missing string gives an empty text, so the caller can't tell it from a property
// that was never set.
const char* qxDriverDatabase::getProperty(int property) const
{
    if (property < 0 || property >= NUM_PROPERTY_TYPES || !_currentProperties)
        return "";
    qxStringObj* s = _currentProperties->getAt(property);
    return s ? s->getText() : "";
}

// Names and values are parallel lists: the value of a name stands at the name's index. Setting w =
// 1, h = 2 and then w = 3 leaves the names w, h and the values 3, 2.
void qxDriverDatabase::setSubProperty(int property, const char* name, const char* value)
{
    if (property < 0 || property >= NUM_PROPERTY_TYPES || !name || !_subPropertyNames || !_subPropertyValues)
        return;
    qxStringRefList* names = _subPropertyNames->getAt(property);
    qxStringRefList* values = _subPropertyValues->getAt(property);
    if (!names || !values) {
        names = qxStringRefList::instantiateFromPool(getMemoryPool());
        values = qxStringRefList::instantiateFromPool(getMemoryPool());
        // The two lists are useful only as a pair, so if either is missing both are given up and
        // the slots stay as they were.
        if (!names || !values) {
            qxRelease(names);
            qxRelease(values);
            return;
        }
        _subPropertyNames->set(property, names);
        _subPropertyValues->set(property, values);
        // The outer lists now hold the pair, so the references from creation can go and the local
        // pointers stay usable below.
        names->unref();
        values->unref();
    }
    int index = names->findText(name);
    qxStringHolder interned(value);
    if (index >= 0) {
        values->setRef(index, interned.get());
    } else {
        names->appendText(name);
        values->appendRef(interned.get());
    }
}

// Unlike getProperty this answers null for an unknown name, which keeps it apart from a name whose
// value is empty.
const char* qxDriverDatabase::getSubProperty(int property, const char* name) const
{
    if (property < 0 || property >= NUM_PROPERTY_TYPES || !name || !_subPropertyNames || !_subPropertyValues)
        return nullptr;
    qxStringRefList* names = _subPropertyNames->getAt(property);
    qxStringRefList* values = _subPropertyValues->getAt(property);
    if (!names || !values)
        return nullptr;
    int index = names->findText(name);
    if (index < 0 || index >= values->getCount())
        return nullptr;
    return values->getText(index);
}

// Sets the system and processor properties first, then lets the probes add to them or replace
// them, since each describer is handed this database.
void qxDriverDatabase::identifySystem(qxObjectList* probes)
{
    qxStringObj* scratch = qxStringObj::instantiateFromPool(getMemoryPool());
    if (scratch) {
        if (qxGetOsClass(scratch))
            setProperty(OS, scratch->getText());
        // A failed lookup leaves "unknown" in scratch but answers false, so that word never
        // becomes the property and an earlier value stays.
        if (qxGetCpuVendorName(scratch))
            setProperty(CPU_VENDOR, scratch->getText());
        if (qxGetCpuTypeName(scratch))
            setProperty(CPU_TYPE, scratch->getText());
        scratch->unref();
    }
    if (!probes)
        return;
    for (int i = 0; i < probes->getCount(); ++i)
        if (auto* describer = dynamic_cast<qxDriverDescriber*>(probes->get(i)))
            describer->describeDriver(this);
}

void qxDriverDatabase::setRaw(const char* text)
{
    if (_rawDatabase)
        _rawDatabase->setString(text);
    // The position points into the text just replaced, so it can't be kept.
    _dbIndex = nullptr;
}

const char* qxDriverDatabase::getRawDatabase() const
{
    return _rawDatabase ? _rawDatabase->getText() : "";
}

const char* qxDriverDatabase::getDatabaseFileName() const
{
    return _databaseFileName ? _databaseFileName->getText() : "";
}

// Tries the name as given, then in the search folder (the kit's root folder if none is given),
// then in the application's folder; the first that opens wins. When none does, the answer is false
// and the earlier raw text and file name are unchanged.
bool qxDriverDatabase::loadFile(const char* fileName, const char* searchFolder)
{
    std::string name = fileName && fileName[0] ? fileName : "drivers.ini";
    qxRelease(_databaseFile);
    _databaseFile = qxCreateFile();
    if (!_databaseFile)
        return false;
    bool opened = _databaseFile->openFile(name.c_str(), "r") != nullptr;
    char path[4096];
    if (!opened) {
        std::string folder = searchFolder && searchFolder[0] ? searchFolder : qxGetKitRootFolder();
        if (!folder.empty()) {
            qxJoinPath(path, sizeof path, folder.c_str(), name.c_str());
            opened = _databaseFile->openFile(path, "r") != nullptr;
        }
    }
    if (!opened) {
        std::string application = qxGetApplicationFolder();
        if (!application.empty()) {
            qxJoinPath(path, sizeof path, application.c_str(), name.c_str());
            opened = _databaseFile->openFile(path, "r") != nullptr;
        }
    }
    if (!opened) {
        _databaseFile->unref();
        _databaseFile = nullptr;
        return false;
    }
    // Taken from the file object while it still exists; parse puts this name into its syntax
    // notice.
    if (_databaseFileName)
        _databaseFileName->setString(_databaseFile->getFileName());
    // The lines are gathered in a local string first, so the old raw text is replaced in one step.
    std::string raw;
    qxDriverDatabaseAppendLines(raw, &qxFileGetcThunk, _databaseFile);
    setRaw(raw.c_str());
    _databaseFile->close();
    _databaseFile->unref();
    _databaseFile = nullptr;
    return true;
}

// A null text is refused before anything changes. Otherwise the source name is stored along with
// the text, so a notice from parse names the right origin.
bool qxDriverDatabase::setText(const char* text, const char* sourceName)
{
    if (!text)
        return false;
    if (_databaseFileName)
        _databaseFileName->setString(sourceName ? sourceName : "");
    std::string raw;
    qxDriverDatabaseAppendText(raw, text);
    setRaw(raw.c_str());
    return true;
}

// The caller owns the list and must hand it to freeBlocks. A syntax error still gives a list, with
// the rules that were read before it, and shows in _currentLine and in a null _dbIndex.
qxDriverDatabaseBlockList* qxDriverDatabase::parse()
{
    auto* blocks = new qxDriverDatabaseBlockList;
    std::string raw = getRawDatabase();
    qxDriverDatabaseParseResult result = qxDriverDatabaseParseText(raw, *blocks);
    _currentLine = result.atEnd ? 1 : result.errorLine;
    if (!result.atEnd) {
        qxReportNotice("%s: syntax error at line %d: %s; the rules after it are not used.", getDatabaseFileName(),
                       result.errorLine, result.error.c_str());
        _dbIndex = nullptr;
    } else {
        // This is the end of the text, which is a non-null pointer even when the text is empty;
        // apply tests just that.
        _dbIndex = getRawDatabase() + raw.size();
    }
    return blocks;
}

void qxDriverDatabase::freeBlocks(qxDriverDatabaseBlockList* blocks)
{
    if (!blocks)
        return;
    // The contents go first, because deleting the list alone isn't relied on to free what its
    // blocks hold.
    qxDriverDatabaseFreeBlocks(*blocks);
    delete blocks;
}

// Answers whether the whole text was parsed. On a syntax error the rules before it are still
// evaluated and merged, so false does not mean that the target is unchanged. The overwrite choice
// goes to the merge alone and plays no part while the rules fill the scratch registry.
bool qxDriverDatabase::apply(qxRegistry* target, int defaultSection, bool overwrite)
{
    qxRegistry* scratch = qxCreateRegistry();
    if (!scratch) {
        // The text is dropped on this path too, so a call uses it up whether or not it succeeds.
        setRaw("");
        return false;
    }
    // The default section travels by name, so the merge puts it where the
    // target keeps that name.
    const char* defaultName = target ? target->getSectionName(defaultSection) : nullptr;
    // Without a target, or when the target has no name for the section, the index is used as it
    // stands.
    int scratchDefault = defaultName ? scratch->getSectionIndex(defaultName, true) : defaultSection;
    qxDriverDatabaseBlockList* blocks = parse();
    // Read before the setRaw call below, which resets _dbIndex.
    bool atEnd = _dbIndex != nullptr;
    ScratchEvaluator evaluator(this, scratch, scratchDefault);
    qxDriverDatabaseEvaluate(*blocks, evaluator);
    // With a null target the rules are still parsed and evaluated and the result is thrown away;
    // the answer then only tells whether the text parses.
    if (target)
        target->merge(scratch, overwrite);
    freeBlocks(blocks);
    scratch->unref();
    setRaw("");
    return atEnd;
}

bool qxDriverDatabase::applyInternal(qxRegistry* target, int defaultSection, bool overwrite)
{
    // Replaces any text loaded before, and its name, so notices point to the built-in rules.
    setText(qxDriverDatabaseBuiltInText(), kInternalName);
    return apply(target, defaultSection, overwrite);
}

void qxDriverDatabase::setOverrideSource(qxRegistry* source, int section, int mode)
{
    // The new source is referenced before the old one is released, so passing the current source
    // again can't drop its last reference.
    if (source)
        source->ref();
    qxRelease(_overrideSource);
    _overrideSource = source;
    _overrideSourceSection = source ? section : -1;
    // Without a source the mode goes back to the default section; otherwise an IGNORE_SETTING left
    // over from an earlier source would still give unnamed blocks -1.
    _overrideMode = source ? mode : USE_DEFAULT_SECTION;
}

// ---- qxDriverVersion -------------------------------------------------------------

QX_BEGIN_FIELDS(qxDriverVersion)
    QX_FIELD(_v1, qxUnsignedShortMetaField)
    QX_FIELD(_v2, qxUnsignedShortMetaField)
    QX_FIELD(_v3, qxUnsignedShortMetaField)
    QX_FIELD(_v4, qxUnsignedShortMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxDriverVersion)

void qxDriverVersion::set(uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4)
{
    _v1 = v1;
    _v2 = v2;
    _v3 = v3;
    _v4 = v4;
}

// The first part is in the top 16 bits: 0x0001000200030004 gives 1, 2, 3 and 4.
void qxDriverVersion::setFromQuad(uint64_t quad)
{
    set(uint16_t(quad >> 48), uint16_t(quad >> 32), uint16_t(quad >> 16), uint16_t(quad));
}

void qxDriverVersion::toString(qxStringObj* out, bool hex) const
{
    if (!out)
        return;
    char text[64];
    std::snprintf(text, sizeof text, hex ? "%04hX.%04hX.%04hX.%04hX" : "%05hu.%05hu.%05hu.%05hu", _v1, _v2, _v3, _v4);
    out->setString(text);
}

// ---- machine words ------------------------------------------------------------------

const char* qxCpuVendorWord(int vendor)
{
    // The codes are the answers of processor query 0; a null answer means there is no word for the
    // vendor.
    switch (vendor) {
    case 1: return "amd";
    case 2: return "intel";
    case 3: return "cyrix";
    case 4: return "centaur";
    default: return nullptr;
    }
}

// Folds the codes of qxCpuTypeCode into fewer words, so that a rule can name a whole group; vendor
// 2 with code 19 gives "pentium_3". Codes without a word, such as 1 for vendor 1, give null.
const char* qxCpuTypeWord(int vendor, int code)
{
    if (vendor == 1) {
        if (code == 2)
            return "k5";
        if (code >= 3 && code <= 5)
            return "k6";
        if (code == 6)
            return "athlon";
    } else if (vendor == 2) {
        if (code >= 7 && code <= 13)
            return "486";
        if (code == 14 || code == 15)
            return "pentium_1";
        // Code 20 is what other models of family 6 get, so it belongs here although it is above
        // 19.
        if ((code >= 16 && code <= 18) || code == 20)
            return "pentium_2";
        if (code == 19)
            return "pentium_3";
        if (code == 21)
            return "pentium_4";
    }
    return nullptr;
}

// With an empty system name out is left untouched, whereas the two processor functions below write
// "unknown" when they fail. A null out just asks whether there is a name.
bool qxGetOsClass(qxStringObj* out)
{
    std::string name = win32::operatingSystemName();
    if (name.empty())
        return false;
    if (out)
        out->setString(name.c_str());
    return true;
}

bool qxGetCpuVendorName(qxStringObj* out)
{
    const char* word = qxCpuVendorWord(int(qxGetCpuInfo(0)));
    if (out)
        out->setString(word ? word : "unknown");
    return word != nullptr;
}

bool qxGetCpuTypeName(qxStringObj* out)
{
    // The type word depends on the vendor as well, so both queries are needed; they decode the
    // same stored words and can't disagree.
    const char* word = qxCpuTypeWord(int(qxGetCpuInfo(0)), int(qxGetCpuInfo(1)));
    if (out)
        out->setString(word ? word : "unknown");
    return word != nullptr;
}
