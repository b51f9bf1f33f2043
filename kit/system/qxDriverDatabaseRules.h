// The driver database's rule language: reading the text, the parsed blocks,
// their evaluation. The database object (qxDriverDatabase) feeds it the machine
// properties and receives the settings.
#pragma once

#include <string>
#include <vector>

// Property types; their names are also the rule language's keywords.
enum DRIVER_PROPERTY_TYPE {
    OS = 0,
    PLATFORM = 1,
    PLATFORM_VERSION = 2,
    VENDOR = 3,
    CHIPSET = 4,
    DRIVER = 5,
    CPU_VENDOR = 6,
    CPU_TYPE = 7,
    GFX_CAPABILITY = 8,
    USER_STRING = 9,
    USER_INT = 10,
    USER_FLOAT = 11,
    USER_BOOL = 12,
    NUM_PROPERTY_TYPES = 13,
};

const char* qxDriverPropertyName(int property);
// -1 when the word is no property keyword (the match is exact).
int qxDriverPropertyFromName(const char* word);

enum qxDriverDatabaseOperator { kOperatorEqual = 0, kOperatorGreaterEqual = 1, kOperatorNotEqual = 2 };

struct qxDriverDatabaseSetting {
    std::string key;
    std::string value;
};

struct qxDriverDatabaseBlock {
    enum Kind { kPropertyBlock = 0, kSettingsBlock = 1 };
    explicit qxDriverDatabaseBlock(Kind k) : kind(k) {}
    virtual ~qxDriverDatabaseBlock() = default;
    Kind kind;
};

struct qxDriverDatabaseSettingsBlock : qxDriverDatabaseBlock {
    qxDriverDatabaseSettingsBlock() : qxDriverDatabaseBlock(kSettingsBlock) {}
    std::vector<qxDriverDatabaseSetting> settings;
    std::string sectionName;  // empty when the block has none
};

struct qxDriverDatabasePropertyBlock : qxDriverDatabaseBlock {
    qxDriverDatabasePropertyBlock() : qxDriverDatabaseBlock(kPropertyBlock) {}
    ~qxDriverDatabasePropertyBlock() override;
    int property = OS;
    std::string value;
    std::vector<qxDriverDatabaseBlock*> children;
    qxDriverDatabaseOperator op = kOperatorEqual;
    bool hasSubProperty = false;
    std::string subPropertyName;
};

using qxDriverDatabaseBlockList = std::vector<qxDriverDatabaseBlock*>;
void qxDriverDatabaseFreeBlocks(qxDriverDatabaseBlockList& blocks);

// Property blocks nest at most this deep; deeper text is a syntax error, so a
// hostile file cannot exhaust the stack.
constexpr int kDriverDatabaseMaxDepth = 64;

// Reading the text into the raw database: each line keeps at most 4094
// characters, the first ";" and what follows become a line feed.
void qxDriverDatabaseAppendText(std::string& raw, const char* text);
void qxDriverDatabaseAppendLines(std::string& raw, int (*getc)(void* source), void* source);

struct qxDriverDatabaseParseResult {
    bool atEnd = true;   // false after a syntax error
    int errorLine = 0;   // line of the error
    std::string error;   // what was wrong
};

// Parses the whole text into blocks (appended to out).
qxDriverDatabaseParseResult qxDriverDatabaseParseText(const std::string& raw, qxDriverDatabaseBlockList& out);

// What evaluation asks and tells.
class qxDriverDatabaseEvaluator {
public:
    virtual ~qxDriverDatabaseEvaluator() = default;
    virtual const char* property(int type) = 0;                           // "" when unset
    virtual const char* subProperty(int type, const char* name) = 0;      // null when absent
    virtual int section(const qxDriverDatabaseSettingsBlock& block) = 0;  // -1 skips the block
    virtual void set(int section, const char* key, const char* value) = 0;
};

void qxDriverDatabaseEvaluate(const qxDriverDatabaseBlockList& blocks, qxDriverDatabaseEvaluator& evaluator);
// One comparison: actual text (left) against the block's value (right).
bool qxDriverDatabaseCompare(int property, qxDriverDatabaseOperator op, const char* actual, const char* value);

// The rules built into the kit, used after "drivers.ini".
const char* qxDriverDatabaseBuiltInText();
