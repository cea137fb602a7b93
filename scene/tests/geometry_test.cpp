// Mesh index coding and decoding, mesh and skin bounds, mesh validation and the
// start decoding of stored lines and hair.
#include "scene_fixture.h"
#include <scene_assimp/scene/scene_geometry.h>
#include <scene_assimp/scene/scene_getter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace scene;
using base::ref, base::IPlugin, base::PluginFactory;
using Faces = std::vector<std::vector<std::uint32_t>>;

// Builds meshes from face lists and reads their index arrays back for the coding, bounds and
// validation tests.
struct Geometry : scene_tests::SceneTest {
    // A mesh named "m" with 'faces' in "indices" and one primitive: a single
    // "vcounts" when all faces have one size, else one per face.
    ref<IMesh> meshOf(const Faces& faces, std::size_t positions = 0) {
        ref<IMesh> mesh = make<IMesh>("mesh", "m");
        auto& indices = mesh->vecAttribute<std::uint32_t>(names::indices)->items();
        std::vector<std::uint16_t> counts;
        for (const auto& f : faces) {
            indices.insert(indices.end(), f.begin(), f.end());
            counts.push_back(std::uint16_t(f.size()));
        }
        base::AttribMap* primitive = mesh->arrayAttribute(names::primitives)->appendMap();
        // When all faces share one size, vcounts is stored as a single number, and an empty face
        // list takes 3. Mixed sizes get one count per face, so {{0,1,2},{0,1,2,3}} gives {3,4}.
        if (std::all_of(counts.begin(), counts.end(), [&](auto c) { return c == counts[0]; }))
            primitive->setAttribute(names::vcounts, counts.empty() ? std::uint16_t(3) : counts[0]);
        else
            primitive->vecAttribute<std::uint16_t>(names::vcounts)
                ->items()
                .assign(counts.begin(), counts.end());
        auto& p = mesh->vecAttribute<base::vec3f>(names::positions)->items();
        // Point i sits at (i, i % 3, -i), so point 4 is (4, 1, -4); the bounds tests rely on these
        // values.
        for (std::size_t i = 0; i < positions; ++i)
            p.push_back({float(i), float(i % 3), -float(i)});
        return mesh;
    }

    // Dereferences without a check, so the mesh must hold 32-bit indices.
    static const base::ArrayOf<std::uint32_t>& indicesOf(IMesh& mesh) {
        return *mesh.findVecAttribute<std::uint32_t>(names::indices);
    }
};

// Every face rotated to its lexicographically least rotation, then all faces
// sorted: the mesh's shape regardless of face order and starting corner.
Faces canonical(Faces faces) {
    // Tries each rotation and keeps the least: for {4,2,3} the loop sees {2,3,4} and then {3,4,2},
    // keeps {2,3,4}, and overwrites the face, which the loop had left one rotation short of where
    // it began.
    for (auto& f : faces) {
        auto best = f;
        for (std::size_t r = 1; r < f.size(); ++r) {
            std::rotate(f.begin(), f.begin() + 1, f.end());
            best = std::min(best, f);
        }
        f = best;
    }
    std::sort(faces.begin(), faces.end());
    return faces;
}

// The faces of 'indices' as laid out by the mesh's only primitive.
Faces facesOf(const base::ArrayOf<std::uint32_t>& indices, const IMesh& mesh) {
    // Assumes the first primitive lays out the whole index array from its start.
    const auto* primitive = mesh.findArray(names::primitives)->item(0)->asMap();
    std::vector<std::uint16_t> sizes;
    // A single vcounts number n splits the indices into size/n faces of n each, so 6 indices with
    // n = 3 give two triangles; an array gives each face's size in turn.
    if (const auto* one = primitive->findEntry(names::vcounts);
        one->typeName() == base::TypeTraits<std::uint16_t>::n_name)
        sizes.assign(indices.size() / *static_cast<const std::uint16_t*>(one->data()),
                     *static_cast<const std::uint16_t*>(one->data()));
    else
        sizes.assign(static_cast<const base::ArrayOf<std::uint16_t>*>(one->data())->begin(),
                     static_cast<const base::ArrayOf<std::uint16_t>*>(one->data())->end());
    Faces faces;
    std::size_t at = 0;
    for (auto n : sizes) {
        faces.emplace_back(indices.begin() + at, indices.begin() + at + n);
        at += n;
    }
    return faces;
}

