#include "qxVisualContext.h"

#include "qxGfxClasses.h"
#include "qxReport.h"

qxResult qxVisualContext::notAvailable(const char* operation)
{
    qxReportError("qxVisualContext::%s: not available yet", operation);
    return kFailure;
}

void qxVisualContext::construct() { qxContext::construct(); _renderState = nullptr; }
void qxVisualContext::destruct() { qxContext::destruct(); }
void qxVisualContext::initializeBase() { notAvailable("initializeBase"); }
void qxVisualContext::shutdownBase() { notAvailable("shutdownBase"); }
void qxVisualContext::applyDefaultState(int) { notAvailable("applyDefaultState"); }
qxVisualContext* qxVisualContext::getFirstInstance() { return nullptr; }
uint32_t qxVisualContext::setBlendMatrices(int, const qxMatrix44f*) { notAvailable("setBlendMatrices"); return 0; }
qxResult qxVisualContext::drawWithoutIndexArray(int, int, int) { return notAvailable("drawWithoutIndexArray"); }
void qxVisualContext::setVertexArray2(qxVertexArray2* array, int index)
{
    if (index < 0 || index >= 16) {
        qxReportError("qxVisualContext::setVertexArray2: index %d of 16", index);
        return;
    }
    if (array)
        array->ref();
    qxVertexArray2* old = _vertexArray2[index];
    _vertexArray2[index] = array;
    qxRelease(old);
    if (!array)
        return;
    if (!array->_internalBuffer)
        array->buildVertexArray(0, 0, 0, nullptr);
    qxObject* converted = array->_internalBuffer;
    if (converted && converted->isOfType(qxVertexArray::getMetaObject()))
        setVertexStream(static_cast<qxVertexArray*>(converted));
}
void qxVisualContext::setStateDisabled(int flag, bool disabled) { qxGfxSetDisableFlag(flag, disabled); }
bool qxVisualContext::isStateDisabled(int flag) { return qxGfxGetDisableFlag(flag) == 1; }
qxGfxLightState* qxVisualContext::lightState(int) { return nullptr; }
qxGfxMatrixStack* qxVisualContext::matrixStack(int) { return nullptr; }
const char* qxVisualContext::getFrameRateText() { return ""; }
void qxVisualContext::resetFrameRateAccumulator() {}

void qxVisualContext::describeDriver(qxDriverDatabase*)
{
    notAvailable("describeDriver");
}

void qxVisualContext::updateFrameRate(float, float)
{
    notAvailable("updateFrameRate");
}

void qxVisualContext::onFrameEnd(float)
{
    notAvailable("onFrameEnd");
}

void qxVisualContext::drawDebugText(int, int, const char*)
{
    notAvailable("drawDebugText");
}

void qxVisualContext::applyDriverDatabase()
{
    notAvailable("applyDriverDatabase");
}

qxResult qxVisualContext::initializeDevice()
{
    return notAvailable("initializeDevice");
}

void qxVisualContext::reservedDeviceHookA()
{
    notAvailable("reservedDeviceHookA");
}

void qxVisualContext::reservedDeviceHookB()
{
    notAvailable("reservedDeviceHookB");
}

int qxVisualContext::checkDeviceLost()
{
    notAvailable("checkDeviceLost");
    return -1;
}

// Answered by the device's implementation; without one, 0.
unsigned int qxVisualContext::getCapability(int) { return 0; }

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

void qxVisualContext::setDeviceContext(void*)
{
    notAvailable("setDeviceContext");
}

void* qxVisualContext::getDeviceContext()
{
    notAvailable("getDeviceContext");
    return nullptr;
}

void qxVisualContext::setReservedHandleA(uint32_t)
{
    notAvailable("setReservedHandleA");
}

uint32_t qxVisualContext::getReservedHandleA()
{
    notAvailable("getReservedHandleA");
    return 0;
}

void qxVisualContext::setReservedHandleB(uint32_t)
{
    notAvailable("setReservedHandleB");
}

uint32_t qxVisualContext::getReservedHandleB()
{
    notAvailable("getReservedHandleB");
    return 0;
}

int qxVisualContext::createRenderDestination(const qxGfxRenderDestinationDesc&)
{
    notAvailable("createRenderDestination");
    return -1;
}

void qxVisualContext::destroyRenderDestination(int)
{
    notAvailable("destroyRenderDestination");
}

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

