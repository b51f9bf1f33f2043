/*
 * Wraps registry values, DLL loading and folder listing as kit objects. A registry object is aimed
 * with setKey(), opened for reading or writing, and its typed getters and setters then pass values
 * through the shared _data, _dataType and _dataSize, so one call replaces what the last one left
 * there. The loader ties a module to a library object and keeps both until unload(). The general
 * loader, library and folder classes name their Win32 subclasses in their options, which lets
 * qxCreateFolder() ask for a qxFolder and get the platform's kind.
 */
#include "qxWin32Services.h"

#include "qxCoreEnums.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxStringObj.h"
#include "qxStringRefList.h"
#include "qxTextScan.h"
#include "qxTypedMetaFields.h"

#include "win32/Folder.h"
#include "win32/Library.h"
#include "win32/Registry.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The field's element count has to match the size of the _data buffer it describes.
void dataArray(qxMetaField* f)
{
    static_cast<qxUnsignedCharArrayMetaField*>(f)->setNum(qxWin32Registry::DATA_BUFFER_SIZE);
}
// Handles are good only in the process that opened them, so the fields that hold them are marked
// not persistent.
void notPersistent(qxMetaField* f)
{
    f->_persistent = false;
}

qxMetaObject* loaderProxy()
{
    return qxWin32LibraryLoader::getMetaObject();
}
qxMetaObject* libraryProxy()
{
    return qxWin32Library::getMetaObject();
}
qxMetaObject* folderProxy()
{
    return qxWin32Folder::getMetaObject();
}
const qxClassOptions kLoaderOptions = {nullptr, nullptr, nullptr, &loaderProxy, nullptr, nullptr};
const qxClassOptions kLibraryOptions = {nullptr, nullptr, nullptr, &libraryProxy, nullptr, nullptr};
const qxClassOptions kFolderOptions = {nullptr, nullptr, nullptr, &folderProxy, nullptr, nullptr};

// Shared by all loaders in the process and not reset once set; atomic because loads may run on
// several threads.
std::atomic<bool> gLibraryReportsSilenced{false};

// The header stores handles as void* so that it needs no Win32 header; this casts them back.
win32::HKEY hkey(void* p)
{
    return static_cast<win32::HKEY>(p);
}

}  // namespace

// ---- qxWin32Registry -------------------------------------------------------------

QX_BEGIN_FIELDS(qxWin32Registry)
    QX_FIELD_WITH(_hive, qxRawRefMetaField, notPersistent)
    QX_FIELD(_baseKeyName, qxStringMetaField)
    QX_FIELD(_keyName, qxStringMetaField)
    QX_FIELD_WITH(_key, qxRawRefMetaField, notPersistent)
    QX_FIELD(_dataType, qxUnsignedIntMetaField)
    QX_FIELD(_dataSize, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_data, qxUnsignedCharArrayMetaField, dataArray)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxWin32Registry)

void qxWin32Registry::construct()
{
    qxObject::construct();
    _hive = HKEY_LOCAL_MACHINE;
    _key = nullptr;
}

void qxWin32Registry::destruct()
{
    // The key handle belongs to this object, so it is closed before the base class tears down.
    close();
    qxObject::destruct();
}

bool qxWin32Registry::setKey(const char* keyName)
{
    // A handle left open would still point at the old key after the names change. The hive also
    // moves from the constructor's HKEY_LOCAL_MACHINE to the current user's. Nothing is opened
    // yet, so true does not mean that the key exists.
    close();
    _hive = HKEY_CURRENT_USER;
    _baseKeyName.assign("Software\\Vornic Graphics");
    _keyName.assign(keyName);
    return true;
}