// ---- Coding ----

struct CodingCase {
    const char* name;
    Faces faces;
    std::vector<std::uint32_t> coded;
    std::vector<std::uint32_t> decoded; // rotated and sorted faces, or plain
};

// Faces are rotated to lead with a least index and then sorted. Each face's first index is coded
// against the previous face's first, and its other indices against its own first. In twoTriangles,
// {0,1,2} codes as 0,1,2 and {2,3,4} as 2-0, 3-2, 4-2 = 2,1,2. In sharedFirst, {0,5,6} follows
// {0,1,3} and codes as 0, 5-1 = 4, 6.
const CodingCase kCoding[] = {
    {"twoTriangles", {{4, 2, 3}, {0, 1, 2}}, {0, 1, 2, 2, 1, 2}, {0, 1, 2, 2, 3, 4}},
    // Equal first indices: the second index codes against the previous second.
    {"sharedFirst", {{0, 5, 6}, {3, 0, 1}}, {0, 1, 3, 0, 4, 6}, {0, 1, 3, 0, 5, 6}},
    // A tied minimum at a later corner leads.
    {"tieTriangle", {{1, 2, 1}}, {1, 0, 1}, {1, 1, 2}},
    {"tieQuad", {{5, 1, 7, 1}}, {1, 6, 0, 4}, {1, 7, 1, 5}},
    // First indices ascend already: only the faces around one vertex move.
    {"runsAroundOneVertex",
     {{0, 5, 6}, {0, 1, 2}, {1, 3, 2}, {1, 2, 3}},
     {0, 1, 2, 0, 4, 6, 1, 1, 2, 0, 1, 1},
     {0, 1, 2, 0, 5, 6, 1, 2, 3, 1, 3, 2}},
    {"mixed", {{3, 1, 4, 1, 5}, {2, 0, 9}}, {0, 9, 2, 1, 3, 0, 4, 2}, {0, 9, 2, 1, 4, 1, 5, 3}},
    {"lines", {{5, 2}, {1, 3}}, {1, 2, 1, 3}, {1, 3, 2, 5}},
    // Single sizes the coder leaves plain; the mesh is still marked.
    {"plainPoints", {{9}, {3}}, {9, 3}, {9, 3}},
    {"plainPentagons",
     {{9, 8, 7, 6, 5}, {3, 4, 5, 6, 7}},
     {9, 8, 7, 6, 5, 3, 4, 5, 6, 7},
     {9, 8, 7, 6, 5, 3, 4, 5, 6, 7}},
    {"plainHexagons",
     {{9, 8, 7, 6, 5, 4}, {3, 4, 5, 6, 7, 8}},
     {9, 8, 7, 6, 5, 4, 3, 4, 5, 6, 7, 8},
     {9, 8, 7, 6, 5, 4, 3, 4, 5, 6, 7, 8}}};

TEST_F(Geometry, CodingWritesTheExactCodedForm) {
    for (const CodingCase& c : kCoding) {
        SCOPED_TRACE(c.name);
        ref<IMesh> mesh = meshOf(c.faces);
        ASSERT_TRUE(mesh->deltaCompressIndices());
        // The default 0 differs from the expected 1, so a missing flag fails; the flag is expected
        // even on the rows left plain.
        EXPECT_EQ(get(*mesh, names::indicesDeltaCompression, std::uint8_t(0)), 1);
        const auto& coded = indicesOf(*mesh);
        EXPECT_EQ(std::vector<std::uint32_t>(coded.begin(), coded.end()), c.coded);
        // Reading decodes the coded array without changing the mesh, and gives the rotated, sorted
        // faces rather than the input order.
        const auto decoded = decodeMeshIndices(*mesh);
        EXPECT_EQ(std::vector<std::uint32_t>(decoded.begin(), decoded.end()), c.decoded);
    }
}

