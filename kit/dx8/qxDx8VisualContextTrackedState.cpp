// The values of the tracked states on the Direct3D 8 context (what shader
// constants bound to a state receive), the state modifiers, and the older
// trackable tables turned into constant bindings. Nothing here touches the device.
#include <cfloat>
#include <cmath>

#include "qxDx8Classes.h"
#include "qxDx8VisualContext.h"
#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxMathMetaFields.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxReport.h"

using namespace d3d8;

namespace {

// Keeps the red, green, blue, alpha order as x, y, z, w, so the modifiers that touch w act on a
// colour's alpha.
qxVec4f colour(const D3DCOLORVALUE& c) { return qxVec4f(c.r, c.g, c.b, c.a); }

// A light colour times a material colour, keeping the material's alpha.
qxVec4f product(const D3DCOLORVALUE& light, const D3DCOLORVALUE& material)
{
    return qxVec4f(light.r * material.r, light.g * material.g, light.b * material.b, material.a);
}

qxVec4f times4(const qxVec4f& a, const qxVec4f& b) { return qxVec4f(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w); }
qxVec4f plus4(const qxVec4f& a, const qxVec4f& b) { return qxVec4f(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }

// Row vector times matrix: the upper-left 3x3 part (w kept), or the whole matrix.
qxVec4f transform33(const qxVec4f& v, const qxMatrix44f& m)
{
    // The matrix is stored row by row: m[0] to m[3] is the first row and m[12] to m[14] holds the
    // translation. This form never reads the translation, which suits directions and normals.
    return qxVec4f(v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
                   v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10], v.w);
}
qxVec4f transform44(const qxVec4f& v, const qxMatrix44f& m)
{
    // Here v.w weighs the translation row: a position with w = 1 is moved, a vector with w = 0 is
    // only turned and scaled.
    return qxVec4f(v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8] + v.w * m.m[12],
                   v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9] + v.w * m.m[13],
                   v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10] + v.w * m.m[14],
                   v.x * m.m[3] + v.y * m.m[7] + v.z * m.m[11] + v.w * m.m[15]);
}

qxMatrix44f transposed(const qxMatrix44f& m)
{
    qxMatrix44f t;
    t.transposeFrom(m);
    return t;
}
// A singular matrix stays as it was.
qxMatrix44f inverted(const qxMatrix44f& m)
{
    // The result is used only when invert reports success, so callers get a usable matrix without
    // an error path of their own. For a singular input that matrix is the input, not an identity.
    qxMatrix44f i;
    return i.invert(m) == kSuccess ? i : m;
}
qxMatrix44f product(const qxMatrix44f& a, const qxMatrix44f& b)
{
    qxMatrix44f r;
    // With row vectors the left matrix applies first, so product(modelView, projection) takes a
    // vertex through model-view and then projection.
    r.multiply(a, b);
    return r;
}

void normalize3(qxVec4f& v)
{
    // Only x, y and z count towards the length and are scaled; w keeps its value.
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    v.x /= length;
    v.y /= length;
    v.z /= length;
}

// Which active-light list a list state reads (QX_GFX_LIGHT_TYPE).
int lightTypeOf(int state)
{
    // The range tests rely on the states of one light type being contiguous in the enum. Anything
    // outside the first two ranges is answered as spot, so the caller must first have checked that
    // the state is a light list state at all.
    if (state >= QX_GFX_STATE_LIGHT_POINT_AMBIENT && state <= QX_GFX_STATE_LIGHT_POINT_ATTENUATION)
        return QX_GFX_LIGHT_TYPE_POINT;
    if (state >= QX_GFX_STATE_LIGHT_DIRECTIONAL_AMBIENT && state <= QX_GFX_STATE_LIGHT_DIRECTIONAL_SPECULARMATERIAL)
        return QX_GFX_LIGHT_TYPE_DIRECTIONAL;
    return QX_GFX_LIGHT_TYPE_SPOT;
}

