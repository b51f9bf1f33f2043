/*
 * Fills an external entry with its image: loadFile takes an image from the entry's pool, loads it
 * through qxLoadExternalImage, which tries two paths in turn, and makes it the entry's object only
 * when one of them worked.
 */
#include "qxExternalImage.h"

#include <string>

#include "qxGfxFieldSettings.h"
#include "qxImage.h"

using namespace qxGfxField;

QX_NO_FIELDS(qxExternalImageEntry)
QX_GFX_CLASS(qxExternalImageEntry, nullptr, nullptr, nullptr, nullptr)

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

void qxExternalImageEntry::construct()
{
    qxExternalDirEntry::construct();
    setDirectoryName(kQxImageDirectoryName);
}

bool qxExternalImageEntry::loadImage(qxImage* image)
{
    return qxLoadExternalImage(image, _entryName.get(), _externalFilePath.get());
}

bool qxExternalImageEntry::loadFile(UserLoadFunction)
{
    if (_ref)
        return true;
    qxImage* image = qxImage::instantiateFromPool(getMemoryPool());
    if (!image)
        return false;
    bool ok = loadImage(image);
    if (ok)
        setRef(image);
    // The local reference goes either way: setRef has already handed a loaded image to the entry,
    // and a failed one has no further use.
    image->unref();
    return ok;
}
