/*
 * Checks the bounding volumes (sphere, box and half-space) and the rays tested against them. The
 * fixture's helpers create objects, set their fields and keep them until TearDown. The tests then
 * ask each volume for containment (none, partial or all), intersection, growth and transformation.
 * Pairs of volumes are dispatched through tables indexed by both type ids, so A against B and B
 * against A are separate cases. Many inputs sit exactly on a boundary, because touching counts as
 * intersecting and a surface belongs to its volume.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kitMathTestSupport.h"
#include "qxMetaObject.h"
#include "qxSmartPointer.h"
#include "qxVolume.h"

namespace {

const int NONE = QX_MATH_CONTAINMENT_RESULTS_NONE;
const int PARTIAL = QX_MATH_CONTAINMENT_RESULTS_PARTIAL;
const int ALL = QX_MATH_CONTAINMENT_RESULTS_ALL;

// Volumes made through the meta system (defaults from the field passes) and
// released at the end of the test.
class VolumeTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Releases each object that make recorded. A test must not unref these itself, or the
        // count would drop twice.
        for (qxObject* o : _made)
            o->unref();
    }
    // Creates an object and records it for TearDown, so tests can create volumes inside an
    // expression without keeping the pointer. It works for types that have instantiateFromPool and
    // convert to qxObject*.
    template <class X>
    X* make()
    {
        X* x = X::instantiateFromPool(nullptr);
        EXPECT_NE(x, nullptr);
        _made.push_back(x);
        return x;
    }
    // Stores the corners as given without sorting them, so the caller has to pass lo below hi to
    // get an ordinary box.
    qxAABox* box(qxVec3f lo, qxVec3f hi)
    {
        qxAABox* b = make<qxAABox>();
        b->_min = lo;
        b->_max = hi;
        return b;
    }
    qxSphere* sphere(qxVec3f c, float r)
    {
        qxSphere* s = make<qxSphere>();
        s->_center = c;
        s->_radius = r;
        return s;
    }
    qxPlane* plane(qxVec3f n, float offset)
    {
        qxPlane* p = make<qxPlane>();
        p->set(n, offset);
        return p;
    }
    // Stores dir as given. The ray tests treat len as a distance along it, so dir should have unit
    // length.
    qxRay* ray(qxVec3f pos, qxVec3f dir, float len)
    {
        qxRay* r = make<qxRay>();
        r->_pos = pos;
        r->_dir = dir;
        r->_len = len;
        return r;
    }
    std::vector<qxObject*> _made;
};

}  // namespace

// A further subclass shares the routines of its direct qxVolume ancestor.
class qxTestDerivedBox : public qxAABox {
    QX_DECLARE_CLASS(qxTestDerivedBox, qxAABox)
};
QX_NO_FIELDS(qxTestDerivedBox)
QX_DEFINE_CLASS(qxTestDerivedBox)

TEST_F(VolumeTest, TypeIdsAndTables)
{
    EXPECT_EQ(qxSphere::getMetaObject()->_id, 0);
    EXPECT_EQ(qxAABox::getMetaObject()->_id, 1);
    EXPECT_EQ(qxPlane::getMetaObject()->_id, 2);
    // The index is first + 3 * second: (2, 1) gives 5 and (1, 2) gives 7. Three types make 9
    // entries for a pair operation such as contains and 3 for a single-volume one such as empty. A
    // further type would change these numbers.
    EXPECT_EQ(qxVolumePairIndex(2, 1), 5);
    EXPECT_EQ(qxVolumePairIndex(1, 2), 7);
    EXPECT_EQ(qxVolumePairIndex(0, 0), 0);
    EXPECT_EQ(qxGetVolumeFunctionList(kContainsSlot)->getCount(), 9);
    EXPECT_EQ(qxGetVolumeFunctionList(kEmptySlot)->getCount(), 3);
    qxTestDerivedBox* derived = make<qxTestDerivedBox>();
    // The subclass reports the id of the box, not one of its own, so the tables need no entries
    // for it. That is also why the list below holds three objects and not four.
    EXPECT_EQ(derived->getTypeId(), 1);
    derived->extendByVec(qxVec3f(1, 1, 1));
    EXPECT_EQ(derived->containsVec(qxVec3f(1, 1, 1)), ALL) << "box routines, not a crash on id -1";
    qxVolumeList* all = nullptr;
    qxVolume::createInstanceOfEachType(&all, nullptr);
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->getCount(), 3);
    EXPECT_EQ(all->getAt(0)->_meta, qxSphere::getMetaObject());
    EXPECT_EQ(all->getAt(1)->_meta, qxAABox::getMetaObject());
    EXPECT_EQ(all->getAt(2)->_meta, qxPlane::getMetaObject());
    // The list is not recorded by the fixture, so the test releases it here.
    all->unref();
}

TEST_F(VolumeTest, BoxBasics)
{
    qxAABox* b = make<qxAABox>();
    EXPECT_TRUE(b->isEmpty()) << "a new box is empty";
    EXPECT_EQ(b->containsVec(qxVec3f(0, 0, 0)), NONE);
    // The first point replaces the empty state: both corners become that point, and the box then
    // contains it although it has no size.
    b->extendByVec(qxVec3f(1, 2, 3));
    EXPECT_EQ(b->_min, qxVec3f(1, 2, 3));
    EXPECT_EQ(b->_max, qxVec3f(1, 2, 3));
    EXPECT_EQ(b->containsVec(qxVec3f(1, 2, 3)), ALL);
    qxVec3f pts[] = {{-1, 5, 0}, {4, 0, 3}};
    b->extendByVecs(pts, 2);
    // Each axis is handled separately. With the earlier point (1, 2, 3), x runs from -1 to 4, y
    // from 0 to 5 and z from 0 to 3, so neither corner is one of the input points.
    EXPECT_EQ(b->_min, qxVec3f(-1, 0, 0));
    EXPECT_EQ(b->_max, qxVec3f(4, 5, 3));
    qxVec3f c;
    b->getCenter(&c);
    EXPECT_EQ(c, qxVec3f(1.5f, 2.5f, 1.5f));
    qxVec3f corners[8];
    b->getCorners(corners);
    EXPECT_EQ(corners[0], qxVec3f(-1, 0, 0));
    EXPECT_EQ(corners[5], qxVec3f(4, 0, 3));
    qxVec3f corner(9, 9, 9);
    // Valid corner numbers are 0 to 7. For 8 the output must stay untouched, which the 9s show.
    b->getCorner(8, &corner);
    EXPECT_EQ(corner, qxVec3f(9, 9, 9));
    b->getCorner(QX_MATH_SPATIAL_REGION_XN_YP_ZN, &corner);
    EXPECT_EQ(corner, qxVec3f(-1, 5, 0));
    b->empty();
    EXPECT_TRUE(b->isEmpty());
}

TEST_F(VolumeTest, BoxPairsOnTheBoundary)
{
    qxAABox* unit = box({0, 0, 0}, {1, 1, 1});
    qxAABox* touching = box({1, 0, 0}, {2, 1, 1});
    // Its top face lies on the unit box's face z = 1 and it still counts as wholly contained.
    qxAABox* inner = box({0.25f, 0.25f, 0.25f}, {0.75f, 0.75f, 1});
    qxAABox* apart = box({1.5f, 0, 0}, {2, 1, 1});
    qxAABox* empty = make<qxAABox>();
    EXPECT_TRUE(unit->intersection(touching)) << "sharing a face intersects";
    EXPECT_EQ(unit->contains(unit), ALL);
    EXPECT_EQ(unit->contains(inner), ALL);
    EXPECT_EQ(unit->contains(touching), PARTIAL);
    EXPECT_EQ(unit->contains(apart), NONE);
    // An empty box is contained in nothing, not trivially in everything, and it intersects
    // nothing.
    EXPECT_EQ(unit->contains(empty), NONE);
    EXPECT_FALSE(unit->intersection(empty));
    EXPECT_FALSE(unit->intersection(apart));
    qxAABox* grown = box({0, 0, 0}, {1, 1, 1});
    grown->extendBy(empty);
    EXPECT_EQ(grown->_max, qxVec3f(1, 1, 1)) << "an empty box changes nothing";
    grown->extendBy(apart);
    EXPECT_EQ(grown->_max, qxVec3f(2, 1, 1));
    // A plane bounds an infinite half-space that no finite box could enclose.
    grown->extendBy(plane({0, 0, 1}, 0));
    EXPECT_EQ(grown->_max, qxVec3f(2, 1, 1)) << "a box extended by a plane is unchanged";
}

TEST_F(VolumeTest, BoxRaySlabs)
{
    qxAABox* unit = box({0, 0, 0}, {1, 1, 1});
    // A hit needs the ray to enter the box within len: from x = -2, length 1 stops at -1 and
    // misses, while length 2 just touches the face at 0. ALL needs the start and the end inside.
    // The diagonal ray meets the edge at (0, 0) after about 1.41 and leaves at (1, 1) after about
    // 2.83, so length 5 passes through.
    struct Case {
        qxVec3f pos, dir;
        float len;
        bool hits;
        int contains;
    } cases[] = {
        {{-2, 0.5f, 0.5f}, {1, 0, 0}, 1, false, NONE},
        {{-2, 0.5f, 0.5f}, {1, 0, 0}, 2, true, PARTIAL},
        {{0.5f, 0.5f, 0.5f}, {1, 0, 0}, 0, true, ALL},        // starts inside: any length
        {{0.5f, 0.5f, 0.5f}, {0, 0, 1}, 100, true, PARTIAL},  // leaves the box
        {{-2, 2, 0.5f}, {1, 0, 0}, 10, false, NONE},          // parallel slab missed
        {{-1, -1, 0.5f}, {0.70710678f, 0.70710678f, 0}, 5, true, PARTIAL},
        {{-2, 0.5f, 0.5f}, {-1, 0, 0}, 10, false, NONE},      // pointing away
        {{-3, 0.5f, 0.5f}, {1, 0, 0}, 10, true, PARTIAL},     // passes right through
    };
    for (const Case& c : cases) {
        qxRay* r = ray(c.pos, c.dir, c.len);
        EXPECT_EQ(unit->rayIntersection(*r), c.hits) << c.pos.x << "," << c.pos.y << " len " << c.len;
        EXPECT_EQ(unit->containsRay(*r), c.contains) << c.pos.x << "," << c.pos.y << " len " << c.len;
    }
    qxAABox* b = make<qxAABox>();
    EXPECT_EQ(b->containsRay(*ray({0, 0, 0}, {1, 0, 0}, 1)), NONE) << "an empty box";
    // A ray adds its start and its end, here (0, 0, 0) and (0, 3, 0).
    b->extendByRay(*ray({0, 0, 0}, {0, 1, 0}, 3));
    EXPECT_EQ(b->_max, qxVec3f(0, 3, 0));
}

TEST_F(VolumeTest, SphereGrowth)
{
    qxSphere* s = make<qxSphere>();
    EXPECT_TRUE(s->isEmpty());
    // An empty sphere takes the point as its centre with radius 0, not as a distance from some old
    // centre.
    s->extendByVec(qxVec3f(0, 0, 0));
    EXPECT_EQ(s->_center, qxVec3f(0, 0, 0));
    EXPECT_EQ(s->_radius, 0);
    // The sphere grows only as far as needed and moves its centre: the points at 0 and 2 give
    // centre 1 and radius 1.
    s->extendByVec(qxVec3f(2, 0, 0));
    EXPECT_TRUE(vec3Near(s->_center, 1, 0, 0, 1e-6));
    EXPECT_FLOAT_EQ(s->_radius, 1);
    qxSphere* a = sphere({0, 0, 0}, 1);
    // Along x the two spheres span -1 to 5, so the result has centre 2 and radius 3.
    a->extendBy(sphere({4, 0, 0}, 1));
    EXPECT_TRUE(vec3Near(a->_center, 2, 0, 0, 1e-6));
    EXPECT_FLOAT_EQ(a->_radius, 3);
    qxSphere* same = sphere({1, 1, 1}, 1);
    // With equal centres there is no direction to move in and the distance is 0, so the larger
    // radius is simply taken.
    same->extendBy(sphere({1, 1, 1}, 2.5f));
    EXPECT_EQ(same->_radius, 2.5f);
    qxSphere* inside = sphere({0, 0, 0}, 5);
    inside->extendBy(sphere({1, 0, 0}, 1));
    EXPECT_EQ(inside->_radius, 5) << "one sphere inside the other";
    qxSphere* fromBox = make<qxSphere>();
    // The sphere goes round the box's corners: the centre of the box, and half its diagonal,
    // sqrt(3), as the radius.
    fromBox->extendBy(box({0, 0, 0}, {2, 2, 2}));
    EXPECT_TRUE(vec3Near(fromBox->_center, 1, 1, 1, 0));
    EXPECT_NEAR(fromBox->_radius, std::sqrt(3.0), 1e-6);
    fromBox->extendBy(plane({0, 0, 1}, 0));
    EXPECT_NEAR(fromBox->_radius, std::sqrt(3.0), 1e-6) << "a sphere extended by a plane is unchanged";
    s->empty();
    EXPECT_TRUE(s->isEmpty());
}

TEST_F(VolumeTest, SphereRaysAndContainment)
{
    qxSphere* s = sphere({0, 0, 0}, 2);
    // Runs from x = -0.5 to 0.5 in a sphere of radius 2. Unlike the box, whose rayIntersection is
    // true for a ray that starts inside, the sphere reports only a crossing of its surface.
    qxRay* insideSegment = ray({-0.5f, 0, 0}, {1, 0, 0}, 1);
    EXPECT_FALSE(s->rayIntersection(*insideSegment)) << "a segment wholly inside does not cross the surface";
    EXPECT_EQ(s->containsRay(*insideSegment), ALL);
    qxRay* through = ray({-5, 0, 0}, {1, 0, 0}, 10);
    EXPECT_TRUE(s->rayIntersection(*through));
    EXPECT_EQ(s->containsRay(*through), PARTIAL);
    EXPECT_EQ(s->containsRay(*ray({-5, 3, 0}, {1, 0, 0}, 10)), NONE);
    EXPECT_EQ(s->containsVec(qxVec3f(2, 0, 0)), ALL) << "the surface counts as inside";
    qxAABox* big = box({-10, -10, -10}, {10, 10, 10});
    qxSphere* unit = sphere({0, 0, 0}, 1);
    EXPECT_EQ(big->contains(unit), ALL);
    EXPECT_EQ(unit->contains(big), NONE);
    // The box's corners are sqrt(300), about 17.3, from the centre, so radius 20 holds them all.
    EXPECT_EQ(sphere({0, 0, 0}, 20)->contains(big), ALL);
    EXPECT_EQ(sphere({10, 10, 10}, 3)->contains(big), PARTIAL) << "the nearest corner inside, the farthest not";
    // This sphere cuts the face x = 10, but the nearest corner is about 14.1 away, so the answer
    // is NONE. The same pair asked the other way round gives PARTIAL, so the two orders are not
    // interchangeable.
    EXPECT_EQ(sphere({10, 0, 0}, 3)->contains(big), NONE) << "the test looks at the corners only";
    EXPECT_EQ(big->contains(sphere({10, 0, 0}, 3)), PARTIAL);
    EXPECT_EQ(s->contains(sphere({0.5f, 0, 0}, 1)), ALL);
    // The distance 3 equals the sum of the radii 2 + 1, so the spheres touch and the answer is
    // PARTIAL; at 3.5 they are apart.
    EXPECT_EQ(s->contains(sphere({3, 0, 0}, 1)), PARTIAL);
    EXPECT_EQ(s->contains(sphere({3.5f, 0, 0}, 1)), NONE);
    EXPECT_TRUE(s->intersection(sphere({3, 0, 0}, 1))) << "touching spheres intersect";
    EXPECT_FALSE(s->intersection(make<qxSphere>()));
}

TEST_F(VolumeTest, PlaneHalfSpaces)
{
    // A plane stands for the half-space where the dot product with its normal is at most the
    // offset, here z <= 0. The plane itself belongs to it.
    qxPlane* p = plane({0, 0, 1}, 0);
    EXPECT_EQ(p->containsVec(qxVec3f(0, 0, -1)), ALL);
    EXPECT_EQ(p->containsVec(qxVec3f(0, 0, 0)), ALL);
    EXPECT_EQ(p->containsVec(qxVec3f(0, 0, 1)), NONE);
    EXPECT_FALSE(p->isEmpty());
    // The ray starts outside at z = 1. Length 2 ends at z = -1, inside, while length 0.5 ends at z
    // = 0.5 and never reaches the plane.
    EXPECT_EQ(p->containsRay(*ray({0, 0, 1}, {0, 0, -1}, 2)), PARTIAL);
    EXPECT_EQ(p->containsRay(*ray({0, 0, 1}, {0, 0, -1}, 0.5f)), NONE);
    EXPECT_TRUE(p->rayIntersection(*ray({0, 0, 1}, {0, 0, -1}, 2)));
    EXPECT_FALSE(p->rayIntersection(*ray({0, 0, 1}, {0, 0, -1}, 0.5f)));
    // Growing a plane keeps its normal and raises the offset until the point lies on it. The
    // centre is then the normal times the offset.
    p->extendByVec(qxVec3f(0, 0, 5));
    EXPECT_EQ(p->_offset, 5);
    qxVec3f c;
    p->getCenter(&c);
    EXPECT_EQ(c, qxVec3f(0, 0, 5));
    qxPlane* q = make<qxPlane>();
    q->setNormal(-1, 2, -3);
    EXPECT_TRUE(vec3Near(q->_norm, -1 / std::sqrt(14.0), 2 / std::sqrt(14.0), -3 / std::sqrt(14.0), 1e-7));
    // _octant holds the spatial region code of the normal: negative x adds 1 and negative z adds
    // 4. setNormal keeps it in step with _norm, so writing _norm alone would leave it stale.
    EXPECT_EQ(q->_octant, 5);
    qxPlane* before = plane({0, 0, 1}, 1);
    before->extendBy(plane({0, 1, 0}, 9));
    EXPECT_EQ(before->_offset, 1) << "a plane extended by a plane is unchanged";
    qxPlane* z = plane({0, 0, 1}, 0);
    EXPECT_EQ(z->contains(box({0, 0, -2}, {1, 1, -1})), ALL);
    EXPECT_EQ(z->contains(box({0, 0, -1}, {1, 1, 0})), ALL) << "a face on the plane is inside";
    EXPECT_EQ(z->contains(box({0, 0, -1}, {1, 1, 1})), PARTIAL);
    EXPECT_EQ(z->contains(box({0, 0, 1}, {1, 1, 2})), NONE);
    // The sphere reaches up to z = 0 and just touches the plane, which is still ALL. Centred at
    // 0.5 it spans -0.5 to 1.5 and is cut, and centred at 2 its lowest point is z = 1.
    EXPECT_EQ(z->contains(sphere({0, 0, -1}, 1)), ALL);
    EXPECT_EQ(z->contains(sphere({0, 0, 0.5f}, 1)), PARTIAL);
    EXPECT_EQ(z->contains(sphere({0, 0, 2}, 1)), NONE);
    // Half-space in half-space.
    EXPECT_EQ(z->contains(plane({0, 0, 1}, -1)), ALL);
    EXPECT_EQ(z->contains(plane({0, 0, 1}, 1)), PARTIAL);
    // Normal (0, 0, -1) with offset -1 means z >= 1, which shares nothing with z <= 0. With offset
    // 1 it means z >= -1, so the slab from -1 to 0 is shared.
    EXPECT_EQ(z->contains(plane({0, 0, -1}, -1)), NONE) << "opposite and disjoint";
    EXPECT_EQ(z->contains(plane({0, 0, -1}, 1)), PARTIAL);
    EXPECT_EQ(z->contains(plane({0, 1, 0}, 0)), PARTIAL);
    EXPECT_FALSE(z->intersection(plane({0, 0, -1}, -1)));
    // Planes that are not parallel always meet somewhere, whatever their offsets.
    EXPECT_TRUE(z->intersection(plane({0, 1, 0}, -100)));
    EXPECT_TRUE(z->intersection(box({0, 0, 0}, {1, 1, 1})));
    EXPECT_FALSE(z->intersection(box({0, 0, 0.5f}, {1, 1, 1})));
    // The same pair in the other order uses a different table entry and must give the same answer.
    EXPECT_TRUE(box({0, 0, 0}, {1, 1, 1})->intersection(z));
    qxVec3f projected, hit;
    z->projectPoint(qxVec3f(3, 4, 5), &projected);
    EXPECT_EQ(projected, qxVec3f(3, 4, 0));
    // A negative length means the ray has no end: the plane is 2 away and is still found. With
    // length 1 the same ray stops short.
    EXPECT_TRUE(z->intersectRay(*ray({1, 1, 2}, {0, 0, -1}, -1), &hit));
    EXPECT_EQ(hit, qxVec3f(1, 1, 0));
    EXPECT_FALSE(z->intersectRay(*ray({1, 1, 2}, {0, 0, -1}, 1), &hit)) << "beyond _len";
    hit.set(7, 7, 7);
    EXPECT_FALSE(z->intersectRay(*ray({1, 1, 2}, {1, 0, 0}, 5), &hit));
    EXPECT_EQ(hit, qxVec3f(7, 7, 7)) << "parallel: the point is not written";
    qxPlane* three = make<qxPlane>();
    // (p3 - p2) x (p1 - p2) is (-1, 1, 0) x (-1, 0, 0) = (0, 0, 1). The offset is the dot product
    // of that normal with any of the points, 1.
    three->setFromPoints(qxVec3f(0, 0, 1), qxVec3f(1, 0, 1), qxVec3f(0, 1, 1));
    EXPECT_TRUE(vec3Near(three->_norm, 0, 0, 1, 1e-7)) << "unit (p3 - p2) x (p1 - p2)";
    EXPECT_FLOAT_EQ(three->_offset, 1);
}

TEST_F(VolumeTest, Transforms)
{
    qxMatrix44f m;
    m.makeRotation(float(M_PI / 2), qxVec3f(0, 0, 1));
    m.setTranslation(qxVec3f(10, 0, 0));
    qxAABox* b = box({0, 0, 0}, {2, 1, 1});
    // The quarter turn and the shift send (x, y) to (10 - y, x), so x becomes 9 to 10 and y
    // becomes 0 to 2. The box must be rebuilt from the moved corners, because the images of _min
    // and _max alone are no longer in order on each axis.
    b->transform(m);
    EXPECT_TRUE(vec3Near(b->_min, 9, 0, 0, 1e-5));
    EXPECT_TRUE(vec3Near(b->_max, 10, 2, 1, 1e-5));
    qxAABox* e = make<qxAABox>();
    // Transforming an empty box must leave it empty and not turn its placeholder corners into a
    // real box.
    e->transform(m);
    EXPECT_TRUE(e->isEmpty());
    qxMatrix44f s;
    s.makeScale(qxVec3f(1, 3, 2));
    qxSphere* sp = sphere({1, 1, 1}, 1);
    // A sphere cannot become an ellipsoid, so its radius grows by the largest of the three scale
    // factors, 3, and the result still encloses the scaled shape.
    sp->transform(s);
    EXPECT_FLOAT_EQ(sp->_radius, 3);
    EXPECT_TRUE(vec3Near(sp->_center, 1, 3, 2, 1e-6));
    qxPlane* p = plane({0, 0, 1}, 1);
    qxMatrix44f t;
    t.makeTranslation(qxVec3f(0, 0, 4));
    p->transform(t);
    EXPECT_FLOAT_EQ(p->_offset, 5);
    qxRay* r = make<qxRay>();
    r->setFromPoints(qxVec3f(0, 0, 0), qxVec3f(0, 3, 4));
    EXPECT_FLOAT_EQ(r->_len, 5);
    EXPECT_TRUE(vec3Near(r->_dir, 0, 0.6, 0.8, 1e-7));
    // The end point (0, 3, 4) becomes (0, 9, 8), so the new length is sqrt(145), about 12.04; the
    // length has to be recomputed along with the direction.
    r->transform(s);
    EXPECT_NEAR(r->_len, std::sqrt(81.0 + 64.0), 1e-5);
    qxRay* still = make<qxRay>();
    still->setFromPoints(qxVec3f(1, 1, 1), qxVec3f(1, 1, 1));
    EXPECT_EQ(still->_len, 0);
    EXPECT_EQ(still->_dir, qxVec3f(0, 0, 0)) << "a zero length is not divided by";
}

TEST_F(VolumeTest, ExtendingMakesContainment)
{
    TestRandom random(21);
    for (int i = 0; i < 200; ++i) {
        // C++ does not fix the order in which arguments are evaluated, so the draws may land in
        // different components under another compiler. The checks below do not depend on
        // particular values.
        auto v = [&] { return qxVec3f(float(random.uniform(-5, 5)), float(random.uniform(-5, 5)),
                                      float(random.uniform(-5, 5))); };
        qxVec3f a = v(), b = v();
        qxAABox* bx = box(qxVec3f(std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)),
                          qxVec3f(std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)));
        qxSphere* sp = sphere(v(), float(random.uniform(0.1, 3)));
        // The two corners are random and unsorted, so this box may start inverted on some axis.
        // The point added next gives it real content before the volumes are added.
        qxAABox* growBox = box(v(), v());
        growBox->extendByVec(v());
        growBox->extendBy(bx);
        growBox->extendBy(sp);
        // A sphere that made a face touches it; rounding decides that contact,
        // so the check takes the sphere a hair smaller.
        qxSphere* inner = sphere(sp->_center, sp->_radius * 0.999f);
        EXPECT_EQ(growBox->contains(bx), ALL);
        EXPECT_EQ(growBox->contains(inner), ALL) << i;
        qxSphere* growSphere = sphere(v(), float(random.uniform(0.1, 3)));
        growSphere->extendBy(sp);
        EXPECT_EQ(growSphere->contains(inner), ALL) << i;
        // For the full-size sphere only NONE is ruled out, since rounding may turn ALL into
        // PARTIAL where the surfaces touch.
        EXPECT_NE(growSphere->contains(sp), NONE) << i;
    }
}

TEST_F(VolumeTest, RayTriangleCodes)
{
    const qxVec3f p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);
    // In this table 1 is a hit, which is also the distance from each start to the triangle's
    // plane. -2 means parallel or facing the side that was not asked for, -3 that the plane lies
    // beyond len or behind the start, and -4 that the plane is met outside the triangle. A ray
    // pointing against the normal (0, 0, 1) sees the front.
    struct Case {
        qxVec3f pos, dir;
        float len;
        int sides;
        float result;
    } cases[] = {
        {{0.25f, 0.25f, 1}, {0, 0, -1}, 2, FRONT_SIDE, 1},
        {{0.25f, 0.25f, 1}, {0, 0, -1}, 2, BOTH_SIDES, 1},
        {{0.25f, 0.25f, 1}, {0, 0, -1}, 2, BACK_SIDE, -2},
        {{0.25f, 0.25f, 1}, {0, 0, -1}, 0.5f, FRONT_SIDE, -3},
        {{2, 2, 1}, {0, 0, -1}, 2, FRONT_SIDE, -4},
        {{0.25f, 0.25f, -1}, {0, 0, 1}, 2, BACK_SIDE, 1},
        {{0.25f, 0.25f, -1}, {0, 0, -1}, 2, BOTH_SIDES, -3},   // behind the start
        {{0.25f, 0.25f, 1}, {1, 0, 0}, 2, BOTH_SIDES, -2},     // parallel
        {{0.25f, 0.25f, 1}, {1, 0, 0}, 2, FRONT_SIDE, -2},
        {{0.5f, 0, 1}, {0, 0, -1}, 2, FRONT_SIDE, 1},          // on an edge
    };
    for (const Case& c : cases) {
        qxVec3f hit(9, 9, 9), normal;
        float t = qxRayTriangleIntersection(*ray(c.pos, c.dir, c.len), p0, p1, p2, &hit, &normal, c.sides);
        EXPECT_FLOAT_EQ(t, c.result) << c.pos.x << "," << c.pos.y << "," << c.pos.z << " sides " << c.sides;
        // The normal is written for misses too, so it is checked in each case, while the hit point
        // is checked only after a hit.
        EXPECT_TRUE(vec3Near(normal, 0, 0, 1, 0));
        if (c.result == 1) {
            EXPECT_TRUE(vec3Near(hit, c.pos.x, c.pos.y, 0, 1e-6));
        }
    }
}