// Random meshes of each mix of face sizes (drawn per face).
TEST_F(Geometry, RoundTripDecodesToTheSameFacesAndKeepsChannelsAligned) {
    const std::vector<std::uint16_t> mixes[] = {{3}, {4}, {2}, {3, 4, 5, 6}, {5}};
    for (const auto& sizes : mixes) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        // Seeded once per mix, so each mix draws the same meshes on every run.
        std::mt19937 rng(1234);
        for (int trial = 0; trial < 40; ++trial) {
            // Up to 150 faces: big primitives take the counting sort, small ones
            // the comparison sort.
            Faces faces(1 + rng() % 150);
            for (auto& f : faces) {
                f.resize(sizes[rng() % sizes.size()]);
                // A small range gives repeated indices and ties.
                for (auto& i : f)
                    i = rng() % 12;
            }
            // Faces swept by their least index, as most files come: only the
            // faces around one vertex are out of order, in runs short and long.
            if (trial % 2)
                std::stable_sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) {
                    return *std::min_element(a.begin(), a.end()) <
                           *std::min_element(b.begin(), b.end());
                });
            ref<IMesh> mesh = meshOf(faces);
            // A per-corner channel must follow its corners through the reordering.
            auto& corners = mesh->vecAttribute<std::uint32_t>(names::positionIndices)->items();
            // Corner i's channel value is its index plus 1000, so after reordering corner i must
            // still hold its decoded index plus 1000.
            for (std::uint32_t i : indicesOf(*mesh))
                corners.push_back(i + 1000);

            ASSERT_TRUE(mesh->deltaCompressIndices());
            const base::ArrayOf<std::uint32_t> plain = decodeMeshIndices(*mesh);
            ASSERT_EQ(plain.size(), corners.size());
            for (std::size_t i = 0; i < plain.size(); ++i)
                ASSERT_EQ(plain[i] + 1000, corners[i]) << "corner " << i;
            const Faces decoded = facesOf(plain, *mesh);
            // Same faces as drawn, up to face order and starting corner.
            EXPECT_EQ(canonical(decoded), canonical(faces));
            // Coded faces come in ascending order of their indices, a missing
            // one last (a single size above 4 stays plain and unsorted).
            const bool coded = !std::all_of(faces.begin(), faces.end(), [](const auto& f) {
                return f.size() > 4;
            }) || std::any_of(faces.begin(), faces.end(), [&](const auto& f) {
                return f.size() != faces[0].size();
            });
            // Orders faces by their first four indices, with a missing corner taken as the largest
            // value, so {1,2} sorts after {1,2,5}.
            auto key = [](const std::vector<std::uint32_t>& f) {
                constexpr std::uint32_t missing = 0xFFFFFFFFu;
                return std::array<std::uint32_t, 4>{f[0], f[1], f.size() > 2 ? f[2] : missing,
                                                    f.size() > 3 ? f[3] : missing};
            };
            for (std::size_t f = 1; coded && f < decoded.size(); ++f)
                ASSERT_LE(key(decoded[f - 1]), key(decoded[f])) << "face " << f;
            // Decoding in place gives what readers decode, and clears the flag.
            ASSERT_TRUE(mesh->decodeIndices());
            ASSERT_EQ(indicesOf(*mesh), plain);
            // The default 1 means only a stored 0 passes.
            EXPECT_EQ(get(*mesh, names::indicesDeltaCompression, std::uint8_t(1)), 0);
        }
    }
}

