// The shader assembler: vs.1.0/vs.1.1 and ps.1.0-ps.1.3 text to tokens.
#include "d3d8/D3DX8Shader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <clocale>
#include <locale.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace d3d8 {

namespace {

// Backs the buffers handed to callers. It owns its own copy of the bytes and starts with one
// reference, which belongs to whoever receives the pointer, so a caller that calls Release once
// without an AddRef frees it. The count is atomic, so references may be taken and dropped from
// different threads.
class Buffer final : public ID3DXBuffer {
public:
    explicit Buffer(std::vector<BYTE> bytes) : _bytes(std::move(bytes)) {}
    DWORD AddRef() override { return ++_refs; }
    DWORD Release() override
    {
        // The new count is kept in a local because the object, and _refs with it, is gone after
        // the delete.
        const DWORD left = --_refs;
        if (left == 0)
            delete this;
        return left;
    }
    void* GetBufferPointer() override { return _bytes.data(); }
    // The size is in bytes, not tokens: three DWORD tokens give 12.
    DWORD GetBufferSize() override { return static_cast<DWORD>(_bytes.size()); }

private:
    std::vector<BYTE> _bytes;
    std::atomic<DWORD> _refs{1};
};

// Copies the data, so the source may be a local array or a vector that dies when the caller
// returns. The result carries one reference that the receiver has to release.
ID3DXBuffer* bufferOf(const void* data, size_t size)
{
    const auto* p = static_cast<const BYTE*>(data);
    return new Buffer(std::vector<BYTE>(p, p + size));
}

// One row per mnemonic. The sources count leaves out the destination, so an ordinary instruction
// takes sources + 1 operands: mad has 3 sources and 4 operands, while tex has 0 sources and just
// its t# register. The two flags tell which shader kinds accept the instruction.
struct Opcode {
    const char* name;
    DWORD code;
    int sources; // -1: def (four numbers)
    bool vertex, pixel;
};

const Opcode kOpcodes[] = {
    {"nop", D3DSIO_NOP, 0, true, true},       {"mov", D3DSIO_MOV, 1, true, true},
    {"add", D3DSIO_ADD, 2, true, true},       {"sub", D3DSIO_SUB, 2, true, true},
    {"mad", D3DSIO_MAD, 3, true, true},       {"mul", D3DSIO_MUL, 2, true, true},
    {"rcp", D3DSIO_RCP, 1, true, false},      {"rsq", D3DSIO_RSQ, 1, true, false},
    {"dp3", D3DSIO_DP3, 2, true, true},       {"dp4", D3DSIO_DP4, 2, true, true},
    {"min", D3DSIO_MIN, 2, true, false},      {"max", D3DSIO_MAX, 2, true, false},
    {"slt", D3DSIO_SLT, 2, true, false},      {"sge", D3DSIO_SGE, 2, true, false},
    {"exp", D3DSIO_EXP, 1, true, false},      {"log", D3DSIO_LOG, 1, true, false},
    {"lit", D3DSIO_LIT, 1, true, false},      {"dst", D3DSIO_DST, 2, true, false},
    {"lrp", D3DSIO_LRP, 3, false, true},      {"frc", D3DSIO_FRC, 1, true, false},
    {"m4x4", D3DSIO_M4x4, 2, true, false},    {"m4x3", D3DSIO_M4x3, 2, true, false},
    {"m3x4", D3DSIO_M3x4, 2, true, false},    {"m3x3", D3DSIO_M3x3, 2, true, false},
    {"m3x2", D3DSIO_M3x2, 2, true, false},    {"texcoord", D3DSIO_TEXCOORD, 0, false, true},
    {"texkill", D3DSIO_TEXKILL, 0, false, true}, {"tex", D3DSIO_TEX, 0, false, true},
    {"expp", D3DSIO_EXPP, 1, true, false},    {"logp", D3DSIO_LOGP, 1, true, false},
    {"cnd", D3DSIO_CND, 3, false, true},      {"def", D3DSIO_DEF, -1, true, true},
    {"cmp", D3DSIO_CMP, 3, false, true},
};

struct Fault {
    int line;
    std::string what;
};

// Turns the text into tokens in one pass. run() cuts it into lines and gives each non-blank one to
// statement(), which sends the first to version() and later ones through the opcode table,
// destination() and source(); both of those rely on parseRegister(). The version decides _vertex
// and _minor, which nearly every later check reads, so it has to come first. Tokens, constants and
// line count accumulate in the members, so an object is good for a single run, and the token lists
// are meaningful only if run() returned true.
class Assembler {
public:
    explicit Assembler(std::string text) : _text(std::move(text)) {}

