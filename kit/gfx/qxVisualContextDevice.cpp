// The operations the base class has no body for: those only a device can
// answer, and the tracked-state registry. Each reports that it is not
// available yet and answers failure (-1 for ids, false, null or the kit's
// failure result).
#include "qxVisualContext.h"

#include "qxGfxClasses.h"

// The literal handed to notAvailable is the method's own name, typed by hand in each body here, so
// renaming a method means changing its string too. Parameters stay unnamed because only
// getVideoMode uses one.
void qxVisualContext::describeDriver(qxDriverDatabase*)
{
    notAvailable("describeDriver");
}

void qxVisualContext::drawDebugText(int, int, const char*)
{
    notAvailable("drawDebugText");
}

// notAvailable itself returns the kit's failure result, so operations typed qxResult pass it
// straight on, while the others drop it and pick their own value. No default state is set on this
// path, unlike in qxDevicelessVisualContext::initializeDevice, which calls setDefaultState and
// then succeeds.
qxResult qxVisualContext::initializeDevice()
{
    return notAvailable("initializeDevice");
}

// The -1 means the question could not be answered, as opposed to the 0 that
// qxDevicelessVisualContext returns.
int qxVisualContext::checkDeviceLost()
{
    notAvailable("checkDeviceLost");
    return -1;
}

// The handle is dropped, not stored, so a call to this class's getWindow afterwards still answers
// null.
int qxVisualContext::setWindow(void*)
{
    notAvailable("setWindow");
    return -1;
}

void* qxVisualContext::getWindow()
{
    notAvailable("getWindow");
    return nullptr;
}

// The pointer is not kept and there is no result, so the return tells the caller nothing about the
// outcome.
void qxVisualContext::setDeviceContext(void*)
{
    notAvailable("setDeviceContext");
}

void* qxVisualContext::getDeviceContext()
{
    notAvailable("getDeviceContext");
    return nullptr;
}

// The description is not read, so its sizes and bit depths are not checked here. No id is handed
// out that the other render destination methods could work on.
int qxVisualContext::createRenderDestination(const qxGfxRenderDestinationDesc&)
{
    notAvailable("createRenderDestination");
    return -1;
}

void qxVisualContext::destroyRenderDestination(int)
{
    notAvailable("destroyRenderDestination");
}

// The int& argument is not written: a variable holding 7 before the call still holds 7 after it.
// Test the result before using the variable.
bool qxVisualContext::attachRenderDestinationTexture(int, int&)
{
    notAvailable("attachRenderDestinationTexture");
    return false;
}

bool qxVisualContext::makeRenderDestinationCurrent(int)
{
    notAvailable("makeRenderDestinationCurrent");
    return false;
}

int qxVisualContext::getCurrentRenderDestination()
{
    notAvailable("getCurrentRenderDestination");
    return -1;
}

int qxVisualContext::getRenderDestinationType(int)
{
    notAvailable("getRenderDestinationType");
    return -1;
}

bool qxVisualContext::setRenderDestinationSize(int, int, int)
{
    notAvailable("setRenderDestinationSize");
    return false;
}

// Neither reference is written and there is no result to test, so a caller should give both
// variables a value first. Two variables set to 0 beforehand stay 0.
void qxVisualContext::getRenderDestinationSize(int, int&, int&)
{
    notAvailable("getRenderDestinationSize");
}

// A bit count cannot be negative, so -1 here and in the alpha, depth and stencil queries below
// stays distinct from a true 0, such as a destination without stencil bits.
int qxVisualContext::getRenderDestinationColorBits(int)
{
    notAvailable("getRenderDestinationColorBits");
    return -1;
}

int qxVisualContext::getRenderDestinationAlphaBits(int)
{
    notAvailable("getRenderDestinationAlphaBits");
    return -1;
}

int qxVisualContext::getRenderDestinationDepthBits(int)
{
    notAvailable("getRenderDestinationDepthBits");
    return -1;
}

