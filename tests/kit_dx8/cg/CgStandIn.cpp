// A stand-in for the Cg runtime's core library, for the loader's tests: its
// "compiler" hands back the text after the first line of the source, and
// lines "//@uniform NAME TYPE INDEX", "//@varying NAME TYPE BASE INDEX",
// "//@array NAME TYPE DIMENSIONS SIZE INDEX", "//@literal TYPE" and "//@error"
// describe the parameters and the outcome.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One type serves both leaves and array elements. The owner pointer lets a bare handle find its
// siblings, as cgGetNextLeafParameter needs.
struct Parameter {
    std::string name;
    int type = 0, variability = 0, direction = 4097, base = 0, index = 0, dimensions = 0, size = 0;
    Parameter* element = nullptr;
    struct Program* owner = nullptr;
};

struct Program {
    std::string compiled;
    std::vector<Parameter*> leaves;
    ~Program()
    {
        // The program owns its leaves and their elements. An element never has an element of its
        // own, so one level of deletion is enough.
        for (Parameter* p : leaves) {
            delete p->element;
            delete p;
        }
    }
};

// Stays set until cgGetError reads it; a later successful compile does not clear it.
int gError = 0;
int gCompiles = 0;
int gDestroyed = 0;
std::string gArguments;
int gContext = 0;

} // namespace

extern "C" {

const char* standInLastArguments() { return gArguments.c_str(); }
int standInCompileCount() { return gCompiles; }
int standInDestroyedCount() { return gDestroyed; }

// Every call returns the same non-null handle, so cgDestroyContext has nothing to free.
void* cgCreateContext() { return &gContext; }
void cgDestroyContext(void*) {}
int cgGetError()
{
    const int e = gError;
    gError = 0;
    return e;
}
const char* cgGetErrorString(int) { return "stand-in error"; }
const char* cgGetLastListing(void*) { return ""; }
int cgGetProfile(const char* name)
{
    if (name && std::strcmp(name, "vs_1_1") == 0)
        return 6153;
    if (name && std::strcmp(name, "ps_1_1") == 0)
        return 6159;
    return 6145;
}
const char* cgGetProfileString(int) { return "stand-in"; }

void* cgCreateProgram(void*, int kind, const char* source, int profile, const char*, const char** arguments)
{
    // Counted before the checks below, so refused compiles count too.
    ++gCompiles;
    gArguments.clear();
    // The list ends at a null pointer, and a null list leaves the text empty. Arguments "-a" and
    // "-b" are recorded as "[-a][-b]".
    for (const char** a = arguments; a && *a; ++a)
        gArguments += std::string("[") + *a + "]";
    // 6145 is what cgGetProfile returns for a name it does not know, so such a profile yields no
    // program.
    if (kind != 4112 || !source || profile == 6145) {
        gError = 1;
        return nullptr;
    }
    auto* p = new Program;
    std::istringstream in(source);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first) {
            first = false;
            continue;
        }
        // Matches only at the very start of a line; an indented directive is kept as program text.
        if (line.rfind("//@", 0) != 0) {
            p->compiled += line + "\n";
            continue;
        }
        // For "//@uniform tint 5 2" the words after the prefix give name tint, type 5 and index 2.
        // A missing number reads as 0.
        std::istringstream words(line.substr(3));
        std::string what;
        words >> what;
        auto* q = new Parameter;
        q->owner = p;
        if (what == "uniform") {
            words >> q->name >> q->type >> q->index;
            q->variability = 4102;
        } else if (what == "literal") {
            words >> q->type;
            q->variability = 4103;
        } else if (what == "varying") {
            words >> q->name >> q->type >> q->base >> q->index;
            q->variability = 4101;
        } else if (what == "array") {
            words >> q->name >> q->type >> q->dimensions >> q->size >> q->index;
            q->variability = 4102;
            // Copied before the type changes, so the element keeps the declared type while the
            // array reports 2. With "//@array bones 7 1 4 10" the element has type 7, and both
            // have size 4 and index 10.
            q->element = new Parameter(*q);
            q->element->element = nullptr;
            q->type = 2;
        } else if (what == "error") {
            // The program is still returned and later lines are still read, so only cgGetError
            // reveals this outcome.
            gError = 1;
            delete q;
            continue;
        }
        p->leaves.push_back(q);
    }
    return p;
}

void cgDestroyProgram(void* program)
{
    ++gDestroyed;
    delete static_cast<Program*>(program);
}

const char* cgGetProgramString(void* program, int which)
{
    // The text belongs to the program and is valid only until cgDestroyProgram.
    return which == 4106 && program ? static_cast<Program*>(program)->compiled.c_str() : nullptr;
}

void* cgGetFirstLeafParameter(void* program, int)
{
    auto* p = static_cast<Program*>(program);
    return p && !p->leaves.empty() ? p->leaves.front() : nullptr;
}

void* cgGetNextLeafParameter(void* parameter)
{
    auto* q = static_cast<Parameter*>(parameter);
    auto& leaves = q->owner->leaves;
    // Stops one short, so the last leaf gives null, as does an array element, which is never in
    // the list.
    for (size_t i = 0; i + 1 < leaves.size(); ++i)
        if (leaves[i] == q)
            return leaves[i + 1];
    return nullptr;
}

void* cgGetNamedParameter(void* program, const char* name)
{
    for (Parameter* q : static_cast<Program*>(program)->leaves)
        if (name && q->name == name)
            return q;
    return nullptr;
}

int cgGetParameterType(void* p) { return static_cast<Parameter*>(p)->type; }
const char* cgGetTypeString(int) { return "stand-in"; }
int cgGetParameterVariability(void* p) { return static_cast<Parameter*>(p)->variability; }
int cgGetParameterDirection(void* p) { return static_cast<Parameter*>(p)->direction; }
unsigned long cgGetParameterResourceIndex(void* p) { return static_cast<unsigned long>(static_cast<Parameter*>(p)->index); }
int cgGetParameterBaseResource(void* p) { return static_cast<Parameter*>(p)->base; }
// Only varying lines set a base: base 100 with index 3 gives 103, while a uniform gives its plain
// index.
int cgGetParameterResource(void* p) { return static_cast<Parameter*>(p)->base + static_cast<Parameter*>(p)->index; }
const char* cgGetParameterName(void* p) { return static_cast<Parameter*>(p)->name.c_str(); }
const char* cgGetResourceString(int) { return "stand-in"; }
int cgGetArrayDimension(void* p) { return static_cast<Parameter*>(p)->dimensions; }
int cgGetArraySize(void* p, int) { return static_cast<Parameter*>(p)->size; }
// The position is ignored: all elements of an array share one handle, null for a parameter that is
// no array.
void* cgGetArrayParameter(void* p, int) { return static_cast<Parameter*>(p)->element; }

} // extern "C"
