#pragma once

#include "kml/KmlHandler.h"

#include "landbook/Features.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kmltest {

using namespace ku::landbook;

// The feature model is started once for all tests.
class KmlTest : public testing::Test {
protected:
    static void SetUpTestSuite() { gInitialize(6378137.0); }
};

// Reads a document held in memory; an error text is returned in error.
RefPtr<SchemaObject> read(const std::string& document, std::u16string* error = nullptr,
                          const char16_t* path = u"test.kml", size_t maxText = 0);
// The text of the error a document gives ("" when it reads).
std::u16string errorOf(const std::string& document);

// Two trees hold the same schemas, ids, values and foreign content.
testing::AssertionResult sameTree(const SchemaObject* a, const SchemaObject* b);

size_t countPlacemarks(const SchemaObject* o);
size_t countCoordinates(const SchemaObject* o);

std::filesystem::path tempDir();
std::string utf8(const std::u16string& s);

} // namespace kmltest
