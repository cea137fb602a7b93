// The glTF writer on scenes built in memory, read back with an independent
// parser (Debian's tinygltf): what a good scene becomes (transforms, up axis,
// baked shear, materials, images, camera, light, both containers), and a
// table of bad inputs that must each give a warning and a valid file.
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/stream/b_stream.h>
#include <scene_assimp/gltf/gltf_writer.h>
#include <scene_assimp/scene/scene_interfaces.h>
#include <scene_assimp/scene/scene_schema.h>

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using base::IPlugin, base::PluginFactory, base::ref, base::vec3d, base::vec3f;
using PluginRef = ref<IPlugin>;
namespace names = scene::names;

// Each test gets a fresh fixture. It holds a factory with the scene schema, a scene whose root
// attribute is an empty node, a log that captures what the writer reports, and the counts from the
// latest export. The helpers build meshes, materials, animations and skins on that scene.
// exportBytes runs the writer, and readBack parses its binary output with tinygltf.
class GltfWriter : public ::testing::Test {
public:
    // Declared before 'scoped', so it is already constructed when 'scoped' takes a reference to
    // it, because members are initialised in declaration order.
    base::CaptureLog log;
    // Keeps 'log' installed for the fixture's whole lifetime, so every warning from an export
    // lands in it and warnings() can read it back.
    base::ScopedLog scoped{log};
    ref<PluginFactory> factory{new PluginFactory("/nonexistent/")};
    // 'lastChannel' is set by each animate call, so a test can evaluate the most recently built
    // keyframe channel itself and compare it with what was written.
    PluginRef sceneObject, root, lastChannel;
    // Filled by exportScene through the pointer passed in exportBytes; every export overwrites it,
    // so a test reads it after its single readBack.
    gltf::ExportCounts counts;