void qxVisualContext::getRenderDestinationSize(int, int&, int&)
{
    notAvailable("getRenderDestinationSize");
}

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

float qxVisualContext::getRenderDestinationFloatParameter(int)
{
    notAvailable("getRenderDestinationFloatParameter");
    return 0;
}

void qxVisualContext::setVertexArray(qxVertexArray2*, int)
{
    notAvailable("setVertexArray");
}

void qxVisualContext::setVertexStream(qxVertexArray*)
{
    notAvailable("setVertexStream");
}

void qxVisualContext::setIndexArray(qxIndexArray*)
{
    notAvailable("setIndexArray");
}

qxVertexArray2* qxVisualContext::getVertexArray(int)
{
    notAvailable("getVertexArray");
    return nullptr;
}

qxVertexArray* qxVisualContext::getVertexStream()
{
    notAvailable("getVertexStream");
    return nullptr;
}

qxIndexArray* qxVisualContext::getIndexArray()
{
    notAvailable("getIndexArray");
    return nullptr;
}

void qxVisualContext::setPrimLengthArray(qxPrimLengthArray*)
{
    notAvailable("setPrimLengthArray");
}

void qxVisualContext::setColorPacked(uint32_t)
{
    notAvailable("setColorPacked");
}

void qxVisualContext::setColor(const qxVec4f&)
{
    notAvailable("setColor");
}

uint32_t qxVisualContext::getColorPacked()
{
    notAvailable("getColorPacked");
    return 0;
}

void qxVisualContext::getColor(qxVec4f&)
{
    notAvailable("getColor");
}

void qxVisualContext::setReservedColorValue(uint32_t)
{
    notAvailable("setReservedColorValue");
}

uint32_t qxVisualContext::getReservedColorValue(uint32_t&)
{
    notAvailable("getReservedColorValue");
    return 0;
}

qxResult qxVisualContext::drawPrimitives(int, int, int)
{
    return notAvailable("drawPrimitives");
}

qxResult qxVisualContext::drawIndexedPrimitives(int, int, int, int, int)
{
    return notAvailable("drawIndexedPrimitives");
}

qxResult qxVisualContext::drawNonIndexedPrimitives(int, int, int)
{
    return notAvailable("drawNonIndexedPrimitives");
}

qxResult qxVisualContext::drawMultiplePrimitives(int, int, int, int)
{
    return notAvailable("drawMultiplePrimitives");
}

void qxVisualContext::setLightingEnabled(bool)
{
    notAvailable("setLightingEnabled");
}

bool qxVisualContext::getLightingEnabled()
{
    notAvailable("getLightingEnabled");
    return false;
}

int qxVisualContext::createLight(int)
{
    notAvailable("createLight");
    return -1;
}

void qxVisualContext::destroyLight(int)
{
    notAvailable("destroyLight");
}

bool qxVisualContext::setLightEnabled(int, bool)
{
    notAvailable("setLightEnabled");
    return false;
}

bool qxVisualContext::isLightEnabled(int)
{
    notAvailable("isLightEnabled");
    return false;
}

int qxVisualContext::getLightType(int)
{
    notAvailable("getLightType");
    return -1;
}

void qxVisualContext::setLightDiffuse(int, const qxVec4f&)
{
    notAvailable("setLightDiffuse");
}

void qxVisualContext::getLightDiffuse(int, qxVec4f&)
{
    notAvailable("getLightDiffuse");
}

void qxVisualContext::setLightAmbient(int, const qxVec4f&)
{
    notAvailable("setLightAmbient");
}

void qxVisualContext::getLightAmbient(int, qxVec4f&)
{
    notAvailable("getLightAmbient");
}

void qxVisualContext::setLightSpecular(int, const qxVec4f&)
{
    notAvailable("setLightSpecular");
}

void qxVisualContext::getLightSpecular(int, qxVec4f&)
{
    notAvailable("getLightSpecular");
}

void qxVisualContext::setLightPosition(int, const qxVec3f&)
{
    notAvailable("setLightPosition");
}

void qxVisualContext::getLightPosition(int, qxVec3f&)
{
    notAvailable("getLightPosition");
}

void qxVisualContext::setLightDirection(int, const qxVec3f&)
{
    notAvailable("setLightDirection");
}

void qxVisualContext::getLightDirection(int, qxVec3f&)
{
    notAvailable("getLightDirection");
}

