// Plug-in repositories (folders grouped by name) and the loading of the
// plug-in libraries found in them.
#pragma once

#include "qxClass.h"
#include "qxNamedObject.h"
#include "qxObject.h"
#include "qxObjectList.h"
#include "qxStringRef.h"

#include <cstdint>

class qxFolder;
class qxLibrary;
class qxLibraryList;
class qxLibraryLoader;
class qxRegistry;
class qxStringRefList;

// One folder of a plug-in group; the name is the group.
class qxPluginRepository : public qxNamedObject {
    QX_DECLARE_CLASS(qxPluginRepository, qxNamedObject)

public:
    enum LocationType { kAsGiven = 0, kKitRootRelative = 1, kApplicationRelative = 2 };

    // Fields, in order.
    qxStringRef _location;
    int32_t _locationType;
};

QX_DECLARE_OBJECT_LIST(qxPluginRepositoryList, qxPluginRepository)

class qxPluginHelper : public qxObject {
    QX_DECLARE_CLASS(qxPluginHelper, qxObject)

public:
    void construct() override;

    // Every value of section PLUGINS: its name is the group, its text a
    // comma-separated list of locations. Null reads the core registry.
    void readPluginSettings(qxRegistry* registry = nullptr);
    void addRepository(const char* group, const char* location, int locationType);
    // "$(KestrinRoot)" and "$(ApplicationRoot)" (exactly so) select the relative types.
    void addRepositoryFromText(const char* group, const char* text);
    void removeRepositories(const char* group);
    // New list (one count for the caller) of the group's repositories, in order.
    qxPluginRepositoryList* findRepositories(const char* group);
    // New folder (one count for the caller); null when a relative repository's
    // base folder is not known.
    qxFolder* getRepositoryFolder(qxPluginRepository* repository);
    // New list of the full paths of the group's plug-in files, repository by repository.
    qxStringRefList* listPlugins(const char* group);
    // New list of the libraries loaded and registered; null without a loader.
    qxLibraryList* loadPlugins(const char* group);
    // Loads the named file from every folder of the group; answers 0.
    int loadPlugin(const char* fileName, const char* group);
    // Hands every library loaded here back to the loader.
    void unloadPlugins();

    // Whether a file name ends in the plug-in extension (case ignored; an
    // extension without a leading "." needs one just before it).
    bool hasPluginExtension(const char* fileName) const;

    // Fields, in order.
    qxStringRef _pluginExtension;
    qxPluginRepositoryList* _repositoryList;
    qxLibraryLoader* _libraryLoader;
    qxLibraryList* _loadedPlugins;

private:
    // Loads one path; the library (counted in _loadedPlugins) or null.
    qxLibrary* loadAndRegister(const char* path);
};

// The kit's plug-in helper while the kit runs (null before start-up and after shut-down).
qxPluginHelper* qxGetPluginHelper();
// Start-up: a helper with the PLUGINS repositories and the default "Kestrin"
// repository ("plugins" under the kit root folder); it becomes the kit's helper.
qxPluginHelper* qxCreateKitPluginHelper();
// Shut-down: releases the helper; libraries still loaded stay loaded.
void qxReleaseKitPluginHelper(qxPluginHelper* helper);