    // The schema must be registered before the first make, since 'scene' and 'node' are created
    // from it. make passes createNullIfUnknown, and the calls on sceneObject dereference the
    // result straight away.
    GltfWriter() {
        scene::register_scene_schema(*factory);
        sceneObject = make("scene");
        root = make("node");
        sceneObject->setAttribute(names::root, root);
    }
    PluginRef make(std::string_view type) {
        return factory->create(type, PluginFactory::createNullIfUnknown);
    }
    // Only appends to the parent's children list, with no check for duplicates or cycles;
    // JointThatIsItsOwnAncestor relies on this to make a node its own child.
    static void adopt(IPlugin& parent, const PluginRef& child) {
        parent.appendAttributeItem<PluginRef>(names::children, child);
    }
    // Positions stay unset when none are given, which is how NoPositions gets a mesh without them.
    // The index list is always set, even when empty. A single primitive is made whose vcounts is
    // faceSize: 3 by default, 4 for quad. An optional material is attached to that primitive.
    PluginRef mesh(std::vector<vec3f> positions, std::vector<std::uint32_t> indices,
                   std::uint16_t faceSize = 3, PluginRef material = {}) {
        PluginRef m = make("mesh");
        m->setAttribute(names::name, base::string("mesh"));
        if (!positions.empty())
            m->vecAttribute<vec3f>(names::positions)
                ->items()
                .assign(positions.begin(), positions.end());
        m->vecAttribute<std::uint32_t>(names::indices)
            ->items()
            .assign(indices.begin(), indices.end());
        // TenThousandMaterials reuses this first primitive as item 0 and appends the rest after
        // it.
        base::AttribMap* primitive = m->arrayAttribute(names::primitives)->appendMap();
        primitive->setAttribute(names::vcounts, faceSize);
        if (material)
            primitive->appendAttributeItem<PluginRef>(names::materials, material);
        return m;
    }
    // One four-sided face over the unit square in z = 0. The first test expects it back as the fan
    // 0,1,2 and 0,2,3.
    PluginRef quad(PluginRef material = {}) {
        return mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 3}, 4, material);
    }
    // A principalMaterial whose colorMap is a fileTexture named 'file'. When 'embedded' is
    // non-empty, those bytes go into embeddedFile; otherwise only the name is set, and the image
    // must be found through it.
    PluginRef textured(const base::string& file, std::vector<std::uint8_t> embedded = {}) {
        PluginRef texture = make("fileTexture");
        texture->setAttribute(names::file, file);
        if (!embedded.empty())
            texture->vecAttribute<std::uint8_t>(names::embeddedFile)
                ->items()
                .assign(embedded.begin(), embedded.end());
        PluginRef material = make("principalMaterial");
        material->setAttribute(names::colorMap, texture);
        return material;
    }

    // Writes into a memory stream. sideName "out" names the side files, which the text-container
    // test expects as out.bin and out_0.png. The side files are copied out only when 'sides' is
    // given. A failed export records a test failure but still returns whatever bytes were written.
    std::vector<std::uint8_t> exportBytes(gltf::Container container = gltf::Container::binary,
                                          std::vector<gltf::SideFile>* sides = nullptr) {
        base::vector<gltf::SideFile> sideFiles;
        auto* memory = new base::MemoryStreamWorker("out");
        base::Stream out{ref<base::StreamWorker>(memory)};
        gltf::ExportOptions options;
        options.container = container;
        options.sideName = "out";
        EXPECT_TRUE(gltf::exportScene(*factory, *sceneObject, options, out, sideFiles, &counts));
        if (sides)
            sides->assign(sideFiles.begin(), sideFiles.end());
        return {memory->bytes().begin(), memory->bytes().end()};
    }
    // Always exports the binary container. A parse failure is reported with tinygltf's error text,
    // and the possibly empty model is still returned, so callers that index into it should check
    // sizes with ASSERT first.
    tinygltf::Model readBack() {
        const std::vector<std::uint8_t> bytes = exportBytes();
        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        std::string error, warning;
        EXPECT_TRUE(loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(),
                                                unsigned(bytes.size())))
            << error;
        return model;
    }
    // Drives 'attribute' of 'node' through a new layer playing one clip of
    // one channel; answers the channel's curve.
    template <class T>
    base::AttribMap* animate(IPlugin& node, base::name_id attribute,
                             const std::vector<std::int64_t>& ticks, const std::vector<T>& values,
                             std::uint8_t interpolation = 1) {
        PluginRef channel = make("keyframeChannel");
        lastChannel = channel;
        channel->setAttribute(names::name, base::string("channel"));
        // A single curve per channel. Its times are converted from raw ticks, so callers build
        // them from 'second' below.
        base::AttribMap* curve = channel->arrayAttribute(names::curves)->appendMap();
        auto& times = curve->vecAttribute<base::TimeCode>(names::times)->items();
        for (const std::int64_t t : ticks)
            times.push_back(base::TimeCode(t));
        curve->vecAttribute<T>(names::values)->items().assign(values.begin(), values.end());
        // The tests pass 0 and expect STEP, use the default 1 and expect LINEAR, or pass 3 with
        // tangents and expect the curve to be sampled.
        curve->setAttribute(names::interpolation, interpolation);
        PluginRef clip = make("animClip");
        clip->appendAttributeItem<PluginRef>(names::keyframeChannels, channel);
        PluginRef layer = make("animLayer");
        layer->arrayAttribute(names::actions)->appendMap()->setAttribute(names::animClip, clip);
        // The outputs array is only created here and left empty. The link below addresses its item
        // 0, which the layer fills from the clip.
        layer->arrayAttribute(names::outputs);
        layer->setAttribute(names::time, base::TimeCode(0));
        base::AttribPath path;
        path.addPlugin(layer.get()).addMember(names::outputs).addItem(0);
        // The node's attribute now reads through this link from the layer's first output instead
        // of holding a stored value.
        node.attribute(attribute, new base::AttribLink(path));
        // Every call adds its own layer to the scene. The animation test makes three calls and
        // expects three animations.
        sceneObject->appendAttributeItem<PluginRef>(names::animLayers, layer);
        return curve;
    }
    // A skin over 'joints' of a mesh of 'positions' (one triangle per three),
    // each vertex's influences as (joint, weight) pairs, hung on 'owner'.
    PluginRef skin(IPlugin& owner, std::vector<PluginRef> joints, std::vector<vec3f> positions,
                   const std::vector<std::vector<std::pair<std::uint16_t, float>>>& influences) {
        // Only whole triangles are kept: 3 positions give faces 0,1,2, and 4 positions would still
        // give only 0,1,2.
        std::vector<std::uint32_t> faces(positions.size() / 3 * 3);
        for (std::uint32_t i = 0; i < faces.size(); ++i)
            faces[i] = i;
        PluginRef m = mesh(std::move(positions), faces);
        // One bind pose set with an identity matrix per joint. The skin test expects this to come
        // out as an identity inverse bind matrix.
        auto& bind = m->arrayAttribute(names::bindPoseSets)
                         ->appendMap()
                         ->vecAttribute<base::mat43>(names::transforms)
                         ->items();
        bind.assign(joints.size(), base::mat43::identity());
        // The influences are flattened into three parallel arrays. For {{0,.25},{1,.75}},
        // {{0,2},{1,-1}} and {}, jointCounts is 2,2,0, indices is 0,1,0,1 and weights is
        // .25,.75,2,-1.
        base::AttribMap* set = m->arrayAttribute(names::jointsSets)->appendMap();
        auto& index = set->vecAttribute<std::uint16_t>(names::indices)->items();
        auto& weight = set->vecAttribute<float>(names::weights)->items();
        auto& count = set->vecAttribute<std::uint16_t>(names::jointCounts)->items();
        for (const auto& vertex : influences) {
            count.push_back(std::uint16_t(vertex.size()));
            for (const auto& [j, w] : vertex) {
                index.push_back(j);
                weight.push_back(w);
            }
        }
        PluginRef s = make("skin");
        s->setAttribute(names::baseMesh, m);
        for (const PluginRef& j : joints)
            s->appendAttributeItem<PluginRef>(names::joints, j);
        // The skin, not its mesh, is hung under 'owner'. It is returned so a test can reach its
        // baseMesh, as JointWeightsSharedThroughLinks does.
        adopt(owner, s);
        return s;
    }
    // Joins the message of every captured entry, one per line. It is empty when nothing was
    // logged, which GltfWriterMotion demands of its cases without a warning.
    std::string warnings() const {
        std::string all;
        for (const auto& entry : log.entries())
            all += entry.message + "\n";
        return all;
    }
};

// Float accessor 'index' as rows of 'width' values.
std::vector<std::vector<double>> floats(const tinygltf::Model& model, int index, int width) {
    // Rows are read back to back at 'width' floats each, from the view offset plus the accessor
    // offset. byteStride and componentType are not consulted, so this fits only tightly packed
    // float accessors.
    const tinygltf::Accessor& accessor = model.accessors[std::size_t(index)];
    const tinygltf::BufferView& view = model.bufferViews[std::size_t(accessor.bufferView)];
    const auto* data =
        reinterpret_cast<const float*>(model.buffers[std::size_t(view.buffer)].data.data() +
                                       view.byteOffset + accessor.byteOffset);
    std::vector<std::vector<double>> rows(accessor.count);
    for (std::size_t i = 0; i < accessor.count; ++i)
        rows[i].assign(data + i * std::size_t(width), data + (i + 1) * std::size_t(width));
    return rows;
}

