#include "qxExternalImage.h"

#include <string>

#include "qxImage.h"
#include "qxReport.h"

bool qxLoadExternalImage(qxImage* image, const char* entryName, const char* externalFilePath)
{
    if (!image || !entryName || !*entryName)
        return false;
    if (image->loadFile(entryName))
        return true;
    if (!externalFilePath || !*externalFilePath)
        return false;
    std::string path = std::string(externalFilePath) + "/" + entryName;
    return image->loadFile(path.c_str());
}

qxImage* qxLoadExternalImageObject(qxMemoryPool* pool, const char* entryName, const char* externalFilePath)
{
    qxImage* image = qxImage::instantiateFromPool(pool);
    if (!image)
        return nullptr;
    if (!qxLoadExternalImage(image, entryName, externalFilePath)) {
        image->unref();
        return nullptr;
    }
    return image;
}

qxObject* qxCreateExternalImageEntry(qxMemoryPool*)
{
    qxReportError("qxExternalImageEntry: external directory entries are not available yet");
    return nullptr;
}
