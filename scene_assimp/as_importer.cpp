#include "as_importer.h"
#include "as_convert.h"

#include "as_io.h"
#include "as_logger.h"
#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/base/stream/b_fs_archive.h>
#include <scene_assimp/scene/scene_schema.h>

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <optional>
#include <string_view>

namespace as {

namespace {

// Options only this importer reads; the host sets them when it wants them.
base::name_id flipTextureCoordinatesName() {
    static const base::name_id name("importFlipTextureCoordinates");
    return name;
}
base::name_id flipFaceWindingName() {
    static const base::name_id name("importFlipFaceWinding");
    return name;
}

// An option counts only when present with the expected type.
template <class T>
bool optionIs(const base::AttribMap& options, base::name_id name, const T& value) {
    const T* found = options.findAttribute<T>(name);
    return found && *found == value;
}

// Removes the assimp logger on every way out of an import, so no logger
// outlives the import that installed it.
struct InstalledLogger {
    InstalledLogger() : logger(new AssimpLogger()) { Assimp::DefaultLogger::set(logger); }
    ~InstalledLogger() { Assimp::DefaultLogger::kill(); }
    AssimpLogger* logger; // owned by assimp's DefaultLogger
    InstalledLogger(const InstalledLogger&) = delete;
    InstalledLogger& operator=(const InstalledLogger&) = delete;
};

void logFatal(const base::string& path) noexcept {
    try {
        base::logFormatted(base::logScene, base::logCritical,
                           "assimp import |{}| Fatal error during the scene loading!", path);
    } catch (...) {
    }
}

// Reads 'path' for 'options' into 'importer'. A file the structure check
// rejects for a shape valid files have is read again without it into
// 'unchecked', so no valid scene is lost; 'io' is then that read's bridge.
// The check's complaint is logged as an error only if the second read fails.
const aiScene* readRecovering(Assimp::Importer& importer,
                              std::optional<Assimp::Importer>& unchecked, AssimpIO*& io,
                              AssimpLogger& logger, const base::AttribMap& options,
                              const base::string& path) {
    const bool checked = importFlags(options).flags & aiProcess_ValidateDataStructure;
    if (checked)
        logger.holdErrors();
    const aiScene* source = readScene(importer, options, path);
    // A fresh importer: one whose check failed keeps freed state.
    if (!source && io->readFailure().empty() && checked &&
        structureCheckIsTolerable(importer.GetErrorString())) {
        base::logFormatted(base::logScene, base::logInfo,
                           "assimp import |{}| Reading again without the structure check: {}", path,
                           importer.GetErrorString());
        logger.stopHolding();
        unchecked.emplace();
        io = new AssimpIO(path);
        unchecked->SetIOHandler(io);
        source = readScene(*unchecked, options, path, false);
        if (source)
            logger.releaseErrors(base::logWarning, " (read again without the structure check)");
    }
    logger.releaseErrors(base::logError);
    return source;
}

} // namespace

bool ImportFlags::removesComponents() const noexcept {
    return (flags & aiProcess_RemoveComponent) != 0;
}

ImportFlags importFlags(const base::AttribMap& options) {
    using S = scene::sceneImporter_schema;
    ImportFlags out;
    // Identical vertices are joined by the mesh conversion, far faster than by assimp.
    out.flags = aiProcess_FindInstances;
    auto remove = [&out](std::uint32_t component) {
        out.flags |= aiProcess_RemoveComponent;
        out.components |= component;
    };

    if (optionIs(options, S::importMeshes(), false))
        remove(aiComponent_MESHES);
    if (optionIs(options, flipTextureCoordinatesName(), true))
        out.flags |= aiProcess_FlipUVs;
    if (optionIs(options, flipFaceWindingName(), true))
        out.flags |= aiProcess_FlipWindingOrder;
    if (optionIs(options, S::importTriangulateMeshes(), true))
        out.flags |= aiProcess_Triangulate;
    if (const std::uint8_t* normals = options.findAttribute<std::uint8_t>(S::importNormals())) {
        if (*normals == 0)
            remove(aiComponent_NORMALS);
        else if (*normals == 2)
            out.flags |= aiProcess_GenSmoothNormals;
    }
    if (const std::uint8_t* tangents = options.findAttribute<std::uint8_t>(S::importTangents())) {
        if (*tangents == 0)
            remove(aiComponent_TANGENTS_AND_BITANGENTS);
        else if (*tangents == 2)
            out.flags |= aiProcess_CalcTangentSpace;
    }
    if (optionIs(options, S::importTextureCoordinates(), false))
        remove(aiComponent_TEXCOORDS);
    if (optionIs(options, S::importColors(), false))
        remove(aiComponent_COLORS);
    if (optionIs(options, S::importLights(), false))
        remove(aiComponent_LIGHTS);
    if (optionIs(options, S::importSkeletons(), false))
        remove(aiComponent_BONEWEIGHTS);
    if (optionIs(options, S::importMaterials(), false))
        remove(aiComponent_MATERIALS);
    if (optionIs(options, S::importCameras(), false))
        remove(aiComponent_CAMERAS);
    if (optionIs(options, S::importAnimations(), false))
        remove(aiComponent_ANIMATIONS);
    // On unless switched off: assimp's checker turns many inconsistent scenes,
    // which its later steps would crash on, into a clean rejection.
    if (!optionIs(options, S::importValidate(), false))
        out.flags |= aiProcess_ValidateDataStructure;
    return out;
}

bool structureCheckIsTolerable(std::string_view reason) noexcept {
    constexpr std::string_view tolerable[] = {
        "aiScene::mNumMeshes is 0",
        "contains no faces",
        "contains no vertices",
        "has no corresponding node in the scene graph",
        "A node of the scene-graph is nullptr",
    };
    for (std::string_view text : tolerable)
        if (reason.find(text) != std::string_view::npos)
            return true;
    return false;
}

const aiScene* readScene(Assimp::Importer& importer, const base::AttribMap& options,
                         const base::string& path, bool check) {
    const ImportFlags flags = importFlags(options);
    if (flags.removesComponents())
        importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, int(flags.components));
    // A compressed file is read by the name of its content ("a.ply.gz" as
    // "a.ply"), so assimp picks its reader by the real extension.
    return importer.ReadFile(base::fs::innerName(path).c_str(),
                             check ? flags.flags : flags.flags & ~aiProcess_ValidateDataStructure);
}

