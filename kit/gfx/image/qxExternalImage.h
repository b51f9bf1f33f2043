// Images that kit object files name by file: the loading step of the
// "qxImageDirectory" external entries. The entry class itself derives from the
// object model's external directory entry, which the kit core does not have
// yet; until it does, qxCreateExternalImageEntry reports "not available yet".
#pragma once

class qxImage;
class qxObject;
class qxMemoryPool;

// Loads entryName into image; when that fails, externalFilePath + "/" + entryName.
bool qxLoadExternalImage(qxImage* image, const char* entryName, const char* externalFilePath);
// A new image in pool with the entry's file loaded, or none (the caller owns the count).
qxImage* qxLoadExternalImageObject(qxMemoryPool* pool, const char* entryName, const char* externalFilePath);
// The external entry class: not available yet (reports and answers none).
qxObject* qxCreateExternalImageEntry(qxMemoryPool* pool);

constexpr const char* kQxImageDirectoryName = "qxImageDirectory";
