/*
 * Converts math values between memory and text and defines the field and list classes that carry
 * them. Reading goes from qxParseNumbers to parseInto, which cuts out one token at a time with
 * scanToken and converts it with storeNumber into a scratch buffer; the destination is written
 * only after the whole text has passed. Writing and byte swapping are template members shared by
 * the vector and matrix fields. The macros then give each field class a prototype, created as a
 * dependency of its registration, and each value list takes its element prototype from there; the
 * quaternion list uses the one of qxVec4fMetaField.
 */
#include "qxMathMetaFields.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "qxListFields.h"
#include "qxMathInit.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxNumberText.h"

// ------------------------------------------------------------ the parser

namespace {

// The cast is needed because isspace is undefined for negative values, which a plain char above
// 127 can have.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Stops at the terminating zero, so the result can be read even at the end of the text.
const char* skipSpace(const char* p)
{
    while (*p && isSpace(*p))
        ++p;
    return p;
}

// The length of the number token at p, 0 when there is none.
size_t scanToken(const char* p, bool floating)
{
    // A minus sign may lead but a plus sign may not, so "+1" is no number here.
    const char* q = p;
    if (*q == '-')
        ++q;
    // A floating number may start with its point, as in ".5". A lone "." also gets through with
    // length 1 and is turned down later by storeNumber, where the conversion consumes nothing.
    if (!(isDigit(*q) || (floating && *q == '.')))
        return 0;
    while (isDigit(*q))
        ++q;
    // An integer token ends at the point: "12.5" gives length 2, and ".5" is left for the caller.
    if (floating) {
        if (*q == '.') {
            ++q;
            while (isDigit(*q))
                ++q;
        }
        // An exponent mark without digits spoils the whole token: "2e" answers 0, not 1, while
        // "1.5e-3" answers 6.
        if (*q == 'e' || *q == 'E') {
            const char* e = q + 1;
            if (*e == '+' || *e == '-')
                ++e;
            if (!isDigit(*e))
                return 0;
            while (isDigit(*e))
                ++e;
            q = e;
        }
    }
    return size_t(q - p);
}

// Converts one token that scanToken has cut out and ended with a zero. The bytes are stored with
// memcpy, so destination needs no alignment.
bool storeNumber(const char* token, void* destination, unsigned elementSize, bool floating)
{
    if (floating) {
        char* end = nullptr;
        double value = qxStrtodC(token, &end);
        if (end == token)
            return false;
        // Floating values exist in 4 and 8 bytes; another size fails without storing anything.
        if (elementSize == 4) {
            float f = float(value);
            std::memcpy(destination, &f, 4);
        } else if (elementSize == 8) {
            std::memcpy(destination, &value, 8);
        } else {
            return false;
        }
        return true;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would make a good
    // number fail.
    errno = 0;
    long long wide = std::strtoll(token, &end, 10);
    // Integers are 32-bit signed values; a wider one does not fit.
    if (end == token || errno == ERANGE || wide < INT32_MIN || wide > INT32_MAX)
        return false;
    int32_t value = int32_t(wide);
    switch (elementSize) {
    // The range check above is for 32 bits, so the narrow sizes keep just the low bits: in one
    // byte 300 becomes 44 and -1 becomes 255.
    case 1: {
        uint8_t v = uint8_t(value);
        std::memcpy(destination, &v, 1);
        return true;
    }
    case 2: {
        uint16_t v = uint16_t(value);
        std::memcpy(destination, &v, 2);
        return true;
    }
    case 4: std::memcpy(destination, &value, 4); return true;
    // Widened with its sign, so -1 stays -1 in 8 bytes.
    case 8: {
        int64_t v = value;
        std::memcpy(destination, &v, 8);
        return true;
    }
    // Sizes 3, 5, 6 and 7 pass the check in qxParseNumbers and are refused here.
    default: return false;
    }
}

}  // namespace

namespace {

int parseInto(const char* text, char* out, int count, unsigned int elementSize, bool floating);

}  // namespace

int qxParseNumbers(const char* text, void* destination, int count, unsigned int elementSize, bool floating)
{
    // Bad arguments answer 0 like a failed parse; callers cannot tell the two apart.
    if (!text || !destination || count <= 0 || elementSize == 0 || elementSize > 8)
        return 0;
    // Every number takes at least one character.
    if (size_t(count) > std::strlen(text))
        return 0;
    // All or nothing: a text that fails part-way leaves the destination as it was.
    size_t bytes = size_t(count) * elementSize;
    // Holds 32 doubles, so even a 4x4 double matrix of 128 bytes needs no heap. Larger requests go
    // to the string, whose size is bounded because count was checked against the text length
    // first.
    char small[256];
    std::string large;
    char* scratch = small;
    if (bytes > sizeof small) {
        large.resize(bytes);
        scratch = large.data();
    }
    // A successful parse has consumed at least one character, so 0 can stand for failure.
    int consumed = parseInto(text, scratch, count, elementSize, floating);
    if (consumed)
        std::memcpy(destination, scratch, bytes);
    return consumed;
}

namespace {

int parseInto(const char* text, char* out, int count, unsigned int elementSize, bool floating)
{
    // White space skipped here counts as consumed, since the result is measured from text and not
    // from p.
    const char* p = skipSpace(text);
    // Stays 0 when the text opens with no bracket; then none is expected at the end either.
    char closer = 0;
    switch (*p) {
    case '(': closer = ')'; break;
    case '<': closer = '>'; break;
    case '[': closer = ']'; break;
    case '{': closer = '}'; break;
    default: break;
    }
    if (closer)
        ++p;
    // first marks the gap after the first number, where comma is settled for the remaining gaps.
    bool first = true, comma = false;
    for (;;) {
        p = skipSpace(p);
        size_t length = scanToken(p, floating);
        // At most 511 characters, which leaves room in token for the closing zero.
        if (length == 0 || length > 511)
            return 0;
        // The copy keeps the conversion to the characters that were scanned. Run on the text
        // itself, a floating conversion of "0x10" could read 16, while the token is just "0".
        char token[512];
        std::memcpy(token, p, length);
        token[length] = 0;
        if (!storeNumber(token, out, elementSize, floating))
            return 0;
        p = skipSpace(p + length);
        out += elementSize;
        // After the last number the closer must follow, and what comes behind it is not looked at.
        // "(1, 2, 3) x" with count 3 answers 9. Without a bracket, trailing white space is
        // included: "1 2 " with count 2 answers 4.
        if (--count == 0) {
            if (closer) {
                if (*p != closer)
                    return 0;
                ++p;
            }
            return int(p - text);
        }
        // "1,2 3" fails at the second gap for want of a comma. "1 2,3" fails too, because the
        // comma is left standing where the next number is expected. Without commas no space is
        // required: "1-2" reads as 1 and -2.
        if (first) {
            first = false;
            if (*p == ',') {
                comma = true;
                ++p;
            }
        } else if (comma) {
            if (*p != ',')
                return 0;
            ++p;
        }
    }
}

}  // namespace

// ------------------------------------------------------- field operations

template <class V, int N, bool Floating, int ComponentSize, int Alignment>
void qxMathMetaFieldOf<V, N, Floating, ComponentSize, Alignment>::swapEndian(void* memory, int count)
{
    if (ComponentSize == 1) {
        qxMetaField::swapEndian(memory, count);
        return;
    }
    // The component's own field does the swapping, so the count is turned from values into
    // components: a _size of 12 with 4-byte components and a count of 2 gives 6 swaps. If no
    // prototype is available the memory stays as it is.
    qxMetaField* component = ComponentSize == 4 ? qxListElementPrototype<qxFloatMetaField>()
                                                : qxListElementPrototype<qxDoubleMetaField>();
    if (component && count > 0)
        component->swapEndian(memory, count * int(_size / ComponentSize));
}

template <class V, int N, bool Floating, int ComponentSize, int Alignment>
void qxMathMetaFieldOf<V, N, Floating, ComponentSize, Alignment>::writeText(qxStringRef* out, const void* memory,
                                                                            qxDirectory*)
{
    // The output uses commas between numbers, so readText can take it back, though with rounding:
    // "%f" keeps six decimals and turns 0.0000001 into 0.000000, and "%g" keeps six significant
    // digits and turns 1234567 into 1.23457e+06.
    char buffer[1024];
    std::string text;
    // Sixteen components are laid out as a matrix, four to a row, starting on a new line. The
    // parser skips that line break as white space.
    if (N == 16)
        text = "\n";
    for (int i = 0; i < N; ++i) {
        if (ComponentSize == 4) {
            float v;
            std::memcpy(&v, static_cast<const char*>(memory) + i * 4, 4);
            qxFormatC(buffer, sizeof buffer, "%f", double(v));
        } else if (ComponentSize == 8) {
            double v;
            std::memcpy(&v, static_cast<const char*>(memory) + i * 8, 8);
            qxFormatC(buffer, sizeof buffer, "%g", v);
        } else {
            qxFormatC(buffer, sizeof buffer, "%u", unsigned(static_cast<const uint8_t*>(memory)[i]));
        }
        text += buffer;
        // Components 3, 7 and 11 end a row with a comma and a line break, and 15 with the break
        // alone. Shorter vectors get a comma between components and none after the last.
        if (N == 16 && i % 4 == 3)
            text += i == 15 ? "\n" : ",\n";
        else if (i + 1 < N)
            text += ",";
    }
    *out = qxStringRef::intern(text.c_str());
}

// ------------------------------------------------------------ class stubs

namespace {

template <class X>
qxMetaField* findPrototype()
{
    // The index alone is not enough, as it is static and can outlive the meta system it was made
    // in. The entry counts only if it belongs to the class's present meta object; otherwise the
    // answer is null.
    qxMetaField* p = qxGetFieldTypePrototype(X::sPrototypeIndex);
    return p && X::sMetaObject && p->_meta == X::sMetaObject ? p : nullptr;
}

template <class X>
void createPrototypeOf()
{
    // Does nothing when a valid prototype exists, so repeated calls add no second one, or when the
    // class is not complete enough to be instantiated.
    if (findPrototype<X>() || !qxMetaObject::isComplete(X::sMetaObject))
        return;
    qxObject* object = X::sMetaObject->createInstance(qxGetDefaultMemoryPool());
    // If no object could be created the index keeps its old value, and findPrototype goes on
    // answering null.
    if (object)
        X::sPrototypeIndex = qxAddFieldTypePrototype(static_cast<qxMetaField*>(object));
}

// The default for _num, the same 1 that the array field's constructor and construct set.
void defaultOne(qxMetaField* field)
{
    int32_t value = 1;
    field->setDefault(&value);
}

}  // namespace

// Math fields are made only through the registered meta system.
#define QX_DEFINE_MATH_FIELD_CLASS(X)                                                          \
    int X::sPrototypeIndex = -1;                                                               \
    qxMetaField* X::prototype() { return findPrototype<X>(); }                                 \
    void X::createPrototype() { createPrototypeOf<X>(); }                                      \
    qxMetaField* X::getTypePrototype() { return findPrototype<X>(); }                          \
    qxObject* X::directInstance(qxMemoryPool* pool) { return X::instantiateFromPool(pool); }   \
    qxMetaField* X::createDirect(qxMemoryPool* pool) { return X::instantiateFromPool(pool); }  \
    namespace {                                                                                \
    void (*const X##Dependencies[])() = {&X::createPrototype, nullptr};                        \
    const qxClassOptions X##Options = {&qxMathInit, nullptr, X##Dependencies, nullptr, nullptr, nullptr}; \
    }                                                                                          \
    QX_DEFINE_CLASS_WITH(X, &X##Options)

// The explicit instantiation is needed because swapEndian and writeText have their bodies here and
// not in the header. The arguments must repeat those of the header's declaration of X, so that the
// template instantiated is the base class of X.
#define QX_DEFINE_MATH_FIELD(X, V, N, F, C, A)           \
    template class qxMathMetaFieldOf<V, N, F, C, A>;     \
    X::X() {}                                            \
    QX_NO_FIELDS(X)                                      \
    QX_DEFINE_MATH_FIELD_CLASS(X)

// The array template is complete in the header and needs no instantiation. Unlike the single-value
// fields, its classes have a field of their own, the element count.
#define QX_DEFINE_MATH_ARRAY_FIELD(X)                          \
    X::X() {}                                                  \
    QX_BEGIN_FIELDS(X)                                         \
        QX_FIELD_WITH(_num, qxIntMetaField, defaultOne)        \
    QX_END_FIELDS()                                            \
    QX_DEFINE_MATH_FIELD_CLASS(X)

// The last number is the alignment: 16 for the float types, even with two or three components, 8
// for doubles and 1 for bytes.
QX_DEFINE_MATH_FIELD(qxVec2fMetaField, qxVec2f, 2, true, 4, 16)
QX_DEFINE_MATH_FIELD(qxVec3fMetaField, qxVec3f, 3, true, 4, 16)
QX_DEFINE_MATH_FIELD(qxVec4fMetaField, qxVec4f, 4, true, 4, 16)
QX_DEFINE_MATH_FIELD(qxVec2dMetaField, qxVec2d, 2, true, 8, 8)
QX_DEFINE_MATH_FIELD(qxVec3dMetaField, qxVec3d, 3, true, 8, 8)
QX_DEFINE_MATH_FIELD(qxVec4dMetaField, qxVec4d, 4, true, 8, 8)
QX_DEFINE_MATH_FIELD(qxVec3ucMetaField, qxVec3uc, 3, false, 1, 1)
QX_DEFINE_MATH_FIELD(qxVec4ucMetaField, qxVec4uc, 4, false, 1, 1)
QX_DEFINE_MATH_FIELD(qxMatrix44fMetaField, qxMatrix44f, 16, true, 4, 16)
QX_DEFINE_MATH_FIELD(qxMatrix44dMetaField, qxMatrix44d, 16, true, 8, 8)

QX_DEFINE_MATH_ARRAY_FIELD(qxVec2fArrayMetaField)
QX_DEFINE_MATH_ARRAY_FIELD(qxVec3fArrayMetaField)
QX_DEFINE_MATH_ARRAY_FIELD(qxVec4fArrayMetaField)
QX_DEFINE_MATH_ARRAY_FIELD(qxVec2dArrayMetaField)
QX_DEFINE_MATH_ARRAY_FIELD(qxVec3dArrayMetaField)
QX_DEFINE_MATH_ARRAY_FIELD(qxVec4dArrayMetaField)
QX_DEFINE_MATH_ARRAY_FIELD(qxVec3ucArrayMetaField)
QX_DEFINE_MATH_ARRAY_FIELD(qxVec4ucArrayMetaField)
QX_DEFINE_MATH_ARRAY_FIELD(qxMatrix44fArrayMetaField)
QX_DEFINE_MATH_ARRAY_FIELD(qxMatrix44dArrayMetaField)

// ------------------------------------------------------------------ lists

#define QX_DEFINE_MATH_LIST(X, ElementField)                                                   \
    QX_NO_FIELDS(X)                                                                             \
    namespace {                                                                                 \
    void X##Setup(qxMetaObject* meta)                                                           \
    {                                                                                           \
        qxRedeclareListData(meta, qxListElementPrototype<ElementField>(), true);                \
    }                                                                                           \
    const qxClassOptions X##Options = {&qxMathInit, nullptr, nullptr, nullptr, &X##Setup, nullptr}; \
    }                                                                                           \
    QX_DEFINE_CLASS_WITH(X, &X##Options)

QX_DEFINE_MATH_LIST(qxVec2fList, qxVec2fMetaField)
QX_DEFINE_MATH_LIST(qxVec3fList, qxVec3fMetaField)
QX_DEFINE_MATH_LIST(qxVec3ucList, qxVec3ucMetaField)
QX_DEFINE_MATH_LIST(qxVec4fList, qxVec4fMetaField)
QX_DEFINE_MATH_LIST(qxVec4ucList, qxVec4ucMetaField)
QX_DEFINE_MATH_LIST(qxQuaternionfList, qxVec4fMetaField)
QX_DEFINE_MATH_LIST(qxMatrix44fList, qxMatrix44fMetaField)

QX_DEFINE_MATH_ELEMENT_LIST(qxVec2fListList, qxVec2fList)
QX_DEFINE_MATH_ELEMENT_LIST(qxVec3fListList, qxVec3fList)
QX_DEFINE_MATH_ELEMENT_LIST(qxVec4fListList, qxVec4fList)
QX_DEFINE_MATH_ELEMENT_LIST(qxQuaternionfListList, qxQuaternionfList)
QX_DEFINE_MATH_ELEMENT_LIST(qxMatrix44fListList, qxMatrix44fList)
