/*
 * Keeps a list of named directories, loads qxb files into it on demand, and answers queries by
 * directory name. A load either reads the file on the calling thread or, while background loading
 * runs, puts it in a queue that one loader thread empties. The two sides share the directory list
 * under one lock, and a load count in each directory decides when it leaves the list. After a
 * read, finishDirectory can turn scene wrappers and a root node into scene infos, which the info
 * queries at the end then find.
 */
#include "qxResource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qxDataList.h"
#include "qxDirectory.h"
#include "qxMemory.h"
#include "qxMemoryPool.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxQXBFile.h"
#include "qxReport.h"
#include "qxStringObj.h"
#include "qxStringObjList.h"
#include "qxThread.h"
#include "qxTypedMetaFields.h"

namespace {

qxResource* gResourceManager = nullptr;

// The resource's state is shared with its loading thread: one lock guards it.
std::recursive_mutex& resourceLock()
{
    // The lock is recursive because locked methods call one another: getDirectory calls
    // getImageDirectory, and findAlignmentType calls getAlignmentTypeCount and
    // getAlignmentTypeName. Being a function static, it is one lock for the whole process, not one
    // for each resource.
    static std::recursive_mutex lock;
    return lock;
}

void notPersistent(qxMetaField* field) { field->_persistent = false; }

// Sets up a reference field that constructs its own object, with List as the class to make. The
// field is not persistent, so the loaded directories do not become part of a stored resource.
template <class List>
void ownedList(qxMetaField* field)
{
    qxObjectRefMetaField* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_construct = true;
    ref->_metaObject = List::getMetaObject();
    ref->_persistent = false;
}

void runTimeReference(qxMetaField* field)
{
    field->_persistent = false;
    field->_resetMethod = qxMetaField::kResetByReference;
}

void trueDefault(qxMetaField* field)
{
    bool value = true;
    field->setDefault(&value);
}

void chunkDefault(qxMetaField* field)
{
    // 0x20000 is 131072; load hands the field's value to each new file as its _forceChunkSize.
    int32_t value = 0x20000;
    field->setDefault(&value);
}

// A null on either side counts as no match, so a directory without a name is never found by name.
bool nameIs(const qxStringRef& name, const char* text)
{
    return text && name.get() && std::strcmp(name.get(), text) == 0;
}

// Body of the loader thread. The queue pointer is taken once at the start, so startAsyncLoading
// must set _loadQueue before it starts the thread. The loop ends when a remove fails or when a
// null element arrives, which is the stop mark that stopAsyncLoading inserts.
void* loadThreadBody(void* argument)
{
    auto* resource = static_cast<qxResource*>(argument);
    qxQueue* queue = resource->_loadQueue;
    for (;;) {
        void* element = nullptr;
        if (!queue || queue->remove(&element, true) != kSuccess)
            break;
        if (!element)
            break;
        resource->readQueuedFile(static_cast<qxQXBFile*>(element));
    }
    return nullptr;
}

constexpr char kImageDirectoryName[] = "qxImageDirectory";

}  // namespace

qxResource* qxGetResourceManager() { return gResourceManager; }
// The manager is held as a plain pointer with no count taken; destruct clears it if the dying
// resource is still the one registered.
void qxSetResourceManager(qxResource* resource) { gResourceManager = resource; }

QX_BEGIN_FIELDS(qxResource)
    QX_FIELD_WITH(_imageDirectory, qxObjectRefMetaField, runTimeReference)
    QX_FIELD_WITH(_directoryList, qxObjectRefMetaField, ownedList<qxDirectoryList>)
    QX_FIELD_WITH(_relativeFilePath, qxStringMetaField, notPersistent)
    QX_FIELD_WITH(_absoluteFilePath, qxStringMetaField, notPersistent)
    QX_FIELD_WITH(_asyncLoadState, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_loadQueue, qxObjectRefMetaField, runTimeReference)
    QX_FIELD_WITH(_loadThread, qxObjectRefMetaField, runTimeReference)
    QX_FIELD_WITH(_autoCompatibility, qxBoolMetaField, trueDefault)
    QX_FIELD_WITH(_alignmentStrings, qxObjectRefMetaField, runTimeReference)
    QX_FIELD_WITH(_alignmentValues, qxObjectRefMetaField, runTimeReference)
    QX_FIELD_WITH(_postProcessAsyncronousFilesState, qxBoolMetaField, trueDefault)
    QX_FIELD_WITH(_temporaryMemoryPool, qxRawRefMetaField, notPersistent)
    QX_FIELD_WITH(_dataMemoryPool, qxRawRefMetaField, notPersistent)
    QX_FIELD_WITH(_objectMemoryPool, qxRawRefMetaField, notPersistent)
    QX_FIELD_WITH(_QXBSharingState, qxBoolMetaField, trueDefault)
    QX_FIELD_WITH(_QXBChunkSize, qxIntMetaField, chunkDefault)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxResource)

