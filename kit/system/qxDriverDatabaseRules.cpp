/*
 * Turns rule text into a tree of blocks and walks that tree to pick settings. Text goes first
 * through one of the two append functions, which strip comments and cut long lines, then through
 * Parser, which builds heap blocks in the caller's list, and last through evaluateBlock, which
 * asks the evaluator for the machine's properties and hands it the settings of the branches that
 * match. The caller owns the list and releases it with qxDriverDatabaseFreeBlocks, also after a
 * syntax error, since the blocks read before the error stay in it.
 */
#include "qxDriverDatabaseRules.h"

#include "qxTextScan.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

// Indexed by DRIVER_PROPERTY_TYPE, so the order must follow that enum; a name's position here
// becomes the property number stored in a block.
const char* const kPropertyNames[NUM_PROPERTY_TYPES] = {
    "OS",  "PLATFORM", "PLATFORM_VERSION", "VENDOR",   "CHIPSET",    "DRIVER",   "CPU_VENDOR",
    "CPU_TYPE", "GFX_CAPABILITY", "USER_STRING", "USER_INT", "USER_FLOAT", "USER_BOOL",
};

enum CompareKind { kText, kInteger, kFloat, kBool };

// Picks how both sides of a condition are read. VENDOR and CHIPSET fall under text even when they
// look like hex numbers, so 10DE and 000010DE are different values.
CompareKind compareKind(int property)
{
    switch (property) {
    case GFX_CAPABILITY:
    case USER_INT: return kInteger;
    case USER_FLOAT: return kFloat;
    case USER_BOOL: return kBool;
    default: return kText;
    }
}

constexpr size_t kLineKeep = 4094;

void appendLine(std::string& raw, const char* line, size_t length)
{
    // The cut comes before the search for ";", so a comment starting past the limit is dropped
    // with the rest of its line.
    if (length > kLineKeep)
        length = kLineKeep;
    // memchr with a length is needed because the line is a slice of a larger buffer with no zero
    // at its end.
    const void* semicolon = std::memchr(line, ';', length);
    if (semicolon)
        length = size_t(static_cast<const char*>(semicolon) - line);
    raw.append(line, length);
    raw += '\n';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Operators, parentheses and braces are left out, so "key=value" splits correctly without spaces.
bool isIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '/' || c == '\\' || c == '-';
}

// Thrown by the parsing methods and caught in Parser::run, which turns it into a result; it does
// not reach callers.
struct SyntaxError {
    std::string what;
};

// Recursive descent over the text with one position and one line counter. It keeps a reference to
// the text, so the string must outlive the parser.
class Parser {
public:
    explicit Parser(const std::string& text) : _text(text) {}

    qxDriverDatabaseParseResult run(qxDriverDatabaseBlockList& out)
    {
        qxDriverDatabaseParseResult result;
        for (;;) {
            skipSpace();
            if (atEnd())
                break;
            try {
                // A block joins the list once it is complete; a half-read one is deleted by block
                // or settingsBlock while the error passes through.
                out.push_back(block(0));
            } catch (const SyntaxError& e) {
                result.atEnd = false;
                result.errorLine = _line;
                result.error = e.what;
                break;
            }
        }
        return result;
    }

private:
    bool atEnd() const { return _pos >= _text.size(); }
    char peek() const { return atEnd() ? 0 : _text[_pos]; }

    void skipSpace()
    {
        while (!atEnd() && isSpace(_text[_pos])) {
            // The single place where lines are counted. It suffices because names, operators and
            // values all stop before a line feed.
            if (_text[_pos] == '\n')
                ++_line;
            ++_pos;
        }
    }

    std::string identifier(const char* what)
    {
        skipSpace();
        size_t start = _pos;
        while (!atEnd() && isIdentifierChar(_text[_pos]))
            ++_pos;
        if (_pos == start)
            throw SyntaxError{std::string("expected ") + what};
        return _text.substr(start, _pos - start);
    }

    qxDriverDatabaseOperator op()
    {
        skipSpace();
        size_t start = _pos;
        // strchr also finds the terminating zero of its string, so a zero character in the text
        // must be ruled out separately. "<" is collected although no operator uses it, so that
        // "<=" is reported as one unknown operator.
        while (!atEnd() && std::strchr("=<>!", _text[_pos]) && _text[_pos])
            ++_pos;
        std::string word = _text.substr(start, _pos - start);
        if (word == "=")
            return kOperatorEqual;
        if (word == ">=")
            return kOperatorGreaterEqual;
        if (word == "!=")
            return kOperatorNotEqual;
        throw SyntaxError{word.empty() ? "expected an operator" : "unknown operator \"" + word + "\""};
    }

