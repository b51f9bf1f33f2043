#pragma once

// Shared helpers of the kuxml tests: a private folder per test, files written
// byte for byte, documents released automatically.

#include "kuxml/context.h"
#include "kuxml/reader.h"

#include <xercesc/dom/DOMNode.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace kuxml_test {

struct ReleaseNode {
    void operator()(xercesc::DOMNode* node) const { node->release(); }
};
using Document = std::unique_ptr<xercesc::DOMNode, ReleaseNode>;

inline std::u16string wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// UTF-16 to UTF-8, for comparisons and readable failure output.
inline std::string utf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test gets a folder of its own under TMPDIR; the XML context is
// destroyed after each test, as the program does after each workspace read.
class XmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kuxml-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = std::filesystem::canonical(pattern).string();  // the parser names files by real path
    }

    void TearDown() override
    {
        ku::xml::context::destroySingleton();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string file(const std::string& name, const std::string& bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    Document read(ku::xml::reader& r, const std::string& path) { return Document(r.read(wide(path))); }

    std::string dir;
};

}  // namespace kuxml_test
