// qxResource: the kit's resource manager. Loads qxb files by name, keeps every
// loaded directory so that a second load of a name returns the same directory,
// counts loads and unloads, reads files on a background thread, and keeps the
// named memory alignment types that memory blocks in qxb files refer to.
//
// Background loading: the loading thread reads a file into the qxQXBFile that
// the caller's thread configured and posted; the resource's own state
// (directory list, load counts) is guarded by one lock, taken by every
// operation of the resource on either thread. A caller must not use a queued
// file before it is valid (isLoaded).
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"
#include "qxStringRef.h"

class qxDirectory;
class qxDirectoryList;
class qxInfo;
class qxIntList;
class qxMemoryPool;
class qxMetaField;
class qxMetaObject;
class qxQueue;
class qxQXBFile;
class qxStringObjList;
class qxThread;

class qxObjectList;

class qxResource : public qxObject {
    QX_DECLARE_CLASS(qxResource, qxObject)

public:
    void destruct() override;

    // The directory of that name, or the image directory for "qxImageDirectory";
    // the caller receives a reference; null when absent.
    qxDirectory* getDirectory(const char* name);
    void addDirectory(qxDirectory* directory);
    qxDirectory* getImageDirectory();
    // The directory of that name, read now when not loaded yet; one load
    // counted; no reference for the caller.
    qxDirectory* loadDirectory(const char* name);
    // As loadDirectory; while background loading runs the file is queued and returned unread.
    qxDirectory* loadFile(const char* name);
    void unloadDirectory(const char* name);
    void releaseAll();
    void releaseFiles();
    void addAlignmentType(const char* name, int alignment);
    // The index of a named alignment type, -1 when not registered.
    int findAlignmentType(const char* name);
    // The name and value of an alignment type index (null, -1 when out of range).
    const char* getAlignmentTypeName(int index);
    int getAlignmentTypeValue(int index);
    int getAlignmentTypeCount();
    qxResult startAsyncLoading();
    void stopAsyncLoading();
    bool drainLoadQueue();
    void finishDirectory(const char* name);
    bool isLoaded(qxDirectory* directory);
    qxInfo* getInfoOfClass(const char* directoryName, const char* className, int n);
    qxObject* getInfoField(qxDirectory* directory, qxInfo* info, qxMetaField* field);
    qxObject* getInfoField(const char* directoryName, const char* infoName, const char* fieldName);

    void setRelativeFilePath(const char* path) { _relativeFilePath.assign(path); }
    void setAbsoluteFilePath(const char* path) { _absoluteFilePath.assign(path); }
    const char* getRelativeFilePath() const { return _relativeFilePath.get(); }
    // The background reader for one queued file.
    void readQueuedFile(qxQXBFile* file);

    // Fields, in order.
    qxDirectory* _imageDirectory;
    qxDirectoryList* _directoryList;
    qxStringRef _relativeFilePath;
    qxStringRef _absoluteFilePath;
    bool _asyncLoadState;
    qxQueue* _loadQueue;
    qxThread* _loadThread;
    bool _autoCompatibility;
    qxStringObjList* _alignmentStrings;
    qxIntList* _alignmentValues;
    bool _postProcessAsyncronousFilesState;
    qxMemoryPool* _temporaryMemoryPool;
    qxMemoryPool* _dataMemoryPool;
    qxMemoryPool* _objectMemoryPool;
    bool _QXBSharingState;
    int32_t _QXBChunkSize;
    // Not a field: the entries the files it reads in sharing mode share.
    qxObjectList* _sharedEntries;

private:
    // The compatibility pass: old scene wrappers become scene information, a root node gets one.
    void replaceSceneWrappers(qxDirectory* directory, qxMetaObject* wrapperClass, qxMetaObject* infoClass);
    void wrapRootScene(qxDirectory* directory, qxMetaObject* nodeClass, qxMetaObject* infoClass);
    qxDirectory* load(const char* name, bool queue);
    int readByName(qxQXBFile* file, const char* name);
    qxDirectory* findLoaded(const char* name);
};

// The kit's one resource manager (null before the start-up makes it).
qxResource* qxGetResourceManager();
void qxSetResourceManager(qxResource* resource);