    std::string value()
    {
        skipSpace();
        size_t start = _pos;
        while (!atEnd() && !std::strchr("\r\n{};", _text[_pos]))
            ++_pos;
        size_t end = _pos;
        // Inner spaces stay and trailing ones go: "RAGE PRO {" yields "RAGE PRO".
        while (end > start && isSpace(_text[end - 1]))
            --end;
        if (end == start)
            throw SyntaxError{"expected a value"};
        return _text.substr(start, end - start);
    }

    bool optionalName(std::string& name)
    {
        skipSpace();
        if (peek() != '(')
            return false;
        ++_pos;
        name = identifier("a name after \"(\"");
        skipSpace();
        if (atEnd())
            throw SyntaxError{"expected \")\""};
        ++_pos;  // whatever stands here closes the name
        return true;
    }

    void expect(char c)
    {
        skipSpace();
        if (peek() != c || atEnd())
            throw SyntaxError{std::string("expected \"") + c + "\""};
        ++_pos;
    }

    qxDriverDatabaseBlock* block(int depth)
    {
        std::string word = identifier("a block");
        if (word == "SETTINGS")
            return settingsBlock();
        int property = qxDriverPropertyFromName(word.c_str());
        if (property < 0)
            throw SyntaxError{"unknown keyword \"" + word + "\""};
        // Depth starts at 0, so 64 property blocks can be nested and the 65th fails. SETTINGS
        // returned earlier and may still stand inside the 64th.
        if (depth >= kDriverDatabaseMaxDepth)
            throw SyntaxError{"blocks nested too deep"};
        auto* b = new qxDriverDatabasePropertyBlock;
        try {
            b->property = property;
            b->hasSubProperty = optionalName(b->subPropertyName);
            b->op = op();
            b->value = value();
            expect('{');
            for (;;) {
                skipSpace();
                if (atEnd())
                    throw SyntaxError{"expected \"}\""};
                if (peek() == '}') {
                    ++_pos;
                    break;
                }
                b->children.push_back(block(depth + 1));
            }
        } catch (...) {
            // The children read so far hang on b, so deleting it releases the whole partial
            // subtree before the error goes on to the enclosing block.
            delete b;
            throw;
        }
        return b;
    }

    qxDriverDatabaseBlock* settingsBlock()
    {
        auto* b = new qxDriverDatabaseSettingsBlock;
        try {
            optionalName(b->sectionName);
            expect('{');
            for (;;) {
                skipSpace();
                if (atEnd())
                    throw SyntaxError{"settings not closed by \"}\""};
                if (peek() == '}') {
                    ++_pos;
                    break;
                }
                qxDriverDatabaseSetting s;
                s.key = identifier("a setting name");
                op();  // any of the three, meaning ignored
                s.value = value();
                b->settings.push_back(std::move(s));
            }
        } catch (...) {
            delete b;
            throw;
        }
        return b;
    }

    const std::string& _text;
    size_t _pos = 0;
    int _line = 1;
};

// Looks at the first letter alone: "true" and "T" are true, "False" is false, and "1" or "yes" are
// not recognised.
bool readBool(const char* text, bool* out)
{
    if (text[0] == 't' || text[0] == 'T') {
        *out = true;
        return true;
    }
    if (text[0] == 'f' || text[0] == 'F') {
        *out = false;
        return true;
    }
    return false;
}

void evaluateBlock(const qxDriverDatabaseBlock* block, qxDriverDatabaseEvaluator& evaluator)
{
    if (block->kind == qxDriverDatabaseBlock::kSettingsBlock) {
        auto* s = static_cast<const qxDriverDatabaseSettingsBlock*>(block);
        int section = evaluator.section(*s);
        if (section < 0)
            return;
        for (const qxDriverDatabaseSetting& setting : s->settings)
            evaluator.set(section, setting.key.c_str(), setting.value.c_str());
        return;
    }
    auto* p = static_cast<const qxDriverDatabasePropertyBlock*>(block);
    const char* actual = !p->subPropertyName.empty() ? evaluator.subProperty(p->property, p->subPropertyName.c_str())
                                                     : evaluator.property(p->property);
    // An unset property fails its block whatever the operator, so even "DRIVER != x" does not
    // match when no driver is known.
    if (!actual || !actual[0])
        return;
    if (!qxDriverDatabaseCompare(p->property, p->op, actual, p->value.c_str()))
        return;
    for (const qxDriverDatabaseBlock* child : p->children)
        evaluateBlock(child, evaluator);
}

}  // namespace