void qxResource::destruct()
{
    // The loader thread holds a plain pointer to this resource, so it has to be gone before any
    // member is released.
    stopAsyncLoading();
    qxRelease(_alignmentStrings);
    _alignmentStrings = nullptr;
    qxRelease(_alignmentValues);
    _alignmentValues = nullptr;
    qxRelease(_sharedEntries);
    _sharedEntries = nullptr;
    if (gResourceManager == this)
        gResourceManager = nullptr;
    qxObject::destruct();
}

// Returns the first directory of that name, or null, without adding a reference. It takes no lock
// itself; the methods here that call it hold the lock already, and must keep holding it while they
// use the result.
qxDirectory* qxResource::findLoaded(const char* name)
{
    if (!name || !_directoryList)
        return nullptr;
    for (int i = 0; i < _directoryList->getCount(); ++i) {
        qxDirectory* directory = _directoryList->getAt(i);
        if (directory && nameIs(directory->_name, name))
            return directory;
    }
    return nullptr;
}

// Unlike load, this adds a reference, which the caller has to release. The load count is left
// alone. The image directory's name is handled apart because that directory is made on first
// request and may not be in the list yet.
qxDirectory* qxResource::getDirectory(const char* name)
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    if (name && std::strcmp(name, kImageDirectoryName) == 0) {
        qxDirectory* image = getImageDirectory();
        if (image)
            image->ref();
        return image;
    }
    qxDirectory* directory = findLoaded(name);
    if (directory)
        directory->ref();
    return directory;
}

void qxResource::addDirectory(qxDirectory* directory)
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    if (directory && _directoryList)
        _directoryList->append(directory);
}

qxDirectory* qxResource::getImageDirectory()
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    if (!_imageDirectory) {
        // The count from creation belongs to _imageDirectory and the list keeps its own, which is
        // why unloadDirectory drops both.
        _imageDirectory = qxDirectory::instantiateFromPool(getMemoryPool());
        if (!_imageDirectory)
            return nullptr;
        _imageDirectory->setName(kImageDirectoryName);
        if (_directoryList)
            _directoryList->append(_imageDirectory);
    }
    return _imageDirectory;
}

// Tries the relative path, then the absolute path, then the bare name, skipping a path that is
// null or empty. With a relative path of "data", the name "a.qxb" is first tried as "data/a.qxb".
// Only a count of 1 or more ends the search early: a failure (-1) and an empty directory (0) both
// move on to the next place, and the last attempt's result is returned as it is. A joined path is
// cut off at 2047 characters.
int qxResource::readByName(qxQXBFile* file, const char* name)
{
    char path[2048];
    if (_relativeFilePath.get() && *_relativeFilePath.get()) {
        std::snprintf(path, sizeof path, "%s/%s", _relativeFilePath.get(), name);
        int n = file->readFile(path);
        if (n >= 1)
            return n;
    }
    if (_absoluteFilePath.get() && *_absoluteFilePath.get()) {
        std::snprintf(path, sizeof path, "%s/%s", _absoluteFilePath.get(), name);
        int n = file->readFile(path);
        if (n >= 1)
            return n;
    }
    return file->readFile(name);
}