bool qxWin32Registry::open(bool write)
{
    // One handle at most is held, so reopening in another mode first drops the old one. Both names
    // must be set. Write mode creates a missing key, while read mode fails on it.
    close();
    if (!_keyName || !_baseKeyName)
        return false;
    std::string path = std::string(_baseKeyName.c_str()) + "\\" + _keyName.c_str();
    win32::HKEY key = nullptr;
    win32::LONG r;
    if (write)
        r = win32::RegCreateKeyExA(hkey(_hive), path.c_str(), 0, "", win32::REG_OPTION_NON_VOLATILE,
                                   win32::KEY_READ | win32::KEY_CREATE_SUB_KEY | win32::KEY_SET_VALUE, nullptr, &key,
                                   nullptr);
    else
        r = win32::RegOpenKeyExA(hkey(_hive), path.c_str(), 0, win32::KEY_READ, &key);
    if (r != win32::ERROR_SUCCESS)
        return false;
    _key = key;
    return true;
}

bool qxWin32Registry::openForRead()
{
    return open(false);
}

bool qxWin32Registry::openForWrite()
{
    return open(true);
}

bool qxWin32Registry::close()
{
    if (!_key)
        return false;
    win32::RegCloseKey(hkey(_key));
    _key = nullptr;
    return true;
}

bool qxWin32Registry::queryValue(const char* name)
{
    if (!_key)
        return false;
    // One byte is held back for the zero written below: at most 511 bytes arrive, so _data[size]
    // is at worst _data[511], the last element. A larger value makes the query fail, and _dataType
    // and _dataSize then keep their earlier values.
    win32::DWORD type = 0, size = DATA_BUFFER_SIZE - 1;
    if (win32::RegQueryValueExA(hkey(_key), name, nullptr, &type, _data, &size) != win32::ERROR_SUCCESS)
        return false;
    _dataType = type;
    _dataSize = size;
    _data[size] = 0;
    return true;
}

bool qxWin32Registry::setValue(const char* name)
{
    // The size is a public field that callers can set themselves, so it is checked before the API
    // reads that many bytes from _data. The key must have been opened for writing.
    if (!_key || _dataSize > DATA_BUFFER_SIZE)
        return false;
    return win32::RegSetValueExA(hkey(_key), name, 0, _dataType, _data, _dataSize) == win32::ERROR_SUCCESS;
}

bool qxWin32Registry::getInt(const char* name, int* out, int defaultValue, bool storeDefault)
{
    // Type and size are both checked, so a text value or a short one falls back to the default
    // instead of being copied as an integer. On fallback *out is still set, and the result is true
    // only if the default was asked to be stored and was.
    if (queryValue(name) && _dataType == win32::REG_DWORD && _dataSize == 4) {
        std::memcpy(out, _data, 4);
        return true;
    }
    *out = defaultValue;
    return storeDefault ? setInt(name, defaultValue) : false;
}

bool qxWin32Registry::getBool(const char* name, bool* out, bool defaultValue, bool storeDefault)
{
    int value;
    // Booleans are stored as integers, so any non-zero value reads as true. getInt() sets value
    // even when it returns false.
    bool r = getInt(name, &value, defaultValue ? 1 : 0, storeDefault);
    *out = value != 0;
    return r;
}

bool qxWin32Registry::getString(const char* name, qxStringRef* out, const char* defaultText, bool storeDefault)
{
    // The text can be used as a C string because queryValue() adds a zero, even if the stored data
    // came without one. REG_EXPAND_SZ text is returned with its variables unexpanded.
    if (queryValue(name) && (_dataType == win32::REG_SZ || _dataType == win32::REG_EXPAND_SZ)) {
        *out = qxStringRef::intern(reinterpret_cast<const char*>(_data));
        return true;
    }
    *out = qxStringRef::intern(defaultText);
    return storeDefault ? setString(name, defaultText) : false;
}

bool qxWin32Registry::getString(const char* name, qxStringObj* inOut, bool storeDefault)
{
    if (!inOut)
        return false;
    // The object's present text serves as the default, so a missing value leaves the text as it
    // was.
    std::string current = inOut->getText();
    qxStringRef value;
    bool r = getString(name, &value, current.c_str(), storeDefault);
    inOut->setString(value.c_str());
    value.release();
    return r;
}