base::map<base::string, base::ref<scene::INode>> nodesByName(const base::PluginFactory& factory) {
    base::map<base::string, base::ref<scene::INode>> nodes;
    const std::uint32_t count = factory.pluginCount();
    for (std::uint32_t id = 0; id < count; ++id) {
        base::ref<base::IPlugin> object = factory.plugin(id);
        if (!object || object->className() != scene::node_schema::type())
            continue;
        auto* node = dynamic_cast<scene::INode*>(object.get());
        if (!node)
            continue;
        // A "name" of another type is skipped, not reported: the map takes
        // what it can use.
        const base::Attribute* name = node->findEntry(scene::node_schema::name());
        if (name && name->typeName() == base::TypeTraits<base::string>::n_name)
            nodes.emplace(*static_cast<const base::string*>(name->data()),
                          base::ref<scene::INode>(node));
    }
    return nodes;
}

void convertScene(ImportState& state) {
    constexpr std::uint32_t createFlags =
        base::PluginFactory::createNullIfUnknown | base::PluginFactory::createReportUnknown;
    const aiScene& source = state.scene;

    // Before the nodes: the meshes read the materials by source index.
    for (std::uint32_t i = 0; source.mMaterials && i < source.mNumMaterials; ++i)
        state.materials[i] = importMaterial(state, source.mMaterials[i]);

    base::ref<scene::INode> root = importNode(state, source.mRootNode);
    if (root) {
        root->setAttribute(scene::node_schema::isLayer(), true);
        if (scene::IBounded* bounded = scene::query<scene::IBounded>(*root)) {
            base::box3d bounds;
            bounded->computeBounds(bounds, scene::boundsCached, true);
        }
    }

    base::ref<base::IPlugin> sceneObject =
        state.factory.create(scene::scene_schema::type(), createFlags);
    if (sceneObject) {
        sceneObject->setAttribute(scene::scene_schema::name(), state.factory.uniqueName("scene"));
        sceneObject->setAttribute(scene::scene_schema::root(),
                                  base::ref<base::IPlugin>(root.get()));
        sceneObject->setAttribute(scene::scene_schema::upAxis(), upAxisOf(state.format));
        sceneObject->setAttribute(scene::scene_schema::time(), base::TimeCode());
    }
    state.sceneObject = sceneObject.get();

    NodeMap nodes = nodesByName(state.factory);
    addSourceNames(state, nodes);
    resolveJoints(state, nodes);
    importAnimations(state, nodes);
    importCamerasAndLights(state);
}

