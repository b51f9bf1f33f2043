// The kit result: operations that can fail answer kSuccess or kFailure.
#pragma once

typedef int qxResult;

inline constexpr qxResult kSuccess = 0;
inline constexpr qxResult kFailure = 1;