// Returns the directory without a reference for the caller: what the caller holds is one load,
// given back with unloadDirectory. When the name is already in the list only the count goes up,
// even if that file is still waiting to be read, so isLoaded has to be asked before its entries
// are used. The result of a direct read is not passed on either; a file that could not be read is
// still returned and stays in the list.
qxDirectory* qxResource::load(const char* name, bool queue)
{
    if (!name)
        return nullptr;
    qxQXBFile* file;
    {
        std::lock_guard<std::recursive_mutex> hold(resourceLock());
        if (qxDirectory* loaded = findLoaded(name)) {
            ++loaded->_loadedRefCount;
            return loaded;
        }
        // The temporary pool (a stack pool at start-up) has no lock: a file
        // the loader thread reads keeps the default pool, which locks while
        // background loading runs.
        bool background = queue && _asyncLoadState;
        qxMemoryPool* temporary = background ? nullptr : _temporaryMemoryPool;
        file = qxQXBFile::instantiateFromPool(temporary);
        if (!file || !_directoryList) {
            if (!file)
                qxReportError("qxResource::load(%s) - no room for the file in its temporary pool", name);
            qxRelease(file);
            return nullptr;
        }
        file->_sharingState = _QXBSharingState;
        if (_QXBSharingState) {
            // The shared list is made by the first load that has sharing on, and later files get
            // the same one until releaseAll drops it.
            if (!_sharedEntries)
                _sharedEntries = qxObjectList::instantiateFromPool(nullptr);
            file->_entryPool = _sharedEntries;   // the file releases this count when its read ends
            if (_sharedEntries)
                _sharedEntries->ref();
        }
        file->_forceChunkSize = _QXBChunkSize;
        if (temporary)
            file->_temporaryMemoryPool = temporary;
        if (_dataMemoryPool)
            file->_dataMemoryPool = _dataMemoryPool;
        if (_objectMemoryPool)
            file->_objectMemoryPool = _objectMemoryPool;
        // Only while background loading is on does the resource's setting replace the file's own
        // choice about post-processing.
        if (_asyncLoadState)
            file->_autoReadFilePostProcessState = _postProcessAsyncronousFilesState;
        // These marks are set before the file joins the list, so another thread that finds it
        // there sees it as pending.
        file->_validState = false;
        file->_loadPendingState = true;
        file->setName(name);
        file->_managingResource = this;
        file->_loadedRefCount = 1;
        _directoryList->append(file);
        // The list now keeps the file alive, so the count from creation is dropped and the
        // returned pointer lives only as long as the list entry.
        file->unref();
        if (!queue || !_asyncLoadState) {
            readByName(file, name);
            return file;
        }
        // The queue holds a load of its own until the thread has read the file.
        ++file->_loadedRefCount;
    }
    // The insert is made after the lock is released, since the loader thread needs that lock to
    // work through the queue. If there is no queue or the insert fails, only the queue's load is
    // given back; the caller's load remains.
    if (!_loadQueue || _loadQueue->insert(file, true) != kSuccess)
        unloadDirectory(name);
    return file;
}

qxDirectory* qxResource::loadDirectory(const char* name) { return load(name, false); }

qxDirectory* qxResource::loadFile(const char* name) { return load(name, true); }

void qxResource::readQueuedFile(qxQXBFile* file)
{
    if (!file)
        return;
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> hold(resourceLock());
        // The name is copied so that the unload below does not depend on the file's own string.
        // The lock is held during the whole read, so other locked calls on the resource wait until
        // the file is done.
        name = file->getName() ? file->getName() : "";
        // Someone besides the queue still wants it.
        if (file->_loadedRefCount > 1)
            readByName(file, name.c_str());
    }
    unloadDirectory(name.c_str());
}

// Gives back one load and removes the directory from the list when none is left. An unknown or
// null name does nothing. Removal drops the list's reference only, so a directory that someone got
// through getDirectory lives on until that reference is released.
void qxResource::unloadDirectory(const char* name)
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    qxDirectory* directory = findLoaded(name);
    if (!directory)
        return;
    if (--directory->_loadedRefCount >= 1)
        return;
    if (directory == _imageDirectory) {
        _imageDirectory = nullptr;
        directory->unref();
    }
    int index = _directoryList->indexOf(directory);
    if (index >= 0)
        _directoryList->removeAt(index);
}

// Empties the list whatever the load counts say, so pointers obtained from load are no longer kept
// alive by the resource.
void qxResource::releaseAll()
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    if (_directoryList)
        _directoryList->clear();
    qxRelease(_imageDirectory);
    _imageDirectory = nullptr;
    qxRelease(_sharedEntries);
    _sharedEntries = nullptr;
}