    bool run();
    const std::vector<DWORD>& tokens() const { return _tokens; }
    const std::vector<DWORD>& constants() const { return _constants; }
    const Fault& fault() const { return _fault; }

private:
    // Keeps only the first fault and always returns false, so callers can write "return
    // fail(...)". A helper deep in the call chain reports the precise cause, and the callers above
    // it just pass false along without replacing the message.
    bool fail(const std::string& what)
    {
        if (_fault.what.empty())
            _fault = {_line, what};
        return false;
    }
    bool statement(std::string s);
    bool version(const std::string& s);
    bool parseRegister(std::string s, DWORD* type, DWORD* number, bool* relative, bool destination);
    bool destination(const std::string& s, DWORD* token, int opcode);
    bool source(std::string s, DWORD* token, int opcode);
    bool number(const std::string& s, float* out);

    std::string _text;
    int _line = 0;
    bool _vertex = false;
    // The digit after "1." in the version. It gates a0 and relative addressing (vs.1.1) as well as
    // cmp and dp4 (ps.1.2).
    DWORD _minor = 0;
    bool _haveVersion = false;
    // def lines of a vertex shader go to _constants as declaration tokens; everything else, a
    // pixel shader's def included, goes to _tokens.
    std::vector<DWORD> _tokens, _constants;
    Fault _fault{0, ""};
};

// The casts to unsigned char matter here and in lower(): passing a negative char to the ctype
// functions is undefined, and bytes above 127 can occur in shader text. Carriage returns count as
// space, so text with CRLF line ends works.
std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool Assembler::run()
{
    size_t at = 0;
    while (at <= _text.size()) {
        size_t end = _text.find('\n', at);
        if (end == std::string::npos)
            end = _text.size();
        // Counted before blank and comment lines are skipped, so faults carry the 1-based line of
        // the original text.
        ++_line;
        std::string line = _text.substr(at, end - at);
        at = end + 1;
        // Comments run to the end of the line.
        const size_t semicolon = line.find(';');
        const size_t slashes = line.find("//");
        // npos is the largest size_t, so min picks whichever comment mark comes first, and when
        // neither is present substr keeps the whole line.
        line = line.substr(0, std::min(semicolon, slashes));
        line = trim(line);
        if (line.empty())
            continue;
        if (!statement(line))
            return false;
        if (end == _text.size())
            break;
    }
    if (!_haveVersion) {
        _line = 0;
        return fail("no shader version (vs.1.1, ps.1.1, ...)");
    }
    _tokens.push_back(D3DSIO_END);
    return true;
}

// Expects the whole trimmed statement to be the version, in either letter case. The version token
// becomes the first entry of _tokens, for example 0xFFFE0101 for vs.1.1, and _haveVersion is set
// only on success.
bool Assembler::version(const std::string& s)
{
    const std::string v = lower(s);
    if (v == "vs.1.0" || v == "vs.1.1") {
        _vertex = true;
        _minor = v == "vs.1.1" ? 1 : 0;
        _tokens.push_back(D3DVS_VERSION(1, _minor));
    } else if (v == "ps.1.0" || v == "ps.1.1" || v == "ps.1.2" || v == "ps.1.3") {
        _vertex = false;
        // Index 5 is the last character of "ps.1.x", so "ps.1.3" gives 3.
        _minor = DWORD(v[5] - '0');
        _tokens.push_back(D3DPS_VERSION(1, _minor));
    } else if (v == "ps.1.4") {
        return fail("ps.1.4 is not supported; use ps.1.0 to ps.1.3");
    } else {
        return fail("the first statement must be the shader version, not '" + s + "'");
    }
    _haveVersion = true;
    return true;
}

// Reads one def value. The whole operand must be consumed, so "1.0f" is refused because strtof
// stops at the f.
bool Assembler::number(const std::string& s, float* out)
{
    const std::string t = trim(s);
    if (t.empty())
        return fail("a number is missing");
    // The C locale's decimal point, whatever the program's locale.
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    // uselocale switches only the calling thread, so other threads keep their own number format.
    // The previous locale goes back before any return below, as the caller's thread would
    // otherwise stay in the C locale.
    locale_t previous = uselocale(c);
    char* end = nullptr;
    const float v = std::strtof(t.c_str(), &end);
    uselocale(previous);
    if (!end || *end != 0)
        return fail("'" + t + "' is not a number");
    *out = v;
    return true;
}

// Handles one trimmed, non-empty line; run() guarantees that s[0] exists. Checks go from the name
// to the modifiers, then the operand count and finally the operands. A fault in a source operand
// can leave half an instruction in _tokens, which does no harm because run() then fails and the
// tokens are not handed out.
bool Assembler::statement(std::string s)
{
    if (!_haveVersion)
        return version(s);
    bool coissue = false;
    if (s[0] == '+') {
        if (_vertex)
            return fail("co-issued instructions are for pixel shaders");
        coissue = true;
        s = trim(s.substr(1));
    }
    size_t space = 0;
    while (space < s.size() && !std::isspace(static_cast<unsigned char>(s[space])))
        ++space;
    std::string mnemonic = lower(s.substr(0, space));
    std::string rest = trim(s.substr(space));
    // Instruction modifiers follow the name: _x2, _x4, _d2, _sat.
    DWORD shift = 0;
    bool saturate = false;
    size_t underscore = mnemonic.find('_');
    std::string modifiers = underscore == std::string::npos ? "" : mnemonic.substr(underscore);
    if (underscore != std::string::npos)
        mnemonic = mnemonic.substr(0, underscore);
    // Peels off one modifier per turn, searching from index 1 to skip the leading underscore. For
    // "mul_x2_sat" the tail "_x2_sat" yields "_x2" and then "_sat". The scales share one field, so
    // a later one replaces an earlier one.
    while (!modifiers.empty()) {
        size_t next = modifiers.find('_', 1);
        const std::string m = modifiers.substr(0, next);
        modifiers = next == std::string::npos ? "" : modifiers.substr(next);
        if (m == "_sat")
            saturate = true;
        else if (m == "_x2")
            shift = 1;
        else if (m == "_x4")
            shift = 2;
        else if (m == "_d2")
            shift = 15;
        else
            return fail("unknown instruction modifier '" + m + "'");
    }
    const Opcode* op = nullptr;
    for (const Opcode& o : kOpcodes)
        if (mnemonic == o.name)
            op = &o;
    if (!op)
        return fail("unknown instruction '" + mnemonic + "'");
    // The table covers both shader kinds, so a name can be known and still be refused here, such
    // as lrp in a vertex shader.
    if ((_vertex && !op->vertex) || (!_vertex && !op->pixel))
        return fail("'" + mnemonic + "' is not a " + (_vertex ? "vertex" : "pixel") + " shader instruction");
    if ((shift || saturate) && _vertex)
        return fail("instruction modifiers are for pixel shaders");
    if (!_vertex && (op->code == D3DSIO_CMP || op->code == D3DSIO_DP4) && _minor < 2)
        return fail("'" + mnemonic + "' needs ps.1.2 or later");

    // Operands, split at the commas outside brackets.
    std::vector<std::string> operands;
    {
        int depth = 0;
        std::string current;
        for (char ch : rest) {
            if (ch == '[')
                ++depth;
            if (ch == ']')
                --depth;
            // Bracket depth keeps a comma inside c[...] from ending the operand.
            if (ch == ',' && depth == 0) {
                operands.push_back(trim(current));
                current.clear();
            } else {
                current += ch;
            }
        }
        // After at least one comma the last piece is kept even when empty, so "mov r0," is
        // reported as a missing operand rather than a wrong count. With no operand text at all the
        // list stays empty, as nop needs.
        if (!trim(current).empty() || !operands.empty())
            operands.push_back(trim(current));
    }
    for (const std::string& o : operands)
        if (o.empty())
            return fail("an operand is missing");

    if (op->code == D3DSIO_NOP) {
        if (!operands.empty())
            return fail("nop takes no operands");
        _tokens.push_back(D3DSIO_NOP);
        return true;
    }
    // def has its own path because its operands are literal numbers, not source registers.
    if (op->sources < 0) {
        if (operands.size() != 5)
            return fail("def takes a constant register and four numbers");
        DWORD type = 0, reg = 0;
        bool relative = false;
        // The register is parsed as if it were read, since parseRegister refuses constants as
        // destinations. The check after it then narrows the result to a plain c#, without a0.
        if (!parseRegister(operands[0], &type, &reg, &relative, false))
            return false;
        if (type != D3DSPR_CONST || relative)
            return fail("def defines a constant register c#");
        float v[4];
        for (int i = 0; i < 4; ++i)
            if (!number(operands[size_t(i) + 1], &v[i]))
                return false;
        std::vector<DWORD>& out = _vertex ? _constants : _tokens;
        // The vertex form is a declaration token loading one register, followed by four floats; c5
        // gives 0x82000005. The pixel form is an ordinary instruction whose destination is the
        // constant with a full write mask, so c1 gives 0xA00F0001.
        if (_vertex)
            out.push_back(D3DVSD_CONST(reg, 1));
        else
            out.insert(out.end(), {D3DSIO_DEF, 0x80000000u | (D3DSPR_CONST << D3DSP_REGTYPE_SHIFT) | D3DSP_WRITEMASK_ALL | reg});
        for (float f : v) {
            DWORD bits;
            // Stores the float's bit pattern, not its value converted to an integer: 1.0 becomes
            // 0x3F800000.
            std::memcpy(&bits, &f, 4);
            out.push_back(bits);
        }
        return true;
    }
    const bool textureOp = op->code == D3DSIO_TEX || op->code == D3DSIO_TEXCOORD || op->code == D3DSIO_TEXKILL;
    const size_t want = 1 + size_t(op->sources);
    if (operands.size() != want)
        return fail("'" + mnemonic + "' takes " + std::to_string(want) + " operand" + (want > 1 ? "s" : "") +
                    ", not " + std::to_string(operands.size()));
    DWORD dst = 0;
    if (!destination(operands[0], &dst, int(op->code)))
        return false;
    // Texture instructions name their t# in the destination slot, so destination() alone would
    // also let r# through.
    if (textureOp && ((dst & D3DSP_REGTYPE_MASK) >> D3DSP_REGTYPE_SHIFT) != D3DSPR_TEXTURE)
        return fail("'" + mnemonic + "' writes a texture register t#");
    if (saturate)
        dst |= D3DSP_DSTMOD_SATURATE;
    // The scale goes into the four bits from 24 up: _x2 adds 0x01000000 and _d2 adds 0x0F000000.
    dst |= shift << D3DSP_DSTSHIFT_SHIFT;
    // Order in the stream is opcode, destination, then sources as written. In a vs.1.1 shader "mov
    // r0, c3" becomes 0x00000001, 0x800F0000, 0xA0E40003.
    _tokens.push_back(op->code | (coissue ? D3DSI_COISSUE : 0));
    _tokens.push_back(dst);
    for (size_t i = 1; i < operands.size(); ++i) {
        DWORD src = 0;
        if (!source(operands[i], &src, int(op->code)))
            return false;
        _tokens.push_back(src);
    }
    return true;
}

// Resolves a bare register name, with masks, swizzles and modifiers already removed by the caller,
// to its type and number. It enforces the limits of the current shader kind and whether the
// register may be written or read. The outputs may be partly filled on failure, so use them only
// after true.
bool Assembler::parseRegister(std::string s, DWORD* type, DWORD* number, bool* relative, bool dest)
{
    s = trim(s);
    const std::string l = lower(s);
    *relative = false;
    // Takes one to four decimal digits and nothing else. The length cap keeps atoi far from
    // overflow; the real range check is left to limit().
    auto index = [&](const std::string& digits, DWORD* out) -> bool {
        if (digits.empty() || digits.size() > 4)
            return false;
        for (char ch : digits)
            if (!std::isdigit(static_cast<unsigned char>(ch)))
                return false;
        *out = DWORD(std::atoi(digits.c_str()));
        return true;
    };
    // max is a count, not the last valid number: with 96 constants c95 passes and c96 fails.
    auto limit = [&](DWORD n, DWORD max, const char* what) -> bool {
        if (n >= max)
            return fail(std::string("register ") + what + std::to_string(n) + " is past the last, " + what +
                        std::to_string(max - 1));
        return true;
    };
    // Output registers are tested before the one-letter forms below, and exist only for vertex
    // shaders. Used as a source or in def they are refused.
    if (_vertex && (l == "opos" || l == "ofog" || l == "opts")) {
        if (!dest)
            return fail("output register " + s + " cannot be read");
        *type = D3DSPR_RASTOUT;
        *number = l == "opos" ? D3DSRO_POSITION : l == "ofog" ? D3DSRO_FOG : D3DSRO_POINT_SIZE;
        return true;
    }
    if (_vertex && (l.rfind("od", 0) == 0 || l.rfind("ot", 0) == 0)) {
        if (!dest)
            return fail("output register " + s + " cannot be read");
        DWORD n;
        if (!index(l.substr(2), &n))
            return fail("'" + s + "' is not a register");
        *type = l[1] == 'd' ? D3DSPR_ATTROUT : D3DSPR_TEXCRDOUT;
        *number = n;
        return limit(n, l[1] == 'd' ? 2 : 8, l[1] == 'd' ? "oD" : "oT");
    }
    if (_vertex && l == "a0") {
        if (_minor < 1)
            return fail("the address register needs vs.1.1");
        *type = D3DSPR_ADDR;
        *number = 0;
        return true;
    }
    if (l.size() >= 2 && l[0] == 'c' && l[1] == '[') {
        // c[n], c[a0.x + n] or c[n + a0.x]
        if (l.back() != ']')
            return fail("'" + s + "' is not a register");
        std::string inner;
        // The closing bracket was checked first, so the text has at least three characters and
        // size - 3 cannot wrap. Dropping inner spaces lets "a0.x + 5" and "a0.x+5" take the same
        // path.
        for (char ch : l.substr(2, l.size() - 3))
            if (!std::isspace(static_cast<unsigned char>(ch)))
                inner += ch;
        DWORD n = 0;
        if (inner.rfind("a0.x", 0) == 0) {
            if (!_vertex || _minor < 1)
                return fail("relative addressing needs vs.1.1");
            *relative = true;
            // What remains must be empty or "+n". "c[a0.x]" therefore has offset 0 and "c[a0.x+5]"
            // has offset 5.
            inner = inner.substr(4);
            if (!inner.empty() && (inner[0] != '+' || !index(inner.substr(1), &n)))
                return fail("'" + s + "' is not a register");
        } else {
            const size_t plus = inner.find('+');
            if (plus != std::string::npos) {
                if (inner.substr(plus + 1) != "a0.x" || !_vertex || _minor < 1)
                    return fail("'" + s + "' is not a register");
                *relative = true;
                inner = inner.substr(0, plus);
            }
            if (!index(inner, &n))
                return fail("'" + s + "' is not a register");
        }
        *type = D3DSPR_CONST;
        *number = n;
        if (dest)
            return fail("constant registers cannot be written");
        // With relative addressing only the fixed offset is checked; the value a0 will hold is
        // unknown at assembly time.
        return limit(n, _vertex ? 96 : 8, "c");
    }
    if (l.size() < 2)
        return fail("'" + s + "' is not a register");
    DWORD n;
    if (!index(l.substr(1), &n))
        return fail("'" + s + "' is not a register");
    *number = n;
    switch (l[0]) {
    case 'r':
        *type = D3DSPR_TEMP;
        return limit(n, _vertex ? 12 : 2, "r");
    case 'v':
        if (dest)
            return fail("input registers cannot be written");
        *type = D3DSPR_INPUT;
        return limit(n, _vertex ? 16 : 2, "v");
    case 'c':
        if (dest)
            return fail("constant registers cannot be written");
        *type = D3DSPR_CONST;
        return limit(n, _vertex ? 96 : 8, "c");
    case 't':
        // t# exists only in pixel shaders; for a vertex shader the break leads to the general "not
        // a register" fault.
        if (_vertex)
            break;
        *type = D3DSPR_TEXTURE;
        return limit(n, 4, "t");
    default: break;
    }
    return fail("'" + s + "' is not a register");
}

// Splits off the write mask, lets parseRegister check that the register may be written, and packs
// type, mask and number into one token. The modifiers for saturation and scale are added later by
// statement().
bool Assembler::destination(const std::string& s, DWORD* token, int opcode)
{
    std::string reg = s, mask;
    const size_t dot = s.rfind('.');
    // A dot with a ']' after it belongs to a0.x inside the brackets and does not start a mask.
    if (dot != std::string::npos && s.find(']', dot) == std::string::npos) {
        reg = s.substr(0, dot);
        mask = lower(s.substr(dot + 1));
    }
    DWORD type = 0, number = 0;
    bool relative = false;
    if (!parseRegister(reg, &type, &number, &relative, true))
        return false;
    DWORD bits = 0xF;
    if (!mask.empty()) {
        bits = 0;
        int last = -1;
        for (char ch : mask) {
            const char* letters = "xyzw";
            const char* colours = "rgba";
            const char* p = std::strchr(letters, ch);
            int i = p ? int(p - letters) : (std::strchr(colours, ch) ? int(std::strchr(colours, ch) - colours) : -1);
            // Each component must come after the previous one, which rules out duplicates as well
            // as wrong order: "xz" gives bits 0101, while "zx" and "xx" are refused.
            if (i < 0 || i <= last)
                return fail("'" + mask + "' is not a write mask (components in order from xyzw or rgba)");
            last = i;
            bits |= 1u << i;
        }
    }
    // a0 has only an x component, so the mask must be written out: "mov a0, c0" has the default
    // mask 15 and fails.
    if (_vertex && type == D3DSPR_ADDR && (bits != 1 || opcode != int(D3DSIO_MOV)))
        return fail("the address register is written by mov a0.x");
    *token = 0x80000000u | (type << D3DSP_REGTYPE_SHIFT) | (bits << D3DSP_WRITEMASK_SHIFT) | number;
    return true;
}

// Strips the operand from the outside in: leading "-" or "1-", then the swizzle, then the _bias or
// _bx2 suffix, leaving a bare name for parseRegister. The suffix therefore stands before the
// swizzle, as in "r0_bias.a".
bool Assembler::source(std::string s, DWORD* token, int)
{
    s = trim(s);
    DWORD mod = D3DSPSM_NONE;
    bool negate = false;
    if (!s.empty() && s[0] == '-') {
        negate = true;
        s = trim(s.substr(1));
    }
    if (s.size() > 2 && s[0] == '1' && s[1] == '-') {
        if (_vertex)
            return fail("1-x is a pixel shader source modifier");
        if (negate)
            return fail("'-1-' is not a source modifier");
        mod = D3DSPSM_COMP;
        s = trim(s.substr(2));
    }
    std::string swizzle;
    const size_t dot = s.rfind('.');
    if (dot != std::string::npos && s.find(']', dot) == std::string::npos) {
        swizzle = lower(s.substr(dot + 1));
        s = s.substr(0, dot);
    }
    const std::string l = lower(s);
    // Compares against the lowercased copy but shortens s, so suffixes match in either case. The
    // strict size test leaves at least one character of register name.
    auto suffix = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        if (l.size() > n && l.compare(l.size() - n, n, tail) == 0) {
            s = s.substr(0, s.size() - n);
            return true;
        }
        return false;
    };
    if (suffix("_bias")) {
        // A non-zero mod here means "1-" was seen. The token has one modifier field, so the two
        // cannot be combined; a minus sign can, because the BIASNEG and SIGNNEG codes include it.
        if (_vertex || mod)
            return fail("_bias is a pixel shader source modifier");
        mod = negate ? D3DSPSM_BIASNEG : D3DSPSM_BIAS;
    } else if (suffix("_bx2")) {
        if (_vertex || mod)
            return fail("_bx2 is a pixel shader source modifier");
        mod = negate ? D3DSPSM_SIGNNEG : D3DSPSM_SIGN;
    } else if (negate) {
        mod = D3DSPSM_NEG;
    }
    DWORD type = 0, number = 0;
    bool relative = false;
    if (!parseRegister(s, &type, &number, &relative, false))
        return false;
    // Address and texture registers share type number 3, so the shader kind is needed to tell a0
    // from t#.
    if (type == D3DSPR_ADDR && _vertex)
        return fail("a0 is read only as c[a0.x + n]");
    DWORD sw = D3DSP_NOSWIZZLE;
    if (!swizzle.empty()) {
        if (swizzle.size() > 4)
            return fail("'" + swizzle + "' is not a swizzle");
        int c[4];
        for (size_t i = 0; i < 4; ++i) {
            // A short swizzle repeats its last letter, so ".xy" reads x, y, y, y and ".a" reads
            // alpha four times.
            const char ch = swizzle[std::min(i, swizzle.size() - 1)];
            const char* letters = "xyzw";
            const char* colours = "rgba";
            const char* p = std::strchr(letters, ch);
            const char* q = std::strchr(colours, ch);
            if (!ch || (!p && !q))
                return fail("'" + swizzle + "' is not a swizzle");
            c[i] = p ? int(p - letters) : int(q - colours);
        }
        if (!_vertex) {
            // Pixel shaders of this generation select the alpha or the blue channel, or all four.
            const bool all = c[0] == 0 && c[1] == 1 && c[2] == 2 && c[3] == 3;
            const bool replicate = c[0] == c[1] && c[1] == c[2] && c[2] == c[3] && (c[0] == 3 || c[0] == 2);
            if (!all && !replicate)
                return fail("pixel shader sources take .a or .b (or none), not ." + swizzle);
        }
        // Two bits per component with the first lowest. The identity order 0, 1, 2, 3 gives 0xE4,
        // the same as D3DSP_NOSWIZZLE, and ".xy" gives 0x54.
        sw = DWORD(c[0] | (c[1] << 2) | (c[2] << 4) | (c[3] << 6)) << D3DSP_SWIZZLE_SHIFT;
    }
    *token = 0x80000000u | (type << D3DSP_REGTYPE_SHIFT) | sw | (mod << D3DSP_SRCMOD_SHIFT) |
             (relative ? D3DVS_ADDRMODE_RELATIVE : 0) | number;
    return true;
}

} // namespace

