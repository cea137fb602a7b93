// Shared set-up of the module's tests: factories with the scene types,
// hand-built assimp sources (meshes, bones, nodes, materials, images), readers
// of what the conversion wrote, a test folder for written models, and the
// converter fixture that runs one converter on a source scene.
#pragma once

#include "as_convert.h"
#include "as_importer.h"
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/base/b_plugin_factory.h>
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_interfaces.h>
#include <scene_assimp/scene/scene_schema.h>

#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/scene.h>
#include <assimp/texture.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

extern "C" std::int32_t loadScenePlugin(base::PluginFactory& factory);

namespace as::fixture {

// Imports the file at 'path' into 'factory' through the module's importer
// ('importer', or a new one).
inline bool importFile(base::PluginFactory& factory, const std::string& path,
                       base::ref<base::IPlugin> importer = {}) {
    if (!importer)
        importer = factory.create("AssimpImporter", 0);
    return scene::query<scene::ISceneImporter>(*importer)->import(factory,
                                                                  base::string(path.c_str()));
}

// A fresh folder for the files of the running test, named after the process
// and the test so parallel test processes never share one; removed with it.
struct TestFolder {
    explicit TestFolder(const std::string& prefix)
        : path(std::filesystem::path(testing::TempDir()) /
               (prefix + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::create_directories(path);
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    // Writes 'contents' to the file 'name' of the folder; answers its path.
    std::string write(const std::string& name, std::string_view contents) const {
        const std::filesystem::path file = path / name;
        std::ofstream(file, std::ios::binary) << contents;
        return file.string();
    }

    const std::filesystem::path path;
};

// A factory with the scene types and the module's importer registered.
inline base::ref<base::PluginFactory> loadedFactory(const char* name = "test") {
    base::ref<base::PluginFactory> factory(new base::PluginFactory(name));
    scene::register_scene_schema(*factory);
    EXPECT_EQ(loadScenePlugin(*factory), 0);
    return factory;
}

namespace names = scene::names;

using Faces = std::vector<std::vector<unsigned>>;

inline void setFaces(aiMesh& mesh, const Faces& faces) {
    mesh.mNumFaces = unsigned(faces.size());
    mesh.mFaces = faces.empty() ? nullptr : new aiFace[faces.size()];
    for (std::size_t f = 0; f < faces.size(); ++f) {
        mesh.mFaces[f].mNumIndices = unsigned(faces[f].size());
        mesh.mFaces[f].mIndices = new unsigned[faces[f].size()];
        std::copy(faces[f].begin(), faces[f].end(), mesh.mFaces[f].mIndices);
    }
}

// A source mesh with the given positions and faces (each face a list of indices).
inline aiMesh* makeMesh(const char* name, std::initializer_list<aiVector3D> positions,
                        const Faces& faces = {}) {
    auto* mesh = new aiMesh;
    mesh->mName = aiString(name);
    mesh->mNumVertices = unsigned(positions.size());
    mesh->mVertices = new aiVector3D[positions.size()];
    std::copy(positions.begin(), positions.end(), mesh->mVertices);
    setFaces(*mesh, faces);
    return mesh;
}

// n vertices on the x axis, no faces.
inline aiMesh* makeLine(const char* name, unsigned n) {
    auto* mesh = new aiMesh;
    mesh->mName = aiString(name);
    mesh->mNumVertices = n;
    mesh->mVertices = new aiVector3D[n];
    for (unsigned i = 0; i < n; ++i)
        mesh->mVertices[i] = aiVector3D(float(i), 0, 0);
    return mesh;
}

// Appends 'item' to one of the lists assimp's structures own.
template <class T>
T* append(T**& list, unsigned& count, T* item) {
    auto** grown = new T*[count + 1];
    std::copy_n(list, count, grown);
    grown[count++] = item;
    delete[] list;
    list = grown;
    return item;
}

inline aiBone* addBone(aiMesh& mesh, const char* name,
                       std::initializer_list<std::pair<unsigned, float>> weights) {
    auto* bone = append(mesh.mBones, mesh.mNumBones, new aiBone);
    bone->mName = aiString(name);
    bone->mNumWeights = unsigned(weights.size());
    bone->mWeights = new aiVertexWeight[weights.size() ? weights.size() : 1];
    unsigned i = 0;
    for (const auto& [vertex, weight] : weights)
        bone->mWeights[i++] = aiVertexWeight(vertex, weight);
    return bone;
}

// A node with the given children, showing the meshes of the given indices.
inline aiNode* withChildren(const char* name, std::initializer_list<aiNode*> kids,
                            std::initializer_list<unsigned> meshes = {}) {
    auto* node = new aiNode(name);
    std::vector<aiNode*> list(kids);
    node->addChildren(unsigned(list.size()), list.data());
    node->mNumMeshes = unsigned(meshes.size());
    node->mMeshes = meshes.size() ? new unsigned[meshes.size()] : nullptr;
    std::copy(meshes.begin(), meshes.end(), node->mMeshes);
    return node;
}

// A scene that owns the meshes, materials and embedded images given.
inline aiScene* makeScene(std::initializer_list<aiMesh*> meshes,
                          std::initializer_list<aiMaterial*> materials = {},
                          std::initializer_list<aiTexture*> images = {}) {
    auto* scene = new aiScene;
    for (aiMesh* mesh : meshes)
        append(scene->mMeshes, scene->mNumMeshes, mesh);
    for (aiMaterial* material : materials)
        append(scene->mMaterials, scene->mNumMaterials, material);
    for (aiTexture* image : images)
        append(scene->mTextures, scene->mNumTextures, image);
    return scene;
}

// The objects of 'type' in 'factory', in creation order.
inline std::vector<base::ref<base::IPlugin>> objectsOf(const base::PluginFactory& factory,
                                                       base::name_id type) {
    const auto found = factory.objectsOf(type);
    return {found.begin(), found.end()};
}

// The first object of 'type' named 'name', or null.
inline base::ref<base::IPlugin> named(const base::PluginFactory& factory, base::name_id type,
                                      std::string_view name) {
    for (base::ref<base::IPlugin>& object : objectsOf(factory, type))
        if (object->name() == name)
            return object;
    return {};
}

template <class T>
std::vector<T> items(const base::AttribMap& map, base::name_id name) {
    const base::Attribute* found = map.findEntry(name);
    if (!found || found->typeName() != base::TypeTraits<T>::n_array_name)
        return {};
    const auto* values = static_cast<const base::ArrayOf<T>*>(
        const_cast<base::Attribute*>(found)->data(base::wholeValue));
    return std::vector<T>(values->begin(), values->end());
}

inline const base::AttribMap* item(const base::AttribMap& map, base::name_id name,
                                   std::uint32_t index) {
    auto* found = const_cast<base::Attribute*>(map.findEntry(name));
    auto* array = found ? found->asArray() : nullptr;
    return array && array->item(index) ? array->item(index)->asMap() : nullptr;
}

using PluginRef = base::ref<base::IPlugin>;

// Properties written the way assimp's readers write them; the key triples
// (AI_MATKEY_...) are passed as spelled.
inline void setColor(aiMaterial& m, const char* key, unsigned type, unsigned index, float r,
                     float g, float b) {
    const aiColor4D color(r, g, b, 1);
    m.AddProperty(&color, 1, key, type, index);
}
inline void setFloat(aiMaterial& m, const char* key, unsigned type, unsigned index, float value) {
    m.AddProperty(&value, 1, key, type, index);
}
inline void setInt(aiMaterial& m, const char* key, unsigned type, unsigned index, int value) {
    m.AddProperty(&value, 1, key, type, index);
}
inline void setString(aiMaterial& m, const char* key, unsigned type, unsigned index,
                      const char* text) {
    const aiString value(text);
    m.AddProperty(&value, key, type, index);
}
inline void setTexture(aiMaterial& m, aiTextureType type, const char* path, unsigned index = 0) {
    setString(m, _AI_MATKEY_TEXTURE_BASE, type, index, path);
}
inline aiMaterial* namedMaterial(const char* name) {
    auto* m = new aiMaterial;
    if (name)
        setString(*m, AI_MATKEY_NAME, name);
    return m;
}

// An embedded image: raw texels when height is not 0, else 'width' bytes of
// a compressed file with the format hint.
inline aiTexture* makeImage(unsigned width, unsigned height, const char* hint = "",
                            const char* fileName = "") {
    auto* image = new aiTexture;
    image->mWidth = width;
    image->mHeight = height;
    std::strncpy(image->achFormatHint, hint, HINTMAXTEXTURELEN - 1);
    image->mFilename = aiString(fileName);
    const std::size_t bytes = height ? std::size_t(width) * height * 4 : width;
    image->pcData = new aiTexel[(bytes + 3) / 4];
    auto* data = reinterpret_cast<unsigned char*>(image->pcData);
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    return image;
}

inline PluginRef plugin(const base::AttribMap& object, base::name_id name) {
    const PluginRef* found = object.findAttribute<PluginRef>(name);
    return found ? *found : PluginRef();
}

inline std::string text(const base::AttribMap& object, base::name_id name) {
    const base::string* found = object.findAttribute<base::string>(name);
    return found ? std::string(found->c_str()) : std::string("<absent>");
}

template <class T>
T value(const base::AttribMap& object, base::name_id name) {
    const T* found = object.findAttribute<T>(name);
    EXPECT_NE(found, nullptr) << name.view();
    return found ? *found : T{};
}

inline bool holds(const base::AttribMap& object, base::name_id name) {
    return object.findEntry(name) != nullptr;
}

// What one attribute must hold, for tables of (name, expected) pairs: a value
// of the attribute's type (floats to 1e-6 relative), a text (for a map, the
// file of the texture it links), or nothing at all.
struct Absent {};
using Expected = std::variant<Absent, bool, std::uint8_t, std::uint32_t, float, base::vec3f,
                              base::vec3d, const char*>;
using Expectations = std::vector<std::pair<base::name_id, Expected>>;

inline void expectAttributes(const base::AttribMap& object, const Expectations& expectations) {
    auto near = [](float found, float expected) {
        EXPECT_NEAR(found, expected, 1e-6 * std::max(1.0f, std::fabs(expected)));
    };
    for (const auto& [name, expected] : expectations) {
        SCOPED_TRACE(name.view());
        std::visit(
            [&](const auto& want) {
                using T = std::decay_t<decltype(want)>;
                if constexpr (std::is_same_v<T, Absent>) {
                    EXPECT_FALSE(holds(object, name));
                } else if constexpr (std::is_same_v<T, const char*>) {
                    const base::Attribute* found = object.findEntry(name);
                    const bool map =
                        found && found->typeName() == base::TypeTraits<PluginRef>::n_name;
                    const PluginRef texture = map ? plugin(object, name) : PluginRef();
                    EXPECT_EQ(texture ? text(*texture, names::file) : text(object, name), want);
                } else if constexpr (std::is_same_v<T, float>) {
                    near(value<float>(object, name), want);
                } else if constexpr (std::is_same_v<T, base::vec3f>) {
                    const base::vec3f found = value<base::vec3f>(object, name);
                    for (std::size_t i = 0; i < 3; ++i)
                        near(found[i], want[i]);
                } else {
                    EXPECT_EQ(value<T>(object, name), want);
                }
            },
            expected);
    }
}

// A factory with the scene types, a captured log and the import state of a
// source scene, on which one converter at a time, or the whole conversion, runs.
class ConverterTest : public ::testing::Test {
protected:
    ConverterTest() { scene::register_scene_schema(*factory); }
    ~ConverterTest() override {
        state.reset();
        delete source;
    }

    // Takes 'scene' and starts an import of it, as read from a file named 'path'.
    void begin(aiScene* scene, const char* path = "") {
        state.reset();
        delete source;
        source = scene;
        state.emplace(*factory, *source, sourceFormatOf(path));
    }
    void convertAll(aiScene* scene, const char* path = "") {
        begin(scene, path);
        convertScene(*state);
    }
    // The first object of 'type' named 'name'.
    PluginRef named(base::name_id type, std::string_view name) const {
        PluginRef found = fixture::named(*factory, type, name);
        EXPECT_TRUE(found) << "no " << type.view() << " named " << name;
        return found;
    }
    base::ref<scene::IGeometry> convert(std::uint32_t index) {
        return importMesh(*state, source->mMeshes[index]);
    }
    base::ref<scene::IMaterial> convertMaterial(unsigned index = 0) {
        return importMaterial(*state, source->mMaterials[index]);
    }
    PluginRef convertTexture(unsigned type, unsigned material = 0, unsigned index = 0) {
        return importTexture(*state, source->mMaterials[material], type, index);
    }

public:
    // The mesh behind an answer (the answer itself, or a skin's base mesh).
    static base::IPlugin* meshOf(const base::ref<scene::IGeometry>& answer) {
        auto* skin = dynamic_cast<scene::ISkin*>(answer.get());
        if (!skin)
            return answer.get();
        const auto* base = skin->findAttribute<base::ref<base::IPlugin>>(names::baseMesh);
        return base ? base->get() : nullptr;
    }

protected:
    base::CaptureLog captured;
    base::ScopedLog scopedLog{captured};
    base::ref<base::PluginFactory> factory{new base::PluginFactory("test")};
    aiScene* source = nullptr;
    std::optional<ImportState> state;
};

} // namespace as::fixture
