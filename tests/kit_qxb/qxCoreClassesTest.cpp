/*
 * Tests the catalogue of core classes, their registration, the class that a name really creates,
 * and how core objects are stored in QXB files. The registry and the error handler are shared by
 * the whole process, so a test that changes them affects those after it. The file tests release
 * what they wrote before reading it back, so the values they check come from the file.
 */
#include <gtest/gtest.h>

#include <string>

#include "qxCoreClasses.h"
#include "qxDataList.h"
#include "qxDirectory.h"
#include "qxMemoryFileEntry.h"
#include "qxStringObj.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxQXBFile.h"
#include "qxReport.h"
#include "qxbTestSupport.h"

TEST(CoreClasses, CatalogueHoldsTheCoreClassesInOrder)
{
    // Valid indices run from 0 to 135, and 136 gives null. Adding or moving a class in the
    // catalogue means changing these numbers and names.
    ASSERT_EQ(qxGetCoreClassCount(), 136);
    EXPECT_STREQ(qxGetCoreClassName(0), "qxUnsignedShortArrayMetaField");
    EXPECT_STREQ(qxGetCoreClassName(135), "qxWin32CallStackTracer");
    EXPECT_EQ(qxGetCoreClassName(136), nullptr);
}

TEST(CoreClasses, RegisteringAgainChangesNothing)
{
    // Both the count and the address are compared: the same count alone would not show that a
    // class had been replaced by a new meta object.
    int count = qxGetMetaObjectCount();
    qxMetaObject* registry = qxFindMetaObject("qxRegistry");
    qxRegisterCoreClasses();
    qxRegisterCoreClasses();
    EXPECT_EQ(qxGetMetaObjectCount(), count);
    EXPECT_EQ(qxFindMetaObject("qxRegistry"), registry);
}

TEST(CoreClasses, ProxiesAndAbstractClasses)
{
    struct Case {
        const char* name;
        const char* created;   // null: nothing can be created
    };
    const Case cases[] = {
        {"qxTimer", "qxWin32LongTimer"},   {"qxFolder", "qxWin32Folder"},
        {"qxFile", "qxStandardFile"},      {"qxThread", "qxPthreadThread"},
        {"qxQueue", "qxStandardQueue"},    {"qxMedia", nullptr},
        {"qxContext", nullptr},            {"qxContextExt", nullptr},
        {"qxMetaField", nullptr},          {"qxRefMetaField", nullptr},
        {"qxCompoundMetaField", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qxObject* object = qxCreateInstanceByName(c.name);
        if (!c.created) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->getMeta()->getName(), c.created);
        object->unref();
    }
}

TEST(CoreClasses, EveryAvailableClassIsCreatedPrintedAndWritten)
{
    ReportCapture reports;
    std::string path = tempPath("catalogue.qxb");
    int written = 0;
    for (int i = 0; i < qxGetCoreClassCount(); ++i) {
        // Classes that are not available are passed over without a failure; the checks after the
        // loop keep this from hiding too much.
        if (!qxIsCoreClassAvailable(i))
            continue;
        const char* name = qxGetCoreClassName(i);
        SCOPED_TRACE(name);
        qxMetaObject* meta = qxFindMetaObject(name);
        ASSERT_NE(meta, nullptr) << "registered by qxRegisterCoreClasses";
        qxObject* object = qxCreateInstanceByName(name);
        if (!object) {
            // Null is accepted only for an abstract class; any other class that cannot be created
            // fails here.
            EXPECT_TRUE(meta->_abstractState) << "only abstract classes without proxy give nothing";
            continue;
        }
        object->print(1, "");
        qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
        EXPECT_GE(out->addObject(object, "object"), 0);
        // Each class overwrites the same file. Only the writing is checked, nothing is read back.
        EXPECT_GT(out->writeFile(path.c_str()), 0);
        out->unref();
        object->unref();
        ++written;
    }
    // A lower bound, so the test cannot pass by skipping nearly the whole catalogue.
    EXPECT_GT(written, 100);
    // These must be available by name, since the loop above would skip them silently if they were
    // not.
    for (const char* name : {"qxMediaList", "qxMemoryFileEntry", "qxMemoryFileEntryList", "qxErrorHandler",
                             "qxArenaMemoryPool", "qxStackMemoryPool", "qxFastStackMemoryPool",
                             "qxFixedSizeMemoryPool", "qxBlockMemoryPool"}) {
        SCOPED_TRACE(name);
        int index = 0;
        // The bound is tested first because the name past the end is null, which std::string
        // cannot take.
        while (index < qxGetCoreClassCount() && std::string(qxGetCoreClassName(index)) != name)
            ++index;
        EXPECT_TRUE(qxIsCoreClassAvailable(index));
    }
}

