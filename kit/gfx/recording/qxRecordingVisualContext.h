// A visual context without a device, for tests of the code above the drawing
// interface. qxDevicelessVisualContext answers the frame, clear and draw
// operations as if a device had done them; qxRecordingVisualContext also
// records every call it gets, one text per call, in the order the calls began
// (a call made from inside another comes after it):
//   name(argument, ...)            for an operation without a result
//   name(argument, ...) -> result
// Arguments are written after the call, so out-arguments show what the call
// answered. Neither class is the class created for qxVisualContext; create
// them with instantiateFromPool.
#pragma once

#include <string>
#include <vector>

#include "qxVisualContext.h"

class qxDevicelessVisualContext : public qxVisualContext {
    QX_DECLARE_CLASS(qxDevicelessVisualContext, qxVisualContext)

public:
    void construct() override;
    void destruct() override;

    void describeDriver(qxDriverDatabase* database) override;
    void drawDebugText(int x, int y, const char* text) override;
    // Restores every default state.
    qxResult initializeDevice() override;
    int checkDeviceLost() override;
    // The answer set with setCapabilityAnswer, else 0.
    unsigned int getCapability(int capability) override;
    bool beginScene() override;
    bool endSceneAndPresent() override;
    void finish() override;
    int clear(int buffers) override;
    // Count the primitives into _primitiveCount; a count below 1 draws nothing.
    qxResult drawIndexedPrimitives(int type, int count, int firstIndex, int lowestVertex,
                                   int highestVertex) override;
    qxResult drawNonIndexedPrimitives(int type, int count, int firstVertex) override;

    // Capabilities 0-63; others are ignored.
    void setCapabilityAnswer(int capability, unsigned int answer);

private:
    unsigned int* _capabilities;  // not a field: 64 answers
};

class qxRecordingVisualContext : public qxDevicelessVisualContext {
    QX_DECLARE_CLASS(qxRecordingVisualContext, qxDevicelessVisualContext)

public:
    void construct() override;
    void destruct() override;

#define QX_VC_OP(Result, name, params, args) Result name params override;
#include "qxVisualContextOperations.def"
#undef QX_VC_OP

    // The calls recorded since the last clearCalls.
    const std::vector<std::string>& getCalls() const;
    // The recorded calls of one operation.
    std::vector<std::string> getCallsOf(const char* name) const;
    void clearCalls();
    // While off, calls are answered but not recorded.
    void setRecording(bool on);

private:
    struct Log;
    Log* _log;  // not a field

    int openCall();
    void closeCall(int slot, std::string text);
    template <class R, class F, class... A>
    R record(const char* name, F&& call, const A&... args);
};