TEST_F(Geometry, PrimitivesCodeTheirOwnRangesOnly) {
    // Four triangles; the first primitive spans indices 0 to 5 and the second spans 6 to 11.
    ref<IMesh> mesh = meshOf({{4, 2, 3}, {0, 1, 2}, {7, 6, 5}, {9, 8, 7}});
    auto* primitives = mesh->findArray(names::primitives);
    auto* first = primitives->item(0)->asMap();
    first->setAttribute(names::indexStart, 0u);
    first->setAttribute(names::indexCount, 6u);
    base::AttribMap* second = const_cast<base::AttribArray*>(primitives)->appendMap();
    second->setAttribute(names::vcounts, std::uint16_t(3));
    second->setAttribute(names::indexStart, 6u);
    second->setAttribute(names::indexCount, 6u);
    // Overlaps the first: stays plain, or decoding could not undo both.
    base::AttribMap* third = const_cast<base::AttribArray*>(primitives)->appendMap();
    third->setAttribute(names::vcounts, std::uint16_t(3));
    third->setAttribute(names::indexStart, 3u);
    third->setAttribute(names::indexCount, 6u);

    ASSERT_TRUE(mesh->deltaCompressIndices());
    // Each range is coded on its own, its first face against 0: {7,6,5} and {9,8,7} become {5,7,6}
    // and {7,9,8}, which code as 5,2,1 and then 7-5, 9-7, 8-7 = 2,2,1.
    EXPECT_EQ(indicesOf(*mesh), (base::ArrayOf<std::uint32_t>{0, 1, 2, 2, 1, 2, 5, 2, 1, 2, 2, 1}));
    EXPECT_EQ(decodeMeshIndices(*mesh),
              (base::ArrayOf<std::uint32_t>{0, 1, 2, 2, 3, 4, 5, 7, 6, 7, 9, 8}));
}

// A seventh index leaves 7 indices for faces of 3, which do not divide evenly; coding still
// returns true but leaves the array as it was.
TEST_F(Geometry, FacesThatDoNotFillTheirRangeStayPlain) {
    ref<IMesh> mesh = meshOf({{4, 2, 3}, {0, 1, 2}});
    mesh->vecAttribute<std::uint32_t>(names::indices)->items().push_back(7);
    const base::ArrayOf<std::uint32_t> before = indicesOf(*mesh);
    ASSERT_TRUE(mesh->deltaCompressIndices());
    EXPECT_EQ(indicesOf(*mesh), before);
}