const char* qxDriverPropertyName(int property)
{
    return property >= 0 && property < NUM_PROPERTY_TYPES ? kPropertyNames[property] : nullptr;
}

int qxDriverPropertyFromName(const char* word)
{
    for (int i = 0; i < NUM_PROPERTY_TYPES; ++i)
        if (std::strcmp(word, kPropertyNames[i]) == 0)
            return i;
    return -1;
}

// Deleting a property block frees its children, and theirs in turn, so freeing the top-level list
// releases the whole tree.
qxDriverDatabasePropertyBlock::~qxDriverDatabasePropertyBlock()
{
    qxDriverDatabaseFreeBlocks(children);
}

void qxDriverDatabaseFreeBlocks(qxDriverDatabaseBlockList& blocks)
{
    for (qxDriverDatabaseBlock* b : blocks)
        delete b;
    // Clearing the list drops the dangling pointers and makes a second call harmless.
    blocks.clear();
}

// A carriage return and a line feed each end a line, so "a\r\nb" gives "a", an empty line and "b".
// A last line without an end gets a line feed; null adds nothing.
void qxDriverDatabaseAppendText(std::string& raw, const char* text)
{
    if (!text)
        return;
    const char* p = text;
    for (;;) {
        const char* start = p;
        while (*p && *p != '\n' && *p != '\r')
            ++p;
        if (p == start && !*p)
            break;
        appendLine(raw, start, size_t(p - start));
        if (!*p)
            break;
        ++p;
    }
}

// Same result from a character source, which must return a negative number at its end. A zero
// character ends a line here.
void qxDriverDatabaseAppendLines(std::string& raw, int (*getc)(void*), void* source)
{
    std::string line;
    for (;;) {
        line.clear();
        int c;
        bool any = false;
        while ((c = getc(source)) >= 0) {
            // Tells an empty line, which is kept, from the end of the source, which adds nothing.
            any = true;
            if (c == '\n' || c == '\r' || c == 0)
                break;
            // Characters past the limit are still read but dropped, so the next line starts in the
            // right place.
            if (line.size() < kLineKeep)
                line += char(c);
        }
        if (!any)
            break;
        appendLine(raw, line.data(), line.size());
        if (c < 0)
            break;
    }
}

qxDriverDatabaseParseResult qxDriverDatabaseParseText(const std::string& raw, qxDriverDatabaseBlockList& out)
{
    return Parser(raw).run(out);
}

void qxDriverDatabaseEvaluate(const qxDriverDatabaseBlockList& blocks, qxDriverDatabaseEvaluator& evaluator)
{
    for (const qxDriverDatabaseBlock* b : blocks)
        evaluateBlock(b, evaluator);
}

bool qxDriverDatabaseCompare(int property, qxDriverDatabaseOperator op, const char* actual, const char* value)
{
    switch (compareKind(property)) {
    case kText:
        switch (op) {
        case kOperatorEqual: return strcasecmp(actual, value) == 0;
        // A prefix test: actual "dx9" passes for the value "dx", while actual "dx" fails for
        // "dx9".
        case kOperatorGreaterEqual: return strncasecmp(actual, value, std::strlen(value)) == 0;
        case kOperatorNotEqual: return strcasecmp(actual, value) != 0;
        }
        return false;
    case kInteger: {
        int a, b;
        // A side that cannot be read as a number makes the condition false, also for "!="; floats
        // and booleans follow the same rule.
        if (!qxScanInt(actual, &a) || !qxScanInt(value, &b))
            return false;
        switch (op) {
        case kOperatorEqual: return a == b;
        case kOperatorGreaterEqual: return a >= b;
        case kOperatorNotEqual: return a != b;
        }
        return false;
    }
    case kFloat: {
        float a, b;
        if (!qxScanFloat(actual, &a) || !qxScanFloat(value, &b))
            return false;
        switch (op) {
        case kOperatorEqual: return a == b;
        case kOperatorGreaterEqual: return a >= b;
        case kOperatorNotEqual: return !(a == b);
        }
        return false;
    }
    case kBool: {
        bool a, b;
        if (!readBool(actual, &a) || !readBool(value, &b))
            return false;
        switch (op) {
        case kOperatorEqual: return a == b;
        // Booleans have no order, so ">=" does not match even two equal values.
        case kOperatorGreaterEqual: return false;
        case kOperatorNotEqual: return a != b;
        }
        return false;
    }
    }
    return false;
}
