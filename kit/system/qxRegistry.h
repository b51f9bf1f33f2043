// qxRegistry: the kit's settings, text values under section and value names,
// read from and written back to "kestrin.ini".
#pragma once

#include "qxClass.h"
#include "qxObject.h"
#include "qxObjectList.h"
#include "qxResult.h"
#include "qxStringRef.h"

// Forward declarations are enough because these types appear below only through pointers. Code
// that looks inside one of them needs that type's own header.
class qxFile;
class qxStringObj;
class qxStringObjList;
class qxStringRefList;
class qxVec2f;
class qxVec3f;
class qxVec4f;

// One setting of the registry: a section number together with separate string objects for the
// value's text and its name. The section is a plain number, so an entry is identified by number
// and name together, not by name alone.
class qxRegistryValue : public qxObject {
    QX_DECLARE_CLASS(qxRegistryValue, qxObject)

public:
    void construct() override;
    void destruct() override;

    const char* getValueText() const;
    const char* getValueNameText() const;

    // Fields, in order.
    int32_t _section;
    qxStringObj* _value;
    qxStringObj* _valueName;
};

// Declares the list type that qxRegistry uses for its value table, so it has to stand after
// qxRegistryValue and before qxRegistry.
QX_DECLARE_OBJECT_LIST(qxRegistryValueList, qxRegistryValue)

class qxRegistry : public qxObject {
    QX_DECLARE_CLASS(qxRegistry, qxObject)

public:
    // The numbers run from kApps = 0 to kUtils = 9, which makes kBuiltInSectionCount 10 without it
    // being a section itself. A section added just before it raises the count by itself, while one
    // inserted earlier shifts the numbers of those after it, so all code using them must be
    // rebuilt.
    enum { kApps = 0, kAudio, kCore, kDisplay, kGfx, kMath, kModules, kSg, kTests, kUtils, kBuiltInSectionCount };
    static constexpr int kInitialTableSize = 256;
    static constexpr int kMaxIncludeDepth = 12;

    void construct() override;
    void destruct() override;

    int getSectionIndex(const char* name, bool create);
    const char* getSectionName(int index) const;
    void reportUnparsable(int section, const char* name, const char* text, const char* type) const;
    int getValueCount(int section) const;
    // Here n counts within one section, as getValueCount does, while getValueAt takes a position
    // in the whole table, as getValueTableSize does. The two kinds of index are not
    // interchangeable.
    bool getValueName(int section, int n, qxStringObj* out) const;
    bool getValueByIndex(int section, int n, qxRegistryValue** out) const;
    qxRegistryValue* getValueAt(int index) const;
    int getValueTableSize() const;

    // The getters deliver the value through out and use the return for a separate flag, so a
    // stored false or 0 is not mistaken for the outcome of the call. They are not const, unlike
    // the counting and listing methods above.
    bool getInt(int section, const char* name, int* out, int defaultValue, bool store);
    bool getFloat(int section, const char* name, float* out, float defaultValue, bool store);
    bool getBool(int section, const char* name, bool* out, bool defaultValue, bool store);
    // The three single-string getters differ in where the text goes: into a qxStringRef, into a
    // string object pointer handed back to the caller, or into a string object the caller already
    // has.
    bool getString(int section, const char* name, qxStringRef* out, const char* defaultText, bool store);
    bool getStringObj(int section, const char* name, qxStringObj** out, const char* defaultText, bool store);
    bool getStringInto(int section, const char* name, qxStringObj* into, const char* defaultText, bool store);
    // Unlike the single-value getters, this one has no parameter for a default.
    bool getStringList(int section, const char* name, qxStringRefList* list, bool store);
    bool setInt(int section, const char* name, int value);
    bool setFloat(int section, const char* name, float value);
    bool setString(int section, const char* name, const char* text);
    bool setBool(int section, const char* name, bool value);

