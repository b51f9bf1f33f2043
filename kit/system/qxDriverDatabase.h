// qxDriverDatabase: machine properties, the rules that tune the graphics
// settings for them, and the merge of the answers into the settings registry.
#pragma once

#include "qxClass.h"
#include "qxDriverDatabaseRules.h"
#include "qxObject.h"
#include "qxResult.h"

#include <cstdint>

class qxObjectList;
class qxRegistry;
class qxFile;
class qxStringObj;
class qxStringObjList;
class qxStringRefListList;
class qxDriverDatabase;

// What an object of the probe list does for identifySystem: it sets the
// properties it knows (the visual context sets the graphics ones).
class qxDriverDescriber {
public:
    virtual ~qxDriverDescriber() = default;
    virtual void describeDriver(qxDriverDatabase* database) = 0;
};

class qxDriverDatabase : public qxObject {
    QX_DECLARE_CLASS(qxDriverDatabase, qxObject)

public:
    enum SECTION_OVERRIDE_MODE { USE_DEFAULT_SECTION = 0, IGNORE_SETTING = 1 };

    void construct() override;
    void destruct() override;

    void setProperty(int property, const char* text);
    const char* getProperty(int property) const;
    void setSubProperty(int property, const char* name, const char* value);
    const char* getSubProperty(int property, const char* name) const;
    void identifySystem(qxObjectList* probes);
    bool loadFile(const char* fileName, const char* searchFolder);
    bool setText(const char* text, const char* sourceName);
    bool apply(qxRegistry* target, int defaultSection, bool overwrite);
    bool applyInternal(qxRegistry* target, int defaultSection, bool overwrite);
    void setOverrideSource(qxRegistry* source, int section, int mode);
    qxDriverDatabaseBlockList* parse();
    void freeBlocks(qxDriverDatabaseBlockList* blocks);

    const char* getRawDatabase() const;
    const char* getDatabaseFileName() const;

    // Fields, in order.
    qxStringObjList* _currentProperties;
    qxStringRefListList* _subPropertyNames;
    qxStringRefListList* _subPropertyValues;
    qxRegistry* _overrideSource;
    int32_t _overrideSourceSection;
    int32_t _overrideMode;
    qxFile* _databaseFile;
    qxStringObj* _databaseFileName;
    qxStringObj* _rawDatabase;
    int32_t _currentLine;
    bool _verbose;
    const char* _dbIndex;

private:
    void setRaw(const char* text);
};

// A new database with the machine's properties unset.
qxDriverDatabase* qxCreateDriverDatabase();

class qxDriverVersion : public qxObject {
    QX_DECLARE_CLASS(qxDriverVersion, qxObject)

public:
    void set(uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4);
    void setFromQuad(uint64_t quad);
    void toString(qxStringObj* out, bool hex) const;

    // Fields, in order.
    uint16_t _v1;
    uint16_t _v2;
    uint16_t _v3;
    uint16_t _v4;
};

// Machine words for the properties; false when the value was not recognised.
bool qxGetOsClass(qxStringObj* out);
bool qxGetCpuVendorName(qxStringObj* out);
bool qxGetCpuTypeName(qxStringObj* out);
// The same for given query answers (vendor of query 0, type code of query 1).
const char* qxCpuVendorWord(int vendor);
const char* qxCpuTypeWord(int vendor, int typeCode);
