#include "qxCore.h"
#include "qxCoreClasses.h"
#include "qxMetaObject.h"
#include "qxReport.h"

namespace {

qxErrorHandler* gErrorHandler = nullptr;
// Set by the exit function and never cleared: a kit started again in the same
// process gets no error handler from the registration.
bool gErrorHandlerShutDown = false;

void extraRegistration() { qxErrorHandler::createInstance(); }

const qxClassOptions kErrorHandlerOptions = {nullptr, &extraRegistration, nullptr, nullptr,
                                             nullptr, nullptr};

}  // namespace

QX_NO_FIELDS(qxErrorHandler)
QX_DEFINE_CLASS_WITH(qxErrorHandler, &kErrorHandlerOptions)

qxErrorHandler* qxErrorHandler::getInstance() { return gErrorHandler; }

void qxErrorHandler::createInstance()
{
    if (gErrorHandler || gErrorHandlerShutDown || !qxMetaObject::isComplete(peekMetaObject()))
        return;
    gErrorHandler = instantiateFromPool(nullptr);
    if (gErrorHandler)
        qxRegisterExitCallback(&qxErrorHandler::releaseInstance);
}

void qxErrorHandler::releaseInstance()
{
    qxErrorHandler* handler = gErrorHandler;
    gErrorHandler = nullptr;
    gErrorHandlerShutDown = true;
    qxRelease(handler);
}