// 16-bit indices are widened. Any other component type is read as 32-bit.
std::vector<std::uint32_t> indices(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& accessor = model.accessors[std::size_t(index)];
    const tinygltf::BufferView& view = model.bufferViews[std::size_t(accessor.bufferView)];
    const std::uint8_t* data =
        model.buffers[std::size_t(view.buffer)].data.data() + view.byteOffset + accessor.byteOffset;
    std::vector<std::uint32_t> out(accessor.count);
    for (std::size_t i = 0; i < accessor.count; ++i)
        out[i] = accessor.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
                     ? reinterpret_cast<const std::uint16_t*>(data)[i]
                     : reinterpret_cast<const std::uint32_t*>(data)[i];
    return out;
}

// World matrix (column-major 4x4) of every node, from its TRS.
using Matrix = std::array<double, 16>;
// Both matrices are column-major, with element (row r, column c) at c*4+r, and the result is a*b.
// So multiply(parent, local) applies the local transform first.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                out[std::size_t(c * 4 + r)] +=
                    a[std::size_t(k * 4 + r)] * b[std::size_t(c * 4 + k)];
    return out;
}
// A missing translation, rotation or scale takes the identity default. The quaternion is read as
// x, y, z, w. Each rotation column c is scaled by s[c], so the upper 3x3 is R*S and the whole
// matrix is T*R*S.
Matrix localOf(const tinygltf::Node& node) {
    const std::vector<double> t =
        node.translation.empty() ? std::vector<double>{0, 0, 0} : node.translation;
    const std::vector<double> q =
        node.rotation.empty() ? std::vector<double>{0, 0, 0, 1} : node.rotation;
    const std::vector<double> s = node.scale.empty() ? std::vector<double>{1, 1, 1} : node.scale;
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    Matrix m{};
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            m[std::size_t(c * 4 + row)] = r[row][c] * s[std::size_t(c)];
    // The translation fills the last column, which is elements 12 to 14 in column-major order.
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    m[15] = 1;
    return m;
}
// Walks depth-first from the roots of scene 0, passing each node's world matrix down to its
// children. A node not reachable from those roots stays all zeros, and a node reached twice keeps
// the last visit.
std::vector<Matrix> worlds(const tinygltf::Model& model) {
    std::vector<Matrix> out(model.nodes.size());
    std::function<void(int, const Matrix&)> visit = [&](int n, const Matrix& parent) {
        out[std::size_t(n)] = multiply(parent, localOf(model.nodes[std::size_t(n)]));
        for (int child : model.nodes[std::size_t(n)].children)
            visit(child, out[std::size_t(n)]);
    };
    const Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int r : model.scenes[0].nodes)
        visit(r, identity);
    return out;
}
// Transforms p as a point with w = 1, ignoring the bottom row of m.
std::array<double, 3> apply(const Matrix& m, const std::vector<double>& p) {
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
            m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// A Z-up scene: a node turned and moved, a sheared child with a quad, a
// camera and a spot light. Every vertex and node must keep its world
// position, turned to Y up.
TEST_F(GltfWriter, NodesKeepWorldPositionsWithUpAxisAndShearBaked) {
    // upAxis 2 is the Z-up setting this test describes; the positions below are checked as turned
    // to Y up.
    sceneObject->setAttribute(names::upAxis, std::uint8_t(2));
    PluginRef moved = make("node");
    moved->setAttribute(names::name, base::string("moved"));
    moved->setAttribute(names::translate, vec3d{1, 2, 3});
    // A quarter turn stored with w first. In the animation test the same layout comes out as
    // glTF's x, y, z, w with the 0.7071 in z, so this one is about z.
    moved->setAttribute(names::rotate, base::quatf{0.7071068f, 0, 0, 0.7071068f});
    moved->setAttribute(names::scale, vec3f{2, 2, 2});
    adopt(*root, moved);
    PluginRef sheared = make("node");
    // A shear cannot be written as a glTF translation, rotation and scale, so the test expects it
    // to be baked into the vertices and a warning about that in the log.
    sheared->setAttribute(names::shear, vec3f{0.5f, 0, 0});
    adopt(*moved, sheared);
    adopt(*sheared, quad());
    PluginRef camera = make("camera");
    adopt(*moved, camera);
    PluginRef light = make("light");
    // The number 2 is the spot type, going by this test's description and its check of
    // model.lights[0].spot.
    light->setAttribute(names::lightType, std::uint8_t(2));
    light->setAttribute(names::spotConeAngle, 30.0f);
    adopt(*moved, light);

    const tinygltf::Model model = readBack();
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(model.cameras.size(), 1u);
    EXPECT_EQ(model.lights.size(), 1u);
    // The cone angle is given in degrees but compared in radians: 30 degrees is about 0.5236.
    EXPECT_NEAR(model.lights[0].spot.innerConeAngle, 30 * M_PI / 180, 1e-6);
    EXPECT_EQ(model.asset.generator, std::string(gltf::generatorName()));

    // Expected: Z-up world of the scene, turned so z goes to y and y to -z.
    const base::mat43 world = scene::query<scene::IHierarchical>(*moved)->localTransformation() *
                              scene::query<scene::IHierarchical>(*sheared)->localTransformation();
    const std::vector<Matrix> w = worlds(model);
    // Keeps the last node that refers to mesh 0; only one is expected.
    int meshNode = -1;
    for (std::size_t n = 0; n < model.nodes.size(); ++n)
        if (model.nodes[n].mesh == 0)
            meshNode = int(n);
    ASSERT_GE(meshNode, 0);
    const auto& primitive = model.meshes[0].primitives[0];
    EXPECT_EQ(primitive.mode, TINYGLTF_MODE_TRIANGLES);
    // The quad as a fan of two triangles.
    EXPECT_EQ(indices(model, primitive.indices), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    const auto positions = floats(model, primitive.attributes.at("POSITION"), 3);
    const vec3f source[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (std::size_t v = 0; v < 4; ++v) {
        // The Y-up mapping is x to x, z to y and y to -z. For example, a Z-up point (0,0,1) must
        // come out at (0,1,0).
        const vec3d zUp = world.transformPoint({source[v].x, source[v].y, source[v].z});
        const auto got = apply(w[std::size_t(meshNode)], positions[v]);
        EXPECT_NEAR(got[0], zUp.x, 1e-5) << v;
        EXPECT_NEAR(got[1], zUp.z, 1e-5) << v;
        EXPECT_NEAR(got[2], -zUp.y, 1e-5) << v;
    }
    // The shear must produce this warning while the positions still match.
    EXPECT_NE(warnings().find("baked into the vertices"), std::string::npos) << warnings();
}

// Materials and images: a PNG kept byte for byte, a TGA turned into PNG, in
// a .glb embedded and in a .gltf as side files the parser finds.
TEST_F(GltfWriter, ImagesAreEmbeddedOrWrittenBeside) {
    // A 2x1 uncompressed true-colour TGA: 18-byte header, then b, g, r texels.
    const std::vector<std::uint8_t> tga = {0, 0, 2, 0, 0,  0, 0, 0, 0,   0, 0,   0,
                                           2, 0, 1, 0, 24, 0, 0, 0, 255, 0, 255, 0};
    // The TGA is embedded. The expected side file out_0.png shows it is written as PNG.
    PluginRef material = textured("red.tga", tga);
    material->setAttribute(names::color, vec3f{0.5f, 0.25f, 1});
    material->setAttribute(names::roughness, 0.75f);
    adopt(*root, quad(material));

    // The same scene is exported once per container. Each pass parses fresh, with its own loader
    // and model.
    for (const auto container : {gltf::Container::binary, gltf::Container::text}) {
        std::vector<gltf::SideFile> sides;
        const std::vector<std::uint8_t> bytes = exportBytes(container, &sides);
        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        std::string error, warning;
        bool read = false;
        if (container == gltf::Container::binary) {
            // In a .glb everything, the image included, lives in the one output, so no side files
            // may appear.
            EXPECT_TRUE(sides.empty());
            read = loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(),
                                               unsigned(bytes.size()));
        } else {
            // The side files are written next to out.gltf under their own names, so the parser
            // resolves the .gltf's relative references to them.
            const auto folder = std::filesystem::temp_directory_path() / "gltf_writer_test";
            std::filesystem::create_directories(folder);
            for (const gltf::SideFile& side : sides)
                std::ofstream(folder / side.name.c_str(), std::ios::binary)
                    .write(reinterpret_cast<const char*>(side.bytes.data()),
                           std::streamsize(side.bytes.size()));
            std::ofstream(folder / "out.gltf", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            EXPECT_EQ(sides.size(), 2u); // out.bin, out_0.png
            read =
                loader.LoadASCIIFromFile(&model, &error, &warning, (folder / "out.gltf").string());
            // The folder is removed straight after parsing. An ASSERT failing later cannot leave
            // it behind, but a parse failure is only reported after removal.
            std::filesystem::remove_all(folder);
        }
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(model.materials.size(), 1u);
        const auto& pbr = model.materials[0].pbrMetallicRoughness;
        // Index 1 is the green channel of the factor set from color {0.5, 0.25, 1}.
        EXPECT_NEAR(pbr.baseColorFactor[1], 0.25, 1e-6);
        EXPECT_NEAR(pbr.roughnessFactor, 0.75, 1e-6);
        ASSERT_EQ(model.images.size(), 1u);
        EXPECT_EQ(model.images[0].width, 2);
        EXPECT_EQ(model.images[0].image[0], 255); // the first texel is red
        EXPECT_EQ(model.images[0].image[1], 0);
        // The colorMap must arrive as texture 0 on the base colour slot, pointing at the one
        // image.
        EXPECT_EQ(pbr.baseColorTexture.index, 0);
    }
}

// Bad input: each case warns and still gives a file tinygltf reads.
struct BadCase {
    const char* name;
    std::function<void(GltfWriter&)> build;
    std::size_t meshes, materials, textures;
    std::uint64_t triangles;
    const char* warning; // a part of the expected warning, or "" for none
};

// Reuses every helper of GltfWriter, with one BadCase per test instance.
class GltfWriterBad : public GltfWriter, public ::testing::WithParamInterface<BadCase> {};

// A name of 1 MiB with two invalid bytes. Each must be replaced by a three-byte sequence, 1 + 2
// extra bytes apiece, so the written name is 4 bytes longer.
std::string longName() {
    std::string name(1 << 20, 'a');
    name[10] = char(0xFF); // not UTF-8
    name[20] = char(0xC3); // a lead byte without its continuation
    return name;
}

// Each case builds under root. Whatever it does, the export must still parse, and it must contain
// no images.
const BadCase badCases[] = {
    {"NoPositions",
     [](GltfWriter& t) {
         // Indices but no positions: the whole mesh is dropped, so there are no meshes and no
         // triangles.
         t.adopt(*t.root, t.mesh({}, {0, 1, 2}));
     },
     0, 0, 0, 0, "has no positions"},
    {"IndicesPastTheVertices",
     [](GltfWriter& t) {
         // The second triangle uses vertex 3 of a 3-vertex mesh and is dropped. The first triangle
         // survives, giving one mesh and one triangle.
         t.adopt(*t.root, t.mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 3}));
     },
     1, 0, 0, 1, "indices past the mesh's 3 vertices"},
    {"NaNPosition",
     [](GltfWriter& t) {
         // Only the triangle touching the NaN vertex (1,2,3) is dropped; 0,1,2 remains.
         const float nan = std::numeric_limits<float>::quiet_NaN();
         t.adopt(*t.root,
                 t.mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 0}}, {0, 1, 2, 1, 2, 3}));
     },
     1, 0, 0, 1, "NaN or infinite position"},
    {"OnlyBadFaces",
     [](GltfWriter& t) {
         // Indices 5 and 9 are out of range for one vertex, so the only face goes, and with it the
         // mesh.
         t.adopt(*t.root, t.mesh({{0, 0, 0}}, {0, 5, 9}));
     },
     0, 0, 0, 0, "no face left"},
    {"HugeInvalidName",
     [](GltfWriter& t) {
         // Expects no warning at all, yet the name must come out repaired, as checked at the end
         // of the test.
         PluginRef node = t.make("node");
         node->setAttribute(names::name, base::string(longName()));
         t.adopt(*t.root, node);
     },
     0, 0, 0, 0, ""},
    {"TenThousandMaterials",
     [](GltfWriter& t) {
         // The mesh starts with no indices. Then 10000 primitives each take 3 indices at offset
         // i*3, all over the same triangle, and each gets its own new material: 1 mesh, 10000
         // materials and 10000 triangles, with no warning.
         PluginRef m = t.mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
         base::AttribArray* primitives = m->arrayAttribute(names::primitives);
         auto& index = m->vecAttribute<std::uint32_t>(names::indices)->items();
         for (std::uint32_t i = 0; i < 10000; ++i) {
             base::AttribMap* p = i ? primitives->appendMap() : primitives->item(0)->asMap();
             p->setAttribute(names::vcounts, std::uint16_t(3));
             p->setAttribute(names::indexStart, i * 3);
             p->setAttribute(names::indexCount, 3u);
             p->appendAttributeItem<PluginRef>(names::materials, t.make("principalMaterial"));
             index.insert(index.end(), {0, 1, 2});
         }
         t.adopt(*t.root, m);
     },
     1, 10000, 0, 10000, ""},
    {"TexturePathsOutsideAndAbsolute",
     [](GltfWriter& t) {
         // One relative path that climbs out with "..", and one absolute path under a folder that
         // does not exist. Neither file is read, yet both materials are kept; only the textures
         // are left out, and the two quads give 4 triangles.
         t.adopt(*t.root, t.quad(t.textured("../../etc/passwd")));
         t.adopt(*t.root, t.quad(t.textured("/nonexistent/x.png")));
     },
     2, 2, 0, 4, "cannot be read"},
    {"ImageThatDoesNotDecode",
     [](GltfWriter& t) {
         // The embedded bytes do not decode as an image, so the material is kept without texture
         // or image.
         t.adopt(*t.root, t.quad(t.textured("bad.png", {0x89, 'P', 'N', 'G', 1, 2})));
     },
     1, 1, 0, 2, "cannot be decoded"},
};

