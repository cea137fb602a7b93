// Vertex welding: which records merge, how faces and bone weights follow,
// and a mesh of 16M vertices.
#include "as_test_fixture.h"
#include "as_weld.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <span>

namespace as::fixture {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Vertex 3 repeats vertex 0 in every stream the welder reads: positions,
// normals, tangents, bitangents, texture-coordinate sets 0 and 7, colour sets
// 0 and 7, a morph target, and the weights of two bones.
std::unique_ptr<aiMesh> recordMesh() {
    std::unique_ptr<aiMesh> mesh(
        makeMesh("m", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {{0, 1, 2}, {3, 2, 1}}));
    auto vectors = [](float offset) {
        auto* values = new aiVector3D[4];
        for (unsigned v = 0; v < 4; ++v)
            values[v] = aiVector3D(offset + float(v % 3), offset, -offset);
        return values;
    };
    mesh->mNormals = vectors(0.25f);
    mesh->mTangents = vectors(0.5f);
    mesh->mBitangents = vectors(0.75f);
    for (unsigned i : {0u, 7u}) {
        mesh->mTextureCoords[i] = vectors(float(i));
        mesh->mNumUVComponents[i] = 2;
        mesh->mColors[i] = new aiColor4D[4];
        for (unsigned v = 0; v < 4; ++v)
            mesh->mColors[i][v] = aiColor4D(float(v % 3), 0.5f, float(i), 1);
    }
    auto* target = new aiAnimMesh;
    target->mNumVertices = 4;
    target->mVertices = vectors(2);
    append(mesh->mAnimMeshes, mesh->mNumAnimMeshes, target);
    addBone(*mesh, "a", {{0, 0.25f}, {1, 1}, {3, 0.25f}});
    addBone(*mesh, "b", {{3, 0.75f}, {0, 0.75f}, {2, 1}});
    return mesh;
}

Faces facesOf(const aiMesh& mesh) {
    Faces faces;
    for (const aiFace& face : std::span(mesh.mFaces, mesh.mNumFaces))
        faces.emplace_back(face.mIndices, face.mIndices + face.mNumIndices);
    return faces;
}

TEST(Weld, MergesOnlyTheSameRecordAndRemapsFacesAndWeights) {
    struct Row {
        const char* label;
        std::function<void(aiMesh&)> change; // applied to vertex 3
        bool merges;
    };
    const Row rows[] = {
        {"Identical", [](aiMesh&) {}, true},
        {"WithinTheTolerance",
         [](aiMesh& m) {
             m.mNormals[3].y -= 2e-6f;
             m.mTextureCoords[7][3].x += 5e-6f;
             m.mBones[1]->mWeights[0].mWeight += 1e-6f;
         },
         true},
        {"MinusZero", [](aiMesh& m) { m.mVertices[3].y = -0.0f; }, true},
        // Positions are compared exactly.
        {"Position", [](aiMesh& m) { m.mVertices[3].z = 1e-7f; }, false},
        {"Normal", [](aiMesh& m) { m.mNormals[3].z = 1; }, false},
        {"Tangent", [](aiMesh& m) { m.mTangents[3].x = 0; }, false},
        {"Bitangent", [](aiMesh& m) { m.mBitangents[3].y = 0; }, false},
        {"LastUVSet", [](aiMesh& m) { m.mTextureCoords[7][3].y += 0.001f; }, false},
        // A component the conversion does not write still belongs to the record.
        {"ThirdComponentOfATwoComponentSet", [](aiMesh& m) { m.mTextureCoords[0][3].z = 1; },
         false},
        {"LastColourSetAlpha", [](aiMesh& m) { m.mColors[7][3].a = 0; }, false},
        {"MorphTarget", [](aiMesh& m) { m.mAnimMeshes[0]->mVertices[3].x = 9; }, false},
        {"BoneWeight", [](aiMesh& m) { m.mBones[1]->mWeights[0].mWeight = 0.5f; }, false},
        // The same weights on another bone.
        {"OtherBone",
         [](aiMesh& m) {
             m.mBones[1]->mWeights[0].mVertexId = 2;
             addBone(m, "c", {{3, 0.75f}});
         },
         false},
        {"MissingInfluence", [](aiMesh& m) { m.mBones[0]->mWeights[2].mVertexId = 2; }, false},
        {"NaNInBoth", [](aiMesh& m) { m.mNormals[0].x = m.mNormals[3].x = nan; }, false},
        {"NaNWeightInBoth",
         [](aiMesh& m) {
             m.mBones[1]->mWeights[0].mWeight = m.mBones[1]->mWeights[1].mWeight = nan;
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<aiMesh> mesh = recordMesh();
        row.change(*mesh);
        const std::uint32_t kept = weldMesh(*mesh);

        if (row.merges) {
            EXPECT_EQ(kept, 3u);
            EXPECT_EQ(facesOf(*mesh), (Faces{{0, 1, 2}, {0, 2, 1}}));
            // The repeat's weights go with it; every other weight stays.
            EXPECT_EQ(mesh->mBones[0]->mNumWeights, 2u);
            EXPECT_EQ(mesh->mBones[1]->mNumWeights, 2u);
        } else {
            EXPECT_EQ(kept, 4u);
            EXPECT_EQ(facesOf(*mesh), (Faces{{0, 1, 2}, {3, 2, 1}}));
            EXPECT_EQ(mesh->mBones[0]->mNumWeights, 3u);
        }
        EXPECT_EQ(mesh->mNumVertices, kept);
        EXPECT_EQ(mesh->mAnimMeshes[0]->mNumVertices, kept);
        // The kept vertices keep their order and values.
        EXPECT_EQ(mesh->mVertices[2], aiVector3D(0, 1, 0));
        EXPECT_EQ(mesh->mColors[7][2], aiColor4D(2, 0.5f, 7, 1));
    }
}

TEST(Weld, FacesOfEverySizeFollowTheirVerticesAndUnusedVerticesGo) {
    // 3, 4 and 6 repeat 0, 1 and 2; 5 is used by no face; index 99 is out of range.
    std::unique_ptr<aiMesh> mesh(
        makeMesh("m", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {5, 5, 5}, {0, 1, 0}},
                 {{3}, {4, 3}, {0, 4, 6}, {6, 3, 4, 1}, {6, 3, 4, 1, 0}, {99, 3, 1}}));
    addBone(*mesh, "a", {{5, 1}, {4, 0.5f}, {1, 0.5f}, {42, 1}});
    EXPECT_EQ(weldMesh(*mesh), 3u);
    EXPECT_EQ(facesOf(*mesh),
              (Faces{{0}, {1, 0}, {0, 1, 2}, {2, 0, 1, 1}, {2, 0, 1, 1, 0}, {99, 0, 1}}));
    // The unused vertex's weight goes; a weight past the vertices stays for
    // the skin construction to report.
    const aiBone& bone = *mesh->mBones[0];
    ASSERT_EQ(bone.mNumWeights, 2u);
    EXPECT_EQ(bone.mWeights[0].mVertexId, 1u);
    EXPECT_EQ(bone.mWeights[1].mVertexId, 42u);
}

TEST(Weld, MeshesItCannotWeldAreLeftAlone) {
    // Without faces nothing says which vertices belong together.
    std::unique_ptr<aiMesh> points(makeMesh("p", {{0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(weldMesh(*points), 2u);
    // A morph target of another size cannot follow the remap.
    std::unique_ptr<aiMesh> morphed(makeMesh("m", {{0, 0, 0}, {0, 0, 0}}, {{0, 1, 0}}));
    auto* target = new aiAnimMesh;
    target->mNumVertices = 1;
    target->mVertices = new aiVector3D[1];
    append(morphed->mAnimMeshes, morphed->mNumAnimMeshes, target);
    EXPECT_EQ(weldMesh(*morphed), 2u);
    EXPECT_EQ(morphed->mFaces[0].mIndices[1], 1u);
    // Every vertex NaN: nothing merges, nothing breaks.
    std::unique_ptr<aiMesh> broken(makeMesh("n", {{nan, 0, 0}, {nan, 0, 0}}, {{0, 1, 1}}));
    EXPECT_EQ(weldMesh(*broken), 2u);
}

TEST(Weld, AVertexCloseToTwoRecordsJoinsTheEarlierOne) {
    // One position; normals 0, 1.8e-5 (apart from the first) and 9e-6 (within
    // the tolerance of both).
    std::vector<float> positions(9, 1.0f);
    std::vector<float> normals = {0, 0, 1, 1.8e-5f, 0, 1, 9e-6f, 0, 1};
    const WeldStream streams[] = {{positions.data(), 3, 3}, {normals.data(), 3, 3}};
    std::vector<std::uint32_t> remap(3, 0);
    EXPECT_EQ(findDistinctVertices(streams, {}, 3, remap.data()), 2u);
    EXPECT_EQ(remap, (std::vector<std::uint32_t>{0, 1, 0 | weldRepeat}));
}

TEST(Weld, SixteenMillionVerticesInOnePass) {
    // Two copies of 8M distinct positions; the copy's vertices merge into the
    // first. Indices beyond 2^24 catch any narrowing through floats.
    constexpr std::uint32_t half = 1u << 23, count = 2 * half;
    std::vector<float> positions(std::size_t(count) * 3);
    for (std::uint32_t v = 0; v < count; ++v) {
        const std::uint32_t i = v % half;
        positions[3 * std::size_t(v)] = float(i & 4095);
        positions[3 * std::size_t(v) + 1] = float(i >> 12) * 0.25f;
        positions[3 * std::size_t(v) + 2] = float(i % 7) * 1e-3f;
    }
    std::vector<std::uint32_t> remap(count, 0);
    remap[half - 1] = weldUnused;
    const WeldStream stream{positions.data(), 3, 3};
    ASSERT_EQ(findDistinctVertices({&stream, 1}, {}, count, remap.data()), half);

    std::uint32_t wrong = 0;
    for (std::uint32_t v = 0; v < half - 1; ++v)
        wrong += remap[v] != v || remap[half + v] != (v | weldRepeat);
    EXPECT_EQ(wrong, 0u);
    // The unused vertex's record is taken by its copy, kept last.
    EXPECT_EQ(remap[half - 1], weldUnused);
    EXPECT_EQ(remap[count - 1], half - 1);

    compactStream(stream, remap);
    EXPECT_EQ(positions[3 * std::size_t(half - 1)], float((half - 1) & 4095));
    EXPECT_EQ(positions[3 * std::size_t(half - 1) + 1], float((half - 1) >> 12) * 0.25f);
}

} // namespace
} // namespace as::fixture
