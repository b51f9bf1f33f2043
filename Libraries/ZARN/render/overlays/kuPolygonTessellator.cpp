/*
 * Feeds the rings to GLU and collects what its callbacks deliver. tessellate() clears the old
 * result, finds the centre of the outer ring's box, then hands over the contours; begin opens a
 * run, and vertex appends a position and counts it in that run. GLU holds bare pointers to the
 * coordinates and to the callback struct, so both have to outlive gluTessEndPolygon. An error is
 * noted in the callback and acted on after GLU has returned.
 */
#include "overlays/kuPolygonTessellator.h"

#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>

#ifndef CALLBACK
#define CALLBACK
#endif

namespace ku::ZARN {

struct kuTessCallbacks {
    kuPolygonTessellator* out;
    std::deque<std::array<double, 3>> combined; // stable addresses for GLU
    bool failed = false;

    static void CALLBACK begin(GLenum type, void* data)
    {
        auto* c = static_cast<kuTessCallbacks*>(data);
        c->out->_runs.push_back({static_cast<int>(type), 0});
    }
    static void CALLBACK vertex(void* v, void* data)
    {
        auto* c = static_cast<kuTessCallbacks*>(data);
        if (c->out->_runs.empty())
            return;
        const auto* p = static_cast<const double*>(v);
        // The centre is taken off in double before narrowing. Floats near 0.5 are about 6e-8
        // apart, which would make fine outlines ragged; offsets near zero keep far more digits.
        c->out->_vertices.push_back(static_cast<float>(p[0] - c->out->_centre.x));
        c->out->_vertices.push_back(static_cast<float>(p[1] - c->out->_centre.y));
        ++c->out->_runs.back().count;
    }
    // GLU asks for a new vertex where edges cross or points merge. Only the position matters here,
    // so the source vertices and weights go unused. The result has the same three-double layout as
    // the input points, so vertex() reads either.
    static void CALLBACK combine(GLdouble coords[3], void*[4], GLfloat[4], void** result, void* data)
    {
        auto* c = static_cast<kuTessCallbacks*>(data);
        c->combined.push_back({coords[0], coords[1], coords[2]});
        *result = c->combined.back().data();
    }
    static void CALLBACK error(GLenum code, void* data)
    {
        // Recorded only: an exception must not cross the tessellator's frames.
        auto* c = static_cast<kuTessCallbacks*>(data);
        if (!c->failed) {
            c->failed = true;
            c->out->_glError = static_cast<int>(code);
        }
    }
};

namespace {

using Ring = std::vector<kuPolygonTessellator::Point>;

bool usable(const Ring& r) { return r.size() >= 3; }

double triangleArea(const float* a, const float* b, const float* c)
{
    return std::fabs((double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(c[0]) - a[0]) * (double(b[1]) - a[1])) /
           2;
}

} // namespace

bool kuPolygonTessellator::tessellate(const std::vector<Point>& outer, const std::vector<std::vector<Point>>& inner)
{
    _runs.clear();
    _vertices.clear();
    _error.clear();
    _glError = 0;
    _centre = {0, 0};
    if (!usable(outer)) {
        _error = "Could not tessellate polygon: its outline has fewer than 3 points";
        return false;
    }
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const Point& p : outer) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            _error = "Could not tessellate polygon: a point is not a number";
            return false;
        }
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    _centre = {(x0 + x1) / 2, (y0 + y1) / 2};

    // GLU keeps pointers to the coordinates until the polygon ends.
    std::vector<std::array<double, 3>> coords;
    size_t total = outer.size();
    for (const Ring& r : inner)
        if (usable(r))
            total += r.size();
    // More than a saving: GLU keeps pointers into coords, so the vector must not reallocate while
    // contours are added. The count therefore has to cover the same rings as the contour calls
    // below.
    coords.reserve(total);
    _vertices.reserve(total * 6);

    GLUtesselator* t = gluNewTess();
    if (!t) {
        _error = "Could not tessellate polygon: no tessellator";
        return false;
    }
    kuTessCallbacks cb{this, {}, false};
    gluTessCallback(t, GLU_TESS_BEGIN_DATA, reinterpret_cast<void(CALLBACK*)()>(&kuTessCallbacks::begin));
    gluTessCallback(t, GLU_TESS_VERTEX_DATA, reinterpret_cast<void(CALLBACK*)()>(&kuTessCallbacks::vertex));
    gluTessCallback(t, GLU_TESS_COMBINE_DATA, reinterpret_cast<void(CALLBACK*)()>(&kuTessCallbacks::combine));
    gluTessCallback(t, GLU_TESS_ERROR_DATA, reinterpret_cast<void(CALLBACK*)()>(&kuTessCallbacks::error));
    // Inside a hole a point is surrounded by two rings, and the winding sum is 0 or 2 whichever
    // way each ring runs. Both are even, so holes stay open without the rings being reoriented.
    gluTessProperty(t, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    gluTessNormal(t, 0, 0, 1);
    gluTessBeginPolygon(t, &cb);
    auto contour = [&](const Ring& r) {
        gluTessBeginContour(t);
        for (const Point& p : r) {
            coords.push_back({p.x, p.y, 0});
            // The pointer goes in twice: once as the position GLU reads, once as the data it hands
            // back to vertex().
            gluTessVertex(t, coords.back().data(), coords.back().data());
        }
        gluTessEndContour(t);
    };
    contour(outer);
    for (const Ring& r : inner)
        if (usable(r))
            contour(r);
    gluTessEndPolygon(t);
    gluDeleteTess(t);
    if (cb.failed) {
        const auto* text = reinterpret_cast<const char*>(gluErrorString(static_cast<GLenum>(_glError)));
        _error = std::string("Could not tessellate polygon: ") + (text ? text : "tessellator error");
        // Runs delivered before the error are dropped, so a failure never leaves half a shape.
        _runs.clear();
        _vertices.clear();
        return false;
    }
    return true;
}

double kuPolygonTessellator::area() const
{
    double a = 0;
    size_t at = 0;
    for (const Run& r : _runs) {
        const float* v = _vertices.data() + 2 * at;
        if (r.type == GL_TRIANGLES) {
            // Written as i + 2 < count because count - 2 would wrap round in unsigned arithmetic
            // for a run of 0 or 1.
            for (uint32_t i = 0; i + 2 < r.count; i += 3)
                a += triangleArea(v + 2 * i, v + 2 * (i + 1), v + 2 * (i + 2));
        } else if (r.type == GL_TRIANGLE_STRIP) {
            for (uint32_t i = 0; i + 2 < r.count; ++i)
                a += triangleArea(v + 2 * i, v + 2 * (i + 1), v + 2 * (i + 2));
        } else if (r.type == GL_TRIANGLE_FAN) {
            for (uint32_t i = 1; i + 1 < r.count; ++i)
                a += triangleArea(v, v + 2 * i, v + 2 * (i + 1));
        }
        at += r.count;
    }
    return a;
}

} // namespace ku::ZARN
