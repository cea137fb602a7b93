// The glTF writer on scenes built in memory, read back with an independent
// parser (Debian's tinygltf): what a good scene becomes (transforms, up axis,
// baked shear, materials, images, camera, light, both containers), and a
// table of bad inputs that must each give a warning and a valid file.
#include "b_log.h"
#include "b_memory.h"
#include "gltf_writer.h"
#include "scene_interfaces.h"
#include "scene_schema.h"
#include "stream/b_stream.h"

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

class GltfWriter : public ::testing::Test {
public:
    base::CaptureLog log;
    base::ScopedLog scoped{log};
    ref<PluginFactory> factory{new PluginFactory("/nonexistent/")};
    PluginRef sceneObject, root;
    gltf::ExportCounts counts;

    GltfWriter() {
        scene::register_scene_schema(*factory);
        sceneObject = make("scene");
        root = make("node");
        sceneObject->setAttribute(names::root, root);
    }
    PluginRef make(std::string_view type) {
        return factory->create(type, PluginFactory::createNullIfUnknown);
    }
    static void adopt(IPlugin& parent, const PluginRef& child) {
        parent.appendAttributeItem<PluginRef>(names::children, child);
    }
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
        base::AttribMap* primitive = m->arrayAttribute(names::primitives)->appendMap();
        primitive->setAttribute(names::vcounts, faceSize);
        if (material)
            primitive->appendAttributeItem<PluginRef>(names::materials, material);
        return m;
    }
    PluginRef quad(PluginRef material = {}) {
        return mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 3}, 4, material);
    }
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
    std::string warnings() const {
        std::string all;
        for (const auto& entry : log.entries())
            all += entry.message + "\n";
        return all;
    }
};