void qxResource::releaseFiles()
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    if (!_directoryList)
        return;
    qxMetaObject* fileClass = qxQXBFile::peekMetaObject();
    // Runs from the end so that a removal does not shift entries still to be visited: with five
    // entries, taking out index 3 moves index 4 down to 3, and 4 has been handled already.
    for (int i = _directoryList->getCount() - 1; i >= 0; --i) {
        qxDirectory* directory = _directoryList->getAt(i);
        if (directory && fileClass && directory->isOfType(fileClass))
            _directoryList->removeAt(i);
    }
}

// Names and values sit in two parallel lists, where the same index makes a pair. Nothing is
// appended unless both lists and the text object exist, so a failed allocation cannot put them out
// of step. A null name is stored as empty text, and a repeated name is added again, though
// findAlignmentType returns the first.
void qxResource::addAlignmentType(const char* name, int alignment)
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    if (!_alignmentStrings)
        _alignmentStrings = qxStringObjList::instantiateFromPool(getMemoryPool());
    if (!_alignmentValues)
        _alignmentValues = qxIntList::instantiateFromPool(getMemoryPool());
    qxStringObj* text = qxStringObj::instantiateFromPool(getMemoryPool());
    if (!_alignmentStrings || !_alignmentValues || !text) {
        qxRelease(text);
        return;
    }
    text->setString(name ? name : "");
    _alignmentStrings->append(text);
    text->unref();
    _alignmentValues->append(int32_t(alignment));
}

int qxResource::getAlignmentTypeCount()
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    if (!_alignmentStrings || !_alignmentValues)
        return 0;
    return std::min(_alignmentStrings->getCount(), _alignmentValues->getCount());
}

int qxResource::findAlignmentType(const char* name)
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    for (int i = 0; name && i < getAlignmentTypeCount(); ++i) {
        const char* text = getAlignmentTypeName(i);
        if (text && std::strcmp(text, name) == 0)
            return i;
    }
    return -1;
}

// The text belongs to the stored string object, so the pointer must not outlive the alignment
// list.
const char* qxResource::getAlignmentTypeName(int index)
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    if (!_alignmentStrings || index < 0 || index >= _alignmentStrings->getCount())
        return nullptr;
    qxStringObj* text = static_cast<qxStringObj*>(_alignmentStrings->get(index));
    return text ? text->getText() : nullptr;
}

// An index out of range gives -1, which cannot be told from a stored value of -1.
int qxResource::getAlignmentTypeValue(int index)
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    if (!_alignmentValues || index < 0 || index >= _alignmentValues->getCount())
        return -1;
    return _alignmentValues->get(index);
}

// Calling it again while loading runs is a success that changes nothing. If a step fails,
// everything made so far is released and the state is off again, so later loads read directly.
qxResult qxResource::startAsyncLoading()
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    if (_asyncLoadState)
        return kSuccess;
    _loadQueue = qxCreateQueue(getMemoryPool());
    if (!_loadQueue || _loadQueue->allocate() != kSuccess) {
        qxRelease(_loadQueue);
        _loadQueue = nullptr;
        return kFailure;
    }
    _asyncLoadState = true;
    _loadThread = qxCreateThread(&loadThreadBody, this, getMemoryPool());
    if (!_loadThread || _loadThread->start() != kSuccess) {
        _asyncLoadState = false;
        qxRelease(_loadThread);
        _loadThread = nullptr;
        qxRelease(_loadQueue);
        _loadQueue = nullptr;
        return kFailure;
    }
    // The resource lock is still held here, so no file can be queued and read by the thread before
    // the default pool has its locking on.
    if (qxMemoryPool* pool = qxGetDefaultMemoryPool())
        pool->setLocking(true);
    return kSuccess;
}

// Switching the state off first makes later loads read directly and turns a second stop into a
// no-op. The wait happens outside the lock, because the loader thread may need the lock to finish
// its current file; waiting with it held would leave both stuck.
void qxResource::stopAsyncLoading()
{
    qxQueue* queue;
    qxThread* thread;
    {
        std::lock_guard<std::recursive_mutex> hold(resourceLock());
        if (!_asyncLoadState)
            return;
        _asyncLoadState = false;
        queue = _loadQueue;
        thread = _loadThread;
    }
    // The default pool keeps its locking: the kit start-up switched it on for every thread.
    if (queue)
        queue->insert(nullptr, true);
    if (thread) {
        thread->waitUntilDone(true, nullptr);
        // The thread still drops its own references after it reports done:
        // it must be gone before the kit may shut its pools down.
        thread->join(thread);
    }
    // Files still queued give back the queue's load.
    void* element = nullptr;
    // The thread has ended, so nobody else removes elements. Each unread file goes from, say, 2
    // loads to 1 and stays listed for its caller, or from 1 to 0 and leaves the list.
    while (queue && queue->getCount() > 0 && queue->remove(&element, false) == kSuccess)
        if (element)
            unloadDirectory(static_cast<qxQXBFile*>(element)->getName());
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    _loadQueue = nullptr;
    _loadThread = nullptr;
    qxRelease(thread);
    qxRelease(queue);
}