void qxVisualContext::setLightSpotCutoff(int, float)
{
    notAvailable("setLightSpotCutoff");
}

float qxVisualContext::getLightSpotCutoff(int)
{
    notAvailable("getLightSpotCutoff");
    return 0;
}

void qxVisualContext::setLightSpotExponent(int, float)
{
    notAvailable("setLightSpotExponent");
}

float qxVisualContext::getLightSpotExponent(int)
{
    notAvailable("getLightSpotExponent");
    return 0;
}

void qxVisualContext::setLightAttenuation(int, const qxVec3f&)
{
    notAvailable("setLightAttenuation");
}

void qxVisualContext::getLightAttenuation(int, qxVec3f&)
{
    notAvailable("getLightAttenuation");
}

void qxVisualContext::setMaterialShininess(float)
{
    notAvailable("setMaterialShininess");
}

float qxVisualContext::getMaterialShininess()
{
    notAvailable("getMaterialShininess");
    return 0;
}

void qxVisualContext::setColorMaterial(int)
{
    notAvailable("setColorMaterial");
}

int qxVisualContext::getColorMaterial()
{
    notAvailable("getColorMaterial");
    return -1;
}

void qxVisualContext::setMaterialDiffuse(const qxVec4f&)
{
    notAvailable("setMaterialDiffuse");
}

void qxVisualContext::getMaterialDiffuse(qxVec4f&)
{
    notAvailable("getMaterialDiffuse");
}

void qxVisualContext::setMaterialEmission(const qxVec4f&)
{
    notAvailable("setMaterialEmission");
}

void qxVisualContext::getMaterialEmission(qxVec4f&)
{
    notAvailable("getMaterialEmission");
}

void qxVisualContext::setMaterialAmbient(const qxVec4f&)
{
    notAvailable("setMaterialAmbient");
}

void qxVisualContext::getMaterialAmbient(qxVec4f&)
{
    notAvailable("getMaterialAmbient");
}

void qxVisualContext::setMaterialSpecular(const qxVec4f&)
{
    notAvailable("setMaterialSpecular");
}

void qxVisualContext::getMaterialSpecular(qxVec4f&)
{
    notAvailable("getMaterialSpecular");
}

void qxVisualContext::setSpecularEnabled(bool)
{
    notAvailable("setSpecularEnabled");
}

bool qxVisualContext::getSpecularEnabled()
{
    notAvailable("getSpecularEnabled");
    return false;
}

void qxVisualContext::setMaterial(const qxVec4f&, const qxVec4f&, const qxVec4f&, const qxVec4f&, float)
{
    notAvailable("setMaterial");
}

void qxVisualContext::setNormalizeNormals(bool)
{
    notAvailable("setNormalizeNormals");
}

bool qxVisualContext::getNormalizeNormals()
{
    notAvailable("getNormalizeNormals");
    return false;
}

void qxVisualContext::setAmbientColor(const qxVec4f&)
{
    notAvailable("setAmbientColor");
}

void qxVisualContext::getAmbientColor(qxVec4f&)
{
    notAvailable("getAmbientColor");
}

void qxVisualContext::setTextureEnabled(int, bool)
{
    notAvailable("setTextureEnabled");
}

bool qxVisualContext::getTextureEnabled(int)
{
    notAvailable("getTextureEnabled");
    return false;
}

int qxVisualContext::createTexture(int, int, int, int, int)
{
    notAvailable("createTexture");
    return -1;
}

int qxVisualContext::createMipmappedTexture(int, int, int, int, int, int)
{
    notAvailable("createMipmappedTexture");
    return -1;
}

bool qxVisualContext::getTextureParameters(int, qxGfxTextureParameters&)
{
    notAvailable("getTextureParameters");
    return false;
}