// Gives one light's value for a list state, before modifiers. The material only matters for the
// ...MATERIAL states, where product() multiplies the light's colour by the matching material
// colour.
qxVec4f lightValue(int state, const D3DLIGHT8& l, const D3DMATERIAL8& m)
{
    switch (state) {
    case QX_GFX_STATE_LIGHT_POINT_AMBIENT:
    case QX_GFX_STATE_LIGHT_DIRECTIONAL_AMBIENT:
    case QX_GFX_STATE_LIGHT_SPOT_AMBIENT: return colour(l.Ambient);
    case QX_GFX_STATE_LIGHT_POINT_DIFFUSE:
    case QX_GFX_STATE_LIGHT_DIRECTIONAL_DIFFUSE:
    case QX_GFX_STATE_LIGHT_SPOT_DIFFUSE: return colour(l.Diffuse);
    case QX_GFX_STATE_LIGHT_POINT_SPECULAR:
    case QX_GFX_STATE_LIGHT_DIRECTIONAL_SPECULAR:
    case QX_GFX_STATE_LIGHT_SPOT_SPECULAR: return colour(l.Specular);
    case QX_GFX_STATE_LIGHT_POINT_AMBIENTMATERIAL:
    case QX_GFX_STATE_LIGHT_DIRECTIONAL_AMBIENTMATERIAL:
    case QX_GFX_STATE_LIGHT_SPOT_AMBIENTMATERIAL: return product(l.Ambient, m.Ambient);
    case QX_GFX_STATE_LIGHT_POINT_DIFFUSEMATERIAL:
    case QX_GFX_STATE_LIGHT_DIRECTIONAL_DIFFUSEMATERIAL:
    case QX_GFX_STATE_LIGHT_SPOT_DIFFUSEMATERIAL: return product(l.Diffuse, m.Diffuse);
    case QX_GFX_STATE_LIGHT_POINT_SPECULARMATERIAL:
    case QX_GFX_STATE_LIGHT_DIRECTIONAL_SPECULARMATERIAL:
    case QX_GFX_STATE_LIGHT_SPOT_SPECULARMATERIAL: return product(l.Specular, m.Specular);
    case QX_GFX_STATE_LIGHT_POINT_POSITION:
    // w = 1 makes this a point, so that the XFORM44 modifiers apply the translation of their
    // matrix to it.
    case QX_GFX_STATE_LIGHT_SPOT_POSITION: return qxVec4f(l.Position.x, l.Position.y, l.Position.z, 1);
    case QX_GFX_STATE_LIGHT_POINT_ATTENUATION:
    case QX_GFX_STATE_LIGHT_SPOT_ATTENUATION:
        // The three attenuation factors are followed by the falloff in w, so one register carries
        // all four.
        return qxVec4f(l.Attenuation0, l.Attenuation1, l.Attenuation2, l.Falloff);
    case QX_GFX_STATE_LIGHT_DIRECTIONAL_DIRECTION: return qxVec4f(l.Direction.x, l.Direction.y, l.Direction.z, 1);
    case QX_GFX_STATE_LIGHT_DIRECTIONAL_HALF: {
        // The half vector of a directional light comes from its Position record, as the lights store it.
        qxVec4f h(l.Position.x, l.Position.y, l.Position.z + 1, 1);
        // Adding 1 to z sums the stored vector with (0, 0, 1), and normalizing gives the direction
        // midway when the stored vector has unit length. A stored (1, 0, 0) becomes (1, 0, 1) and
        // then about (0.707, 0, 0.707), with w still 1.
        normalize3(h);
        return h;
    }
    case QX_GFX_STATE_LIGHT_SPOT_DIRECTION:
        // The cosine of the cone angle Phi travels in w, beside the direction. A modifier that
        // writes w replaces it.
        return qxVec4f(l.Direction.x, l.Direction.y, l.Direction.z, std::cos(l.Phi));
    default: return qxVec4f(0, 0, 0, 0);
    }
}

