// The import driver: options to assimp, the scene it builds, and bad input.
#include "as_import_state.h"
#include "as_io.h"
#include "as_test_fixture.h"
#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/stream/b_fs.h>

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fsys = std::filesystem;
namespace names = scene::names;

// ---- Flags ----

struct FlagRow {
    // One case of the flags table: its label for the trace, how it fills the options, the flag
    // word importFlags must give, and the component mask readScene must leave on assimp's
    // importer.
    const char* label;
    std::function<void(base::AttribMap&)> set;
    std::uint32_t flags;
    std::uint32_t components; // 0: "PP_RVC_FLAGS" stays unset
};

// Fills options with the importer's own described defaults, taken from an importer created in a
// factory with the module loaded.
void defaults(base::AttribMap& options) {
    base::ref<base::PluginFactory> factory = as::fixture::loadedFactory();
    base::ref<base::IPlugin> importer = factory->create("AssimpImporter", 0);
    scene::query<scene::ISceneImporter>(*importer)->describeOptions(options);
}

// Builds a row's setter that optionally starts from the described defaults and then stores each
// named value as type T, so rows can store an option with its own type or a wrong one.
template <class T>
std::function<void(base::AttribMap&)> with(std::initializer_list<std::pair<const char*, T>> values,
                                           bool fromDefaults = true) {
    // Copied out of the initializer_list, whose backing array ends with the full expression that
    // made it, while the returned lambda outlives that.
    std::vector<std::pair<const char*, T>> list(values);
    return [list, fromDefaults](base::AttribMap& options) {
        if (fromDefaults)
            defaults(options);
        for (const auto& [name, value] : list)
            options.setAttribute(base::name_id(name), value);
    };
}

// For each row, checks the flag word importFlags derives and, through a read of a missing file,
// the component mask readScene sets on assimp's importer.
TEST(FlagTest, OptionsReachAssimp) {
    // The option names are interned by the module's entry; a row that sets
    // nothing must not depend on an earlier row having loaded it.
    scene::init_schema_names();
    scene::init_importer_schema_names();
    // A mistyped entry counts as absent: a bool importNormals and an integer importValidate
    // without defaults give the same word as no options, and an integer flip leaves the default
    // word unchanged; an importNormals of 7 gives the same word as no options.
    const FlagRow rows[] = {
        {"Defaults", with<bool>({}), 0x100440, 0},
        {"Nothing", [](base::AttribMap&) {}, 0x100400, 0},
        {"NoMaterialsNoCameras", with<bool>({{"importMaterials", false}, {"importCameras", false}}),
         0x100450, 0xA00},
        {"NoNormalsComputedTangents",
         with<std::uint8_t>({{"importNormals", 0}, {"importTangents", 2}}), 0x100411, 0x2},
        {"FileNormalsNoTangents", with<std::uint8_t>({{"importNormals", 1}, {"importTangents", 0}}),
         0x100410, 0x4},
        {"UnknownEnumerationValue", with<std::uint8_t>({{"importNormals", 7}}), 0x100400, 0},
        {"FlipAndTriangulate",
         with<bool>({{"importFlipTextureCoordinates", true},
                     {"importFlipFaceWinding", true},
                     {"importTriangulateMeshes", true}}),
         0x1900448, 0},
        {"FlipStoredAsInteger", with<std::int32_t>({{"importFlipTextureCoordinates", 1}}), 0x100440,
         0},
        {"NormalsStoredAsBool", with<bool>({{"importNormals", true}}, false), 0x100400, 0},
        {"ValidationOff", with<bool>({{"importValidate", false}}), 0x100040, 0},
        {"ValidateStoredAsInteger", with<std::int32_t>({{"importValidate", 0}}, false), 0x100400,
         0},
        {"EverythingRemoved",
         with<bool>({{"importMeshes", false},
                     {"importTextureCoordinates", false},
                     {"importColors", false},
                     {"importLights", false},
                     {"importSkeletons", false},
                     {"importMaterials", false},
                     {"importCameras", false},
                     {"importAnimations", false}}),
         0x100450, 0xF78},
    };
    for (const FlagRow& row : rows) {
        SCOPED_TRACE(row.label);
        base::AttribMap options;
        row.set(options);
        // Printed in hex on a mismatch, to compare with the row's value.
        EXPECT_EQ(as::importFlags(options).flags, row.flags)
            << std::hex << as::importFlags(options).flags;
        // What readScene hands to assimp's importer for these options.
        Assimp::Importer importer;
        // The importer takes ownership of the handler, so a new one is made for each importer and
        // never deleted here.
        importer.SetIOHandler(new as::AssimpIO());
        // A missing path makes the read answer nullptr, yet the properties readScene set stay on
        // the importer and can still be inspected.
        EXPECT_EQ(as::readScene(importer, options, "/no/such/model.obj"), nullptr);
        // -1 is the fallback GetPropertyInteger answers for an unset key, which is what rows with
        // components 0 expect.
        EXPECT_EQ(importer.GetPropertyInteger("PP_RVC_FLAGS", -1),
                  row.components ? int(row.components) : -1);
    }
}

// ---- Source format ----