TEST_F(Geometry, UncodableIndexChannelsLeaveTheMeshUnchanged) {
    // The one debug line each spoilt mesh must log.
    const std::string line = "Failed to encode delta channel for mesh 'm'! Shared or verbose "
                             "index channel detected.";
    struct Case {
        const char* name;
        void (*spoil)(IMesh& mesh, IMesh& other);
    };
    const Case cases[] = {
        {"linked indices",
         [](IMesh& mesh, IMesh& other) {
             base::AttribPath path;
             path.addPlugin(&other).addMember(names::indices);
             mesh.attribute(names::indices, new base::AttribLink(path));
         }},
        {"shorter corner channel",
         [](IMesh& mesh, IMesh&) {
             // Two values against six corners.
             mesh.vecAttribute<std::uint32_t>(names::normalIndices)->items() = {0, 1};
         }},
        {"16-bit indices",
         [](IMesh& mesh, IMesh&) {
             mesh.vecAttribute<std::uint16_t>(names::indices)->items() = {4, 2, 3};
         }},
        // Arrays seen through a base map are the base's: reordering the faces
        // would leave them behind or rewrite them.
        {"inherited corner channel",
         [](IMesh& mesh, IMesh& other) {
             other.vecAttribute<std::uint32_t>(names::normalIndices)->items() = {0, 1, 2, 3, 4, 5};
             // The base's normalIndices now show through the mesh.
             mesh.setBase(&other);
         }},
        {"inherited primitives",
         [](IMesh& mesh, IMesh& other) {
             mesh.removeAttribute(names::primitives);
             mesh.setBase(&other);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ref<IMesh> other = meshOf({{4, 2, 3}});
        ref<IMesh> mesh = meshOf({{4, 2, 3}, {0, 1, 2}});
        c.spoil(*mesh, *other);
        // Cleared after building, so only the coding attempt's line is counted.
        log.clear();
        EXPECT_FALSE(mesh->deltaCompressIndices());
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(std::string(log.entries()[0].message), line);
        EXPECT_EQ(log.entries()[0].level, base::logDebug);
        // A failed attempt adds no flag and leaves the other mesh's indices unchanged.
        EXPECT_EQ(mesh->findEntry(names::indicesDeltaCompression), nullptr);
        EXPECT_EQ(*other->findVecAttribute<std::uint32_t>(names::indices),
                  (base::ArrayOf<std::uint32_t>{4, 2, 3}));
    }
}

TEST_F(Geometry, CodedIndicesAreNotCodedOrDecodedTwice) {
    ref<IMesh> mesh = meshOf({{4, 2, 3}, {0, 1, 2}});
    // Plain indices have nothing to decode.
    EXPECT_FALSE(mesh->decodeIndices());
    ASSERT_TRUE(mesh->deltaCompressIndices());
    // Coding a second time is refused, so deltas never stack.
    EXPECT_FALSE(mesh->deltaCompressIndices());
    // Readers decode the coded array without touching it.
    EXPECT_EQ(decodeMeshIndices(*mesh), (base::ArrayOf<std::uint32_t>{0, 1, 2, 2, 3, 4}));
    ASSERT_TRUE(mesh->decodeIndices());
    EXPECT_FALSE(mesh->decodeIndices());
    EXPECT_EQ(indicesOf(*mesh), (base::ArrayOf<std::uint32_t>{0, 1, 2, 2, 3, 4}));

    // Coded indices linked from another mesh are that mesh's to decode.
    ref<IMesh> owner = meshOf({{4, 2, 3}, {0, 1, 2}});
    ASSERT_TRUE(owner->deltaCompressIndices());
    const base::ArrayOf<std::uint32_t> coded = indicesOf(*owner);
    base::AttribPath path;
    path.addPlugin(owner.get()).addMember(names::indices);
    mesh->attribute(names::indices, new base::AttribLink(path));
    mesh->setAttribute(names::indicesDeltaCompression, std::uint8_t(1));
    // The flag is on the mesh but the coded array belongs to the owner through a link, so decoding
    // refuses and the owner's array stays coded.
    EXPECT_FALSE(mesh->decodeIndices());
    EXPECT_EQ(*owner->findVecAttribute<std::uint32_t>(names::indices), coded);
}

// ---- Bounds ----

TEST_F(Geometry, MeshBoundsCoverTheIndexedPositionsCodedOrNot) {
    for (bool coded : {false, true}) {
        SCOPED_TRACE(coded);
        // The faces use points 1 to 4, which are (1,1,-1), (2,2,-2), (3,0,-3) and (4,1,-4), giving
        // min (1,0,-4) and max (4,2,-1); point 0 or 7 would push x to 0 or 7.
        ref<IMesh> mesh = meshOf({{1, 2, 3}, {3, 2, 4}}, 8); // positions 0 and 5..7 unused
        if (coded) {
            ASSERT_TRUE(mesh->deltaCompressIndices());
        }
        base::box3d box;
        // boundsCached stores the box on the mesh and on its primitive, which the next checks
        // read.
        mesh->computeBounds(box, boundsCached, true);
        EXPECT_EQ(box.min, (base::vec3d{1, 0, -4}));
        EXPECT_EQ(box.max, (base::vec3d{4, 2, -1}));
        EXPECT_EQ(get(*mesh, names::bounds, base::box3d::empty()), box);
        const auto* primitive = mesh->findArray(names::primitives)->item(0)->asMap();
        EXPECT_EQ(get(*primitive, names::bounds, base::box3d::empty()), box);
    }
}

TEST_F(Geometry, StoredBoundsAnswerEveryModeButComputed) {
    ref<IMesh> mesh = meshOf({{0, 1, 2}}, 3);
    // A stored box wider than the three points, whose largest corner is (2,2,0).
    const base::box3d stored{{-9, -9, -9}, {9, 9, 9}};
    mesh->setAttribute(names::bounds, stored);
    for (std::uint32_t mode : {boundsUseStored, boundsUpdate, boundsCached}) {
        base::box3d box;
        mesh->computeBounds(box, mode, true);
        EXPECT_EQ(box, stored) << "mode " << mode;
    }
    base::box3d box;
    // boundsComputed ignores the stored box, reaching (2,2,0) from points 0 to 2, and does not
    // overwrite it.
    mesh->computeBounds(box, boundsComputed, true);
    EXPECT_EQ(box.max, (base::vec3d{2, 2, 0}));
    EXPECT_EQ(get(*mesh, names::bounds, base::box3d::empty()), stored);
}

TEST_F(Geometry, BoundsSkipNonFinitePositionsAndIndicesPastThem) {
    // Face {2,3,40} refers past the four points.
    ref<IMesh> mesh = meshOf({{0, 1, 2}, {2, 3, 40}}, 4);
    auto& p = mesh->vecAttribute<base::vec3f>(names::positions)->items();
    p[1].x = std::numeric_limits<float>::quiet_NaN();
    p[3].y = std::numeric_limits<float>::infinity();
    base::box3d box;
    mesh->computeBounds(box, boundsComputed, false);
    // Only points 0 and 2 count. Point 1 is dropped whole for its NaN x, and point 3 for its
    // infinite y, though its x of 3 and z of -3 would have widened the box; index 40 is skipped.
    EXPECT_EQ(box.min, (base::vec3d{0, 0, -2}));
    EXPECT_EQ(box.max, (base::vec3d{2, 2, 0}));

    // With no positions or primitives, the box stays empty.
    ref<IMesh> empty = make<IMesh>("mesh", "e");
    empty->computeBounds(box, boundsCached, false);
    EXPECT_TRUE(box.isEmpty());
}

// A box grown corner by corner keeps, of +0 and -0 at a bound, the one its
// first corner there has, whichever way the corners are visited.
TEST_F(Geometry, AZeroBoundHasTheSignOfItsFirstCorner) {
    // Points 0 and 1 hold +0 and -0 at the least x and the largest y, and the
    // corners reach point 1 first; a point 3 is not used.
    const std::pair<std::size_t, std::size_t> cases[] = {{3, 1}, {4, 1}, {4, 3}};
    for (const auto& [points, repeats] : cases) {
        SCOPED_TRACE(testing::Message() << points << " points, faces " << repeats);
        // Each face {2,1,0} visits point 2, then 1, then 0; extra faces go over the same corners
        // again.
        ref<IMesh> mesh = meshOf(Faces(repeats, {2, 1, 0}), points);
        auto& p = mesh->vecAttribute<base::vec3f>(names::positions)->items();
        p[0] = {0.0f, -0.0f, 1};
        p[1] = {-0.0f, 0.0f, 2};
        p[2] = {1, -1, 3};
        if (points > 3)
            p[3] = {-5, 5, 0};
        base::box3d box;
        mesh->computeBounds(box, boundsComputed, false);
        // The box compares equal whatever the zeros' signs, so the signs are checked apart: the
        // least x is -0 and the largest y is +0, both from point 1, which is reached before point
        // 0's opposite zeros.
        EXPECT_EQ(box, (base::box3d{{0, -1, 1}, {1, 0, 3}}));
        EXPECT_TRUE(std::signbit(box.min.x));
        EXPECT_FALSE(std::signbit(box.max.y));
    }
}

TEST_F(Geometry, UnknownTopologyCoversEveryPositionAndSkinsTakeTheirBaseMesh) {
    // Topology 3 makes the bounds cover all six points whatever the indices: x up to 5, y up to 2
    // from i % 3, and z up to 0.
    ref<IMesh> mesh = meshOf({{0, 1, 2}}, 6);
    auto* primitive =
        const_cast<base::AttribArray*>(mesh->findArray(names::primitives))->item(0)->asMap();
    primitive->setAttribute(names::topology, std::uint8_t(3));
    ref<ISkin> skin = make<ISkin>("skin", "s");
    skin->setAttribute(names::baseMesh, ref<IPlugin>(mesh.get()));
    base::box3d box;
    // The skin's bounds come from its base mesh and are cached on the skin.
    skin->computeBounds(box, boundsCached, true);
    EXPECT_EQ(box.max, (base::vec3d{5, 2, 0}));
    EXPECT_EQ(get(*skin, names::bounds, base::box3d::empty()), box);
}

// ---- Validation ----

struct ValidationCase {
    const char* name;
    void (*build)(IMesh& mesh);
    bool result;
    std::vector<std::string> lines;
};

// The first primitive, made writable; the mesh must have one.
base::AttribMap& primitive0(IMesh& mesh) {
    return *const_cast<base::AttribArray*>(mesh.findArray(names::primitives))->item(0)->asMap();
}
void setRange(IMesh& mesh, std::uint32_t start, std::uint32_t count) {
    primitive0(mesh).setAttribute(names::indexStart, start);
    primitive0(mesh).setAttribute(names::indexCount, count);
}
void setNormals(IMesh& mesh, std::vector<base::normal> normals) {
    mesh.vecAttribute<base::normal>(names::normals)->items().assign(normals.begin(), normals.end());
}
template <class T>
base::ArrayOf<T>& items(IMesh& mesh, base::name_id name) {
    return mesh.vecAttribute<T>(name)->items();
}

constexpr float quietNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// clang-format off
const ValidationCase kValidation[] = {
    {"clean", [](IMesh&) {}, true, {}},
    {"rangeInside", [](IMesh& m) { setRange(m, 0, 6); }, true, {}},
    {"rangeOutside", [](IMesh& m) { setRange(m, 0, 7); }, true,
     {"validate |m| Index offset/count out of bounds 0-7 out of 6!"}},
    {"twoPrimitivesWithoutRanges",
     [](IMesh& m) {
         // Neither primitive has indexStart or indexCount, so each logs both lines.
         base::AttribMap* second = m.arrayAttribute(names::primitives)->appendMap();
         second->setAttribute(names::vcounts, std::uint16_t(3));
     },
     true,
     {"validate |m| Missing start index!", "validate |m| Missing index count!",
      "validate |m| Missing start index!", "validate |m| Missing index count!"}},
    {"tenIndicesOfTriangles",
     [](IMesh& m) {
         // Ten indices cannot be split into faces of the single count 3, and the logged line names
         // that count.
         auto& indices = items<std::uint32_t>(m, names::indices);
         indices.insert(indices.end(), {0, 1, 2, 3});
     },
     true, {"validate |m| Invalid face vertex count 3!"}},
    {"perFaceCountsMismatch",
     [](IMesh& m) { primitive0(m).vecAttribute<std::uint16_t>(names::vcounts)->items() = {3, 4}; },
     true, {"validate |m| Invalid face vertex counts. Expected 6, got 7!"}},
    {"indexPastPositions", [](IMesh& m) { items<std::uint32_t>(m, names::indices)[5] = 4; }, true,
     {"validate |m| Found face index out of range at position 5!"}},
    {"unnormalizedNormal",
     [](IMesh& m) { setNormals(m, {{1, 0, 0}, {0, 1, 0}, {1.00002f, 0, 0}, {0, 0, 1}}); }, true,
     {"validate |m| Unnormalized detected in the normals!"}},
    {"zeroNormal",
     [](IMesh& m) { setNormals(m, {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}}); }, true,
     {"validate |m| Zero length detected in the normals!"}},
    {"fewerNormals", [](IMesh& m) { setNormals(m, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}); }, false,
     {"validate |m| The normals and positions count doesn't match!"}},
    {"fewerVelocities", [](IMesh& m) { items<base::vec3f>(m, names::velocities).resize(3); }, false,
     {"validate |m| The velocities and positions count doesn't match!"}},
    {"nanPosition", [](IMesh& m) { items<base::vec3f>(m, names::positions)[2].y = quietNaN; }, true,
     {"validate |m| Nan detected in the positions!"}},
    {"infiniteTangent",
     [](IMesh& m) { items<base::normal>(m, names::tangents).assign(4, {0, infinity, 0}); }, true,
     std::vector<std::string>(4, "validate |m| Inf detected in the tangents!")},
    {"setsCountAgainstPositions",
     [](IMesh& m) {
         // Two uv values against four points fail, while four colors match, so only the uv line
         // appears.
         base::AttribMap* uv = m.arrayAttribute(names::uvSets)->appendMap();
         uv->vecAttribute<base::vec2f>(names::UV)->items().resize(2);
         base::AttribMap* color = m.arrayAttribute(names::colorSets)->appendMap();
         color->vecAttribute<base::vec4f>(names::RGBA)->items().assign(4, {1, 1, 1, 1});
     },
     false, {"validate |m| The uv coordinates and positions count doesn't match!"}},
    {"noPositionsNoPrimitives",
     [](IMesh& m) {
         m.removeAttribute(names::positions);
         m.removeAttribute(names::primitives);
     },
     true,
     {"validate |m| The vertex positions are missing!",
      "validate |m| Mesh doesn't contain any primitives!"}},
    {"separateChannels",
     [](IMesh& m) {
         // Topology 2 reads positions and normals through their own index channels; 9 lies past
         // the four points and 4 past the four normals.
         primitive0(m).setAttribute(names::topology, std::uint8_t(2));
         items<std::uint32_t>(m, names::positionIndices) = {0, 1, 2, 2, 1, 9};
         setNormals(m, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}});
         items<std::uint32_t>(m, names::normalIndices) = {0, 4, 2, 2, 1, 3};
     },
     true,
     {"validate |m| Found position index out of range at position 5!",
      "validate |m| Found normal index out of range at position 1!"}},
    {"codedIndicesReadPlain", [](IMesh& m) { ASSERT_TRUE(m.deltaCompressIndices()); }, true, {}},
};
// clang-format on
// Two triangles over four positions, one primitive, spoiled by each row.
TEST_F(Geometry, ValidationReportsExactlyTheFindings) {
    // In this table, only a count mismatch between a per-point array and the positions makes
    // validate() return false; every other finding is logged while it still returns true. The last
    // row shows that coded indices validate as their decoded form.
    for (const ValidationCase& c : kValidation) {
        SCOPED_TRACE(c.name);
        ref<IMesh> mesh = meshOf({{0, 1, 2}, {2, 1, 3}}, 4);
        c.build(*mesh);
        // Cleared after building, so only validation's lines are compared.
        log.clear();
        EXPECT_EQ(mesh->validate(), c.result);
        std::vector<std::string> messages;
        for (const auto& m : log.messages())
            messages.emplace_back(m);
        EXPECT_EQ(messages, c.lines);
    }
}

