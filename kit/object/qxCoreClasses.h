// The core class catalogue: registering the whole core library at once.
#pragma once

// Registers every core class outside the bootstrap set; classes already
// registered are passed over, so calling it again changes nothing.
void qxRegisterCoreClasses();
// Once per process: the thread manager (with the calling thread as master
// thread), the thread list, the thread class and the context extensions.
void qxRegisterCorePrerequisiteClasses();

// The catalogue in registration order (for checks): its size, each class's
// name, and whether the class is part of this build.
int qxGetCoreClassCount();
const char* qxGetCoreClassName(int index);
bool qxIsCoreClassAvailable(int index);
