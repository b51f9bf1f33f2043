// The start-up readers of the services' CORE settings.
#include "qxFileSearch.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "qxReportChannel.h"
#include "qxStringObj.h"

#include <cstring>

void qxReadReportSettings()
{
    qxRegistry* registry = qxGetCoreRegistry();
    if (!registry)
        return;
    // The local starts as true, the same default getBool is given, so the flag handed on is true
    // unless the registry call writes something else.
    bool assertOnErrors = true;
    registry->getBool(qxRegistry::kCore, "assertOnErrors", &assertOnErrors, true, false);
    qxReportSetAssertOnErrors(assertOnErrors);
    qxStringObj* level = nullptr;
    registry->getStringObj(qxRegistry::kCore, "defaultReportLevel", &level, "", false);
    if (!level)
        return;
    static const struct {
        const char* name;
        int level;
    } kLevels[] = {{"kDetail", 6}, {"kInfo", 5}, {"kNotice", 4}, {"kWarning", 2}, {"kError", 1}};
    // A name outside the table leaves the report level unchanged; "kWarning" sets 2.
    for (const auto& l : kLevels)
        if (std::strcmp(level->getText(), l.name) == 0)
            qxSetReportLevel(l.level);
    // Unref comes last, since each comparison reads the object.
    level->unref();
}

void qxReadSearchFilePath()
{
    qxRegistry* registry = qxGetCoreRegistry();
    if (!registry)
        return;
    qxStringObj* path = nullptr;
    registry->getStringObj(qxRegistry::kCore, "searchFilePath", &path, ".", false);
    if (!path)
        return;
    qxSetSearchFilePath(path->getText());
    // The reference is given back only after the path has been handed over.
    path->unref();
}