int qxVisualContext::getRenderDestinationStencilBits(int)
{
    notAvailable("getRenderDestinationStencilBits");
    return -1;
}

// The answer is 0 and not -1, so the value alone does not tell a caller that the query went
// unanswered.
float qxVisualContext::getRenderDestinationFloatParameter(int)
{
    notAvailable("getRenderDestinationFloatParameter");
    return 0;
}

// _primitiveCount is left alone here, whereas the qxDevicelessVisualContext version adds the count
// it is given and returns kSuccess.
qxResult qxVisualContext::drawIndexedPrimitives(int, int, int, int, int)
{
    return notAvailable("drawIndexedPrimitives");
}

qxResult qxVisualContext::drawNonIndexedPrimitives(int, int, int)
{
    return notAvailable("drawNonIndexedPrimitives");
}

// The parameter block is neither filled nor cleared, so after false it still holds whatever the
// caller had in it.
bool qxVisualContext::getTextureParameters(int, qxGfxTextureParameters&)
{
    notAvailable("getTextureParameters");
    return false;
}

bool qxVisualContext::setTextureLuminanceAlphaBits(int, int, int, int, int)
{
    notAvailable("setTextureLuminanceAlphaBits");
    return false;
}

bool qxVisualContext::setTextureColorBits(int, int, int, int, int, int, int)
{
    notAvailable("setTextureColorBits");
    return false;
}

// None of the int& arguments is written, and the same goes for getTextureColorBits below, so the
// values mean something only after a true result.
bool qxVisualContext::getTextureLuminanceAlphaBits(int, int&, int&, int&, int&)
{
    notAvailable("getTextureLuminanceAlphaBits");
    return false;
}

bool qxVisualContext::getTextureColorBits(int, int&, int&, int&, int&, int&, int&)
{
    notAvailable("getTextureColorBits");
    return false;
}

bool qxVisualContext::bindTexture(int, int)
{
    notAvailable("bindTexture");
    return false;
}

int qxVisualContext::realizeTexture(int)
{
    notAvailable("realizeTexture");
    return -1;
}

// The argument is not range checked; whatever number is passed, the answer is the same -1.
int qxVisualContext::getBoundTexture(int)
{
    notAvailable("getBoundTexture");
    return -1;
}

int qxVisualContext::releaseTextureResources(int)
{
    notAvailable("releaseTextureResources");
    return -1;
}

void qxVisualContext::deleteTexture(int)
{
    notAvailable("deleteTexture");
}

bool qxVisualContext::bindRenderDestinationToTexture(int, int)
{
    notAvailable("bindRenderDestinationToTexture");
    return false;
}

// Null stands for no image, so a caller has to test the pointer before using it.
qxImage* qxVisualContext::getTextureImage(int)
{
    notAvailable("getTextureImage");
    return nullptr;
}

void qxVisualContext::setTextureWrap(int, int, int)
{
    notAvailable("setTextureWrap");
}

// As in getRenderDestinationSize, both references keep their earlier values and no result reports
// it.
void qxVisualContext::getTextureWrap(int, int&, int&)
{
    notAvailable("getTextureWrap");
}

void qxVisualContext::setTextureMinFilter(int, int)
{
    notAvailable("setTextureMinFilter");
}

int qxVisualContext::getTextureMinFilter(int)
{
    notAvailable("getTextureMinFilter");
    return -1;
}

void qxVisualContext::setTextureMagFilter(int, int)
{
    notAvailable("setTextureMagFilter");
}

int qxVisualContext::getTextureMagFilter(int)
{
    notAvailable("getTextureMagFilter");
    return -1;
}

// Test the sign before using this as an amount: stored in a 32-bit unsigned variable, -1 would
// turn into 4294967295.
int qxVisualContext::getAvailableTextureMemory()
{
    notAvailable("getAvailableTextureMemory");
    return -1;
}

bool qxVisualContext::copySurfaceRect(int, int, int, int, int, int, int, int)
{
    notAvailable("copySurfaceRect");
    return false;
}

