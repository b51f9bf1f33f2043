// The kit's platform services: a registry key, library loading, folders.
#pragma once

#include "qxClass.h"
#include "qxObject.h"
#include "qxObjectList.h"
#include "qxResult.h"
#include "qxStringRef.h"

#include <cstdint>

class qxStringObj;
class qxStringRefList;

class qxWin32Registry : public qxObject {
    QX_DECLARE_CLASS(qxWin32Registry, qxObject)

public:
    enum CONSTANTS { DATA_BUFFER_SIZE = 512 };

    void construct() override;
    void destruct() override;

    bool setKey(const char* keyName);
    bool openForRead();
    bool openForWrite();
    bool close();
    bool queryValue(const char* name);
    bool setValue(const char* name);

    bool getInt(const char* name, int* out, int defaultValue, bool storeDefault);
    bool getBool(const char* name, bool* out, bool defaultValue, bool storeDefault);
    bool getString(const char* name, qxStringRef* out, const char* defaultText, bool storeDefault);
    // The string object's text is the default and receives the value.
    bool getString(const char* name, qxStringObj* inOut, bool storeDefault);
    bool getFloat(const char* name, float* out, float defaultValue, bool storeDefault);
    bool setInt(const char* name, int value);
    bool setBool(const char* name, bool value);
    // At most 510 characters and the terminating zero are stored.
    bool setString(const char* name, const char* text);
    bool setFloat(const char* name, float value);
    bool enumKey(int index, qxStringRef* out);
    bool enumKey(int index, qxStringObj* out);
    bool enumValue(int index, qxStringRef* out);
    bool enumValue(int index, qxStringObj* out);

    // Fields, in order.
    void* _hive;
    qxStringRef _baseKeyName;
    qxStringRef _keyName;
    void* _key;
    uint32_t _dataType;
    uint32_t _dataSize;
    uint8_t _data[DATA_BUFFER_SIZE];

private:
    bool open(bool write);
};

class qxLibrary;

// What a plug-in library exports as "registerLibraryClasses": registers its classes.
typedef void (*qxLibraryRegisterFunction)(qxLibrary* library);
extern const char* const kQxLibraryRegisterSymbol;

class qxLibrary : public qxObject {
    QX_DECLARE_CLASS(qxLibrary, qxObject)

public:
    // Calls the library's registration function with this object; false when it has none.
    bool callRegisterFunction();

    // Fields, in order.
    void* _registerFunction;
};

class qxWin32Library : public qxLibrary {
    QX_DECLARE_CLASS(qxWin32Library, qxLibrary)

public:
    void* getSymbol(const char* name);

    // Fields, in order.
    void* _handle;
};

QX_DECLARE_OBJECT_LIST(qxLibraryList, qxLibrary)

class qxLibraryLoader : public qxObject {
    QX_DECLARE_CLASS(qxLibraryLoader, qxObject)

public:
    virtual qxLibrary* load(const char* /*fileName*/) { return nullptr; }
    virtual void unload(qxLibrary* /*library*/) {}
};

// What a library may export as "createLibraryObject": supplies its library object.
typedef void (*qxCreateLibraryObjectFunction)(qxLibrary** library);

class qxWin32LibraryLoader : public qxLibraryLoader {
    QX_DECLARE_CLASS(qxWin32LibraryLoader, qxLibraryLoader)

public:
    void construct() override;
    void destruct() override;
    qxLibrary* load(const char* fileName) override;
    void unload(qxLibrary* library) override;

    // Fields, in order.
    qxLibraryList* _libraries;
};

class qxFolder : public qxObject {
    QX_DECLARE_CLASS(qxFolder, qxObject)

public:
    virtual qxStringObj* makePath(const char* name);
    virtual qxStringRefList* listFiles() { return nullptr; }
    virtual qxStringRefList* listFolders() { return nullptr; }
    virtual qxStringRefList* listAll() { return nullptr; }

    void setFolderName(const char* name) { _folderName.assign(name); }
    const char* getFolderName() const { return _folderName.c_str(); }
    void appendPath(const char* relativePath);

    // Fields, in order.
    qxStringRef _folderName;
};

class qxWin32Folder : public qxFolder {
    QX_DECLARE_CLASS(qxWin32Folder, qxFolder)

public:
    qxStringObj* makePath(const char* name) override;
    qxStringRefList* listFiles() override;
    qxStringRefList* listFolders() override;
    qxStringRefList* listAll() override;

private:
    qxStringRefList* list(int which);
};

// A new folder of the platform's kind (a qxWin32Folder).
qxFolder* qxCreateFolder(const char* name);
