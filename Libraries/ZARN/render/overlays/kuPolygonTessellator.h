#pragma once

// Fill triangles of a polygon with holes, through the GLU tessellator with
// the odd winding rule: an outer ring and any number of inner rings become
// runs of triangles, strips and fans over vertices relative to the centre of
// the outer ring's box. Self-touching outlines are split where they meet
// (the tessellator's combine step adds the vertices it needs).
#include <cstdint>
#include <string>
#include <vector>

namespace ku::ZARN {

class kuPolygonTessellator {
public:
    struct Point {
        double x, y;
    };
    // A run of the tessellator's output: GL_TRIANGLES (4), GL_TRIANGLE_STRIP
    // (5) or GL_TRIANGLE_FAN (6) over count vertices.
    struct Run {
        int type;
        uint32_t count;
    };

    // False with error() set when the tessellator refuses the rings (its
    // error is kept, never thrown through its C frames); the output is then
    // empty. Rings with fewer than 3 points are left out.
    bool tessellate(const std::vector<Point>& outer, const std::vector<std::vector<Point>>& inner = {});

    const std::vector<Run>& runs() const { return _runs; }
    // x, y pairs relative to centre().
    const std::vector<float>& vertices() const { return _vertices; }
    uint32_t vertexCount() const { return static_cast<uint32_t>(_vertices.size() / 2); }
    Point centre() const { return _centre; }
    const std::string& error() const { return _error; }
    // The area the triangles cover (for checks of the output).
    double area() const;

private:
    friend struct kuTessCallbacks;
    std::vector<Run> _runs;
    std::vector<float> _vertices;
    Point _centre{0, 0};
    std::string _error;
    int _glError = 0;
};

} // namespace ku::ZARN