// A request without a modifier list counts as having no modifiers, so the loops over k need no
// null test and modifierAt is not reached with a null list.
int modifierCount(const qxGfxStateModifierList* list) { return list ? list->getCount() : 0; }
// Reads the list's storage as packed 32-bit integers, the same element size that modifiers()
// appends. The index must be below modifierCount.
int modifierAt(const qxGfxStateModifierList* list, int i) { return static_cast<const int32_t*>(list->getData())[i]; }

// The output list of a request when it is of the wanted class; the request's reference is dropped on return.
struct Output {
    qxDataList* list;
    explicit Output(qxDataList* l) : list(l) {}
    // Running in the destructor drops the reference on each return path, including the early -1
    // returns.
    ~Output()
    {
        if (list)
            list->unref();
    }
    // A copy would unref the same list a second time, so copying is ruled out.
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    template <class L>
    L* as() const
    {
        // The class check makes the static_cast valid. A list of another class gives null, which
        // the callers turn into a count of 0 and a result of -1.
        return list && list->isOfType(L::getMetaObject()) ? static_cast<L*>(list) : nullptr;
    }
};

}  // namespace

// ---------------------------------------------------------------- vectors

int qxDxVisualContext::getStateValue(qxGfxStateRequest request)
{
    // Takes over the request's reference to the list, so the method must not touch the list after
    // it returns. Values are written in place into the elements the list already has: its count
    // says how many are wanted.
    Output out(request.output);
    qxVec4fList* list = out.as<qxVec4fList>();
    const int s = request.stateIndex;
    const int e = request.firstElement;
    const int n = list ? list->getCount() : 0;
    if (n < 1 || e < 0 || s < 0)
        return -1;
    qxVec4f* values = list->data();
    const D3DMATERIAL8& m = getCurrentMaterial();

    // Custom states are tested first because their numbers lie above the built-in ones and would
    // otherwise fall into the matrix range below.
    if (s >= kQxGfxBuiltInStateCount) {
        qxCustomStateField* f = customStateField(s);
        if (!f || !f->_stateField || !f->_stateField->getMeta() ||
            !f->_stateField->getMeta()->isSubclassOf(qxVec4fMetaField::getMetaObject()))
            return -1;
        // The handle is unsigned, so one comparison against the count is enough to bound it.
        // Without a collection table, or with a handle past its end, c is null and the request
        // fails.
        qxObjectList* c = _customStates && f->_stateCollectionHandle < uint32_t(_customStates->getCount())
                              ? static_cast<qxObjectList*>(_customStates->get(int(f->_stateCollectionHandle)))
                              : nullptr;
        // The sum is made in 64 bits so that a large first element cannot overflow and slip past
        // the check.
        if (!c || int64_t(e) + n > c->getCount())
            return -1;
        for (int i = 0; i < n; ++i) {
            qxObject* o = c->get(e + i);
            // Only an object of the class that holds the field has the value there.
            if (!o || !o->getMeta() || !f->_stateField->_parentMetaObject ||
                !o->getMeta()->isSubclassOf(f->_stateField->_parentMetaObject))
                return -1;
            // The read needs both earlier checks: the field's type derives from the four-float
            // field class, and the object derives from the class that declares the field.
            values[i] = *static_cast<const qxVec4f*>(f->_stateField->fieldAddress(o));
        }
    } else if (s >= QX_GFX_STATE_MATRIX_MODEL) {
        // Built-in matrix states are answered by getMatrixStateValue, which takes a list of
        // matrices instead.
        return -1;
    } else if (s >= QX_GFX_STATE_LIGHT_POINT_AMBIENT && s <= QX_GFX_STATE_LIGHT_SPOT_SPECULARMATERIAL) {
        const int type = lightTypeOf(s);
        // The whole range must be active. With 3 active lights of the type, a request for 2 from
        // element 2 fails, as 2 + 2 is more than 3.
        if (int64_t(e) + n > getActiveLightCount(type))
            return -1;
        for (int i = 0; i < n; ++i) {
            const D3DLIGHT8* l = getActiveLight(type, e + i);
            if (!l)
                return -1;
            values[i] = lightValue(s, *l, m);
        }
    } else {
        // The remaining states have a single value, so only element 0 with a list of exactly one
        // is accepted.
        if (n != 1 || e != 0)
            return -1;
        qxVec4f& v = values[0];
        switch (s) {
        case QX_GFX_STATE_CONSTANT_ZERO: v = qxVec4f(0, 0, 0, 0); break;
        case QX_GFX_STATE_CONSTANT_BLENDHELPER: v = qxVec4f(1.0f, 0.5f, 0.0f, 765.01f); break;
        case QX_GFX_STATE_MATERIAL_AMBIENT: v = colour(m.Ambient); break;
        case QX_GFX_STATE_MATERIAL_DIFFUSE: v = colour(m.Diffuse); break;
        case QX_GFX_STATE_MATERIAL_SPECULAR: v = colour(m.Specular); break;
        case QX_GFX_STATE_MATERIAL_EMISSION: v = colour(m.Emissive); break;
        case QX_GFX_STATE_MATERIAL_SHININESS: v = qxVec4f(m.Power, 0, 0, 1); break;
        case QX_GFX_STATE_LIGHTMODEL_SCENEAMBIENT: v = _sceneAmbient; break;
        case QX_GFX_STATE_LIGHTMODEL_SCENEAMBIENTMATERIAL:
        case QX_GFX_STATE_LIGHTMODEL_LIGHTINGAMBIENT:
        case QX_GFX_STATE_LIGHTMODEL_LIGHTINGAMBIENT_NONSPOT: {
            const qxVec4f ambient = colour(m.Ambient);
            // Starts from emission plus material ambient times scene ambient. The lighting states
            // then add each active light's ambient times the same material ambient: emission 0.1,
            // material 0.5, scene 0.2 and one light of 0.4 give 0.1 + 0.1 + 0.2 = 0.4.
            v = plus4(colour(m.Emissive), times4(ambient, _sceneAmbient));
            if (s != QX_GFX_STATE_LIGHTMODEL_SCENEAMBIENTMATERIAL) {
                // The loop below uses the light type numbers directly, 0 to 2 or 0 to 1. Leaving
                // out the spot lights therefore depends on their type having the number 2.
                const int types = s == QX_GFX_STATE_LIGHTMODEL_LIGHTINGAMBIENT ? 3 : 2;
                for (int type = 0; type < types; ++type)
                    for (int i = 0; i < getActiveLightCount(type); ++i)
                        if (const D3DLIGHT8* l = getActiveLight(type, i))
                            v = plus4(v, times4(colour(l->Ambient), ambient));
            }
            // The sums above also ran over w; that result is discarded and the alpha comes from
            // the material's diffuse colour.
            v.w = m.Diffuse.a;
            break;
        }
        case QX_GFX_STATE_FOG_COLOR: v = _fogColor; break;
        case QX_GFX_STATE_FOG_PARAMETERS:
            // The last component is the reciprocal of the fog range, so a shader can multiply
            // instead of divide: near 10 and far 60 give 0.02. Equal distances give FLT_MAX in
            // place of a division by zero.
            v = qxVec4f(_fogDensity, _fogNear, _fogFar, _fogFar == _fogNear ? FLT_MAX : 1.0f / (_fogFar - _fogNear));
            break;
        case QX_GFX_STATE_POINT_SIZE:
        case QX_GFX_STATE_POINT_ATTENUATION: {
            auto* sprite = dynamic_cast<qxPointSpriteExt*>(getExtension("qxPointSpriteExt"));
            if (!sprite)
                return -1;
            // The size comes from the general extension. Its limits and attenuation exist only on
            // the Direct3D class and read as 0 when the extension is of another class.
            auto* dx = dynamic_cast<qxDxPointSpriteExt*>(sprite);
            if (s == QX_GFX_STATE_POINT_SIZE)
                v = qxVec4f(sprite->_spriteSize, dx ? dx->_minSize : 0.0f, dx ? dx->_maxSize : 0.0f, 0);
            else
                v = dx ? qxVec4f(dx->_attenuation.x, dx->_attenuation.y, dx->_attenuation.z, 0) : qxVec4f(0, 0, 0, 0);
            break;
        }
        default: return -1;
        }
    }

    // The modifiers, in order, on every value; the matrix of each is taken afresh.
    for (int k = 0; k < modifierCount(request.modifiers); ++k) {
        // Order matters: each modifier works on what the one before it left. Changing the order
        // of, say, a transform and a normalization changes the result.
        const int mod = modifierAt(request.modifiers, k);
        if (mod == QX_GFX_STATE_MODIFIER_NONE)
            continue;
        if (mod >= QX_GFX_STATE_MODIFIER_XFORM33_MODEL && mod <= QX_GFX_STATE_MODIFIER_XFORM44_INVERTED_MODELVIEW) {
            // The transform modifiers run in three groups of six: three 3x3 forms, then three 4x4
            // forms, each as plain, transposed, inverted. Offset 13 gives group 2 and within 1,
            // the 3x3 transform by the transposed model-view matrix. The arithmetic depends on
            // that enum order.
            const int group = (mod - QX_GFX_STATE_MODIFIER_XFORM33_MODEL) / 6;  // model, view, model-view
            const int within = (mod - QX_GFX_STATE_MODIFIER_XFORM33_MODEL) % 6;
            const qxMatrix44f* mv = modelViewTop();
            qxMatrix44f base;
            base.makeIdentity();
            if (group == 0) {
                qxMatrix44f inverseView;
                getInverseViewMatrix(inverseView);
                // The stack holds model times view, so multiplying by the inverse view on the
                // right leaves the model matrix. Without a model-view matrix the base stays the
                // identity.
                if (mv)
                    base = product(*mv, inverseView);
            } else if (group == 1) {
                getViewMatrix(base);
            } else if (mv) {
                base = *mv;
            }
            const int form = within % 3;
            // x is computed once per modifier and used for all n values, since the matrix does not
            // depend on the value.
            const qxMatrix44f x = form == 0 ? base : form == 1 ? transposed(base) : inverted(base);
            for (int i = 0; i < n; ++i)
                values[i] = within < 3 ? transform33(values[i], x) : transform44(values[i], x);
            continue;
        }
        for (int i = 0; i < n; ++i) {
            qxVec4f& v = values[i];
            switch (mod) {
            case QX_GFX_STATE_MODIFIER_NORMALIZE3: normalize3(v); break;
            case QX_GFX_STATE_MODIFIER_NORMALIZE4:
                // Divides by w first to bring the point to w = 1, then gives x, y, z unit length:
                // (2, 0, 0, 2) becomes (1, 0, 0, 1).
                v.x /= v.w;
                v.y /= v.w;
                v.z /= v.w;
                v.w = 1;
                normalize3(v);
                break;
            case QX_GFX_STATE_MODIFIER_NEGATE3: v = qxVec4f(-v.x, -v.y, -v.z, v.w); break;
            case QX_GFX_STATE_MODIFIER_NEGATE4: v = qxVec4f(-v.x, -v.y, -v.z, -v.w); break;
            case QX_GFX_STATE_MODIFIER_W_ZERO: v.w = 0; break;
            case QX_GFX_STATE_MODIFIER_W_ONE: v.w = 1; break;
            // An unknown modifier fails the whole request, although the values, and earlier
            // modifiers, have already been written to the list.
            default: return -1;
            }
        }
    }
    return n;
}