// ---- AssimpImporter ---------------------------------------------------------------

AssimpImporter::AssimpImporter(base::IPluginDesc* descriptor, base::PluginFactory* factory,
                               std::uint32_t id)
    : scene::SceneImportPlugin(descriptor, factory, id) {}

AssimpImporter::~AssimpImporter() = default;

void AssimpImporter::describeOptions(base::AttribMap& options) {
    using S = scene::sceneImporter_schema;
    // Called by the host: a failure of the attribute core is logged here.
    try {
        options.setAttribute(S::importMeshes(), S::importMeshesDefault());
        options.setAttribute(S::importTriangulateMeshes(), S::importTriangulateMeshesDefault());
        options.setAttribute(S::importColors(), S::importColorsDefault());
        options.setAttribute(S::importTextureCoordinates(), S::importTextureCoordinatesDefault());
        options.setAttribute(S::importNormals(), S::importNormalsDefault());
        options.setAttribute(S::importTangents(), S::importTangentsDefault());
        options.setAttribute(S::importSkeletons(), S::importSkeletonsDefault());
        options.setAttribute(S::importLights(), S::importLightsDefault());
        options.setAttribute(S::importMaterials(), S::importMaterialsDefault());
        options.setAttribute(S::importCameras(), S::importCamerasDefault());
        options.setAttribute(S::importHair(), S::importHairDefault());
        options.setAttribute(S::importAnimations(), S::importAnimationsDefault());
        options.setAttribute(S::importValidate(), S::importValidateDefault());
        options.setClassName(S::type());
    } catch (const base::exception& e) {
        e.log(base::log());
    } catch (...) {
        base::logFormatted(base::logScene, base::logError,
                           "assimp import {}| Unable to describe the options!", name(true));
    }
}

bool AssimpImporter::import(base::PluginFactory& factory, const base::string& path) {
    // Nothing may unwind into the host: every failure ends here with the
    // fatal line.
    try {
        Assimp::Importer importer;
        std::optional<Assimp::Importer> unchecked;
        auto* io = new AssimpIO(path);
        importer.SetIOHandler(io);
        InstalledLogger logger;

        const aiScene* source = nullptr;
        try {
            source = readRecovering(importer, unchecked, io, *logger.logger, *this, path);
        } catch (...) {
            logger.logger->releaseErrors(base::logError);
            // Nothing was read (assimp gave up, for instance out of memory):
            // a failure, not an empty success.
            logFatal(path);
            return false;
        }
        // A file that could not be read whole is a failure with its reason,
        // whatever assimp made of the bytes before the error.
        if (!io->readFailure().empty()) {
            base::logFormatted(base::logIO, base::logError, "{}", io->readFailure());
            return false;
        }
        if (!source || !source->mRootNode)
            return false;

        try {
            // Dropped before the scene is freed: the state points into it.
            ImportState state(factory, *source, sourceFormatOf(path));
            convertScene(state);
        } catch (...) {
            logFatal(path);
        }
        (unchecked ? *unchecked : importer).FreeScene();
        return true;
    } catch (...) {
        logFatal(path);
        return false;
    }
}

} // namespace as
