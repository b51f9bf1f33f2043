// The quick walk of the running thread's stack behind the call-stack tracer:
// each frame is stepped by the unwind rule of its code address, read once from
// the object's unwind tables and kept in a per-thread cache, so a capture
// costs a few loads a frame instead of an unwinder's table search.
#pragma once

#include <cstdint>

// Stores the return addresses of the frames above the caller of this
// function (the caller's own return address first), without the first skip
// of them, at most maxFrames. The count stored, or -1 when a frame has no
// rule the walk can follow (signal frames, computed rules, code without
// unwind tables): the caller then takes the general unwinder.
int qxWalkStack(uint64_t* frames, int maxFrames, int skip);
