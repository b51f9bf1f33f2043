/*
 * Finds plug-in libraries in folders grouped by name, loads them and calls their register
 * function. Settings and addRepository fill _repositoryList; findRepositories picks one group from
 * it, getRepositoryFolder turns each entry into a folder, and the resulting paths go through
 * loadAndRegister to the library loader. Libraries that register are held in _loadedPlugins until
 * unloadPlugins hands them back. One helper serves the whole kit through a file-level pointer, set
 * at start-up and cleared at shut-down. Neither the lists nor that pointer is guarded by a lock
 * here.
 */
#include "qxPluginHelper.h"

#include "qxMetaObject.h"
#include "qxOwnedFields.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "qxStringObj.h"
#include "qxStringRefList.h"
#include "qxTypedMetaFields.h"
#include "qxWin32Services.h"

#include <cstring>
#include <strings.h>

namespace {

const char* const kKitRootPrefix = "$(KestrinRoot)";
const char* const kApplicationPrefix = "$(ApplicationRoot)";
// Plug-ins are shared objects on this platform; ".dll" names in settings and
// calls still load, the loader maps them.
const char* const kDefaultPluginExtension = ".so";

// A plain pointer without a count of its own: the helper lives on the count that
// qxCreateKitPluginHelper returns to its caller.
qxPluginHelper* gKitPluginHelper = nullptr;

// Sets only the class of the field. Unlike qxOwnedField it leaves _construct alone, since
// construct() makes the loader itself.
void referencesLoader(qxMetaField* f)
{
    static_cast<qxObjectRefMetaField*>(f)->_metaObject = qxLibraryLoader::getMetaObject();
}

bool startsWith(const char* text, const char* prefix)
{
    // Case matters, and a text shorter than the prefix fails at its terminator.
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

QX_BEGIN_FIELDS(qxPluginRepository)
    QX_FIELD(_location, qxStringMetaField)
    QX_FIELD(_locationType, qxIntMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxPluginRepository)

QX_DEFINE_OBJECT_LIST(qxPluginRepositoryList, "qxPluginRepository")

QX_BEGIN_FIELDS(qxPluginHelper)
    QX_FIELD(_pluginExtension, qxStringMetaField)
    QX_FIELD_WITH(_repositoryList, qxObjectRefMetaField, qxOwnedField<qxPluginRepositoryList>)
    QX_FIELD_WITH(_libraryLoader, qxObjectRefMetaField, referencesLoader)
    QX_FIELD_WITH(_loadedPlugins, qxObjectRefMetaField, qxOwnedField<qxLibraryList>)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxPluginHelper)

void qxPluginHelper::construct()
{
    qxObject::construct();
    // An extension or loader that is already set is kept; only empty fields get the defaults.
    if (!_pluginExtension)
        _pluginExtension.assign(kDefaultPluginExtension);
    if (!_libraryLoader) {
        // Without a meta object or an instance the loader stays null; loadPlugins and loadPlugin
        // test for that before they do anything.
        qxMetaObject* meta = qxLibraryLoader::getMetaObject();
        _libraryLoader = meta ? static_cast<qxLibraryLoader*>(meta->createInstance(getMemoryPool())) : nullptr;
    }
}

void qxPluginHelper::readPluginSettings(qxRegistry* registry)
{
    if (!registry)
        registry = qxGetCoreRegistry();
    if (!registry)
        return;
    int section = registry->getSectionIndex("PLUGINS", true);
    if (section < 0)
        return;
    qxStringObj* name = qxStringObj::instantiateFromPool(nullptr);
    qxStringRefList* locations = qxStringRefList::instantiateFromPool(nullptr);
    // If either helper object could not be created the loop does not run at all. A value whose
    // name or list cannot be read is skipped and the rest are still taken.
    for (int n = 0; name && locations && n < registry->getValueCount(section); ++n) {
        if (!registry->getValueName(section, n, name))
            continue;
        // The same list serves every value, so it is emptied first to keep one group's locations
        // out of the next group.
        locations->clear();
        if (!registry->getStringList(section, name->getText(), locations, false))
            continue;
        for (int i = 0; i < locations->getCount(); ++i)
            addRepositoryFromText(name->getText(), locations->getText(i));
    }
    qxRelease(locations);
    qxRelease(name);
}

void qxPluginHelper::addRepository(const char* group, const char* location, int locationType)
{
    // No check for duplicates: adding the same location twice, or reading the settings twice,
    // lists it twice, and its plug-ins are then found twice.
    if (!_repositoryList)
        return;
    qxPluginRepository* repository = qxPluginRepository::instantiateFromPool(getMemoryPool());
    if (!repository)
        return;
    repository->setName(group);
    repository->_location.assign(location);
    repository->_locationType = locationType;
    _repositoryList->append(repository);
    // Drops the creator's count, leaving the repository to the list.
    repository->unref();
}

void qxPluginHelper::addRepositoryFromText(const char* group, const char* text)
{
    if (!text)
        return;
    // Only the prefix is cut off, so a separator after it stays: "$(KestrinRoot)/plugins" is
    // stored as "/plugins" with the kit root type. A prefix further inside the text is not
    // recognised and the text is taken as given.
    if (startsWith(text, kKitRootPrefix))
        addRepository(group, text + std::strlen(kKitRootPrefix), qxPluginRepository::kKitRootRelative);
    else if (startsWith(text, kApplicationPrefix))
        addRepository(group, text + std::strlen(kApplicationPrefix), qxPluginRepository::kApplicationRelative);
    else
        addRepository(group, text, qxPluginRepository::kAsGiven);
}

void qxPluginHelper::removeRepositories(const char* group)
{
    if (!_repositoryList)
        return;
    qxStringHolder name(group);
    // Runs backwards because removeAt shifts the later entries down: after removing index 1 of 3,
    // the old index 2 sits at 1 but has already been checked.
    for (int i = _repositoryList->getCount() - 1; i >= 0; --i) {
        auto* repository = static_cast<qxPluginRepository*>(_repositoryList->get(i));
        if (repository && repository->_name == name.get())
            _repositoryList->removeAt(i);
    }
}

qxPluginRepositoryList* qxPluginHelper::findRepositories(const char* group)
{
    // An unknown group gives an empty list; null means the list itself could not be created. The
    // entries are the helper's own repository objects, not copies, so a change to one shows in
    // both lists.
    qxPluginRepositoryList* found = qxPluginRepositoryList::instantiateFromPool(getMemoryPool());
    if (!found || !_repositoryList)
        return found;
    qxStringHolder name(group);
    for (int i = 0; i < _repositoryList->getCount(); ++i) {
        auto* repository = static_cast<qxPluginRepository*>(_repositoryList->get(i));
        if (repository && repository->_name == name.get())
            found->append(repository);
    }
    return found;
}

qxFolder* qxPluginHelper::getRepositoryFolder(qxPluginRepository* repository)
{
    if (!repository)
        return nullptr;
    const char* base = nullptr;
    switch (repository->_locationType) {
    case qxPluginRepository::kKitRootRelative: base = qxGetKitRootFolder(); break;
    case qxPluginRepository::kApplicationRelative: base = qxGetApplicationFolder(); break;
    // Takes kAsGiven and any value outside the enum: the location is used as the whole path.
    default: return qxCreateFolder(repository->_location.c_str());
    }
    // Without its base a relative location would name a folder under the file
    // system root; such a repository has no folder.
    if (!base || !base[0])
        return nullptr;
    qxFolder* folder = qxCreateFolder(base);
    if (folder)
        folder->appendPath(repository->_location.c_str());
    return folder;
}

bool qxPluginHelper::hasPluginExtension(const char* fileName) const
{
    const char* extension = _pluginExtension.get();
    if (!fileName || !extension || !extension[0])
        return false;
    size_t length = std::strlen(fileName), extensionLength = std::strlen(extension);
    bool needsDot = extension[0] != '.';
    // Also guarantees that tail[-1] below lies inside the name. With extension "so", the name "so"
    // has length 2, less than 2 + 1, and is refused here.
    if (length < extensionLength + (needsDot ? 1 : 0))
        return false;
    // For "libfoo.so" and ".so" the tail starts at 9 - 3 = 6 and matches whole. With "so" it
    // starts at 7 and the character at 6 must be the dot, so "libfooso" does not pass.
    const char* tail = fileName + length - extensionLength;
    if (strcasecmp(tail, extension) != 0)
        return false;
    return !needsDot || tail[-1] == '.';
}

qxStringRefList* qxPluginHelper::listPlugins(const char* group)
{
    qxStringRefList* paths = qxStringRefList::instantiateFromPool(nullptr);
    qxPluginRepositoryList* repositories = findRepositories(group);
    for (int r = 0; paths && repositories && r < repositories->getCount(); ++r) {
        qxFolder* folder = getRepositoryFolder(static_cast<qxPluginRepository*>(repositories->get(r)));
        // A repository without a folder, or a folder without a listing, adds nothing and the
        // search goes on with the next one.
        qxStringRefList* names = folder ? folder->listFiles() : nullptr;
        for (int i = 0; names && i < names->getCount(); ++i) {
            if (!hasPluginExtension(names->getText(i)))
                continue;
            if (qxStringObj* path = folder->makePath(names->getText(i))) {
                paths->appendText(path->getText());
                path->unref();
            }
        }
        qxRelease(names);
        qxRelease(folder);
    }
    qxRelease(repositories);
    return paths;
}

// Needs a non-null _libraryLoader; both callers test it first.
qxLibrary* qxPluginHelper::loadAndRegister(const char* path)
{
    // The loader reports files that do not load.
    qxLibrary* library = _libraryLoader->load(path);
    if (!library)
        return nullptr;
    if (!library->callRegisterFunction()) {
        // A library without the entry point is no plug-in: keeping it loaded
        // would report success for classes that were never registered.
        qxReportWarning("The plug-in %s was not loaded: it exports no %s function\n", path,
                        kQxLibraryRegisterSymbol);
        // The loader takes over the reference it is handed, so there is no unref on this path.
        _libraryLoader->unload(library);
        return nullptr;
    }
    if (_loadedPlugins)
        _loadedPlugins->append(library);
    // Gives up the count from load. From here the entry in _loadedPlugins keeps the returned
    // library alive, so a caller that needs it beyond unloadPlugins must hold its own count, as
    // loadPlugins does by appending it to its list.
    library->unref();
    return library;
}

qxLibraryList* qxPluginHelper::loadPlugins(const char* group)
{
    if (!_libraryLoader)
        return nullptr;
    qxLibraryList* loaded = qxLibraryList::instantiateFromPool(getMemoryPool());
    if (!loaded)
        return nullptr;
    qxStringRefList* paths = listPlugins(group);
    // A file that fails to load or register is left out and the remaining ones are still tried.
    for (int i = 0; paths && i < paths->getCount(); ++i)
        if (qxLibrary* library = loadAndRegister(paths->getText(i)))
            loaded->append(library);
    qxRelease(paths);
    return loaded;
}

int qxPluginHelper::loadPlugin(const char* fileName, const char* group)
{
    if (!_libraryLoader || !fileName)
        return 0;
    qxPluginRepositoryList* repositories = findRepositories(group);
    for (int r = 0; repositories && r < repositories->getCount(); ++r) {
        qxFolder* folder = getRepositoryFolder(static_cast<qxPluginRepository*>(repositories->get(r)));
        if (!folder)
            continue;
        // The name is used as it stands, without the extension test of listPlugins. The loop does
        // not stop at a success, so a name present in two folders is handed to the loader twice.
        if (qxStringObj* path = folder->makePath(fileName)) {
            loadAndRegister(path->getText());
            path->unref();
        }
        folder->unref();
    }
    qxRelease(repositories);
    return 0;
}

void qxPluginHelper::unloadPlugins()
{
    if (!_loadedPlugins)
        return;
    for (int i = 0; _libraryLoader && i < _loadedPlugins->getCount(); ++i) {
        qxLibrary* library = static_cast<qxLibrary*>(_loadedPlugins->get(i));
        // The loader releases the reference it is handed; the list keeps its own until cleared.
        if (library) {
            library->ref();
            _libraryLoader->unload(library);
        }
    }
    // The list's counts go last, so each library object stays valid while the loader works on it.
    // With no other holder a count runs 1, 2 after ref, 1 after unload, 0 here.
    _loadedPlugins->clear();
}

qxPluginHelper* qxGetPluginHelper() { return gKitPluginHelper; }

qxPluginHelper* qxCreateKitPluginHelper()
{
    qxPluginHelper* helper = qxPluginHelper::instantiateFromPool(nullptr);
    if (!helper) {
        qxReportError("The kit plug-in helper could not be created");
        return nullptr;
    }
    // The settings come first, so locations that PLUGINS gives for the group "Kestrin" are
    // searched before the default folder.
    helper->readPluginSettings();
    helper->addRepository("Kestrin", "plugins", qxPluginRepository::kKitRootRelative);
    // Published only once its repositories are in place, so qxGetPluginHelper does not hand out a
    // half-filled helper.
    gKitPluginHelper = helper;
    return helper;
}

void qxReleaseKitPluginHelper(qxPluginHelper* helper)
{
    // Cleared before the release so that the pointer cannot outlast the helper. Releasing some
    // other helper leaves the kit's one in place.
    if (gKitPluginHelper == helper)
        gKitPluginHelper = nullptr;
    qxRelease(helper);
}