TEST(AssimpImport, SourceFormatFollowsTheExtensionOfTheFileName) {
    using F = as::SourceFormat;
    // Only the last path component counts, with either slash as separator and any letter case; a
    // trailing .gz is looked through, while a directory named like a model, a suffix like blend1
    // or a later extension gives other.
    const std::pair<const char*, F> rows[] = {
        {"model.blend", F::blend},
        {"model.BLEND", F::blend},
        {"model.old.blend", F::blend},
        {"dir.old/model.blend", F::blend},
        {"C:\\a.b\\model.Blend", F::blend},
        {"model.blend.gz", F::blend},
        {"a.gltf", F::gltf},
        {"a.GLB", F::gltf},
        {"a.3ds", F::threeDs},
        {"a.prj", F::threeDs},
        {"/x/y.blend/model", F::other},
        {"model.fbx", F::other},
        {"model", F::other},
        {"model.blend1", F::other},
        {"dir/model.blend.fbx", F::other},
        {"", F::other},
    };
    for (const auto& [path, format] : rows)
        EXPECT_EQ(as::sourceFormatOf(path), format) << path;
    // Blend sources take up axis 2 and glTF sources 1; other formats are not checked here.
    EXPECT_EQ(as::upAxisOf(F::blend), 2);
    EXPECT_EQ(as::upAxisOf(F::gltf), 1);
}

// ---- Whole imports ----

constexpr const char* objWithNormals = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                                       "vn 0 0 1\n"
                                       "o tri\nf 1//1 2//1 3//1\nf 1//1 3//1 4//1\n";

// Each test gets its own temporary folder and a factory named "import" with the module loaded.
struct ImportTest : testing::Test {
    bool import(const std::string& path, base::ref<base::IPlugin> object = {}) {
        return as::fixture::importFile(*factory, path, object);
    }
    std::vector<base::ref<base::IPlugin>> objectsOf(const char* type) const {
        return as::fixture::objectsOf(*factory, base::name_id(type));
    }

    // The critical line logged when a conversion fails midway, built around the path so each case
    // counts only its own occurrences.
    static base::string fatal(const std::string& path) {
        return "assimp import |" + base::string(path.c_str()) +
               "| Fatal error during the scene loading!";
    }

    const as::fixture::TestFolder folder{"as_import_"};
    base::ref<base::PluginFactory> factory = as::fixture::loadedFactory("import");
};

// One importer object importing twice: the second scene is "scene1", and the
// array pool emptied per import keeps the second mesh from linking into the
// first.
TEST_F(ImportTest, SecondImportIsScene1AndNeverLinksIntoTheFirst) {
    // Two faces sharing vertex 1 and the single normal, in one object named tri.
    const std::string path = folder.write("tri.obj", objWithNormals);
    base::CaptureLog capture;
    base::ScopedLog scoped(capture);
    base::ref<base::IPlugin> importer = factory->create("AssimpImporter", 0);
    ASSERT_TRUE(import(path, importer));
    // After an import, assimp's default logger is back to the null logger, so the importer leaves
    // no logger attached between calls.
    EXPECT_TRUE(Assimp::DefaultLogger::isNullLogger());
    ASSERT_TRUE(import(path, importer));

    // Relies on objectsOf listing scenes in creation order, so the second import's scene is the
    // second entry.
    const auto scenes = objectsOf("scene");
    ASSERT_EQ(scenes.size(), 2u);
    using SS = scene::scene_schema;
    EXPECT_EQ(scenes[0]->name(), "scene");
    EXPECT_EQ(scenes[1]->name(), "scene1");
    for (const auto& sceneObject : scenes) {
        // Both scenes record up axis 1 for the OBJ source, a zero time and a root node that is a
        // layer.
        EXPECT_EQ(scene::get(*sceneObject, SS::upAxis(), std::uint8_t(0)), 1);
        const base::TimeCode* time = sceneObject->findAttribute<base::TimeCode>(SS::time());
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(time->ticks(), 0);
        const auto root = scene::get(*sceneObject, SS::root(), base::ref<base::IPlugin>());
        ASSERT_TRUE(root);
        EXPECT_EQ(root->className(), scene::node_schema::type());
        EXPECT_TRUE(scene::get(*root, scene::node_schema::isLayer(), false));
    }
    const auto meshes = objectsOf("mesh");
    ASSERT_EQ(meshes.size(), 2u);
    for (const auto& mesh : meshes) {
        // findEntry answers a const pointer, so asLink is reached through a cast; a null link
        // means the positions are the mesh's own data, not linked to the other mesh's.
        auto* positions = const_cast<base::Attribute*>(mesh->findEntry(names::positions));
        ASSERT_NE(positions, nullptr);
        EXPECT_EQ(positions->asLink(), nullptr);
        EXPECT_GE(positions->size(), 3u);
    }
    // Neither import logged a conversion failure.
    EXPECT_EQ(capture.count(fatal(path)), 0u);
}

