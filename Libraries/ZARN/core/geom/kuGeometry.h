/*
 * Declares the value types that the globe and view code passes around, with short operations
 * written in place and longer ones only declared. Points multiply a matrix from the left, so in a
 * product a * b the step a acts first, and a translation sits in row 3. A frustum is filled from a
 * matrix as a set of planes, and bounding volumes answer overlap tests against planes, points and
 * boxes. The inline arithmetic checks no input, so NaN and infinity pass through it.
 */
#pragma once

// The engine's own small geometry value types: vectors, matrices (row-major,
// row vectors: p' = p * M), a quaternion, planes, polytopes and bounding
// volumes. Plain value operations: no allocation, no locking, no reports.
namespace ku::ZARN {

// Named ahead of their definitions because the vectors below take matrices by reference.
struct kuMat4d;
struct kuMat4f;

struct kuVec2d {
    double x = 0, y = 0;
    void set(double ax, double ay) { x = ax; y = ay; }
    static double dot(const kuVec2d& a, const kuVec2d& b) { return a.x * b.x + a.y * b.y; }
    void addScalar(double s) { x += s; y += s; }
    void scale(double s) { x *= s; y *= s; }
    void setNormalized(const kuVec2d& v);
};

struct kuVec3d {
    double x = 0, y = 0, z = 0;
    kuVec3d() = default;
    kuVec3d(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
    void set(double ax, double ay, double az) { x = ax; y = ay; z = az; }
    void assign(double ax, double ay, double az) { set(ax, ay, az); }
    kuVec3d operator+(const kuVec3d& o) const { return {x + o.x, y + o.y, z + o.z}; }
    kuVec3d operator-(const kuVec3d& o) const { return {x - o.x, y - o.y, z - o.z}; }
    kuVec3d operator*(double s) const { return {x * s, y * s, z * s}; }
    // The vector stands on the left as a row, so p * a * b takes p through a first and then
    // through b.
    kuVec3d operator*(const kuMat4d& m) const;
    kuVec3d& operator+=(const kuVec3d& o) { x += o.x; y += o.y; z += o.z; return *this; }
    kuVec3d& operator-=(const kuVec3d& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    // Exact comparison without a tolerance: values that differ in the last bit are unequal, a NaN
    // component makes a vector unequal even to itself, and -0 equals 0.
    bool operator==(const kuVec3d& o) const { return x == o.x && y == o.y && z == o.z; }
    static double dot(const kuVec3d& a, const kuVec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    double length() const;
    void setCross(const kuVec3d& a, const kuVec3d& b);
    // this = v/|v|; returns |v| and leaves this alone when |v| is 0.
    double setNormalized(const kuVec3d& v);
    void scale(double s) { x *= s; y *= s; z *= s; }
    void lerp(const kuVec3d& a, const kuVec3d& b, double t);
    void transformPoint(const kuMat4d& m);
    void transformProjective(const kuMat4d& m);
    // The globe frame's two forms of a position.
    void sphericalToCartesian();
    void cartesianToSpherical();
};
// Keeps an array of these readable as packed x, y, z triples, the stride by which
// polylineDistance2d steps. A virtual member or a fourth field would break the assertion.
static_assert(sizeof(kuVec3d) == 3 * sizeof(double), "three consecutive doubles");

struct kuVec3f {
    float x = 0, y = 0, z = 0;
    kuVec3f() = default;
    kuVec3f(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
    void set(float ax, float ay, float az) { x = ax; y = ay; z = az; }
    void assign(float ax, float ay, float az) { set(ax, ay, az); }
    static double dot(const kuVec3f& a, const kuVec3f& b)
    {
        // Widening before multiplying keeps the products exact, since two 24-bit float mantissas
        // need at most 48 of the 53 bits in a double; only the additions can round.
        return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z;
    }
    void transformProjective(const kuMat4f& m);
    void sphericalToCartesian();
    void cartesianToSpherical();
};

// The virtual destructor adds a hidden pointer to the object, so unlike kuVec3d this is not a run
// of packed doubles, and an array of them must not be handed on as raw numbers.
struct kuVec4d {
    double x = 0, y = 0, z = 0, w = 0;
    kuVec4d() = default;
    kuVec4d(double ax, double ay, double az, double aw) : x(ax), y(ay), z(az), w(aw) {}
    kuVec4d(const kuVec4d&) = default;
    kuVec4d& operator=(const kuVec4d&) = default;
    virtual ~kuVec4d() = default;
    void set(double ax, double ay, double az, double aw) { x = ax; y = ay; z = az; w = aw; }
    void assign(double ax, double ay, double az, double aw) { set(ax, ay, az, aw); }
    // this = this * M, all four components.
    void transform(const kuMat4d& m);
    // this = (v, w) * M.
    void transformPoint(const kuVec3d& v, double w, const kuMat4d& m);
};

// Carries the same kind of hidden pointer as kuVec4d, and kuPlanef inherits it, so the plane array
// of a polytope is not a plain table of floats.
struct kuVec4f {
    float x = 0, y = 0, z = 0, w = 0;
    kuVec4f() = default;
    kuVec4f(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
    kuVec4f(const kuVec4f&) = default;
    kuVec4f& operator=(const kuVec4f&) = default;
    virtual ~kuVec4f() = default;
};

struct kuQuatd : kuVec4d {
    kuQuatd() = default;
    kuQuatd(double ax, double ay, double az, double aw) : kuVec4d(ax, ay, az, aw) {}
    // Declaring this overload hides the set of kuVec4d; the using line below brings the
    // four-number form back.
    void set(const kuVec3d& v, double aw) { x = v.x; y = v.y; z = v.z; w = aw; }
    using kuVec4d::set;
    static double dot(const kuQuatd& a, const kuQuatd& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    void copy(const kuQuatd& q) { x = q.x; y = q.y; z = q.z; w = q.w; }
    void setNormalized(const kuQuatd& q);
    void multiply(const kuQuatd& other);
    void fromMatrix(const kuMat4d& m);
    // Spherical interpolation; answers 1 - |q0 . q1|.
    static double slerp(kuQuatd& result, const kuQuatd& q0, const kuQuatd& q1, double t);
};

struct kuPlanef : kuVec4f {
    kuPlanef() = default;
    kuPlanef(float a, float b, float c, float d) : kuVec4f(a, b, c, d) {}
};

struct kuMat4d {
    // Starts as the identity, not as zeros. The translation of row 3 occupies m[12], m[13] and
    // m[14], the entries that translateView adds to.
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // i is the row and j the column, both 0 to 3 without a range check; at(3, 1) is m[13].
    double& at(int i, int j) { return m[4 * i + j]; }
    double at(int i, int j) const { return m[4 * i + j]; }
    void set(const double v[16]);
    void set(double a00, double a01, double a02, double a03, double a10, double a11, double a12, double a13,
             double a20, double a21, double a22, double a23, double a30, double a31, double a32, double a33);
    void setIdentity();
    // this = a * b; this may be a or b.
    void multiply(const kuMat4d& a, const kuMat4d& b);
    void setRotation(double x, double y, double z, double theta);
    void setTranslation(double x, double y, double z);
    // Gauss-Jordan with full pivoting; false at a zero pivot (this then holds
    // the partly eliminated matrix).
    bool invert(const kuMat4d& src);
    void setFromQuat(const kuQuatd& q);
    bool isFinite() const;
};

struct kuMat4f {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    kuMat4f() = default;
    // Not marked explicit, so a kuMat4d converts by itself, with rounding to float, where a const
    // kuMat4f& is expected. The assignment picks the kuMat4d overload below, so the constructor
    // does not call itself.
    kuMat4f(const kuMat4d& d) { *this = d; }
    kuMat4f& operator=(const kuMat4d& d);
    void set(const float v[16]);
};

struct kuMat3d { double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; };
struct kuMat3f { float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; };
struct kuMat2d { double m[4] = {1, 0, 0, 1}; };

// The transform family: "Row" is v * M, "Column" is M * v.
void transformRow(const float in[4], const kuMat4f& m, float out[4]);
void transformColumn(const float in[4], const kuMat4f& m, float out[4]);
void transformRow(const kuVec3f& v, float w, const kuMat4f& m, float out[4]);
void transformColumn(const kuVec3f& v, float w, const kuMat4f& m, float out[4]);
kuVec3d transformRow(const kuVec3d& v, const kuMat3d& m);
kuVec3d transformColumn(const kuVec3d& v, const kuMat3d& m);
kuVec3f transformRow(const kuVec3f& v, const kuMat3f& m);
kuVec3f transformColumn(const kuVec3f& v, const kuMat3f& m);
kuVec3d transformRow(const kuVec3d& v, double w, const kuMat4d& m);
kuVec3d transformColumn(const kuVec3d& v, double w, const kuMat4d& m);
kuVec2d transformRow(const kuVec2d& v, double z, const kuMat3d& m);
kuVec2d transformColumn(const kuVec2d& v, double z, const kuMat3d& m);
void transformRow(const float in[2], float z, const kuMat3f& m, float out[2]);
void transformColumn(const float in[2], float z, const kuMat3f& m, float out[2]);
kuVec2d transformRow(const kuVec2d& v, const kuMat2d& m);
kuVec2d transformColumn(const kuVec2d& v, const kuMat2d& m);
kuVec3d getRow(const kuMat3d& m, int i);
kuVec3d getColumn(const kuMat3d& m, int j);
kuVec2d getRow(const kuMat2d& m, int i);
kuVec2d getColumn(const kuMat2d& m, int j);
void getRow(const kuMat4f& m, int i, float out[4]);
void getColumn(const kuMat4f& m, int j, float out[4]);

// kuBoundingVolume names the box in testBox, and the box derives from kuBoundingVolume, so one of
// the two has to be declared before it is defined.
class kuBoundingBoxd;

// A convex set of up to ten planes; inside = in front of every plane in use.
class kuPolytope {
public:
    // Code that fills planes must keep count from 0 to 10. Entries from index count onwards are
    // not in use, whatever they hold.
    static constexpr int kMaxPlanes = 10;
    virtual ~kuPolytope() = default;
    kuPlanef planes[kMaxPlanes];
    int count = 0;
};

// Six planes from the inverse of the combined view and projection matrix.
class kuFrustum : public kuPolytope {
public:
    bool setFromMatrix(const kuMat4d& m);
    bool setFromMatrixf(const kuMat4f& m);
};

// Culling tests answer 0 inside (overlapping), 1 outside, 2 straddling.
class kuBoundingVolume {
public:
    virtual ~kuBoundingVolume() = default;
    // A test that a derived class does not override answers 1, outside. The sphere below overrides
    // the box and point tests, for example, so asking it about a polytope or a plane gives 1
    // whatever its position. A new volume type must override each test that its callers use.
    virtual int testBox(const kuBoundingBoxd&) const { return 1; }
    virtual int testPolytope(const kuPolytope&, int* /*mask*/) const { return 1; }
    virtual int testPoint(const kuVec3d&) const { return 1; }
    virtual int testPointf(const kuVec3f&) const { return 1; }
    virtual int testPlane(const kuPlanef&) const { return 1; }
    virtual void setEmpty() = 0;
};

class kuBoundingBoxd : public kuBoundingVolume {
public:
    // Without this call min and max would both keep their default of 0, which isEmpty counts as a
    // box holding the origin. The qualified name states that the version of this class runs, as
    // virtual calls in a constructor do not reach a derived class.
    kuBoundingBoxd() { kuBoundingBoxd::setEmpty(); }
    kuBoundingBoxd(const kuBoundingBoxd&) = default;
    kuBoundingBoxd& operator=(const kuBoundingBoxd&) = default;
    // The order is larger bound first, with longitude on x, latitude on y and altitude on z.
    // Arguments (0.5, -0.25, 1, -1, 0.1, 0) give min (-1, -0.25, 0) and max (1, 0.5, 0.1). Nothing
    // is sorted, so a south above north yields a box that isEmpty reports as empty.
    kuBoundingBoxd(double north, double south, double east, double west, double top, double bottom)
        : min(west, south, bottom), max(east, north, top) {}
    ~kuBoundingBoxd() override = default;

    int testBox(const kuBoundingBoxd& other) const override;
    int testPolytope(const kuPolytope& p, int* mask) const override;
    int testPoint(const kuVec3d& p) const override;
    int testPlane(const kuPlanef& plane) const override;
    void setEmpty() override;

    // One inverted axis is enough to make the box empty. Equal bounds are not empty, so a box
    // around a single point counts as holding that point.
    bool isEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
    void intersect(const kuBoundingBoxd& other);
    void extend(const kuVec3d& p);
    void clampX();

    kuVec3d min, max;
};

// The float box overrides the float point test, not testPoint or testBox; those two keep the base
// answer of 1.
class kuBoundingBoxf : public kuBoundingVolume {
public:
    kuBoundingBoxf() { kuBoundingBoxf::setEmpty(); }
    kuBoundingBoxf(const kuBoundingBoxf&) = default;
    kuBoundingBoxf& operator=(const kuBoundingBoxf&) = default;
    ~kuBoundingBoxf() override = default;

    int testPolytope(const kuPolytope& p, int* mask) const override;
    int testPointf(const kuVec3f& p) const override;
    int testPlane(const kuPlanef& plane) const override;
    void setEmpty() override;

    // The same rule as in the double box: equal bounds still hold a point.
    bool isEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
    void extend(const kuVec3f& p);

    kuVec3f min, max;
};

class kuBoundingSphered : public kuBoundingVolume {
public:
    kuBoundingSphered() = default;
    kuBoundingSphered(const kuVec3d& c, double r) : centre(c), radius(r) {}
    kuBoundingSphered(const kuBoundingSphered&) = default;
    kuBoundingSphered& operator=(const kuBoundingSphered&) = default;
    ~kuBoundingSphered() override = default;

    int testBox(const kuBoundingBoxd& box) const override;
    int testPoint(const kuVec3d& p) const override;
    // Leaves centre as it was. A radius of 0 is also the state after default construction, so an
    // emptied sphere cannot be told from a sphere of one point.
    void setEmpty() override { radius = 0; }

    kuVec3d centre;
    double radius = 0;
};

} // namespace ku::ZARN