// The image pointer is never followed, so no pixel changes and the image keeps its earlier
// contents after false.
bool qxVisualContext::readPixels(int, qxImage*, int, int, int, int)
{
    notAvailable("readPixels");
    return false;
}

// frameBegan is not called on this path. The qxDevicelessVisualContext versions call it here and
// call frameEnded in endSceneAndPresent, so a device class that replaces these two methods has to
// consider that pair.
bool qxVisualContext::beginScene()
{
    notAvailable("beginScene");
    return false;
}

bool qxVisualContext::endSceneAndPresent()
{
    notAvailable("endSceneAndPresent");
    return false;
}

void qxVisualContext::finish()
{
    notAvailable("finish");
}

int qxVisualContext::clear(int)
{
    notAvailable("clear");
    return -1;
}

// No list is created, and callDisplayList answers false whatever id it is given.
int qxVisualContext::createDisplayList()
{
    notAvailable("createDisplayList");
    return -1;
}

void qxVisualContext::deleteDisplayList(int)
{
    notAvailable("deleteDisplayList");
}

void qxVisualContext::beginDisplayList(int)
{
    notAvailable("beginDisplayList");
}

bool qxVisualContext::endDisplayList()
{
    notAvailable("endDisplayList");
    return false;
}

bool qxVisualContext::callDisplayList(int)
{
    notAvailable("callDisplayList");
    return false;
}

qxResult qxVisualContext::setVideoMode(const qxGfxVideoMode&)
{
    return notAvailable("setVideoMode");
}

// The return type is a reference, so an object must come back even on failure. It is the caller's
// own one, unchanged, and so neither the result nor the contents show that the query went
// unanswered.
qxGfxVideoMode& qxVisualContext::getVideoMode(qxGfxVideoMode& mode)
{
    notAvailable("getVideoMode");
    return mode;
}

void qxVisualContext::beginStatisticsFrame()
{
    notAvailable("beginStatisticsFrame");
}

bool qxVisualContext::isStatisticSupported(int)
{
    notAvailable("isStatisticSupported");
    return false;
}

// A real measurement could also be 0; isStatisticSupported answering false is what tells the two
// cases apart.
float qxVisualContext::getStatistic(int)
{
    notAvailable("getStatistic");
    return 0;
}

int qxVisualContext::getMatrixStateValue(qxGfxStateRequest)
{
    notAvailable("getMatrixStateValue");
    return -1;
}

// The request is not looked at, so built-in and custom state numbers get the same -1.
int qxVisualContext::getStateValue(qxGfxStateRequest)
{
    notAvailable("getStateValue");
    return -1;
}

int qxVisualContext::createTextureFull(int, int, int, int, int, int, int, int)
{
    notAvailable("createTextureFull");
    return -1;
}

bool qxVisualContext::loadTextureImages(int, qxImageList*, int)
{
    notAvailable("loadTextureImages");
    return false;
}

void qxVisualContext::setAdapter(int)
{
    notAvailable("setAdapter");
}

int qxVisualContext::getAdapter()
{
    notAvailable("getAdapter");
    return -1;
}

void qxVisualContext::setSoftwareVertexProcessing(bool)
{
    notAvailable("setSoftwareVertexProcessing");
}

bool qxVisualContext::getSoftwareVertexProcessing()
{
    notAvailable("getSoftwareVertexProcessing");
    return false;
}

bool qxVisualContext::copyImageToTexture(qxImage*, int, int, int, int, int, int, int)
{
    notAvailable("copyImageToTexture");
    return false;
}

// Neither the program text nor the lists are read, and no default list is built in place of a null
// one. The same holds for the other shader creation methods below.
int qxVisualContext::createCgPixelShader(const char*, qxTextureSamplerSourceList*, qxGfxShaderConstantList*, const char*, const char*, qxGfxShaderDefineList*)
{
    notAvailable("createCgPixelShader");
    return -1;
}