// Float accessor 'index' as rows of 'width' values.
std::vector<std::vector<double>> floats(const tinygltf::Model& model, int index, int width) {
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
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                out[std::size_t(c * 4 + r)] +=
                    a[std::size_t(k * 4 + r)] * b[std::size_t(c * 4 + k)];
    return out;
}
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
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    m[15] = 1;
    return m;
}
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
std::array<double, 3> apply(const Matrix& m, const std::vector<double>& p) {
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
            m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// A Z-up scene: a node turned and moved, a sheared child with a quad, a
// camera and a spot light. Every vertex and node must keep its world
// position, turned to Y up.
TEST_F(GltfWriter, NodesKeepWorldPositionsWithUpAxisAndShearBaked) {
    sceneObject->setAttribute(names::upAxis, std::uint8_t(2));
    PluginRef moved = make("node");
    moved->setAttribute(names::name, base::string("moved"));
    moved->setAttribute(names::translate, vec3d{1, 2, 3});
    moved->setAttribute(names::rotate, base::quatf{0.7071068f, 0, 0, 0.7071068f});
    moved->setAttribute(names::scale, vec3f{2, 2, 2});
    adopt(*root, moved);
    PluginRef sheared = make("node");
    sheared->setAttribute(names::shear, vec3f{0.5f, 0, 0});
    adopt(*moved, sheared);
    adopt(*sheared, quad());
    PluginRef camera = make("camera");
    adopt(*moved, camera);
    PluginRef light = make("light");
    light->setAttribute(names::lightType, std::uint8_t(2));
    light->setAttribute(names::spotConeAngle, 30.0f);
    adopt(*moved, light);

    const tinygltf::Model model = readBack();
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(model.cameras.size(), 1u);
    EXPECT_EQ(model.lights.size(), 1u);
    EXPECT_NEAR(model.lights[0].spot.innerConeAngle, 30 * M_PI / 180, 1e-6);
    EXPECT_EQ(model.asset.generator, std::string(gltf::generatorName()));

    // Expected: Z-up world of the scene, turned so z goes to y and y to -z.
    const base::mat43 world = scene::query<scene::IHierarchical>(*moved)->localTransformation() *
                              scene::query<scene::IHierarchical>(*sheared)->localTransformation();
    const std::vector<Matrix> w = worlds(model);
    int meshNode = -1;
    for (std::size_t n = 0; n < model.nodes.size(); ++n)
        if (model.nodes[n].mesh == 0)
            meshNode = int(n);
    ASSERT_GE(meshNode, 0);
    const auto& primitive = model.meshes[0].primitives[0];
    EXPECT_EQ(primitive.mode, TINYGLTF_MODE_TRIANGLES);
    EXPECT_EQ(indices(model, primitive.indices).size(), 6u); // the quad as two triangles
    const auto positions = floats(model, primitive.attributes.at("POSITION"), 3);
    const vec3f source[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (std::size_t v = 0; v < 4; ++v) {
        const vec3d zUp = world.transformPoint({source[v].x, source[v].y, source[v].z});
        const auto got = apply(w[std::size_t(meshNode)], positions[v]);
        EXPECT_NEAR(got[0], zUp.x, 1e-5) << v;
        EXPECT_NEAR(got[1], zUp.z, 1e-5) << v;
        EXPECT_NEAR(got[2], -zUp.y, 1e-5) << v;
    }
    EXPECT_NE(warnings().find("baked into the vertices"), std::string::npos) << warnings();
}

// Materials and images: a PNG kept byte for byte, a TGA turned into PNG, in
// a .glb embedded and in a .gltf as side files the parser finds.
TEST_F(GltfWriter, ImagesAreEmbeddedOrWrittenBeside) {
    // A 2x1 uncompressed true-colour TGA: 18-byte header, then b, g, r texels.
    const std::vector<std::uint8_t> tga = {0, 0, 2, 0, 0,  0, 0, 0, 0,   0, 0,   0,
                                           2, 0, 1, 0, 24, 0, 0, 0, 255, 0, 255, 0};
    PluginRef material = textured("red.tga", tga);
    material->setAttribute(names::color, vec3f{0.5f, 0.25f, 1});
    material->setAttribute(names::roughness, 0.75f);
    adopt(*root, quad(material));

    for (const auto container : {gltf::Container::binary, gltf::Container::text}) {
        std::vector<gltf::SideFile> sides;
        const std::vector<std::uint8_t> bytes = exportBytes(container, &sides);
        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        std::string error, warning;
        bool read = false;
        if (container == gltf::Container::binary) {
            EXPECT_TRUE(sides.empty());
            read = loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(),
                                               unsigned(bytes.size()));
        } else {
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
            std::filesystem::remove_all(folder);
        }
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(model.materials.size(), 1u);
        const auto& pbr = model.materials[0].pbrMetallicRoughness;
        EXPECT_NEAR(pbr.baseColorFactor[1], 0.25, 1e-6);
        EXPECT_NEAR(pbr.roughnessFactor, 0.75, 1e-6);
        ASSERT_EQ(model.images.size(), 1u);
        EXPECT_EQ(model.images[0].width, 2);
        EXPECT_EQ(model.images[0].image[0], 255); // the first texel is red
        EXPECT_EQ(model.images[0].image[1], 0);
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

class GltfWriterBad : public GltfWriter, public ::testing::WithParamInterface<BadCase> {};

std::string longName() {
    std::string name(1 << 20, 'a');
    name[10] = char(0xFF); // not UTF-8
    name[20] = char(0xC3); // a lead byte without its continuation
    return name;
}

const BadCase badCases[] = {
    {"NoPositions",
     [](GltfWriter& t) {
         t.adopt(*t.root, t.mesh({}, {0, 1, 2}));
     },
     0, 0, 0, 0, "has no positions"},
    {"IndicesPastTheVertices",
     [](GltfWriter& t) {
         t.adopt(*t.root, t.mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 7}));
     },
     1, 0, 0, 1, "indices past the mesh's 3 vertices"},
    {"NaNPosition",
     [](GltfWriter& t) {
         const float nan = std::numeric_limits<float>::quiet_NaN();
         t.adopt(*t.root,
                 t.mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 0}}, {0, 1, 2, 1, 2, 3}));
     },
     1, 0, 0, 1, "NaN or infinite position"},
    {"OnlyBadFaces",
     [](GltfWriter& t) {
         t.adopt(*t.root, t.mesh({{0, 0, 0}}, {0, 5, 9}));
     },
     0, 0, 0, 0, "no face left"},
    {"HugeInvalidName",
     [](GltfWriter& t) {
         PluginRef node = t.make("node");
         node->setAttribute(names::name, base::string(longName()));
         t.adopt(*t.root, node);
     },
     0, 0, 0, 0, ""},
    {"TenThousandMaterials",
     [](GltfWriter& t) {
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
         t.adopt(*t.root, t.quad(t.textured("../../etc/passwd")));
         t.adopt(*t.root, t.quad(t.textured("/nonexistent/x.png")));
     },
     2, 2, 0, 4, "cannot be read"},
    {"ImageThatDoesNotDecode",
     [](GltfWriter& t) {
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
    EXPECT_TRUE(model.images.empty());
    EXPECT_EQ(t.counts.triangles, GetParam().triangles);
    const std::string logged = t.warnings();
    if (*GetParam().warning)
        EXPECT_NE(logged.find(GetParam().warning), std::string::npos) << logged;
    else
        EXPECT_EQ(t.counts.warnings, 0u) << logged;
    for (const auto& node : model.nodes)
        if (node.name.size() > 1000) {
            EXPECT_EQ(node.name.size(), (1u << 20) + 4); // two bytes each became three
            EXPECT_EQ(node.name.substr(10, 3), "\xEF\xBF\xBD");
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, GltfWriterBad, ::testing::ValuesIn(badCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