// ---------------------------------------------------------------- matrices

int qxDxVisualContext::getMatrixStateValue(qxGfxStateRequest request)
{
    // Ownership and the in-place writing follow getStateValue. States below the matrix range are
    // refused, and custom states pass because they are numbered higher.
    Output out(request.output);
    qxMatrix44fList* list = out.as<qxMatrix44fList>();
    const int s = request.stateIndex;
    const int e = request.firstElement;
    const int n = list ? list->getCount() : 0;
    if (n < 1 || e < 0 || s < QX_GFX_STATE_MATRIX_MODEL)
        return -1;
    qxMatrix44f* values = list->data();
    qxMatrix44f identity;
    identity.makeIdentity();
    // Returns a copy of the stack's top matrix, with the identity standing in for a missing or
    // empty stack.
    auto top = [&](int stack) -> qxMatrix44f {
        qxGfxMatrixStack* st = matrixStack(stack);
        return st && st->count > 0 ? st->matrices[st->count - 1] : identity;
    };
    // Stays at n except for the blend matrices, which may supply fewer.
    int written = n;
    if (s >= kQxGfxBuiltInStateCount) {
        qxCustomStateField* f = customStateField(s);
        if (!f || !f->_stateField || !f->_stateField->getMeta() ||
            !f->_stateField->getMeta()->isSubclassOf(qxMatrix44fMetaField::getMetaObject()))
            return -1;
        qxObjectList* c = _customStates && f->_stateCollectionHandle < uint32_t(_customStates->getCount())
                              ? static_cast<qxObjectList*>(_customStates->get(int(f->_stateCollectionHandle)))
                              : nullptr;
        if (!c || int64_t(e) + n > c->getCount())
            return -1;
        for (int i = 0; i < n; ++i) {
            qxObject* o = c->get(e + i);
            if (!o || !o->getMeta() || !f->_stateField->_parentMetaObject ||
                !o->getMeta()->isSubclassOf(f->_stateField->_parentMetaObject))
                return -1;
            values[i] = *static_cast<const qxMatrix44f*>(f->_stateField->fieldAddress(o));
        }
    } else if (s == QX_GFX_STATE_MATRIX_TEXTURE) {
        for (int i = 0; i < n; ++i) {
            // Each element is the top of one texture stack, bounded by the stages the device
            // offers as well as by the stacks that exist.
            if (int64_t(e) + i >= _maxTexStages || e + i >= kQxGfxTextureUnitCount)
                return -1;
            values[i] = top(QX_GFX_MATRIX_STACK_TEXTURE_0 + e + i);
        }
    } else if (s == QX_GFX_STATE_MATRIX_BLENDING) {
        const auto* palette = static_cast<const qxMatrix44f*>(_blendMatrices);
        written = 0;
        // Copies as many as the palette still has: with 20 matrices, first element 18 and a list
        // of 4, two are written and 2 is returned. No palette gives 0, which is not a failure; the
        // list's other elements are left alone.
        while (palette && int64_t(e) + written < _blendMatricesCount && written < n) {
            values[written] = palette[e + written];
            ++written;
        }
    } else {
        if (n != 1 || e != 0)
            return -1;
        const qxMatrix44f mv = top(QX_GFX_MATRIX_STACK_MODELVIEW);
        switch (s) {
        case QX_GFX_STATE_MATRIX_MODEL: {
            qxMatrix44f inverseView;
            getInverseViewMatrix(inverseView);
            // As for the XFORM modifiers, the model matrix is recovered by undoing the view on the
            // right of the model-view product.
            values[0] = product(mv, inverseView);
            break;
        }
        case QX_GFX_STATE_MATRIX_VIEW: values[0] = _viewMatrixHint; break;
        case QX_GFX_STATE_MATRIX_MODELVIEW: values[0] = mv; break;
        case QX_GFX_STATE_MATRIX_PROJECTION: values[0] = top(QX_GFX_MATRIX_STACK_PROJECTION); break;
        case QX_GFX_STATE_MATRIX_MVP: values[0] = product(mv, top(QX_GFX_MATRIX_STACK_PROJECTION)); break;
        default: return -1;
        }
    }
    for (int k = 0; k < modifierCount(request.modifiers); ++k) {
        const int mod = modifierAt(request.modifiers, k);
        if (mod == QX_GFX_STATE_MODIFIER_NONE)
            continue;
        // Matrices accept only these two modifiers besides NONE; the vector modifiers fail the
        // request.
        if (mod != QX_GFX_STATE_MODIFIER_TRANSPOSE && mod != QX_GFX_STATE_MODIFIER_INVERT)
            return -1;
        // Covers only the matrices written above, not the unfilled rest of a short palette.
        // Inverting a singular matrix leaves it unchanged.
        for (int i = 0; i < written; ++i)
            values[i] = mod == QX_GFX_STATE_MODIFIER_TRANSPOSE ? transposed(values[i]) : inverted(values[i]);
    }
    return written;
}