int qxVisualContext::createPixelShader(const char*, qxTextureSamplerSourceList*, qxGfxShaderConstantList*, const char*, const char*, qxGfxShaderDefineList*)
{
    notAvailable("createPixelShader");
    return -1;
}

int qxVisualContext::createPixelShaderFromTokens(const uint32_t*, int, qxTextureSamplerSourceList*, qxGfxShaderConstantList*)
{
    notAvailable("createPixelShaderFromTokens");
    return -1;
}

void qxVisualContext::deletePixelShader(int)
{
    notAvailable("deletePixelShader");
}

// The result is an int, and -1 counts as true in a condition, so compare it with a value instead
// of testing it directly.
int qxVisualContext::setPixelShaderEnabled(bool)
{
    notAvailable("setPixelShaderEnabled");
    return -1;
}

bool qxVisualContext::isPixelShaderEnabled()
{
    notAvailable("isPixelShaderEnabled");
    return false;
}

void qxVisualContext::bindPixelShader(int)
{
    notAvailable("bindPixelShader");
}

int qxVisualContext::getBoundPixelShader()
{
    notAvailable("getBoundPixelShader");
    return -1;
}

int qxVisualContext::setPixelShaderConstants(int, const float*, int)
{
    notAvailable("setPixelShaderConstants");
    return -1;
}

// The float buffer is not written, so it holds no constants after -1; getVertexShaderConstants
// below behaves the same way.
int qxVisualContext::getPixelShaderConstants(int, float*, int)
{
    notAvailable("getPixelShaderConstants");
    return -1;
}

int qxVisualContext::createCgVertexShader(const char*, qxGfxShaderConstantList*, const char*, const char*, qxGfxShaderDefineList*, int)
{
    notAvailable("createCgVertexShader");
    return -1;
}

int qxVisualContext::createVertexShaderWithDefines(const uint32_t*, int, const qxGfxLegacyStateBinding*, int)
{
    notAvailable("createVertexShaderWithDefines");
    return -1;
}

int qxVisualContext::createVertexShaderFromTextWithDefines(const char*, const qxGfxLegacyStateBinding*, int)
{
    notAvailable("createVertexShaderFromTextWithDefines");
    return -1;
}

int qxVisualContext::createVertexShader(const uint32_t*, int, int, qxVertexDataList*, qxGfxShaderConstantList*, const uint32_t*, const uint32_t*, int)
{
    notAvailable("createVertexShader");
    return -1;
}

int qxVisualContext::createVertexShaderFromText(const char*, int, qxVertexDataList*, qxGfxShaderConstantList*, const uint32_t*, const uint32_t*, int)
{
    notAvailable("createVertexShaderFromText");
    return -1;
}

int qxVisualContext::deleteVertexShader(int)
{
    notAvailable("deleteVertexShader");
    return -1;
}

int qxVisualContext::setVertexShaderEnabled(bool)
{
    notAvailable("setVertexShaderEnabled");
    return -1;
}

bool qxVisualContext::isVertexShaderEnabled()
{
    notAvailable("isVertexShaderEnabled");
    return false;
}

void qxVisualContext::bindVertexShader(int)
{
    notAvailable("bindVertexShader");
}

int qxVisualContext::getBoundVertexShader()
{
    notAvailable("getBoundVertexShader");
    return -1;
}

int qxVisualContext::setVertexShaderConstants(int, const float*, int)
{
    notAvailable("setVertexShaderConstants");
    return -1;
}

int qxVisualContext::getVertexShaderConstants(int, float*, int)
{
    notAvailable("getVertexShaderConstants");
    return -1;
}

qxObject* qxVisualContext::getVertexBlendingShaderManager()
{
    notAvailable("getVertexBlendingShaderManager");
    return nullptr;
}

// The object is not stored and no count is taken on it, so its lifetime stays entirely with the
// caller and getVertexBlendingShaderManager goes on answering null.
void qxVisualContext::setVertexBlendingShaderManager(qxObject*)
{
    notAvailable("setVertexBlendingShaderManager");
}