    qxRegistryValue* findValue(int section, const char* name, bool create);
    bool load(const char* fileName, const char* searchFolder);
    // The overwrite flag also appears on parse, processInclude and parseOpened, so the choice can
    // be carried from the outer file down to the files it includes.
    bool loadFile(const char* path, bool overwrite);
    void parse(qxFile* file, bool overwrite);
    bool merge(qxRegistry* other, bool overwrite);
    void clear();
    // Written to a temporary file beside the target and renamed over it, so a
    // failed save leaves the previous file whole.
    qxResult save(const char* fileName);

    // Fields, in order.
    qxRegistryValueList* _valueTable;
    // parseOpened takes no file argument, so the file it reads has to reach it through the object.
    // This is the one field that can hold it.
    qxFile* _registryFile;
    qxStringObjList* _additionalSectionNames;
    bool _showQueries;
    // Held per registry and not passed per lookup, so it applies to the registry as a whole.
    bool _valueNameCaseSensitive;

private:
    const char* lookupText(int section, const char* name);
    void processInclude(const char* includeName, bool overwrite);
    bool parseOpened(bool overwrite);
};

// A new, empty registry (256 empty entries).
qxRegistry* qxCreateRegistry();

// The core registry (made by the kit core at start-up) and the kit's folders
// (QX_ROOT and the program's folder) that loads fall back on.
void qxSetCoreRegistry(qxRegistry* registry);
// The getter hands out a plain pointer, so calling it passes no ownership to the caller.
qxRegistry* qxGetCoreRegistry();
void qxSetKitFolders(const char* rootFolder, const char* applicationFolder);
const char* qxGetKitRootFolder();
const char* qxGetApplicationFolder();
// folder "/" name (the folder's path join).
void qxJoinPath(char* out, size_t size, const char* folder, const char* name);

// These functions mirror the methods of the same purpose, with the registry as an explicit first
// argument and the other parameters in the same order.
bool qxRegistryGetInt(qxRegistry* registry, int section, const char* name, int* out, int defaultValue, bool store);
bool qxRegistryGetFloat(qxRegistry* registry, int section, const char* name, float* out, float defaultValue, bool store);
bool qxRegistryGetBool(qxRegistry* registry, int section, const char* name, bool* out, bool defaultValue, bool store);
bool qxRegistryGetString(qxRegistry* registry, int section, const char* name, qxStringRef* out, const char* defaultText,
                         bool store);
bool qxRegistryGetStringObj(qxRegistry* registry, int section, const char* name, qxStringObj** out,
                            const char* defaultText, bool store);
bool qxRegistryGetStringList(qxRegistry* registry, int section, const char* name, qxStringRefList* list, bool store);
bool qxRegistrySetInt(qxRegistry* registry, int section, const char* name, int value);
bool qxRegistrySetFloat(qxRegistry* registry, int section, const char* name, float value);
bool qxRegistrySetString(qxRegistry* registry, int section, const char* name, const char* text);
bool qxRegistrySetBool(qxRegistry* registry, int section, const char* name, bool value);
// Vectors are their consecutive float components; the text is "<%f,%f,...>".
bool qxRegistryGetVec2f(qxRegistry* registry, int section, const char* name, qxVec2f* vector, bool store);
bool qxRegistryGetVec3f(qxRegistry* registry, int section, const char* name, qxVec3f* vector, bool store);
bool qxRegistryGetVec4f(qxRegistry* registry, int section, const char* name, qxVec4f* vector, bool store);
// With the text form given above, the vector (1, 0.5) becomes "<1.000000,0.500000>". Since %f
// keeps six decimals, a component such as 0.0000001 is written as 0.000000 and does not survive a
// round trip.
bool qxRegistrySetVec2f(qxRegistry* registry, int section, const char* name, const qxVec2f* vector);
bool qxRegistrySetVec3f(qxRegistry* registry, int section, const char* name, const qxVec3f* vector);
bool qxRegistrySetVec4f(qxRegistry* registry, int section, const char* name, const qxVec4f* vector);
// The same on plain float arrays of 2 to 4 components.
bool qxRegistryGetFloats(qxRegistry* registry, int section, const char* name, float* components, int count, bool store);
// The pointer carries no length, so count must not exceed the number of floats in the array.
bool qxRegistrySetFloats(qxRegistry* registry, int section, const char* name, const float* components, int count);