// ---------------------------------------------------------------- trackable tables

namespace {

// The largest register a table entry may name and the most lights or
// matrices one entry may ask for: more than any device of this kind holds.
constexpr int kMaxTrackableRegister = 4096;
constexpr int kMaxTrackableCount = 1024;

qxGfxStateModifierList* modifiers(std::initializer_list<int> values)
{
    // The caller owns the returned reference and must release it after handing the list to add().
    qxGfxStateModifierList* list = qxGfxStateModifierList::instantiateFromPool(nullptr);
    if (list)
        for (int v : values)
            list->appendElement(&v, int(sizeof(int32_t)));
    return list;
}

// Appends one constant that names its state, first register, registers per element and element
// range. The constant takes its own reference to mods, so one list can serve many constants.
void add(qxGfxShaderConstantList* out, int state, int reg, uint32_t size, uint32_t index, uint32_t count,
         qxGfxStateModifierList* mods)
{
    qxGfxShaderConstant* c = qxGfxShaderConstant::instantiateFromPool(nullptr);
    if (!c)
        return;
    c->setName(qxGfxBuiltInStateName(state));
    c->_baseRegister = uint32_t(reg);
    c->_elementSize = size;
    c->_elementIndex = index;
    c->_elementCount = count;
    if (mods) {
        // Referencing the new list before releasing the old one keeps it alive even if both are
        // the same.
        mods->ref();
        qxRelease(c->_modifiers);
        c->_modifiers = mods;
    }
    out->append(c);
    // Drops the creation reference once the list has the constant.
    c->unref();
}

}  // namespace

