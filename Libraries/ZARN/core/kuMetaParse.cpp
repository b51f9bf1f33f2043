// Reader of the meta-value text format.
#include "core/kuMetaValue.h"

#include "bedrock/UTF8.h"

#include <QFile>
#include <QIODevice>
#include <QString>

#include <algorithm>
#include <string>

namespace ku::ZARN {
namespace {

int treeHeight(const kuValue* v, int limit)
{
    const kuMetaStruct* s = v->asStruct();
    if (!s || limit <= 0)
        return 1;
    int h = 0;
    for (const kuValue* c = s->firstChild(); c; c = c->next)
        h = std::max(h, treeHeight(c, limit - 1));
    return h + 1;
}

} // namespace

struct kuParser {
    const char16_t* begin;
    const char16_t* t;
    int64_t n;
    kuMetaStruct* root; // templates
    kuParseStatus* status;
    int64_t budget = kuMetaStruct::kMaxParseNodes;

    void adv()
    {
        if (n > 0) {
            ++t;
            --n;
        }
    }

    // Ends every level of the parse; the tree keeps what was read.
    void fail(kuStatus code, const char* message)
    {
        if (status && status->code == kuS_OK) {
            status->code = code;
            status->offset = t - begin;
            status->message = message;
        }
        n = 0;
    }

    std::u16string take(const char16_t* from) const { return std::u16string(from, static_cast<size_t>(t - from)); }

    kuValue* parseStruct(kuMetaStruct* s, int depth)
    {
        if (!s || !s->asStruct())
            return nullptr;
        kuTypeTable& tt = kuTypeTable::instance();
        kuValue* current = nullptr;
        std::u16string typeToken;
        bool haveType = false;

        while (n > 0) {
            char16_t c = *t;
            if (c == u'#') {
                adv();
                while (n > 0 && *t != 0 && *t >= 0x20)
                    adv();
                c = n > 0 ? *t : 0;
            } else if (c == u'<') {
                const char16_t* from = t;
                while (n > 0 && *t > 0x20)
                    adv();
                typeToken = take(from);
                haveType = true;
                if (typeToken == u"<!--") {
                    // The character that ended the token, then the rest of the line.
                    adv();
                    while (n > 0 && *t != 0 && *t >= 0x20)
                        adv();
                }
                continue;
            } else if (c == u'[') {
                adv();
                while (n > 0 && *t == u' ')
                    adv();
                const char16_t* from = t;
                while (n > 0 && *t != u']' && *t >= 0x20)
                    adv();
                const std::u16string name = take(from);
                if (n > 0 && *t == u']')
                    adv();
                if (kuValue* found = s->find(name.c_str())) {
                    current = found;
                    continue;
                }
                if (!haveType)
                    return s; // the rest of this level is not read
                kuType* type = tt.findType(typeToken.c_str());
                kuValue* tmpl = root ? root->find(typeToken.c_str()) : nullptr;
                if (tmpl) {
                    if (depth + treeHeight(tmpl, 2 * kuMetaStruct::kMaxNesting + 1) > 2 * kuMetaStruct::kMaxNesting) {
                        fail(kuE_PARSE, "template nested too deeply");
                        break;
                    }
                    current = tmpl->cloneInto(name.c_str(), s, &budget);
                    if (budget <= 0) {
                        fail(kuE_TOO_LARGE, "too many values");
                        break;
                    }
                } else {
                    if (--budget <= 0) {
                        fail(kuE_TOO_LARGE, "too many values");
                        break;
                    }
                    current = kuValue::create(type ? type : tt.structType, name.c_str(), s);
                }
                if (!current) {
                    fail(kuE_PARSE, "out of memory");
                    break;
                }
                continue;
            } else if (c == u'{') {
                adv();
                if (current) {
                    if (kuMetaStruct* inner = current->asStruct()) {
                        if (depth + 1 >= kuMetaStruct::kMaxNesting) {
                            fail(kuE_PARSE, "nested too deeply");
                            break;
                        }
                        parseStruct(inner, depth + 1);
                    }
                }
                continue;
            } else if (c == u'}') {
                adv();
                return current;
            }

            if (c == u'-' && n > 3 && t[1] == u'-' && t[2] == u'>') {
                // The end marker ends every level.
                t += n;
                n = 0;
            }
            if (c <= 0x20 || n <= 0) {
                adv();
                continue;
            }

            std::u16string token;
            if (c == u'"') {
                adv();
                while (n > 0 && *t == u' ')
                    adv();
                const char16_t* from = t;
                while (n > 0 && *t != u'"' && *t >= 0x20)
                    adv();
                token = take(from);
                if (n > 0 && *t == u'"')
                    adv();
            } else {
                const char16_t* from = t;
                while (n > 0 && *t > 0x20)
                    adv();
                token = take(from);
            }
            kuValue* receiver = current ? current : s->firstChild();
            if (receiver) {
                receiver->parseValue(token.c_str());
                current = receiver->next;
            }
        }
        return s;
    }
};

kuValue* kuMetaStruct::parse(const char16_t** text, int64_t* count, kuMetaStruct* templateRoot, kuParseStatus* status)
{
    if (!asStruct())
        return nullptr;
    if (!text || !*text || !count)
        return this;
    kuParser p{*text, *text, *count, templateRoot, status};
    kuValue* result = p.parseStruct(this, 0);
    *text = p.t;
    *count = p.n;
    return result;
}

kuValue* kuMetaStruct::parseUtf8(const char* bytes, size_t n, kuMetaStruct* templateRoot, kuParseStatus* status)
{
    if (!bytes || n == 0)
        return this;
    if (n > static_cast<size_t>(kMaxTextBytes)) {
        if (status) {
            status->code = kuE_TOO_LARGE;
            status->offset = 0;
            status->message = "text too large";
        }
        return this;
    }
    const size_t len = ku::UTF8CalcDecodeLen(bytes, n);
    std::u16string chars(len + 1, u'\0');
    size_t written = 0;
    ku::UTF8Decode(bytes, n, chars.data(), len + 1, &written);
    const char16_t* t = chars.data();
    int64_t count = static_cast<int64_t>(written);
    return parse(&t, &count, templateRoot, status);
}

kuValue* kuMetaStruct::readStream(QIODevice* device, kuMetaStruct* templateRoot, kuParseStatus* status)
{
    if (!device)
        return this;
    const qint64 size = device->size();
    if (size <= 0)
        return this;
    if (size > kMaxTextBytes) {
        if (status) {
            status->code = kuE_TOO_LARGE;
            status->offset = 0;
            status->message = "file too large";
        }
        return this;
    }
    const QByteArray bytes = device->read(size);
    return parseUtf8(bytes.constData(), static_cast<size_t>(bytes.size()), templateRoot, status);
}

kuValue* kuMetaStruct::readFile(const char16_t* path, kuMetaStruct* templateRoot, kuParseStatus* status)
{
    if (!path)
        return this;
    QFile file(QString::fromUtf16(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (status) {
            status->code = kuE_IO;
            status->offset = 0;
            status->message = "cannot open file";
        }
        return this;
    }
    return readStream(&file, templateRoot, status);
}

} // namespace ku::ZARN
