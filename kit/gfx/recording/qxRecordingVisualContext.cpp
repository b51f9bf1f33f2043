/*
 * Provides a visual context that works without a device, answering drawing and frame calls with
 * success and capability queries from a small table, and a second one built on it that logs its
 * operations as text. Each logged operation goes through record, which reserves a slot in the log,
 * runs the deviceless version, turns arguments and result into text with the put overloads, and
 * fills the slot. The log outlives the base class at both ends: it is created before the base
 * construction and deleted after the base destruction.
 */
#include "qxRecordingVisualContext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "qxClass.h"
#include "qxMetaObject.h"
#include "qxGfxClasses.h"
#include "qxGfxEnums.h"

namespace {

// Capability numbers 0 to 63 have a slot; others are ignored when set and answer 0 when asked.
constexpr int kCapabilitySlots = 64;

void put(std::string& out, bool value) { out += value ? "true" : "false"; }
void put(std::string& out, int value) { out += std::to_string(value); }
// Unsigned values are written in hex, so 255 appears as 0xFF here but as 255 when it is an int.
void put(std::string& out, unsigned int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    out += text;
}
void put(std::string& out, float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    out += text;
}
void put(std::string& out, const char* text)
{
    // Written without quotes, so a null pointer stays distinct from the text "null".
    if (!text) {
        out += "null";
        return;
    }
    out += '"';
    out += text;
    out += '"';
}
// Addresses can differ from run to run, so only null or not null is written, which keeps logs
// comparable.
template <class T>
void put(std::string& out, T* pointer)
{
    out += pointer ? "ptr" : "null";
}
void putList(std::string& out, const float* values, int count)
{
    out += '(';
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        put(out, values[i]);
    }
    out += ')';
}
void put(std::string& out, const qxVec3f& v)
{
    const float values[] = {v.x, v.y, v.z};
    putList(out, values, 3);
}
void put(std::string& out, const qxVec4f& v)
{
    const float values[] = {v.x, v.y, v.z, v.w};
    putList(out, values, 4);
}
void put(std::string& out, const qxMatrix44f& m) { putList(out, m.m, 16); }
void put(std::string& out, const qxGfxRenderDestinationDesc& d)
{
    out += '{';
    const int values[] = {d.type, d.width, d.height, d.colorBits, d.alphaBits, d.depthBits, d.stencilBits};
    for (int value : values) {
        put(out, value);
        out += ',';
    }
    put(out, d.floatParameter);
    out += '}';
}
void put(std::string& out, const qxGfxVideoMode& mode)
{
    out += "{fullScreen=";
    put(out, int(mode.fullScreen));
    out += '}';
}
void put(std::string& out, const qxGfxTextureParameters& p)
{
    out += '{';
    const int values[] = {p.width, p.height, p.format, p.source, p.mode};
    for (int i = 0; i < 5; ++i) {
        if (i)
            out += ',';
        put(out, values[i]);
    }
    out += '}';
}
void put(std::string& out, const qxGfxStateRequest& r)
{
    out += "{state=";
    put(out, r.stateIndex);
    out += ",first=";
    put(out, r.firstElement);
    out += '}';
}

// Ends the recursion. The sizeof... test below is an ordinary if, so the call with no arguments
// left must compile even though it is not run then.
void putArguments(std::string&) {}
template <class A, class... Rest>
void putArguments(std::string& out, const A& first, const Rest&... rest)
{
    put(out, first);
    if (sizeof...(rest)) {
        out += ", ";
        putArguments(out, rest...);
    }
}

}  // namespace

// ------------------------------------------------------------ without a device

void qxDevicelessVisualContext::construct()
{
    qxVisualContext::construct();
    // The zeroed table makes each capability answer 0 until setCapabilityAnswer changes it. During
    // the base construction above, the null check in getCapability gives the same 0.
    _capabilities = static_cast<unsigned int*>(std::calloc(kCapabilitySlots, sizeof(unsigned int)));
}

void qxDevicelessVisualContext::destruct()
{
    std::free(_capabilities);
    _capabilities = nullptr;
    qxVisualContext::destruct();
}

void qxDevicelessVisualContext::setCapabilityAnswer(int capability, unsigned int answer)
{
    if (_capabilities && capability >= 0 && capability < kCapabilitySlots)
        _capabilities[capability] = answer;
}

unsigned int qxDevicelessVisualContext::getCapability(int capability)
{
    if (_capabilities && capability >= 0 && capability < kCapabilitySlots)
        return _capabilities[capability];
    return 0;
}

void qxDevicelessVisualContext::describeDriver(qxDriverDatabase*) {}
void qxDevicelessVisualContext::drawDebugText(int, int, const char*) {}
qxResult qxDevicelessVisualContext::initializeDevice()
{
    setDefaultState(QX_GFX_DEFAULT_STATE_ALL);
    return kSuccess;
}
int qxDevicelessVisualContext::checkDeviceLost() { return 0; }
bool qxDevicelessVisualContext::beginScene()
{
    frameBegan();
    return true;
}
bool qxDevicelessVisualContext::endSceneAndPresent()
{
    frameEnded();
    return true;
}
void qxDevicelessVisualContext::finish() {}
int qxDevicelessVisualContext::clear(int) { return kSuccess; }