// Translates each table entry into one or more constants; the values are fetched later by state.
// The returned list belongs to the caller. A null table or a count out of range gives an empty
// list.
qxGfxShaderConstantList* qxDxVisualContext::trackablesToShaderConstants(const qxGfxLegacyStateBinding* table,
                                                                        int count)
{
    qxGfxShaderConstantList* out = qxGfxShaderConstantList::instantiateFromPool(nullptr);
    if (!out || !table)
        return out;
    if (count < 0 || count > kMaxTrackableCount) {
        qxReportError("qxDxVisualContext::trackablesToShaderConstants: %d table entries", count);
        return out;
    }
    for (int t = 0; t < count; ++t) {
        const int kind = table[t].stateKind;
        const int r = table[t].baseRegister;
        const int c = table[t].extra;
        // Both fields are checked for every kind, even those that ignore the count. A bad entry is
        // reported and skipped while the rest of the table is still translated. The bounds also
        // keep sums such as r + 3 * j far from overflow.
        if (r < 0 || r > kMaxTrackableRegister || c < 0 || c > kMaxTrackableCount) {
            qxReportError("qxDxVisualContext::trackablesToShaderConstants: entry %d names register %d and count %d",
                          t, r, c);
            continue;
        }
        switch (kind) {
        case TRACK_PROJECTION_MODELVIEW: add(out, QX_GFX_STATE_MATRIX_MVP, r, 4, 0, 1, nullptr); break;
        case TRACK_PROJECTION: add(out, QX_GFX_STATE_MATRIX_PROJECTION, r, 4, 0, 1, nullptr); break;
        case TRACK_MODELVIEW: add(out, QX_GFX_STATE_MATRIX_MODELVIEW, r, 4, 0, 1, nullptr); break;
        case TRACK_TEXTURE_0:
        case TRACK_TEXTURE_1:
        case TRACK_TEXTURE_2:
        case TRACK_TEXTURE_3:
        case TRACK_TEXTURE_4:
        case TRACK_TEXTURE_5:
        case TRACK_TEXTURE_6:
        case TRACK_TEXTURE_7:
            // The stage is the distance from TRACK_TEXTURE_0, so the eight kinds must stay
            // consecutive: TRACK_TEXTURE_3 binds element 3, which getMatrixStateValue reads from
            // the fourth texture stack.
            add(out, QX_GFX_STATE_MATRIX_TEXTURE, r, 4, uint32_t(kind - TRACK_TEXTURE_0), 1, nullptr);
            break;
        case TRACK_VERTEX_BLEND_MATRICES:
            // The helper constant goes to register 0 whatever register the entry names, so the
            // entry's own matrices should start above it. They take three registers each.
            add(out, QX_GFX_STATE_CONSTANT_BLENDHELPER, 0, 1, 0, 1, nullptr);
            add(out, QX_GFX_STATE_MATRIX_BLENDING, r, 3, 0, uint32_t(c), nullptr);
            break;
        case TRACK_DIRECTIONAL_LIGHT_BUNDLE:
        case TRACK_DIRECTIONAL_LIGHT_BUNDLE_WORLD: {
            qxGfxStateModifierList* colourMods = modifiers({QX_GFX_STATE_MODIFIER_W_ZERO});
            // The second form first multiplies by the transposed model-view 3x3, which for a pure
            // rotation equals its inverse and so takes an eye-space direction back to model space.
            // Normalizing follows the transform because a scale would change the length.
            qxGfxStateModifierList* directionMods =
                kind == TRACK_DIRECTIONAL_LIGHT_BUNDLE
                    ? modifiers({QX_GFX_STATE_MODIFIER_NORMALIZE3, QX_GFX_STATE_MODIFIER_NEGATE3})
                    : modifiers({QX_GFX_STATE_MODIFIER_XFORM33_TRANSPOSED_MODELVIEW, QX_GFX_STATE_MODIFIER_NORMALIZE3,
                                 QX_GFX_STATE_MODIFIER_NEGATE3});
            for (int j = 0; j < c; ++j) {
                // Two registers per light, colour then direction: base 10 with 2 lights fills 10
                // and 11 for light 0, 12 and 13 for light 1.
                add(out, QX_GFX_STATE_LIGHT_DIRECTIONAL_DIFFUSEMATERIAL, r + 2 * j, 1, uint32_t(j), 1, colourMods);
                add(out, QX_GFX_STATE_LIGHT_DIRECTIONAL_DIRECTION, r + 2 * j + 1, 1, uint32_t(j), 1, directionMods);
            }
            // Gives up only the local references; the constants made above keep the lists alive.
            qxRelease(colourMods);
            qxRelease(directionMods);
            break;
        }
        case TRACK_POINT_LIGHT_BUNDLE:
        case TRACK_POINT_LIGHT_BUNDLE_WORLD: {
            qxGfxStateModifierList* colourMods = modifiers({QX_GFX_STATE_MODIFIER_W_ZERO});
            // Positions need the full inverse with its translation, unlike the directions above.
            // For the other kind the position is passed on unmodified.
            qxGfxStateModifierList* positionMods =
                kind == TRACK_POINT_LIGHT_BUNDLE_WORLD ? modifiers({QX_GFX_STATE_MODIFIER_XFORM44_INVERTED_MODELVIEW})
                                                       : nullptr;
            for (int j = 0; j < c; ++j) {
                // Three registers per light, colour, position and attenuation: base 20 puts light
                // 1 at 23, 24 and 25.
                add(out, QX_GFX_STATE_LIGHT_POINT_DIFFUSEMATERIAL, r + 3 * j, 1, uint32_t(j), 1, colourMods);
                add(out, QX_GFX_STATE_LIGHT_POINT_POSITION, r + 3 * j + 1, 1, uint32_t(j), 1, positionMods);
                add(out, QX_GFX_STATE_LIGHT_POINT_ATTENUATION, r + 3 * j + 2, 1, uint32_t(j), 1, nullptr);
            }
            qxRelease(colourMods);
            qxRelease(positionMods);
            break;
        }
        case TRACK_AMBIENT_LIGHT: add(out, QX_GFX_STATE_LIGHTMODEL_LIGHTINGAMBIENT, r, 1, 0, 1, nullptr); break;
        // Kinds without a binding here are passed over without a report.
        default: break;
        }
    }
    return out;
}