// Drops the files still waiting, without reading them, and leaves the thread running. A file the
// thread has already taken out is not affected. The result is false when background loading is
// off.
bool qxResource::drainLoadQueue()
{
    qxQueue* queue;
    {
        std::lock_guard<std::recursive_mutex> hold(resourceLock());
        if (!_asyncLoadState)
            return false;
        queue = _loadQueue;
    }
    void* element = nullptr;
    while (queue && queue->getCount() > 0 && queue->remove(&element, false) == kSuccess)
        if (element)
            unloadDirectory(static_cast<qxQXBFile*>(element)->getName());
    return true;
}

// The scene classes are looked up by name at run time, and a step whose classes are not registered
// is skipped. The directory is marked compatible even when nothing was converted.
void qxResource::finishDirectory(const char* name)
{
    if (!_autoCompatibility)
        return;
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    qxDirectory* directory = findLoaded(name);
    if (!directory)
        return;
    qxMetaObject* sceneInfo = qxFindMetaObject("qxSceneInfo");
    qxMetaObject* wrapper = qxFindMetaObject("qxSceneWrapper");
    if (sceneInfo && wrapper)
        replaceSceneWrappers(directory, wrapper, sceneInfo);
    qxMetaObject* node = qxFindMetaObject("qxNode");
    if (sceneInfo && node)
        wrapRootScene(directory, node, sceneInfo);
    directory->_compatibleState = true;
}

namespace {

// Null unless the class has a field of that name and the field is an object reference; the type
// test is what permits the cast.
qxObjectRefMetaField* objectField(qxMetaObject* meta, const char* name)
{
    qxMetaField* field = meta->getMetaFieldByName(name);
    qxMetaObject* objectRef = qxObjectRefMetaField::peekMetaObject();
    return field && objectRef && field->isOfType(objectRef) ? static_cast<qxObjectRefMetaField*>(field) : nullptr;
}

void joinInfoList(qxDirectory* directory, qxObject* info)
{
    if (info->isOfType(qxInfo::getMetaObject()))
        directory->appendInfo(static_cast<qxInfo*>(info));
}

}  // namespace

// The wrappers are gathered first because replacing references changes the directory being walked.
// An entry's type is tested before its object's type, since the reference of another kind of entry
// need not point to an object at all.
void qxResource::replaceSceneWrappers(qxDirectory* directory, qxMetaObject* wrapperClass, qxMetaObject* infoClass)
{
    qxMetaObject* objectEntry = qxObjectDirEntry::getMetaObject();
    std::vector<qxObject*> wrappers;
    for (int i = 0; i < directory->getEntryCount(); ++i) {
        qxObject* object = static_cast<qxObject*>(directory->getEntryRef(i));
        if (object && directory->getEntry(i)->isOfType(objectEntry) && object->isOfType(wrapperClass))
            wrappers.push_back(object);
    }
    for (qxObject* wrapper : wrappers) {
        qxObject* info = infoClass->createInstance(nullptr);
        if (!info)
            continue;
        // The wrapper leaves the directory: its values move to the info as they
        // stand, counts included, and the wrapper keeps empty fields.
        qxMetaObject* meta = wrapper->getMeta();
        // Starting after the built-in fields leaves the info its own object state. A field moves
        // only if the info's class has one of the same name, field class and size, and it is not a
        // run-time field; others stay with the wrapper.
        for (int f = qxObject::getBuiltInFieldCount(); f < meta->getMetaFieldCount(); ++f) {
            qxMetaField* from = meta->getMetaField(f);
            qxMetaField* to = from ? infoClass->getMetaFieldByName(from->getFieldName()) : nullptr;
            if (!to || to->getMeta() != from->getMeta() || to->_size != from->_size || from->_isRunTime)
                continue;
            // Whatever the new info holds in this field is destroyed before the bytes are
            // overwritten, or it would leak. Zeroing the source afterwards leaves one owner: an
            // object with a count of 1 keeps that count, and the wrapper's end does not release
            // it.
            to->destructField(info);
            std::memcpy(to->fieldAddress(info), from->fieldAddress(wrapper), from->_size);
            std::memset(from->fieldAddress(wrapper), 0, from->_size);
        }
        wrapper->ref();   // alive until every reference has moved
        directory->replaceReference(wrapper, info);
        wrapper->unref();
        joinInfoList(directory, info);
        // Drops the count from creation; the references moved from the wrapper and the info list
        // keep the info.
        info->unref();
    }
}