qxResult qxDevicelessVisualContext::drawIndexedPrimitives(int, int count, int, int, int)
{
    // A count below 1 adds nothing, so a negative one cannot lower the total, yet the call still
    // succeeds.
    if (count >= 1)
        _primitiveCount += count;
    return kSuccess;
}
qxResult qxDevicelessVisualContext::drawNonIndexedPrimitives(int, int count, int)
{
    if (count >= 1)
        _primitiveCount += count;
    return kSuccess;
}

// ------------------------------------------------------------ recording

struct qxRecordingVisualContext::Log {
    std::vector<std::string> calls;
    bool recording = true;
};

void qxRecordingVisualContext::construct()
{
    // The log exists before the base construction so nothing it calls goes unrecorded.
    _log = new Log;
    qxDevicelessVisualContext::construct();
}

void qxRecordingVisualContext::destruct()
{
    qxDevicelessVisualContext::destruct();
    delete _log;
    _log = nullptr;
}

const std::vector<std::string>& qxRecordingVisualContext::getCalls() const
{
    static const std::vector<std::string> none;
    // The reference is to the live log, so later operations and clearCalls change what the caller
    // sees.
    return _log ? _log->calls : none;
}

std::vector<std::string> qxRecordingVisualContext::getCallsOf(const char* name) const
{
    std::vector<std::string> found;
    // The name must be followed directly by an opening bracket, so "getTexture" does not match
    // "getTextureWrap(...)". Slots still open are empty and do not match a name.
    size_t length = std::strlen(name);
    for (const std::string& call : getCalls())
        if (call.compare(0, length, name) == 0 && call.size() > length && call[length] == '(')
            found.push_back(call);
    return found;
}

void qxRecordingVisualContext::clearCalls()
{
    if (_log)
        _log->calls.clear();
}

void qxRecordingVisualContext::setRecording(bool on)
{
    // Only logging is switched; operations still run and return their results.
    if (_log)
        _log->recording = on;
}

// Hands out an index and not a pointer, because a nested operation can grow the vector and move
// its strings. -1 means this call is not logged.
int qxRecordingVisualContext::openCall()
{
    if (!_log || !_log->recording)
        return -1;
    _log->calls.emplace_back();
    return int(_log->calls.size()) - 1;
}

void qxRecordingVisualContext::closeCall(int slot, std::string text)
{
    // The range is checked again because the log may have been cleared while the operation ran.
    if (_log && slot >= 0 && slot < int(_log->calls.size()))
        _log->calls[size_t(slot)] = std::move(text);
}

template <class R, class F, class... A>
R qxRecordingVisualContext::record(const char* name, F&& call, const A&... args)
{
    // The slot is taken before the call, so an outer operation stands ahead of those it triggers.
    // Arguments are written after the call, so reference arguments show the values it left in
    // them.
    int slot = openCall();
    std::string text = name;
    if constexpr (std::is_void_v<R>) {
        call();
        text += '(';
        putArguments(text, args...);
        text += ')';
        closeCall(slot, std::move(text));
    } else {
        R result = call();
        text += '(';
        putArguments(text, args...);
        text += ") -> ";
        put(text, result);
        closeCall(slot, std::move(text));
        return result;
    }
}

// Defines one recording method for each entry of the included list. The qualified call to the
// deviceless version bypasses virtual dispatch, which keeps the method from calling itself.
#define QX_VC_OP(Result, name, params, args)                                                      \
    Result qxRecordingVisualContext::name params                                                  \
    {                                                                                             \
        return record<Result>(                                                                    \
            #name, [&]() -> Result { return qxDevicelessVisualContext::name args; } QX_REC_ARGS args); \
    }
// Turns the bracketed argument list into further arguments for record: (a, b) becomes ", a, b",
// while () becomes nothing, so no stray comma is left behind.
#define QX_REC_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
#include "qxVisualContextOperations.def"
#undef QX_REC_ARGS
#undef QX_VC_OP

// ------------------------------------------------------------ registration

namespace {
const qxClassOptions kDevicelessOptions = {&qxRegisterGfxPrerequisiteClasses, nullptr, nullptr, nullptr, nullptr,
                                           nullptr};
const qxClassOptions kRecordingOptions = {&qxRegisterGfxPrerequisiteClasses, nullptr, nullptr, nullptr, nullptr,
                                          nullptr};
}  // namespace

QX_NO_FIELDS(qxDevicelessVisualContext)
QX_DEFINE_CLASS_WITH(qxDevicelessVisualContext, &kDevicelessOptions)
QX_NO_FIELDS(qxRecordingVisualContext)
QX_DEFINE_CLASS_WITH(qxRecordingVisualContext, &kRecordingOptions)