// Runs one Assembler over the text and copies its results into new buffers that the caller must
// release. The unnamed flags argument has no effect. A bad shader is reported by the return code
// and, if asked for, a message.
HRESULT D3DXAssembleShader(const void* source, UINT length, DWORD, ID3DXBuffer** constants, ID3DXBuffer** tokens,
                           ID3DXBuffer** errors)
{
    // Cleared before anything can fail, so after an error return the token and constant pointers
    // are null rather than stale.
    if (constants)
        *constants = nullptr;
    if (tokens)
        *tokens = nullptr;
    if (errors)
        *errors = nullptr;
    if (!source) {
        if (errors) {
            const char text[] = "no shader text";
            *errors = bufferOf(text, sizeof text);
        }
        return D3DERR_INVALIDCALL;
    }
    const auto* text = static_cast<const char*>(source);
    // Reading stops at length or at the first zero byte, whichever is earlier, so the text need
    // not be terminated and a length that counts the terminator is fine.
    Assembler a(std::string(text, strnlen(text, length)));
    if (!a.run()) {
        if (errors) {
            char head[32];
            std::snprintf(head, sizeof head, "line %d: ", a.fault().line);
            // The extra byte in the buffer size below is the terminating zero, so the caller can
            // print the buffer as a C string.
            const std::string message = head + a.fault().what;
            *errors = bufferOf(message.c_str(), message.size() + 1);
        }
        return D3DERR_INVALIDCALL;
    }
    if (tokens)
        *tokens = bufferOf(a.tokens().data(), a.tokens().size() * sizeof(DWORD));
    // Just the def tokens, five DWORDs per line, with no D3DVSD_END, so they are a fragment of a
    // declaration and not a complete one.
    if (constants && !a.constants().empty())
        *constants = bufferOf(a.constants().data(), a.constants().size() * sizeof(DWORD));
    return D3D_OK;
}

} // namespace d3d8
