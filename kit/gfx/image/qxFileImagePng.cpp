#include "qxFileImagePng.h"

#include "qxFile.h"
#include "qxGfxFieldSettings.h"
#include "qxReport.h"

using namespace qxGfxField;

namespace {
QX_GFX_DEPS(qxFileImagePng, &qxFile::registerClass)
}  // namespace

QX_BEGIN_FIELDS(qxFileImagePng)
    QX_FIELD_WITH(_file, qxObjectRefMetaField, refTo<qxFile>)
QX_END_FIELDS()
QX_GFX_CLASS(qxFileImagePng, nullptr, kDeps_qxFileImagePng, nullptr, nullptr)

void qxFileImagePng::destruct()
{
    if (_file)
        _file->unref();
    _file = nullptr;
    qxFileImage::destruct();
}

bool qxFileImagePng::loadFile(const char* name)
{
    qxReportError("qxFileImagePng: the kit's own PNG reader is not available yet (\"%s\")", name ? name : "");
    return false;
}

bool qxFileImagePng::writeFile(const char* name)
{
    qxReportError("qxFileImagePng: PNG writing is not available yet (\"%s\")", name ? name : "");
    return false;
}