bool qxWin32Registry::getFloat(const char* name, float* out, float defaultValue, bool storeDefault)
{
    char defaultText[64];
    {
        // The decimal separator of "%f" depends on the locale, so only the formatting runs inside
        // this scope. The longest float needs 47 characters with its sign, which fits the 64.
        qxCLocaleScope locale;
        std::snprintf(defaultText, sizeof defaultText, "%f", double(defaultValue));
    }
    qxStringRef text;
    getString(name, &text, defaultText, storeDefault);
    float value;
    // The result says whether the text parsed, and that text may be the default: a missing value
    // with default 0.5 reads "0.500000" and returns true. Text that does not parse yields
    // defaultValue and false.
    bool ok = qxScanFloat(text.c_str(), &value);
    text.release();
    *out = ok ? value : defaultValue;
    return ok;
}

bool qxWin32Registry::setInt(const char* name, int value)
{
    // The value goes through the shared buffer, so the result of an earlier queryValue() is lost
    // here.
    _dataType = win32::REG_DWORD;
    _dataSize = 4;
    std::memcpy(_data, &value, 4);
    return setValue(name);
}

bool qxWin32Registry::setBool(const char* name, bool value)
{
    return setInt(name, value ? 1 : 0);
}

bool qxWin32Registry::setString(const char* name, const char* text)
{
    const char* t = text ? text : "";
    size_t length = std::strlen(t);
    // The limit matches what queryValue() can read back: 510 characters plus the zero make 511
    // bytes, its maximum. One more character would store a value that it could no longer read.
    // Longer text is cut, and null is stored as empty text.
    if (length > DATA_BUFFER_SIZE - 2)
        length = DATA_BUFFER_SIZE - 2;  // the stored text keeps its terminator
    std::memcpy(_data, t, length);
    _data[length] = 0;
    _dataType = win32::REG_SZ;
    _dataSize = uint32_t(length + 1);
    return setValue(name);
}

bool qxWin32Registry::setFloat(const char* name, float value)
{
    char text[64];
    qxCLocaleScope locale;
    // Six decimals are kept, so 0.125 is stored as "0.125000".
    std::snprintf(text, sizeof text, "%f", double(value));
    return setString(name, text);
}

bool qxWin32Registry::enumKey(int index, qxStringRef* out)
{
    if (!_baseKeyName || index < 0)
        return false;
    // Lists the subkeys of the base key, not of _keyName, through a handle of its own, so an open
    // _key is left alone. Indexes start at 0; callers count up until the result is false.
    win32::HKEY base = nullptr;
    if (win32::RegOpenKeyExA(hkey(_hive), _baseKeyName.c_str(), 0, win32::KEY_READ, &base) != win32::ERROR_SUCCESS)
        return false;
    char name[DATA_BUFFER_SIZE + 1];
    win32::DWORD size = sizeof name;
    bool ok = win32::RegEnumKeyExA(base, win32::DWORD(index), name, &size) == win32::ERROR_SUCCESS;
    win32::RegCloseKey(base);
    if (ok)
        *out = qxStringRef::intern(name);
    return ok;
}

bool qxWin32Registry::enumKey(int index, qxStringObj* out)
{
    qxStringRef name;
    if (!out || !enumKey(index, &name))
        return false;
    out->setString(name.c_str());
    name.release();
    return true;
}

bool qxWin32Registry::enumValue(int index, qxStringRef* out)
{
    if (index < 0)
        return false;
    // A key the caller has open is used and left open; otherwise one is opened for this call only.
    // Looping over many values is cheaper with the key already open.
    bool opened = !_key;
    if (opened && !openForRead())
        return false;
    char name[DATA_BUFFER_SIZE + 1];
    win32::DWORD size = sizeof name;
    bool ok = win32::RegEnumValueA(hkey(_key), win32::DWORD(index), name, &size) == win32::ERROR_SUCCESS;
    if (opened)
        close();
    if (ok)
        *out = qxStringRef::intern(name);
    return ok;
}