// ---- Lines and hair ----

TEST_F(Geometry, StoredStartsAreSummedOnceOnLoad) {
    struct Case {
        const char* type;
        base::name_id (*starts)();
    };
    for (const Case& c :
         {Case{"lines", &lines_schema::linesStart}, Case{"hair", &hair_schema::curvesStart}}) {
        SCOPED_TRACE(c.type);
        ref<IPlugin> object = make(c.type);
        // The starts are stored as gaps, which loading sums: {0,3,2,4} becomes 0, 0+3, 3+2, 5+4 =
        // {0,3,5,9}.
        object->vecAttribute<std::uint32_t>(c.starts())->items() = {0, 3, 2, 4};
        object->setAttribute(names::indicesDeltaCompression, std::uint8_t(1));
        object->postLoad();
        EXPECT_EQ(*object->findVecAttribute<std::uint32_t>(c.starts()),
                  (base::ArrayOf<std::uint32_t>{0, 3, 5, 9}));
        // The default 9 makes a missing flag fail; postLoad leaves a 0 behind.
        EXPECT_EQ(get(*object, names::indicesDeltaCompression, std::uint8_t(9)), 0);
        // The cleared flag stops a second load from summing again.
        object->postLoad();
        EXPECT_EQ(*object->findVecAttribute<std::uint32_t>(c.starts()),
                  (base::ArrayOf<std::uint32_t>{0, 3, 5, 9}));
    }
}

} // namespace