TEST_P(GltfWriterBad, WarnsAndWritesValidGltf) {
    GltfWriter& t = *this;
    GetParam().build(t);
    const tinygltf::Model model = t.readBack();
    EXPECT_EQ(model.meshes.size(), GetParam().meshes);
    EXPECT_EQ(model.materials.size(), GetParam().materials);
    EXPECT_EQ(model.textures.size(), GetParam().textures);
    // No bad case may leave an image, even one whose material survived.
    EXPECT_TRUE(model.images.empty());
    EXPECT_EQ(t.counts.triangles, GetParam().triangles);
    const std::string logged = t.warnings();
    // An empty expected warning means the writer must report zero warnings, not merely some other
    // text.
    if (*GetParam().warning)
        EXPECT_NE(logged.find(GetParam().warning), std::string::npos) << logged;
    else
        EXPECT_EQ(t.counts.warnings, 0u) << logged;
    // Only the long name can exceed 1000 bytes, so the repair check runs just for HugeInvalidName.
    for (const auto& node : model.nodes)
        if (node.name.size() > 1000) {
            EXPECT_EQ(node.name.size(), (1u << 20) + 4); // two bytes each became three
            EXPECT_EQ(node.name.substr(10, 3), "\xEF\xBF\xBD");
        }
}

// Each instance is named after its case, so a failure shows which bad input broke.
INSTANTIATE_TEST_SUITE_P(Cases, GltfWriterBad, ::testing::ValuesIn(badCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What every animation and skin must be, whatever went in: key times from 0
// strictly increasing, unit quaternions, each vertex's weights summing to 1
// on joints the skin has, zero weights on joint 0.
void expectValidMotion(const tinygltf::Model& model) {
    for (const auto& animation : model.animations)
        for (const auto& sampler : animation.samplers) {
            // Key times are read one float per row. The first must not be negative, and each later
            // one must be strictly greater than the one before it.
            const auto times = floats(model, sampler.input, 1);
            for (std::size_t k = 0; k < times.size(); ++k) {
                EXPECT_GE(times[k][0], 0);
                if (k) {
                    EXPECT_GT(times[k][0], times[k - 1][0]);
                }
            }
            // A VEC4 output is taken as a rotation and must have unit length. Other outputs are
            // not checked here.
            const int width = model.accessors[std::size_t(sampler.output)].type;
            if (width == TINYGLTF_TYPE_VEC4) {
                for (const auto& q : floats(model, sampler.output, 4))
                    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-5);
            }
        }
    // Only nodes with a skin are checked, and they are assumed to carry a mesh as well.
    for (const auto& node : model.nodes) {
        if (node.skin < 0)
            continue;
        const std::size_t joints = model.skins[std::size_t(node.skin)].joints.size();
        for (const auto& primitive : model.meshes[std::size_t(node.mesh)].primitives) {
            std::vector<double> sums;
            // Weight sets are visited as WEIGHTS_0, WEIGHTS_1 and so on, stopping at the first
            // missing one. Each set has a matching JOINTS_n accessor.
            for (int set = 0; primitive.attributes.count("WEIGHTS_" + std::to_string(set)); ++set) {
                const auto weights =
                    floats(model, primitive.attributes.at("WEIGHTS_" + std::to_string(set)), 4);
                const auto& accessor = model.accessors[std::size_t(
                    primitive.attributes.at("JOINTS_" + std::to_string(set)))];
                const auto& view = model.bufferViews[std::size_t(accessor.bufferView)];
                const std::uint8_t* data =
                    model.buffers[0].data.data() + view.byteOffset + accessor.byteOffset;
                sums.resize(weights.size());
                for (std::size_t v = 0; v < weights.size(); ++v)
                    for (std::size_t k = 0; k < 4; ++k) {
                        // Joint indices are bytes or, for any other type, 16-bit values. Each one
                        // must name a joint of this node's skin.
                        const std::size_t joint =
                            accessor.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE
                                ? data[v * 4 + k]
                                : reinterpret_cast<const std::uint16_t*>(data)[v * 4 + k];
                        EXPECT_LT(joint, joints);
                        // An unused slot, with weight zero, must point at joint 0.
                        if (weights[v][k] == 0) {
                            EXPECT_EQ(joint, 0u);
                        }
                        // The sums run over all sets of a vertex, so the influences spread over
                        // several sets together must add to 1.
                        sums[v] += weights[v][k];
                    }
            }
            for (const double sum : sums)
                EXPECT_NEAR(sum, 1, 1e-6);
        }
    }
}

// 'second' is one second in TimeCode ticks, so tick values below are written as fractions or
// multiples of it.
constexpr std::int64_t second = base::TimeCode::ticksPerSecond;

TEST_F(GltfWriter, AnimationsKeepKeysOrSampleOurCurves) {
    PluginRef keyed = make("node"), curved = make("node");
    keyed->setAttribute(names::name, base::string("keyed"));
    curved->setAttribute(names::name, base::string("curved"));
    adopt(*root, keyed);
    adopt(*root, curved);
    // Linear keys at 0, 0.5 and 2 seconds must come out as times 0, 0.5 and 2 with their values
    // unchanged.
    animate<vec3d>(*keyed, names::translate, {0, second / 2, 2 * second},
                   {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}});
    // Quarter turns about z, stepped: the last key (stored as -q) is flipped to
    // the side of the key before, so slerp would take the short way.
    animate<base::quatf>(*keyed, names::rotate, {0, second, 2 * second},
                         {{1, 0, 0, 0}, {0.70710677f, 0, 0, 0.70710677f}, {0, 0, 0, -1}}, 0);
    // Interpolation 3 with tangents {0,4,4,0} is the Bezier curve. It is expected as a sampled
    // channel rather than kept as keys.
    base::AttribMap* bezier =
        animate<vec3f>(*curved, names::scale, {second, 3 * second}, {{1, 1, 1}, {3, 1, 2}}, 3);
    bezier->vecAttribute<float>(names::tangents)->items().assign({0, 4, 4, 0});
    const tinygltf::Model model = readBack();
    expectValidMotion(model);
    // One animation per layer, and animate makes a new layer each call, so there are three. The
    // translate and rotate curves are kept as keys, and the scale curve is sampled.
    ASSERT_EQ(model.animations.size(), 3u);
    EXPECT_EQ(counts.keyedChannels, 2u);
    EXPECT_EQ(counts.sampledChannels, 1u);

    const auto& translate = model.animations[0].samplers[0];
    EXPECT_EQ(translate.interpolation, "LINEAR");
    EXPECT_EQ(floats(model, translate.input, 1),
              (std::vector<std::vector<double>>{{0}, {0.5}, {2}}));
    EXPECT_EQ(floats(model, translate.output, 3)[1], (std::vector<double>{1, 2, 3}));
    const auto& rotate = model.animations[1].samplers[0];
    EXPECT_EQ(rotate.interpolation, "STEP");
    const auto q = floats(model, rotate.output, 4);
    EXPECT_NEAR(q[1][2], 0.70710677, 1e-6); // x, y, z, w
    // After the sign flip, the stored w-first (0,0,0,-1) reads (0,0,1,0) in x, y, z, w order.
    EXPECT_EQ(q[2], (std::vector<double>{0, 0, 1, 0}));

    // Between its samples the Bezier curve, read as glTF plays it, stays on ours.
    const auto& sampled = model.animations[2].samplers[0];
    const auto times = floats(model, sampled.input, 1);
    const auto values = floats(model, sampled.output, 3);
    EXPECT_DOUBLE_EQ(times.front()[0], 1);
    EXPECT_DOUBLE_EQ(times.back()[0], 3);
    // lastChannel is the Bezier channel, because animate was last called for it.
    const auto* channel = dynamic_cast<const scene::IKeyframeChannel*>(lastChannel.get());
    ASSERT_TRUE(channel);
    std::size_t k = 0;
    // Walks t from 1 to 3 seconds in steps of 0.001. k moves to the sample interval holding t but
    // never past the second-to-last sample. Linear interpolation between samples must match the
    // channel's own value within 1e-4. For samples at 1 and 1.5 and t = 1.25, u is 0.5.
    for (double t = 1; t <= 3; t += 0.001) {
        while (k + 2 < times.size() && times[k + 1][0] <= t)
            ++k;
        const double u = (t - times[k][0]) / (times[k + 1][0] - times[k][0]);
        const vec3f ours = channel->computeValue<vec3f>(0, base::TimeCode::fromSeconds(t));
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(values[k][c] + (values[k + 1][c] - values[k][c]) * u, (&ours.x)[c], 1e-4)
                << "at " << t;
    }
}