// Builds an info around the object named "root", provided it is a node. Each of the info's fields
// is looked up by name and skipped if the class lacks it or it is not an object reference.
void qxResource::wrapRootScene(qxDirectory* directory, qxMetaObject* nodeClass, qxMetaObject* infoClass)
{
    qxObject* root = directory->getObjectByName("root");
    if (!root || !root->isOfType(nodeClass))
        return;
    qxObject* info = infoClass->createInstance(nullptr);
    if (!info)
        return;
    if (qxObjectRefMetaField* graph = objectField(infoClass, "_sceneGraph"))
        graph->assign(info, root);
    if (qxObjectRefMetaField* listField = objectField(infoClass, "_sceneGraphList")) {
        qxObject* list = listField->getObject(info, 0);
        if (list && list->isOfType(qxObjectList::getMetaObject()))
            static_cast<qxObjectList*>(list)->appendUnique(root);
    }
    // The new info is left with no cameras, whatever its construction put there.
    if (qxObjectRefMetaField* cameras = objectField(infoClass, "_cameras"))
        cameras->assign(info, nullptr);
    joinInfoList(directory, info);
    info->unref();
}

// Only the pending mark is looked at; _validState is not consulted, so true does not say that the
// read succeeded.
bool qxResource::isLoaded(qxDirectory* directory)
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    return directory && !directory->_loadPendingState;
}

qxInfo* qxResource::getInfoOfClass(const char* directoryName, const char* className, int n)
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    qxDirectory* directory = findLoaded(directoryName);
    qxMetaObject* meta = className ? qxFindMetaObject(className) : nullptr;
    if (!directory || !meta || n < 0)
        return nullptr;
    for (int i = 0; i < directory->getInfoCount(); ++i) {
        qxInfo* info = directory->getInfo(i);
        // n goes down only on a match, because the type test comes first. With n = 1 and infos of
        // types other, match, match, the first match lowers n to 0 and the second is returned.
        if (info && info->isOfType(meta) && n-- == 0)
            return info;
    }
    return nullptr;
}

// The info is looked up in the directory's list, and the field among the info's own fields, by
// comparing pointers before either is used, so a pointer that does not belong gives null. This
// form takes no lock; the one by names calls it with the lock held.
qxObject* qxResource::getInfoField(qxDirectory* directory, qxInfo* info, qxMetaField* field)
{
    if (!directory || !info || !field || !directory->_infoList || directory->_infoList->indexOf(info) < 0)
        return nullptr;
    qxMetaObject* meta = info->getMeta();
    bool belongs = false;
    for (int i = 0; meta && i < meta->getMetaFieldCount() && !belongs; ++i)
        belongs = meta->getMetaField(i) == field;
    qxMetaObject* objectRef = qxObjectRefMetaField::peekMetaObject();
    if (!belongs || !objectRef || !field->isOfType(objectRef))
        return nullptr;
    return static_cast<qxObjectRefMetaField*>(field)->getObject(info);
}

qxObject* qxResource::getInfoField(const char* directoryName, const char* infoName, const char* fieldName)
{
    std::lock_guard<std::recursive_mutex> hold(resourceLock());
    qxDirectory* directory = findLoaded(directoryName);
    qxInfo* info = directory ? directory->findInfo(infoName) : nullptr;
    // A missing directory, info or field becomes a null here, which the call below answers with
    // null.
    qxMetaField* field = info && info->getMeta() && fieldName ? info->getMeta()->getMetaFieldByName(fieldName)
                                                              : nullptr;
    return getInfoField(directory, info, field);
}
