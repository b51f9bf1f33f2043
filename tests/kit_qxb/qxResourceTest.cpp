/*
 * Drives the resource manager end to end with small files written to disk: loading, sharing and
 * unloading directories, queued background loading, entries shared between files, and the pass
 * that rewrites older scene layouts during a load. Helpers write a file holding one numbered
 * object, split its path into folder and name, and read the number back, so a test can tell which
 * file it received. The tests share the manager from qxGetResourceManager, so they unload what
 * they loaded and restore the settings they changed. The scene classes are registered in the
 * compatibility test before its loads, because the pass looks them up by name.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "qxDirectory.h"
#include "qxMetaObject.h"
#include "qxQXBFile.h"
#include "qxResource.h"
#include "qxTypedMetaFields.h"
#include "qxbTestSupport.h"

// Stand-ins for the engine's scene classes, which the compatibility pass finds by name.
class qxNode : public qxNamedObject {
    QX_DECLARE_CLASS(qxNode, qxNamedObject)

public:
    int32_t _depth;
};

// The older layout, written to disk by the compatibility test. On loading, _sceneGraph and _frames
// carry over into a qxSceneInfo because name and field class agree there.
class qxSceneWrapper : public qxObject {
    QX_DECLARE_CLASS(qxSceneWrapper, qxObject)

public:
    qxObject* _sceneGraph;
    int32_t _frames;
    float _unmatched;   // the info's field of this name is of another class
};

// The replacement object, which a directory also lists through getInfo. For a node named "root"
// both _sceneGraph and the single item of _sceneGraphList point to that node.
class qxSceneInfo : public qxInfo {
    QX_DECLARE_CLASS(qxSceneInfo, qxInfo)

public:
    qxObject* _sceneGraph;
    qxObjectList* _sceneGraphList;
    qxObject* _cameras;
    int32_t _frames;
    int32_t _unmatched;
};

namespace {

// A small file with one named object; answers its bare file name (the folder is TMPDIR).
std::string writeTinyFile(const char* name, int value)
{
    QxbTiny* tiny = QxbTiny::instantiateFromPool(nullptr);
    tiny->_value = value;
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    out->addObject(tiny, "tiny");
    std::string path = tempPath(name);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. The
    // path is returned even if writing failed, so the caller's own checks fail next.
    EXPECT_GT(out->writeFile(path.c_str()), 0);
    out->unref();
    tiny->unref();
    return path;
}

// "/tmp/a.qxb" splits into "/tmp" and "a.qxb". Without a slash both helpers return the whole
// string, since npos + 1 wraps to 0 in nameOf.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Gives -1 for a null directory or a missing "tiny", so files under test must store some other
// number. The cast checks no type; use it only on directories written by writeTinyFile.
int valueIn(qxDirectory* directory)
{
    auto* tiny = static_cast<QxbTiny*>(directory ? directory->getObjectByName("tiny") : nullptr);
    return tiny ? tiny->_value : -1;
}

// Setup callback for QX_FIELD_WITH. The cast is unchecked, so the field has to be declared as
// qxObjectRefMetaField.
void countedReference(qxMetaField* field)
{
    auto* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_destruct = true;
    ref->_refCounted = true;
}

// Adds construction and a concrete class to the counted flags. The root scene test relies on the
// difference: _sceneGraphList must exist there, while _cameras, set up with countedReference
// alone, stays null.
void ownedObjectList(qxMetaField* field)
{
    countedReference(field);
    auto* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_construct = true;
    ref->_metaObject = qxObjectList::getMetaObject();
}

class ResourceTest : public ::testing::Test {
protected:
    // Clears both folders so that a path set elsewhere cannot change where a test's files are
    // looked up.
    void SetUp() override
    {
        resource = qxGetResourceManager();
        ASSERT_NE(resource, nullptr);
        resource->setRelativeFilePath(nullptr);
        resource->setAbsoluteFilePath(nullptr);
    }
    void TearDown() override { resource->setRelativeFilePath(nullptr); }
    qxResource* resource = nullptr;
};

}  // namespace

QX_BEGIN_FIELDS(qxNode)
    QX_FIELD(_depth, qxIntMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxNode)

QX_BEGIN_FIELDS(qxSceneWrapper)
    QX_FIELD_WITH(_sceneGraph, qxObjectRefMetaField, countedReference)
    QX_FIELD(_frames, qxIntMetaField)
    QX_FIELD(_unmatched, qxFloatMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxSceneWrapper)

QX_BEGIN_FIELDS(qxSceneInfo)
    QX_FIELD_WITH(_sceneGraph, qxObjectRefMetaField, countedReference)
    QX_FIELD_WITH(_sceneGraphList, qxObjectRefMetaField, ownedObjectList)
    QX_FIELD_WITH(_cameras, qxObjectRefMetaField, countedReference)
    QX_FIELD(_frames, qxIntMetaField)
    QX_FIELD(_unmatched, qxIntMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxSceneInfo)

TEST_F(ResourceTest, StartUpMadeTheSystemDirectory)
{
    qxDirectory* system = resource->getDirectory("system");
    ASSERT_NE(system, nullptr);
    EXPECT_STREQ(system->getName(), "system");
    // getDirectory hands out a counted reference, which the caller has to give back.
    system->unref();
}

// Two loads of one name give the same directory and need two unloads. After the first it is still
// listed; after the second the lookup gives null. The reference taken by the lookup in between
// must be released first, or it would keep the directory alive.
TEST_F(ResourceTest, LoadSharesUnloadCounts)
{
    std::string path = writeTinyFile("shared.qxb", 11);
    resource->setRelativeFilePath(folderOf(path).c_str());
    qxDirectory* first = resource->loadDirectory(nameOf(path).c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->_validState);
    EXPECT_EQ(valueIn(first), 11);
    EXPECT_EQ(first->_managingResource, resource);
    EXPECT_EQ(resource->loadDirectory(nameOf(path).c_str()), first);
    resource->unloadDirectory(nameOf(path).c_str());
    qxDirectory* still = resource->getDirectory(nameOf(path).c_str());
    EXPECT_EQ(still, first);
    qxRelease(still);
    resource->unloadDirectory(nameOf(path).c_str());
    EXPECT_EQ(resource->getDirectory(nameOf(path).c_str()), nullptr);
    resource->unloadDirectory(nameOf(path).c_str());   // not loaded: nothing happens
}

TEST_F(ResourceTest, ReadTriesTheFolderFirstThenTheBareName)
{
    std::string path = writeTinyFile("bare.qxb", 12);
    // The path passed below is already complete, so it cannot be found under this folder and only
    // the second attempt, with the name as given, succeeds.
    resource->setRelativeFilePath("/no/such/folder");
    qxDirectory* directory = resource->loadDirectory(path.c_str());
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(valueIn(directory), 12);
    resource->unloadDirectory(path.c_str());
}

// A failed load still answers a directory, so callers must test _validState and not just the
// pointer. It also still needs its unload.
TEST_F(ResourceTest, MissingFileStaysListedAndInvalid)
{
    ReportCapture reports;
    qxDirectory* directory = resource->loadDirectory("kit_qxb_missing.qxb");
    ASSERT_NE(directory, nullptr);
    EXPECT_FALSE(directory->_validState);
    EXPECT_EQ(directory->getEntryCount(), 0);
    resource->unloadDirectory("kit_qxb_missing.qxb");
}

TEST_F(ResourceTest, ImageDirectoryIsMadeOnce)
{
    qxDirectory* image = resource->getDirectory("qxImageDirectory");
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(image->getName(), "qxImageDirectory");
    qxDirectory* again = resource->getDirectory("qxImageDirectory");
    EXPECT_EQ(again, image);
    qxRelease(again);
    qxRelease(image);
}

// A type's number is its position in the order of adding: "ImageData" comes second and gets 1,
// while 128 is its separate value. Unknown names give -1, and index 2, one past the end, gives a
// null name. A private qxResource keeps these types out of the shared manager.
TEST_F(ResourceTest, AlignmentTypesNameMemoryBlocks)
{
    qxResource* local = qxResource::instantiateFromPool(nullptr);
    local->addAlignmentType("VertexArrayData", 0);
    local->addAlignmentType("ImageData", 128);
    EXPECT_EQ(local->findAlignmentType("ImageData"), 1);
    EXPECT_EQ(local->getAlignmentTypeValue(1), 128);
    EXPECT_EQ(local->findAlignmentType("Nothing"), -1);
    EXPECT_EQ(local->getAlignmentTypeName(2), nullptr);
    local->unref();
}

TEST_F(ResourceTest, BackgroundLoadingReadsQueuedFiles)
{
    std::string paths[4];
    for (int i = 0; i < 4; ++i)
        paths[i] = writeTinyFile(("async" + std::to_string(i) + ".qxb").c_str(), 100 + i);
    resource->setRelativeFilePath(folderOf(paths[0]).c_str());
    ASSERT_EQ(resource->startAsyncLoading(), kSuccess);
    qxDirectory* directories[4];
    for (int i = 0; i < 4; ++i)
        directories[i] = resource->loadFile(nameOf(paths[i]).c_str());
    // Unloaded before the thread gets to it: the queue's load alone keeps it, so it is not read.
    resource->unloadDirectory(nameOf(paths[3]).c_str());
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(directories[i], nullptr);
        // Polls up to 2000 times with a sleep of 1 ms, so a loader that never finishes fails the
        // test after a few seconds instead of hanging it.
        for (int wait = 0; wait < 2000 && !resource->isLoaded(directories[i]); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(resource->isLoaded(directories[i]));
    }
    // Stopped before the values are read and the directories unloaded, so the loading thread no
    // longer works alongside these checks.
    resource->stopAsyncLoading();
    EXPECT_FALSE(resource->_asyncLoadState);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(valueIn(directories[i]), 100 + i);
        resource->unloadDirectory(nameOf(paths[i]).c_str());
        EXPECT_EQ(resource->getDirectory(nameOf(paths[i]).c_str()), nullptr);
    }
    // Checked only after the stop, because a load still held by the queue could keep this
    // directory listed.
    EXPECT_EQ(resource->getDirectory(nameOf(paths[3]).c_str()), nullptr);
}

TEST_F(ResourceTest, DrainAnswersFalseWithoutBackgroundLoading)
{
    EXPECT_FALSE(resource->drainLoadQueue());
}

TEST_F(ResourceTest, FilesReadInSharingModeShareEqualEntries)
{
    std::string one = writeTinyFile("shared_one.qxb", 1);
    std::string two = writeTinyFile("shared_two.qxb", 2);
    // Counts are compared with this baseline, so instances that already exist do not matter.
    int before = QxbTiny::getMetaObject()->getInstanceCount(true);
    ASSERT_TRUE(resource->_QXBSharingState);
    qxDirectory* a = resource->loadDirectory(one.c_str());
    qxDirectory* b = resource->loadDirectory(two.c_str());
    ASSERT_EQ(a->getEntryCount(), 1);
    ASSERT_EQ(b->getEntryCount(), 1);
    EXPECT_EQ(valueIn(a), 1);
    EXPECT_EQ(valueIn(b), 2);
    // One entry serves both, pointed at each directory's own object on access.
    qxDirEntry* entryOfA = a->getEntry(0);
    EXPECT_EQ(static_cast<QxbTiny*>(entryOfA->_ref)->_value, 1);
    qxDirEntry* entryOfB = b->getEntry(0);
    EXPECT_EQ(entryOfB, entryOfA);
    // Asking b for its entry has redirected the shared entry, so entryOfA->_ref now also leads to
    // the object with 2. Asking a again turns it back to 1. Read _ref right after getEntry on the
    // directory you mean, and do not keep it across access to another one.
    EXPECT_EQ(static_cast<QxbTiny*>(entryOfB->_ref)->_value, 2);
    EXPECT_EQ(static_cast<QxbTiny*>(a->getEntry(0)->_ref)->_value, 1);
    EXPECT_EQ(a->getEntryByRef(a->getObjectByName("tiny")), entryOfA);
    {
        // The inner block ends the capture as soon as the refused write has been checked.
        ReportCapture reports;
        EXPECT_EQ(static_cast<qxQXBFile*>(a)->writeFile(tempPath("shared_copy.qxb").c_str()), 0);
        EXPECT_EQ(reports.count("read in sharing mode cannot be written"), 1);
    }
    resource->unloadDirectory(one.c_str());
    EXPECT_EQ(valueIn(b), 2) << "the other directory keeps its object";
    resource->unloadDirectory(two.c_str());
    EXPECT_EQ(QxbTiny::getMetaObject()->getInstanceCount(true), before) << "each directory released its own";

    // Without sharing every file keeps entries of its own.
    resource->_QXBSharingState = false;
    a = resource->loadDirectory(one.c_str());
    b = resource->loadDirectory(two.c_str());
    resource->_QXBSharingState = true;
    EXPECT_NE(a->getEntry(0), b->getEntry(0));
    EXPECT_EQ(valueIn(a), 1);
    EXPECT_EQ(valueIn(b), 2);
    resource->unloadDirectory(one.c_str());
    resource->unloadDirectory(two.c_str());
}

TEST_F(ResourceTest, CompatibilityPassWrapsOldScenes)
{
    qxSceneInfo::registerClass();
    qxSceneWrapper::registerClass();
    qxNode::registerClass();
    int nodes = qxNode::getMetaObject()->getInstanceCount(true);
    int wrappers = qxSceneWrapper::getMetaObject()->getInstanceCount(true);

    // A scene wrapper held by a list: the list then holds a scene information object instead.
    qxNode* node = qxNode::instantiateFromPool(nullptr);
    node->setName("n");
    qxSceneWrapper* wrapper = qxSceneWrapper::instantiateFromPool(nullptr);
    wrapper->_sceneGraph = node;   // the field's count is the creation count
    wrapper->_frames = 24;
    wrapper->_unmatched = 1.5f;
    qxObjectList* holder = qxObjectList::instantiateFromPool(nullptr);
    holder->append(wrapper);
    // The list keeps the wrapper alive from here. Releasing the holder after writing then frees
    // wrapper and node, so later instance counts reflect only what loading created.
    wrapper->unref();
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    out->addObject(holder, "scene");
    std::string wrapped = tempPath("compat_wrapper.qxb");
    ASSERT_GT(out->writeFile(wrapped.c_str()), 0);
    out->unref();
    holder->unref();

    qxDirectory* directory = resource->loadDirectory(wrapped.c_str());
    ASSERT_TRUE(directory->_validState);
    EXPECT_TRUE(directory->_compatibleState);
    auto* list = static_cast<qxObjectList*>(directory->getObjectByName("scene"));
    ASSERT_NE(list, nullptr);
    // The replacement happens inside the list: still one item, now of the new class, and the same
    // object that getInfo(0) returns.
    ASSERT_EQ(list->getCount(), 1);
    ASSERT_TRUE(list->get(0)->isOfType(qxSceneInfo::getMetaObject()));
    auto* info = static_cast<qxSceneInfo*>(list->get(0));
    EXPECT_EQ(info->_frames, 24);
    EXPECT_EQ(info->_unmatched, 0) << "a field of another class is not taken over";
    ASSERT_NE(info->_sceneGraph, nullptr);
    EXPECT_STREQ(static_cast<qxNode*>(info->_sceneGraph)->getName(), "n");
    ASSERT_EQ(directory->getInfoCount(), 1);
    EXPECT_EQ(directory->getInfo(0), info);
    EXPECT_EQ(qxSceneWrapper::getMetaObject()->getInstanceCount(true), wrappers) << "the wrapper is gone";
    EXPECT_NE(directory->getEntryByRef(info), nullptr);
    resource->unloadDirectory(wrapped.c_str());

    // A node named "root" gets a scene information object of its own.
    qxNode* root = qxNode::instantiateFromPool(nullptr);
    out = qxQXBFile::instantiateFromPool(nullptr);
    // "root" is given here as the entry name; setName is not called on this node.
    out->addObject(root, "root");
    std::string rooted = tempPath("compat_root.qxb");
    ASSERT_GT(out->writeFile(rooted.c_str()), 0);
    out->unref();
    root->unref();
    directory = resource->loadDirectory(rooted.c_str());
    qxObject* readRoot = directory->getObjectByName("root");
    ASSERT_NE(readRoot, nullptr);
    ASSERT_EQ(directory->getInfoCount(), 1);
    ASSERT_TRUE(directory->getInfo(0)->isOfType(qxSceneInfo::getMetaObject()));
    auto* rootInfo = static_cast<qxSceneInfo*>(directory->getInfo(0));
    EXPECT_EQ(rootInfo->_sceneGraph, readRoot);
    ASSERT_NE(rootInfo->_sceneGraphList, nullptr);
    ASSERT_EQ(rootInfo->_sceneGraphList->getCount(), 1);
    EXPECT_EQ(rootInfo->_sceneGraphList->get(0), readRoot);
    EXPECT_EQ(rootInfo->_cameras, nullptr);
    resource->unloadDirectory(rooted.c_str());
    // The baseline predates both halves of the test, so this covers the nodes created here as well
    // as those read. A reference left over from either _sceneGraph or _sceneGraphList would keep a
    // node alive and raise the count.
    EXPECT_EQ(qxNode::getMetaObject()->getInstanceCount(true), nodes) << "everything read is released";
}