TEST_F(GltfWriter, SkinsGetJointsWeightsAndBindPoses) {
    PluginRef hip = make("node"), knee = make("node"), body = make("node");
    for (auto& [n, name] :
         {std::pair(hip, "hip"), std::pair(knee, "knee"), std::pair(body, "body")})
        n->setAttribute(names::name, base::string(name));
    // Only the hip is moved, so the expected identity inverse bind matrix comes from the bind
    // poses, not from the hip's place in the scene.
    hip->setAttribute(names::translate, vec3d{0, 1, 0});
    adopt(*root, hip);
    adopt(*hip, knee);
    adopt(*root, body);
    // Vertex 0 already sums to 1. Vertex 1 has 2 and -1; once the negative weight goes, the 2 is
    // normalised to 1 on joint 0. Vertex 2 has no influences, so body is added as a third joint
    // for it.
    skin(*body, {hip, knee}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{{0, 0.25f}, {1, 0.75f}}, {{0, 2}, {1, -1}}, {}}); // unnormalised; one without
    const tinygltf::Model model = readBack();
    expectValidMotion(model);
    ASSERT_EQ(model.skins.size(), 1u);
    const auto& skin = model.skins[0];
    ASSERT_EQ(skin.joints.size(), 3u); // the body follows the vertex without weights
    EXPECT_EQ(model.nodes[std::size_t(skin.joints[2])].name, "body");
    // The skeleton root must be whichever node was written first.
    EXPECT_EQ(model.nodes[std::size_t(skin.skeleton)].name, model.nodes[0].name);
    // The skinned mesh hangs at the top of the scene.
    const auto& top = model.scenes[0].nodes;
    // The node carrying skin 0 must be among the scene's roots, not under body, where the skin was
    // hung.
    const auto carrier = std::find_if(top.begin(), top.end(),
                                      [&](int n) { return model.nodes[std::size_t(n)].skin == 0; });
    ASSERT_NE(carrier, top.end());
    const auto weights = floats(model, model.meshes[0].primitives[0].attributes.at("WEIGHTS_0"), 4);
    // The heavier influence comes first: 0.75 on joint 1, then 0.25 on joint 0, with the unused
    // slots zero.
    EXPECT_EQ(weights[0], (std::vector<double>{0.75, 0.25, 0, 0}));
    EXPECT_EQ(weights[1], (std::vector<double>{1, 0, 0, 0})); // the negative weight left out
    const auto ibm = floats(model, skin.inverseBindMatrices, 16);
    // The identity bind pose of the first joint becomes an identity inverse bind matrix.
    EXPECT_EQ(ibm[0], (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

// One animation or skin input: the expected numbers of animations and skins, keys and weight sets,
// and part of the warning, or an empty string when none may be logged.
struct MotionCase {
    const char* name;
    std::function<void(GltfWriter&)> build;
    std::size_t animations, skins, keys; // keys: of the first sampler
    std::uint32_t weightSets;            // of the first skinned primitive
    const char* warning;
};

// Reuses every helper of GltfWriter, with one MotionCase per test instance.
class GltfWriterMotion : public GltfWriter, public ::testing::WithParamInterface<MotionCase> {};

const MotionCase motionCases[] = {
    {"HundredThousandKeys",
     [](GltfWriter& t) {
         // 100000 keys a hundredth of a second apart, with values cycling through 0 to 6. All must
         // be kept, with no warning.
         std::vector<std::int64_t> ticks(100000);
         std::vector<vec3d> values(ticks.size());
         for (std::size_t k = 0; k < ticks.size(); ++k) {
             ticks[k] = std::int64_t(k) * second / 100;
             values[k] = {double(k % 7), 0, 0};
         }
         t.animate<vec3d>(*t.root, names::translate, ticks, values);
     },
     1, 0, 100000, 0, ""},
    {"KeysAtEqualTimes",
     [](GltfWriter& t) {
         // The three keys at one second must collapse into one, leaving 3 keys with strictly
         // increasing times and no warning.
         t.animate<vec3d>(*t.root, names::translate, {0, second, second, second, 2 * second},
                          {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
     },
     1, 0, 3, 0, ""},
    {"NaNValues",
     [](GltfWriter& t) {
         // The NaN key is dropped, leaving 2 keys, and a warning is logged.
         const double nan = std::numeric_limits<double>::quiet_NaN();
         t.animate<vec3d>(*t.root, names::translate, {0, second, 2 * second},
                          {{0, 0, 0}, {nan, 0, 0}, {2, 0, 0}});
     },
     1, 0, 2, 0, "NaN or unusable values"},
    {"ChannelOfANodeNotExported",
     [](GltfWriter& t) {
         // A node with visible false is not exported, so its channel has nothing to drive and no
         // animation is written.
         PluginRef hidden = t.make("node");
         hidden->setAttribute(names::visible, false);
         t.adopt(*t.root, hidden);
         t.animate<vec3d>(*hidden, names::translate, {0, second}, {{0, 0, 0}, {1, 0, 0}});
     },
     0, 0, 0, 0, "drives no exported node"},
    {"JointThatIsItsOwnAncestor",
     [](GltfWriter& t) {
         // The joint is made its own child. The export must still finish, with one skin, one
         // weight set and nothing logged.
         PluginRef joint = t.make("node");
         t.adopt(*t.root, joint);
         t.adopt(*joint, joint);
         t.skin(*t.root, {joint}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                {{{0, 1}}, {{0, 1}}, {{0, 1}}});
     },
     0, 1, 0, 1, ""},
    {"ThreeHundredInfluences",
     [](GltfWriter& t) {
         // Vertex 0 has 300 influences with weights cycling 1, 2, 3. Four influences fit per set,
         // so 300 / 4 gives 75 sets, WEIGHTS_0 to WEIGHTS_74. Vertex 1 leans only on the last
         // joint, and vertex 2 on none.
         std::vector<PluginRef> joints;
         std::vector<std::pair<std::uint16_t, float>> many;
         for (std::uint16_t j = 0; j < 300; ++j) {
             joints.push_back(t.make("node"));
             t.adopt(*t.root, joints.back());
             many.push_back({j, 1.0f + j % 3});
         }
         t.skin(*t.root, joints, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {many, {{299, 1}}, {}});
     },
     0, 1, 0, 75, ""},
    {"SkinWithoutJoints",
     [](GltfWriter& t) {
         // A skin with no joints is dropped, with a warning.
         t.skin(*t.root, {}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{}, {}, {}});
     },
     0, 0, 0, 0, "has no joints"},
    {"JointWeightsSharedThroughLinks",
     [](GltfWriter& t) {
         PluginRef joint = t.make("node");
         t.adopt(*t.root, joint);
         const std::vector<vec3f> triangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
         PluginRef first = t.skin(*t.root, {joint}, triangle, {{{0, 1}}, {{0, 1}}, {{0, 1}}});
         // The second skin's mesh has empty joint arrays of its own; the links below make them
         // read the first mesh's arrays.
         PluginRef second = t.skin(*t.root, {joint}, triangle, {{}, {}, {}});
         // Meshes split from one source read their joint arrays from the first.
         IPlugin* from = first->findAttribute<PluginRef>(names::baseMesh)->get();
         base::AttribMap* set = (*second->findAttribute<PluginRef>(names::baseMesh))
                                    ->arrayAttribute(names::jointsSets)
                                    ->item(0)
                                    ->asMap();
         for (const base::name_id name : {names::indices, names::weights, names::jointCounts}) {
             base::AttribPath path;
             path.addPlugin(from).addMember(names::jointsSets).addItem(0).addMember(name);
             set->attribute(name, new base::AttribLink(path));
         }
     },
     0, 2, 0, 1, ""},
    {"JointsOutOfTheTree",
     [](GltfWriter& t) {
         // The joint is made but never adopted into the tree, so it is not exported, and the skin
         // is dropped with a warning.
         t.skin(*t.root, {t.make("node")}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1}}, {}, {}});
     },
     0, 0, 0, 0, "not all exported"},
};