// A missing file, an empty file, 200 bytes of 0x01, a directory with a model extension and an
// empty path must each fail without objects, without a logger left attached and without the
// conversion-failure line.
TEST_F(ImportTest, BadInputAnswersFalseAndLeavesNoLogger) {
    const std::string rows[] = {
        (folder.path / "missing.obj").string(),
        folder.write("empty.obj", ""),
        folder.write("garbage.xyz", std::string(200, '\x01')),
        [&] {
            // A directory, so only its name looks like an OBJ file.
            fsys::create_directories(folder.path / "dir.obj");
            return (folder.path / "dir.obj").string();
        }(),
        "",
    };
    for (const std::string& path : rows) {
        SCOPED_TRACE(path);
        base::CaptureLog capture;
        base::ScopedLog scoped(capture);
        EXPECT_FALSE(import(path));
        EXPECT_TRUE(Assimp::DefaultLogger::isNullLogger());
        // A failed read is not a conversion failure: the fatal line belongs to a scene that breaks
        // midway.
        EXPECT_EQ(capture.count(fatal(path)), 0u);
    }
    // No failed read leaves a scene or a node in the factory.
    EXPECT_TRUE(objectsOf("scene").empty());
    EXPECT_TRUE(objectsOf("node").empty());
}

// The structure check rejects shapes that valid files have (a point cloud
// has no faces); those files are read again without it and still import,
// while an inconsistent scene stays rejected.
TEST_F(ImportTest, StructureCheckLosesNoValidScene) {
    // Three vertices and no faces: a valid point cloud that the structure check rejects.
    const std::string points = folder.write("points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
    {
        base::CaptureLog capture;
        base::ScopedLog scoped(capture);
        EXPECT_TRUE(import(points));
        // The check's complaint is no error of an import that succeeded.
        std::size_t demoted = 0;
        for (const auto& e : capture.entries()) {
            // Each entry must rank above logError in the level order, that is milder, as the
            // demoted warning must.
            EXPECT_GT(e.level, base::logError) << e.message;
            demoted += e.message.find("Validation failed") != base::string::npos &&
                       e.message.ends_with("(read again without the structure check)") &&
                       e.level == base::logWarning;
        }
        // Exactly one such warning: the checked read's complaint, logged at warning level with the
        // note about the second read.
        EXPECT_EQ(demoted, 1u);
    }
    EXPECT_EQ(objectsOf("scene").size(), 1u);
    // The reasons as assimp words them.
    const std::pair<std::string_view, bool> rows[] = {
        {"aiScene::mNumMeshes is 0. At least one mesh must be there", true},
        {"Mesh  contains no faces", true},
        {"The mesh emptySolid contains no vertices", true},
        {"aiScene::mLights[1] has no corresponding node in the scene graph (light1)", true},
        {"A node of the scene-graph is nullptr", true},
        {"aiMesh::mFaces[0]::mIndices[0] is out of range", false},
        {"aiMesh::mBones[0] is nullptr", false},
    };
    // structureCheckIsTolerable takes the whole message with its "Validation failed: " prefix; no
    // meshes, meshless faces or vertices, lights without nodes and null nodes are tolerated, while
    // an out-of-range index and a null bone are not.
    for (const auto& [reason, tolerable] : rows)
        EXPECT_EQ(as::structureCheckIsTolerable("Validation failed: " + std::string(reason)),
                  tolerable)
            << reason;
}

// A "node" type whose objects cannot be made: the conversion fails midway.
class FailingNodeDesc final : public base::IPluginDesc {
public:
    // Registered under the node type name, so the importer's node creation reaches this
    // descriptor.
    FailingNodeDesc() { setTypeName(base::name_id("node")); }
    base::IPlugin* create(base::PluginFactory&, std::uint32_t) override {
        // Every creation throws, so the conversion stops at the first node it makes.
        BASE_THROW(base::exception, "no nodes today");
    }
};

TEST_F(ImportTest, FailureDuringConversionIsLoggedOnceAndAnswersTrue) {
    // The failing descriptor is registered first; for the conversion to fail, the later schema
    // registration must leave it in place.
    factory = new base::PluginFactory("failing");
    factory->registerPlugin(base::ref<base::IPluginDesc>(new FailingNodeDesc()));
    scene::register_scene_schema(*factory);
    loadScenePlugin(*factory);

    const std::string path = folder.write("tri.obj", objWithNormals);
    base::CaptureLog capture;
    base::ScopedLog scoped(capture);
    // The read succeeded but the conversion threw, and the import still answers true; the failure
    // shows only in the log.
    EXPECT_TRUE(import(path));
    EXPECT_TRUE(Assimp::DefaultLogger::isNullLogger());
    std::size_t logged = 0;
    for (const auto& e : capture.entries())
        if (e.message == fatal(path)) {
            ++logged;
            EXPECT_EQ(e.level, base::logCritical);
            EXPECT_EQ(e.channel, base::logScene);
        }
    EXPECT_EQ(logged, 1u);
    // Nothing after the failing step was built.
    EXPECT_TRUE(objectsOf("scene").empty());

    // The importer runs again normally afterwards.
    factory = as::fixture::loadedFactory("import");
    EXPECT_TRUE(import(path));
    EXPECT_EQ(objectsOf("scene").size(), 1u);
}

} // namespace
