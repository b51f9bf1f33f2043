#include "render/texture/kuTexture.h"

#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"

namespace ku::ZARN {

namespace {
qxVertexArray* sQuad = nullptr;
}

qxVertexArray* kuCreateVertexArray(qxVisualContext* vc, uint32_t vertexCount, unsigned texSets, uint32_t usage)
{
    qxMetaObject* meta = qxVertexArray::getMetaObject();
    if (!meta || vertexCount == 0)
        return nullptr;
    auto* a = dynamic_cast<qxVertexArray*>(meta->createInstance(qxGetDefaultMemoryPool()));
    if (!a)
        return nullptr;
    if (a->configure(qxVertexFormat::make(qxVertexFormat::kPosition, 0, 0, texSets, 0), vertexCount, usage, vc) == 0) {
        a->unref();
        return nullptr;
    }
    return a;
}

void kuTexture::bindWhite(qxVisualContext* vc)
{
    if (vc)
        vc->setTextureEnabled(0, false);
}

void kuTexture::releaseQuad()
{
    if (sQuad)
        sQuad->unref();
    sQuad = nullptr;
}

void kuTexture::drawTexturedQuad(qxVisualContext* vc, int textureId, int width, int height)
{
    if (!vc)
        return;
    if (!sQuad) {
        sQuad = kuCreateVertexArray(vc, 4, 1, 2);
        if (!sQuad)
            return;
        const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (uint32_t i = 0; i < 4; ++i) {
            sQuad->setPosition(i, qxVec3f(corners[i][0], corners[i][1], 0));
            sQuad->setTextureCoord(0, i, qxVec2f(corners[i][0], corners[i][1]));
        }
    }
    int vx, vy, vw, vh;
    float vn, vf;
    vc->getViewport(vx, vy, vw, vh, vn, vf);
    const bool depthTest = vc->getDepthTestEnabled();
    const bool depthWrite = vc->getDepthWriteEnabled();
    const bool blending = vc->getBlendingEnabled();
    const bool culling = vc->getCullingEnabled();
    const bool texturing = vc->getTextureEnabled(0);
    const int bound = vc->getBoundTexture(0);
    vc->pushMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
    vc->pushMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0);
    vc->pushMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
    vc->setDepthTestEnabled(false);
    vc->setDepthWriteEnabled(false);
    vc->setBlendingEnabled(true);
    vc->setCullingEnabled(false);
    vc->setTextureEnabled(0, true);
    vc->bindTexture(textureId, 0);
    vc->setViewport(0, 0, width, height, 0, 1.0f);
    qxMatrix44f m;
    m.makeOrthographic(0, 1, 0, 1, -1, 1);
    vc->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, m);
    m.makeIdentity();
    vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, m);
    vc->setMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0, m);
    vc->setColorPacked(0xFFFFFFFF);
    vc->clear(QX_GFX_RENDER_BUFFER_BITS_DEPTH);
    vc->setVertexStream(sQuad);
    vc->drawWithoutIndexArray(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0);
    vc->setDepthWriteEnabled(true);
    vc->setClearDepth(0);
    vc->clear(QX_GFX_RENDER_BUFFER_BITS_DEPTH);
    vc->setClearDepth(1.0f);
    vc->setDepthTestEnabled(depthTest);
    vc->setDepthWriteEnabled(depthWrite);
    vc->setBlendingEnabled(blending);
    vc->setCullingEnabled(culling);
    vc->setTextureEnabled(0, texturing);
    vc->bindTexture(bound, 0);
    vc->setViewport(vx, vy, vw, vh, vn, vf);
    vc->popMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
    vc->popMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0);
    vc->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
}

} // namespace ku::ZARN