TEST(CoreClasses, MemoryFileEntriesStoreTheirSizeButNotTheBlock)
{
    static const char kBlock[] = "bytes";
    qxMemoryFileEntryList* list = qxMemoryFileEntryList::instantiateFromPool(nullptr);
    qxMemoryFileEntry* entry = qxMemoryFileEntry::instantiateFromPool(nullptr);
    entry->setName("block.bin");
    // The entry only points to the block, which is static and so outlives it. The size is 6: five
    // letters and the closing zero.
    entry->_buffer = kBlock;
    entry->_size = sizeof kBlock;
    list->append(entry);
    // The list holds its own reference, so the entry stays alive until the list is released.
    entry->unref();
    EXPECT_EQ(list->getElementMetaObject(), qxMemoryFileEntry::getMetaObject());
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_GE(out->addObject(list, "blocks"), 0);
    std::string path = tempPath("memory_file_entries.qxb");
    ASSERT_EQ(out->writeFile(path.c_str()), 3);   // the list, its block and the entry
    out->unref();
    list->unref();
    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_EQ(in->readFile(path.c_str()), 3);
    // Objects read from a file are borrowed from it: they are not released here and are used only
    // before in->unref().
    auto* read = static_cast<qxMemoryFileEntryList*>(in->getObjectByName("blocks"));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->getCount(), 1);
    auto* readEntry = static_cast<qxMemoryFileEntry*>(read->get(0));
    EXPECT_STREQ(readEntry->getName(), "block.bin");
    EXPECT_EQ(readEntry->_size, sizeof kBlock);
    EXPECT_EQ(readEntry->_buffer, nullptr) << "the block is the registrant's, never stored";
    in->unref();
}

// Ends the error handler for the rest of the process, so a test that needs it must run before this
// one.
TEST(CoreClasses, ThePrerequisitesMadeTheErrorHandlerWhichShutDownEnds)
{
    qxErrorHandler* handler = qxErrorHandler::getInstance();
    ASSERT_NE(handler, nullptr) << "made when the first core class registered";
    EXPECT_EQ(handler->getMeta(), qxErrorHandler::getMetaObject());
    qxErrorHandler::createInstance();
    EXPECT_EQ(qxErrorHandler::getInstance(), handler) << "one error handler per process";
    // The exit function; afterwards the registration makes none again.
    qxErrorHandler::releaseInstance();
    EXPECT_EQ(qxErrorHandler::getInstance(), nullptr);
    qxErrorHandler::createInstance();
    EXPECT_EQ(qxErrorHandler::getInstance(), nullptr);
}

TEST(CoreClasses, GraphOfCoreObjectsRoundTrips)
{
    qxObjectList* list = qxObjectList::instantiateFromPool(nullptr);
    qxStringObj* text = qxStringObj::instantiateFromPool(nullptr);
    text->setString("kestrin");
    qxIntList* numbers = qxIntList::instantiateFromPool(nullptr);
    for (int v : {3, 1, 4, 1, 5})
        numbers->append(v);
    qxNamedObjectInfo* info = qxNamedObjectInfo::instantiateFromPool(nullptr);
    info->setName("info");
    qxNamedObject* named = qxNamedObject::instantiateFromPool(nullptr);
    named->setName("named");
    info->addNamedObject(named);
    list->append(text);
    list->append(numbers);
    list->append(info);
    list->append(text);   // the same object twice
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    // Writes the file in the other byte order. The reader below is not told, so it has to find
    // this out from the file.
    out->_endianSwap = true;
    out->addObject(list, "root");
    std::string path = tempPath("core_graph.qxb");
    ASSERT_GT(out->writeFile(path.c_str()), 0);
    out->unref();
    // Drops the test's own references. The loop is over five distinct objects, so text is released
    // once although the list holds it twice.
    for (qxObject* o : std::initializer_list<qxObject*>{list, text, numbers, info, named})
        o->unref();

    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_GT(in->readFile(path.c_str()), 0);
    auto* read = static_cast<qxObjectList*>(in->getObjectByName("root"));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->getCount(), 4);
    // Compares addresses, not contents: the object that was in the list twice must come back as
    // one shared object, not as two equal copies.
    EXPECT_EQ(read->get(0), read->get(3));
    EXPECT_STREQ(static_cast<qxStringObj*>(read->get(0))->getText(), "kestrin");
    auto* readNumbers = static_cast<qxIntList*>(read->get(1));
    ASSERT_EQ(readNumbers->getCount(), 5);
    // Index 2 of 3, 1, 4, 1, 5 is 4, so the order has survived as well as the count.
    EXPECT_EQ(readNumbers->get(2), 4);
    auto* readInfo = static_cast<qxNamedObjectInfo*>(read->get(2));
    // The info object finds its entry by the object's name, so both the link and the name must
    // have been stored.
    ASSERT_NE(readInfo->getReference("named"), nullptr);
    EXPECT_STREQ(static_cast<qxNamedObject*>(readInfo->getReference("named"))->getName(), "named");
    in->unref();
}
