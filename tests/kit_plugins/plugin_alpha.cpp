// A plug-in that adds one kit class.
#include "qxClass.h"
#include "qxMetaObject.h"
#include "qxObject.h"
#include "qxTypedMetaFields.h"
#include "qxWin32Services.h"

#include <cstdint>

// Registers one kit class when the loader calls registerLibraryClasses. The field table passes
// _size to sizeDefault, which gives it a default of 42 that new instances are expected to start
// with.
class PluginAlphaThing : public qxObject {
    QX_DECLARE_CLASS(PluginAlphaThing, qxObject)

public:
    int32_t _size;
};

namespace {
void sizeDefault(qxMetaField* f) { static_cast<qxIntMetaField*>(f)->setDefault(int32_t(42)); }
}  // namespace

QX_BEGIN_FIELDS(PluginAlphaThing)
    QX_FIELD_WITH(_size, qxIntMetaField, sizeDefault)
QX_END_FIELDS()
QX_DEFINE_CLASS(PluginAlphaThing)

extern "C" void registerLibraryClasses(qxLibrary*)
{
    PluginAlphaThing::registerClass();
}