bool qxWin32Registry::enumValue(int index, qxStringObj* out)
{
    qxStringRef name;
    if (!out || !enumValue(index, &name))
        return false;
    out->setString(name.c_str());
    name.release();
    return true;
}

// ---- libraries ---------------------------------------------------------------------

QX_BEGIN_FIELDS(qxLibrary)
    QX_FIELD(_registerFunction, qxRawRefMetaField)
QX_END_FIELDS()
QX_DEFINE_ABSTRACT_CLASS_WITH(qxLibrary, &kLibraryOptions)

const char* const kQxLibraryRegisterSymbol = "registerLibraryClasses";

bool qxLibrary::callRegisterFunction()
{
    // load() only records this pointer, so registering the classes is a separate step for the
    // loader's caller.
    if (!_registerFunction)
        return false;
    reinterpret_cast<qxLibraryRegisterFunction>(_registerFunction)(this);
    return true;
}

QX_BEGIN_FIELDS(qxWin32Library)
    QX_FIELD_WITH(_handle, qxRawRefMetaField, notPersistent)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxWin32Library)

void* qxWin32Library::getSymbol(const char* name)
{
    return win32::GetProcAddress(_handle, name);
}

QX_DEFINE_OBJECT_LIST(qxLibraryList, "qxLibrary")

QX_NO_FIELDS(qxLibraryLoader)
QX_DEFINE_ABSTRACT_CLASS_WITH(qxLibraryLoader, &kLoaderOptions)

QX_BEGIN_FIELDS(qxWin32LibraryLoader)
    QX_FIELD(_libraries, qxObjectRefMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxWin32LibraryLoader)

void qxWin32LibraryLoader::construct()
{
    qxLibraryLoader::construct();
    if (!_libraries)
        _libraries = qxLibraryList::instantiateFromPool(getMemoryPool());
}

void qxWin32LibraryLoader::destruct()
{
    // Dropping the list frees no module; unload() does that.
    qxRelease(_libraries);
    _libraries = nullptr;
    qxLibraryLoader::destruct();
}

qxLibrary* qxWin32LibraryLoader::load(const char* fileName)
{
    win32::HMODULE module = win32::LoadLibraryA(fileName);
    if (!module) {
        if (!gLibraryReportsSilenced) {
            int answer = qxReportWarning(
                "Library %s could not be loaded. Check its consistency with the Kestrin dlls in use.\n"
                " Windows error message: %s\n",
                fileName ? fileName : "(null)", win32::lastLibraryError());
            // Answer 1 breaks into the debugger and answer 2 silences this warning for the rest of
            // the process. The load fails with null either way.
            if (answer == 1)
                qxDebugBreak();
            else if (answer == 2)
                gLibraryReportsSilenced = true;
        }
        return nullptr;
    }
    qxLibrary* library = nullptr;
    // A library may build its own library object through this export. Without it, or when it
    // leaves the pointer null, a plain qxWin32Library stands for the module.
    auto create = reinterpret_cast<qxCreateLibraryObjectFunction>(win32::GetProcAddress(module, "createLibraryObject"));
    if (create)
        create(&library);
    if (!library)
        library = qxWin32Library::instantiateFromPool(getMemoryPool());
    if (!library) {
        // With no object to carry the handle nobody could unload the module later, so the load is
        // undone.
        win32::FreeLibrary(module);
        return nullptr;
    }
    // The library's own object may be of another class without a _handle field, so the type is
    // checked before the cast.
    if (library->isOfType(qxWin32Library::getMetaObject()))
        static_cast<qxWin32Library*>(library)->_handle = module;
    // A library object of the library's own making may bring its own entry point.
    if (!library->_registerFunction)
        library->_registerFunction = win32::GetProcAddress(module, kQxLibraryRegisterSymbol);
    if (_libraries)
        _libraries->append(library);
    return library;
}

