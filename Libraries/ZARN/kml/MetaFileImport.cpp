#include "kml/MetaFileImport.h"

#include "Cache/Database/kuDatabaseManager.h"
#include "Cache/Database/kuDatabaseRegistry.h"
#include "core/kuMetaValue.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <charconv>
#include <new>

namespace ku::ZARN {

using namespace landbook;

namespace {

constexpr std::u16string_view kSpace = u" \n\t";

bool isSpace(char16_t c)
{
    return kSpace.find(c) != std::u16string_view::npos;
}

// One number at the start of text, as "%lf" reads it but free of the
// process locale; false when none is there.
bool readNumber(std::u16string_view text, double& value)
{
    char narrow[128];
    size_t n = 0;
    while (n < text.size() && n < sizeof narrow && text[n] < 0x80 && !isSpace(text[n]))
        narrow[n] = static_cast<char>(text[n]), ++n;
    const char* first = narrow;
    const char* last = narrow + n;
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-'))
        negative = *first++ == '-';
    if (first != last && (*first == '+' || *first == '-'))
        return false; // from_chars would take a second sign
    auto format = std::chars_format::general;
    if (last - first > 2 && first[0] == '0' && (first[1] | 0x20) == 'x' && first[2] != '+' && first[2] != '-') {
        first += 2; // hexadecimal, as "%lf" takes it
        format = std::chars_format::hex;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(first, last, v, format);
    if (end == first || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return false;
    value = negative ? -v : v;
    return true;
}

[[noreturn]] void badAutopilot()
{
    throw std::u16string(u"Bad [autopilot] definition");
}

} // namespace

RefPtr<View> readAutopilot(std::u16string_view text)
{
    const size_t marker = text.rfind(u"[autopilot]");
    if (marker == std::u16string_view::npos)
        return nullptr;
    const size_t brace = text.find(u'{', marker + 11);
    if (brace == std::u16string_view::npos)
        return nullptr;
    // longitude, latitude, range in planet radii, heading, tilt
    double fields[5] = {};
    size_t at = brace + 1;
    for (double& field : fields) {
        while (at < text.size() && isSpace(text[at]))
            ++at;
        if (at >= text.size())
            badAutopilot();
        if (!readNumber(text.substr(at), field))
            badAutopilot();
        while (at < text.size() && !isSpace(text[at]))
            ++at;
    }
    RefPtr<View> view = View::create(fields[0], fields[1], fields[2] * Geometry::sPlanetRadius, fields[4], fields[3]);
    if (!view)
        throw std::u16string(u"Memory allocation failure");
    return view;
}

namespace {

// Places of a meta text read by read (file or bytes) into a "root" struct;
// null when there are none.
template <typename Read>
RefPtr<SchemaObject> placesOf(uint16_t access, Read&& read)
{
    kuDatabaseRegistry registry;
    kuMetaStruct root;
    root.init(u"root", nullptr);
    kuParseStatus status;
    read(root, registry.templates, status);
    if (status.code != kuS_OK && status.code != kuE_IO) {
        std::u16string error = u"Could not read kua file";
        if (status.message)
            error += u": " + QString::fromUtf8(status.message).toStdU16String();
        error += u" at character " + QString::number(status.offset).toStdU16String();
        throw error;
    }
    // The database manager comes with the render context; without it
    // there are no places to make. A file of other settings gives an
    // empty folder, which is no place list: its block may still be read.
    if (kuDatabaseManager* manager = kuDatabaseManager::getSingleton())
        if (RefPtr<AbstractFeature> places = manager->createPlaces(&root, registry, access)) {
            auto* folder = dynamic_cast<Folder*>(places.get());
            if (!folder || folder->getChildCount() > 0)
                return RefPtr<SchemaObject>(places.get());
        }
    return nullptr;
}

} // namespace

RefPtr<SchemaObject> importMetaData(const void* data, size_t size, uint16_t access)
{
    if (!data && size)
        throw std::u16string(u"Could not open kua file");
    const char* bytes = static_cast<const char*>(data);
    if (RefPtr<SchemaObject> places = placesOf(access, [&](kuMetaStruct& root, kuMetaStruct& templates,
                                                           kuParseStatus& status) {
            root.parseUtf8(bytes ? bytes : "", size, &templates, &status);
        }))
        return places;
    std::u16string text;
    try {
        text = QString::fromUtf8(bytes, qsizetype(size)).toStdU16String();
    } catch (const std::bad_alloc&) {
        throw std::u16string(u"Memory allocation failure");
    }
    // Line ends as a file read in text mode gives them.
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'))
            text[out++] = text[i];
    text.resize(out);
    return RefPtr<SchemaObject>(readAutopilot(text).get());
}

RefPtr<SchemaObject> importMetaFile(const std::u16string& path, uint16_t access)
{
    if (RefPtr<SchemaObject> places = placesOf(access, [&](kuMetaStruct& root, kuMetaStruct& templates,
                                                           kuParseStatus& status) {
            root.readFile(path.c_str(), &templates, &status);
        }))
        return places;

    const QString name = QString::fromStdU16String(path);
    const QFileInfo info(name);
    if (!info.exists())
        throw std::u16string(u"Could not open kua file");
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::u16string(u"Could not open kua file");
    const qint64 size = info.size();
    if (size < 0 || size > kuMetaStruct::kMaxTextBytes)
        throw std::u16string(u"Memory allocation failure");
    QByteArray bytes;
    try {
        bytes = file.read(size);
    } catch (const std::bad_alloc&) {
        throw std::u16string(u"Memory allocation failure");
    }
    file.close();
    std::u16string text;
    try {
        text = QString::fromUtf8(bytes).toStdU16String();
    } catch (const std::bad_alloc&) {
        throw std::u16string(u"Memory allocation failure");
    }
    return RefPtr<SchemaObject>(readAutopilot(text).get());
}

} // namespace ku::ZARN