bool qxVisualContext::setTextureSubImage(int, int, int, int, int, qxImage*)
{
    notAvailable("setTextureSubImage");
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

bool qxVisualContext::reservedTextureQuery(uint32_t, uint32_t)
{
    notAvailable("reservedTextureQuery");
    return false;
}

bool qxVisualContext::bindRenderDestinationToTexture(int, int)
{
    notAvailable("bindRenderDestinationToTexture");
    return false;
}

bool qxVisualContext::loadTextureImage(int, qxImage*, int)
{
    notAvailable("loadTextureImage");
    return false;
}

bool qxVisualContext::loadTextureImageNoFlags(int, qxImage*)
{
    notAvailable("loadTextureImageNoFlags");
    return false;
}

qxImage* qxVisualContext::getTextureImage(int)
{
    notAvailable("getTextureImage");
    return nullptr;
}

void qxVisualContext::setTextureWrap(int, int, int)
{
    notAvailable("setTextureWrap");
}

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

int qxVisualContext::getAvailableTextureMemory()
{
    notAvailable("getAvailableTextureMemory");
    return -1;
}

void qxVisualContext::setVertexPipelineMode(int)
{
    notAvailable("setVertexPipelineMode");
}

int qxVisualContext::getVertexPipelineMode()
{
    notAvailable("getVertexPipelineMode");
    return -1;
}

void qxVisualContext::setDitherEnabled(bool)
{
    notAvailable("setDitherEnabled");
}

void qxVisualContext::setPixelPipelineMode(int)
{
    notAvailable("setPixelPipelineMode");
}

int qxVisualContext::getPixelPipelineMode()
{
    notAvailable("getPixelPipelineMode");
    return -1;
}

void qxVisualContext::setTextureFunction(int, int)
{
    notAvailable("setTextureFunction");
}

int qxVisualContext::getTextureFunction(int)
{
    notAvailable("getTextureFunction");
    return -1;
}

void qxVisualContext::setTextureCoordSource(int, int, int)
{
    notAvailable("setTextureCoordSource");
}

void qxVisualContext::getTextureCoordSource(int, int&, int&)
{
    notAvailable("getTextureCoordSource");
}

void qxVisualContext::setBlendingEnabled(bool)
{
    notAvailable("setBlendingEnabled");
}

bool qxVisualContext::getBlendingEnabled()
{
    notAvailable("getBlendingEnabled");
    return false;
}

void qxVisualContext::setBlendSourceFactor(int)
{
    notAvailable("setBlendSourceFactor");
}

int qxVisualContext::getBlendSourceFactor()
{
    notAvailable("getBlendSourceFactor");
    return -1;
}

void qxVisualContext::setBlendDestinationFactor(int)
{
    notAvailable("setBlendDestinationFactor");
}

int qxVisualContext::getBlendDestinationFactor()
{
    notAvailable("getBlendDestinationFactor");
    return -1;
}

void qxVisualContext::setBlendFunction(int, int)
{
    notAvailable("setBlendFunction");
}

void qxVisualContext::setStencilEnabled(bool)
{
    notAvailable("setStencilEnabled");
}

bool qxVisualContext::getStencilEnabled()
{
    notAvailable("getStencilEnabled");
    return false;
}

void qxVisualContext::setStencilReference(int)
{
    notAvailable("setStencilReference");
}

int qxVisualContext::getStencilReference()
{
    notAvailable("getStencilReference");
    return -1;
}

void qxVisualContext::setStencilFunction(int)
{
    notAvailable("setStencilFunction");
}

int qxVisualContext::getStencilFunction()
{
    notAvailable("getStencilFunction");
    return -1;
}

void qxVisualContext::setStencilOperations(int, int, int)
{
    notAvailable("setStencilOperations");
}

void qxVisualContext::getStencilOperations(int&, int&, int&)
{
    notAvailable("getStencilOperations");
}

void qxVisualContext::setStencilMask(uint32_t)
{
    notAvailable("setStencilMask");
}

uint32_t qxVisualContext::getStencilMask()
{
    notAvailable("getStencilMask");
    return 0;
}

void qxVisualContext::setStencilWriteMask(uint32_t)
{
    notAvailable("setStencilWriteMask");
}

uint32_t qxVisualContext::getStencilWriteMask()
{
    notAvailable("getStencilWriteMask");
    return 0;
}

bool qxVisualContext::copySurfaceRect(int, int, int, int, int, int, int, int)
{
    notAvailable("copySurfaceRect");
    return false;
}

bool qxVisualContext::readPixels(int, qxImage*, int, int, int, int)
{
    notAvailable("readPixels");
    return false;
}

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

void qxVisualContext::setClearColorPacked(uint32_t)
{
    notAvailable("setClearColorPacked");
}

void qxVisualContext::setClearColor(const qxVec4f&)
{
    notAvailable("setClearColor");
}

uint32_t qxVisualContext::getClearColorPacked()
{
    notAvailable("getClearColorPacked");
    return 0;
}

void qxVisualContext::getClearColor(qxVec4f&)
{
    notAvailable("getClearColor");
}

void qxVisualContext::setClearDepth(float)
{
    notAvailable("setClearDepth");
}

float qxVisualContext::getClearDepth()
{
    notAvailable("getClearDepth");
    return 0;
}

void qxVisualContext::setClearStencil(int)
{
    notAvailable("setClearStencil");
}

int qxVisualContext::getClearStencil()
{
    notAvailable("getClearStencil");
    return -1;
}

void qxVisualContext::setViewport(int, int, int, int, float, float)
{
    notAvailable("setViewport");
}

void qxVisualContext::getViewport(int&, int&, int&, int&, float&, float&)
{
    notAvailable("getViewport");
}

void qxVisualContext::getViewportRect(int&, int&, int&, int&)
{
    notAvailable("getViewportRect");
}

void qxVisualContext::setScissor(int, int, int, int)
{
    notAvailable("setScissor");
}

void qxVisualContext::getScissor(int&, int&, int&, int&)
{
    notAvailable("getScissor");
}

void qxVisualContext::setScissorType(int)
{
    notAvailable("setScissorType");
}

int qxVisualContext::getScissorType()
{
    notAvailable("getScissorType");
    return -1;
}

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

void qxVisualContext::setVertexBlendMatrixCount(int, const qxMatrix44f*)
{
    notAvailable("setVertexBlendMatrixCount");
}

int qxVisualContext::getVertexBlendMatrixCount()
{
    notAvailable("getVertexBlendMatrixCount");
    return -1;
}

void qxVisualContext::setMatrixStackCapacity(int, int)
{
    notAvailable("setMatrixStackCapacity");
}

int qxVisualContext::getMatrixStackCapacity(int)
{
    notAvailable("getMatrixStackCapacity");
    return -1;
}

void qxVisualContext::pushMatrix(int)
{
    notAvailable("pushMatrix");
}

void qxVisualContext::popMatrix(int)
{
    notAvailable("popMatrix");
}

void qxVisualContext::setMatrix(int, const qxMatrix44f&)
{
    notAvailable("setMatrix");
}

void qxVisualContext::pushAndPreMultiplyMatrix(int, const qxMatrix44f&)
{
    notAvailable("pushAndPreMultiplyMatrix");
}

void qxVisualContext::pushAndMultiplyMatrix(int, const qxMatrix44f&)
{
    notAvailable("pushAndMultiplyMatrix");
}

void qxVisualContext::preMultiplyMatrix(int, const qxMatrix44f&)
{
    notAvailable("preMultiplyMatrix");
}

void qxVisualContext::multiplyMatrix(int, const qxMatrix44f&)
{
    notAvailable("multiplyMatrix");
}

void qxVisualContext::getMatrix(int, qxMatrix44f&)
{
    notAvailable("getMatrix");
}

void qxVisualContext::setTextureMatrixEnabled(int, bool)
{
    notAvailable("setTextureMatrixEnabled");
}

bool qxVisualContext::getTextureMatrixEnabled(int)
{
    notAvailable("getTextureMatrixEnabled");
    return false;
}

void qxVisualContext::setVertexBlendingEnabled(bool)
{
    notAvailable("setVertexBlendingEnabled");
}

bool qxVisualContext::getVertexBlendingEnabled()
{
    notAvailable("getVertexBlendingEnabled");
    return false;
}

void qxVisualContext::setViewMatrix(const qxMatrix44f&)
{
    notAvailable("setViewMatrix");
}

void qxVisualContext::getViewMatrix(qxMatrix44f&)
{
    notAvailable("getViewMatrix");
}

void qxVisualContext::getInverseViewMatrix(qxMatrix44f&)
{
    notAvailable("getInverseViewMatrix");
}

void qxVisualContext::setDefaultState(int)
{
    notAvailable("setDefaultState");
}

void qxVisualContext::setAlphaTestEnabled(bool)
{
    notAvailable("setAlphaTestEnabled");
}

bool qxVisualContext::getAlphaTestEnabled()
{
    notAvailable("getAlphaTestEnabled");
    return false;
}

void qxVisualContext::setAlphaFunction(int)
{
    notAvailable("setAlphaFunction");
}

int qxVisualContext::getAlphaFunction()
{
    notAvailable("getAlphaFunction");
    return -1;
}

void qxVisualContext::setAlphaReference(float)
{
    notAvailable("setAlphaReference");
}

float qxVisualContext::getAlphaReference()
{
    notAvailable("getAlphaReference");
    return 0;
}

void qxVisualContext::setClippingEnabled(bool)
{
    notAvailable("setClippingEnabled");
}

bool qxVisualContext::getClippingEnabled()
{
    notAvailable("getClippingEnabled");
    return false;
}

void qxVisualContext::setColorWriteMask(bool, bool, bool, bool)
{
    notAvailable("setColorWriteMask");
}

void qxVisualContext::getColorWriteMask(bool&, bool&, bool&, bool&)
{
    notAvailable("getColorWriteMask");
}

void qxVisualContext::setShadingMode(int)
{
    notAvailable("setShadingMode");
}

int qxVisualContext::getShadingMode()
{
    notAvailable("getShadingMode");
    return -1;
}

void qxVisualContext::setCullingEnabled(bool)
{
    notAvailable("setCullingEnabled");
}

bool qxVisualContext::getCullingEnabled()
{
    notAvailable("getCullingEnabled");
    return false;
}

void qxVisualContext::setCullFaceMode(int)
{
    notAvailable("setCullFaceMode");
}

int qxVisualContext::getCullFaceMode()
{
    notAvailable("getCullFaceMode");
    return -1;
}

void qxVisualContext::setDepthTestEnabled(bool)
{
    notAvailable("setDepthTestEnabled");
}

bool qxVisualContext::getDepthTestEnabled()
{
    notAvailable("getDepthTestEnabled");
    return false;
}

void qxVisualContext::setDepthFunction(int)
{
    notAvailable("setDepthFunction");
}

int qxVisualContext::getDepthFunction()
{
    notAvailable("getDepthFunction");
    return -1;
}

void qxVisualContext::setDepthWriteEnabled(bool)
{
    notAvailable("setDepthWriteEnabled");
}

bool qxVisualContext::getDepthWriteEnabled()
{
    notAvailable("getDepthWriteEnabled");
    return false;
}

void qxVisualContext::setRenderMode(int)
{
    notAvailable("setRenderMode");
}

int qxVisualContext::getRenderMode()
{
    notAvailable("getRenderMode");
    return -1;
}

void qxVisualContext::setFogEnabled(bool)
{
    notAvailable("setFogEnabled");
}

bool qxVisualContext::getFogEnabled()
{
    notAvailable("getFogEnabled");
    return false;
}

void qxVisualContext::setFogDensity(float)
{
    notAvailable("setFogDensity");
}

float qxVisualContext::getFogDensity()
{
    notAvailable("getFogDensity");
    return 0;
}

void qxVisualContext::setFogMode(int)
{
    notAvailable("setFogMode");
}

int qxVisualContext::getFogMode()
{
    notAvailable("getFogMode");
    return -1;
}

void qxVisualContext::setFogColor(const qxVec4f&)
{
    notAvailable("setFogColor");
}

void qxVisualContext::getFogColor(qxVec4f&)
{
    notAvailable("getFogColor");
}

void qxVisualContext::setFogStart(float)
{
    notAvailable("setFogStart");
}

float qxVisualContext::getFogStart()
{
    notAvailable("getFogStart");
    return 0;
}

void qxVisualContext::setFogEnd(float)
{
    notAvailable("setFogEnd");
}

float qxVisualContext::getFogEnd()
{
    notAvailable("getFogEnd");
    return 0;
}

qxResult qxVisualContext::setVideoMode(const qxGfxVideoMode&)
{
    return notAvailable("setVideoMode");
}

qxGfxVideoMode& qxVisualContext::getVideoMode(qxGfxVideoMode& mode)
{
    notAvailable("getVideoMode");
    return mode;
}

bool qxVisualContext::isStatisticSupportedEx(int, int)
{
    notAvailable("isStatisticSupportedEx");
    return false;
}

void qxVisualContext::beginStatisticsFrame()
{
    notAvailable("beginStatisticsFrame");
}

bool qxVisualContext::isStatisticSupportedAlias(int)
{
    notAvailable("isStatisticSupportedAlias");
    return false;
}

bool qxVisualContext::isStatisticSupported(int)
{
    notAvailable("isStatisticSupported");
    return false;
}

float qxVisualContext::getStatistic(int)
{
    notAvailable("getStatistic");
    return 0;
}

qxMetaObject* qxVisualContext::getStateType(int)
{
    notAvailable("getStateType");
    return nullptr;
}

int qxVisualContext::getMatrixStateValue(qxGfxStateRequest)
{
    notAvailable("getMatrixStateValue");
    return -1;
}

int qxVisualContext::getStateValue(qxGfxStateRequest)
{
    notAvailable("getStateValue");
    return -1;
}

int qxVisualContext::registerCustomStateCollection(qxObject**, int, const char*)
{
    notAvailable("registerCustomStateCollection");
    return -1;
}

qxObject* qxVisualContext::getCustomStateField(int, int)
{
    notAvailable("getCustomStateField");
    return nullptr;
}

qxResult qxVisualContext::removeCustomStateCollection(int)
{
    return notAvailable("removeCustomStateCollection");
}

void qxVisualContext::clearCustomStates()
{
    notAvailable("clearCustomStates");
}

int qxVisualContext::findCustomStateCollection(const char*)
{
    notAvailable("findCustomStateCollection");
    return -1;
}

int qxVisualContext::getStateIndex(const char*)
{
    notAvailable("getStateIndex");
    return -1;
}

int qxVisualContext::getCustomStateCollectionIndex(int)
{
    notAvailable("getCustomStateCollectionIndex");
    return -1;
}

qxVertexArray* qxVisualContext::createCpuBlendedVertexArray(qxVertexArray* source)
{
    if (!source)
        return nullptr;
    using namespace qxVertexFormat;
    const uint32_t from = source->getVertexFormat();
    const uint32_t f = from & ~0xFF0u;  // no blend weights or indices
    const uint32_t n = source->getVertexCount();
    qxVertexArray* out = qxVertexArray::instantiateFromPool(getMemoryPool());
    if (!out)
        return nullptr;
    if (out->configure(f, n, source->getUsage(), this) == 0) {
        out->unref();
        return nullptr;
    }
    const unsigned weights = weightCount(from);
    const int paletteCount = _blendMatrices ? _blendMatricesCount : 0;
    const qxMatrix44f* palette = static_cast<const qxMatrix44f*>(_blendMatrices);
    for (uint32_t i = 0; i < n; ++i) {
        if (f & kColor)
            out->setColorPacked(i, source->getColorPacked(i));
        for (unsigned t = 0; t < texCoordCount(f); ++t) {
            qxVec2f c(0, 0);
            source->getTextureCoord(t, i, &c);
            out->setTextureCoord(t, i, c);
        }
    }
    if (f & kPosition) {
        for (uint32_t i = 0; i < n; ++i) {
            qxVec3f p(0, 0, 0);
            source->getPosition(i, &p);
            qxVec3f r = p;
            for (unsigned j = 0; j < weights; ++j) {
                const float w = source->getBlendWeight(j, i);
                const int m = source->getBlendIndex(j, i);
                // A matrix the palette lacks adds nothing.
                if (w <= 0 || m >= paletteCount)
                    continue;
                qxVec3f q;
                q.transformPoint(p, palette[m]);
                r.set(r.x + w * (q.x - p.x), r.y + w * (q.y - p.y), r.z + w * (q.z - p.z));
            }
            out->setPosition(i, r);
        }
    }
    if (f & kNormal) {
        // The inverse-transposes, in a block of the context's pool.
        qxMatrix44f* inverse =
            paletteCount > 0 ? static_cast<qxMatrix44f*>(mallocAligned(uint64_t(paletteCount) * sizeof(qxMatrix44f), 16))
                             : nullptr;
        for (int k = 0; inverse && k < paletteCount; ++k) {
            qxMatrix44f m = palette[k];
            m.m[12] = m.m[13] = m.m[14] = 0;
            qxMatrix44f inv;
            if (inv.invert(m) != kSuccess)
                inv.makeIdentity();
            inverse[k].transposeFrom(inv);
        }
        for (uint32_t i = 0; i < n; ++i) {
            qxVec3f v(0, 0, 0);
            source->getNormal(i, &v);
            qxVec3f r = v;
            for (unsigned j = 0; j < weights; ++j) {
                const float w = source->getBlendWeight(j, i);
                const int m = source->getBlendIndex(j, i);
                if (w <= 0 || m >= paletteCount || !inverse)
                    continue;
                qxVec3f q;
                q.transformVector(v, inverse[m]);
                r.set(r.x + w * (q.x - v.x), r.y + w * (q.y - v.y), r.z + w * (q.z - v.z));
            }
            if (r.lengthSquared() > 0)
                r.normalize();
            out->setNormal(i, r);
        }
        free(inverse);
    }
    return out;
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

int qxVisualContext::reservedQueryOne()
{
    notAvailable("reservedQueryOne");
    return -1;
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

qxVertexArray2* qxVisualContext::getVertexArrayAt(int)
{
    notAvailable("getVertexArrayAt");
    return nullptr;
}

qxVertexStream* qxVisualContext::getVertexArrayStream(int)
{
    notAvailable("getVertexArrayStream");
    return nullptr;
}

void qxVisualContext::setVertexStreamAt(qxVertexArray*, int)
{
    notAvailable("setVertexStreamAt");
}

qxVertexArray* qxVisualContext::getVertexStreamAt(int)
{
    notAvailable("getVertexStreamAt");
    return nullptr;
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

void qxVisualContext::setLightRange(int, float)
{
    notAvailable("setLightRange");
}

float qxVisualContext::getLightRange(int)
{
    notAvailable("getLightRange");
    return 0;
}

int qxVisualContext::createCubeTextureWithImages(int, int, int, int, int, int, int)
{
    notAvailable("createCubeTextureWithImages");
    return -1;
}

int qxVisualContext::createCubeTexture(int, int, int, int, int, int)
{
    notAvailable("createCubeTexture");
    return -1;
}

bool qxVisualContext::loadTextureImageList(int, qxImageList*)
{
    notAvailable("loadTextureImageList");
    return false;
}

bool qxVisualContext::loadTextureImageListAlias(int, qxImageList*)
{
    notAvailable("loadTextureImageListAlias");
    return false;
}

void qxVisualContext::setTextureStageType(int, int, int)
{
    notAvailable("setTextureStageType");
}

int qxVisualContext::getTextureStageType(int, int)
{
    notAvailable("getTextureStageType");
    return -1;
}

void qxVisualContext::setTextureStageFunction(int, int, int)
{
    notAvailable("setTextureStageFunction");
}

int qxVisualContext::getTextureStageFunction(int, int)
{
    notAvailable("getTextureStageFunction");
    return -1;
}

void qxVisualContext::setTextureStageArgument(int, int, int, int)
{
    notAvailable("setTextureStageArgument");
}

void qxVisualContext::getTextureStageArgument(int, int, int, int&, int&)
{
    notAvailable("getTextureStageArgument");
}

void qxVisualContext::setDxTextureStageState(int, int, uint32_t)
{
    notAvailable("setDxTextureStageState");
}

void qxVisualContext::getDxTextureStageState(int, int, uint32_t&)
{
    notAvailable("getDxTextureStageState");
}

bool qxVisualContext::copyImageToTexture(qxImage*, int, int, int, int, int, int, int)
{
    notAvailable("copyImageToTexture");
    return false;
}

void qxVisualContext::setTextureTransformFlags(int, int, bool)
{
    notAvailable("setTextureTransformFlags");
}

int qxVisualContext::getTextureTransformCoordCount(int)
{
    notAvailable("getTextureTransformCoordCount");
    return -1;
}

bool qxVisualContext::isTextureTransformProjected(int)
{
    notAvailable("isTextureTransformProjected");
    return false;
}

void qxVisualContext::setMatrixAlias(int, const qxMatrix44f&)
{
    notAvailable("setMatrixAlias");
}

bool qxVisualContext::setGammaRamp(const uint16_t*)
{
    notAvailable("setGammaRamp");
    return false;
}

bool qxVisualContext::getGammaRamp(uint16_t*)
{
    notAvailable("getGammaRamp");
    return false;
}

bool qxVisualContext::setGamma(float)
{
    notAvailable("setGamma");
    return false;
}

bool qxVisualContext::getGamma(float&)
{
    notAvailable("getGamma");
    return false;
}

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

int qxVisualContext::setPixelShaderConstantsAlias(int, const float*, int)
{
    notAvailable("setPixelShaderConstantsAlias");
    return -1;
}

int qxVisualContext::getPixelShaderConstants(int, float*, int)
{
    notAvailable("getPixelShaderConstants");
    return -1;
}

int qxVisualContext::getPixelShaderConstantsAlias(int, float*, int)
{
    notAvailable("getPixelShaderConstantsAlias");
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

void qxVisualContext::setVertexBlendingShaderManager(qxObject*)
{
    notAvailable("setVertexBlendingShaderManager");
}