TEST_P(GltfWriterMotion, WritesValidMotionOrLeavesItOut) {
    GltfWriter& t = *this;
    const MotionCase& c = GetParam();
    c.build(t);
    const tinygltf::Model model = t.readBack();
    expectValidMotion(model);
    EXPECT_EQ(model.animations.size(), c.animations);
    EXPECT_EQ(model.skins.size(), c.skins);
    // A key count of zero in the case skips this check, since there may be no animation to index.
    if (c.keys) {
        EXPECT_EQ(model.accessors[std::size_t(model.animations[0].samplers[0].input)].count,
                  c.keys);
    }
    // n weight sets means WEIGHTS_(n-1) exists and WEIGHTS_n does not. This is checked on the
    // first primitive of the first mesh.
    if (c.weightSets) {
        const auto& attributes = model.meshes[0].primitives[0].attributes;
        EXPECT_TRUE(attributes.count("WEIGHTS_" + std::to_string(c.weightSets - 1)));
        EXPECT_FALSE(attributes.count("WEIGHTS_" + std::to_string(c.weightSets)));
    }
    const std::string logged = t.warnings();
    // Stricter than the bad-input cases: with no expected warning, nothing at all may be logged.
    if (*c.warning)
        EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
    else
        EXPECT_EQ(logged, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, GltfWriterMotion, ::testing::ValuesIn(motionCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