void qxWin32LibraryLoader::unload(qxLibrary* library)
{
    if (!library)
        return;
    // The handle is read now because the object may be gone after the unref() below.
    void* module = nullptr;
    if (library->isOfType(qxWin32Library::getMetaObject()))
        module = static_cast<qxWin32Library*>(library)->_handle;
    int index = _libraries ? _libraries->indexOf(library) : -1;
    if (index >= 0)
        _libraries->removeAt(index);
    // Released before the module goes: an object the library made has its code there.
    library->unref();
    // Only a library found in this loader's list has its module freed, so an object from elsewhere
    // does not cost another user the module.
    if (index >= 0 && module)
        win32::FreeLibrary(module);
}

// ---- folders -------------------------------------------------------------------------

QX_BEGIN_FIELDS(qxFolder)
    QX_FIELD(_folderName, qxStringMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxFolder, &kFolderOptions)

qxStringObj* qxFolder::makePath(const char* name)
{
    // The caller must unref() the returned object. A null name gives the folder name with a
    // trailing "/".
    qxStringObj* s = qxStringObj::instantiateFromPool(nullptr);
    if (s)
        s->printf("%s/%s", _folderName.c_str(), name ? name : "");
    return s;
}

void qxFolder::appendPath(const char* relativePath)
{
    // makePath() is virtual, so a subclass decides how the parts are joined: "data" and "maps"
    // become "data/maps" here. The joined text is complete before _folderName, one of its sources,
    // is replaced; if it cannot be made, the folder name stays as it was.
    qxStringObj* joined = makePath(relativePath);
    if (!joined)
        return;
    _folderName.assign(joined->getText());
    joined->unref();
}

QX_NO_FIELDS(qxWin32Folder)
QX_DEFINE_CLASS(qxWin32Folder)

qxStringObj* qxWin32Folder::makePath(const char* name)
{
    // Folders join with "/" here: the file layer takes both separators.
    return qxFolder::makePath(name);
}

qxStringRefList* qxWin32Folder::list(int which)
{
    std::string pattern = std::string(_folderName.c_str()) + "/*.*";
    win32::WIN32_FIND_DATAA data;
    win32::HANDLE find = win32::FindFirstFileA(pattern.c_str(), &data);
    // Null means that the search could not start, as for a missing folder, or that no list could
    // be made; callers must check for it before using the list.
    if (find == INVALID_HANDLE_VALUE)
        return nullptr;
    qxStringRefList* names = qxStringRefList::instantiateFromPool(nullptr);
    if (!names) {
        win32::FindClose(find);
        return nullptr;
    }
    // FindFirstFileA has already filled data with the first entry, so the body runs before the
    // next one is fetched.
    do {
        bool folder = (data.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
        // 0 selects files, 1 folders and 2 both. With 0, (which == 1) is false and matches entries
        // that are not folders; with 1 it is true and matches folders. Names are added without the
        // folder's path, and any "." and ".." the search reports are kept.
        if (which == 2 || (which == 1) == folder)
            names->appendText(data.cFileName);
    } while (win32::FindNextFileA(find, &data));
    win32::FindClose(find);
    return names;
}

qxStringRefList* qxWin32Folder::listFiles()
{
    return list(0);
}

qxStringRefList* qxWin32Folder::listFolders()
{
    return list(1);
}

qxStringRefList* qxWin32Folder::listAll()
{
    return list(2);
}

qxFolder* qxCreateFolder(const char* name)
{
    // Asking through qxFolder's meta object leaves the choice of class to the proxy in
    // kFolderOptions. The result is null when no object could be made.
    qxMetaObject* meta = qxFolder::getMetaObject();
    auto* f = meta ? static_cast<qxFolder*>(meta->createInstanceInDefaultPool()) : nullptr;
    if (f)
        f->setFolderName(name);
    return f;
}
