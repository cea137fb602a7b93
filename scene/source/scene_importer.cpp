/*
 * Registers the scene importer interface and picks which file of an archive to import. The
 * interface name is built once, and each SceneImportPlugin adds itself under it when constructed.
 * chooseArchiveModel rewrites 'model' to the archive's only file with an extension the importer's
 * descriptor lists, or answers false with a message naming the candidates.
 */
#include <scene_assimp/scene/scene_importer.h>

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/stream/b_fs.h>
#include <scene_assimp/base/stream/b_fs_archive.h>

namespace scene {

base::name_id ISceneImporter::interfaceName() {
    static const ::base::name_id name("ISceneImporter");
    return name;
}

SceneImportPlugin::SceneImportPlugin(::base::IPluginDesc* descriptor,
                                     ::base::PluginFactory* factory, std::uint32_t id)
    : ::base::IPlugin(descriptor, factory, id) {
    addInterface(static_cast<ISceneImporter*>(this));
}

bool chooseArchiveModel(const ::base::PluginFactory& factory, ::base::name_id importerType,
                        ::base::string& model, ::base::string& error) {
    namespace fs = ::base::fs;
    // Paths that are not archives opened as folders pass through unchanged, as success.
    if (!fs::isArchiveName(model) || !fs::master().isFolder(model))
        return true;
    ::base::ref<::base::IPluginDesc> desc = factory.descriptor(importerType);
    auto* importer = dynamic_cast<IScenePluginDesc*>(desc.get());
    const ::base::string extensions = importer ? importer->supportedExtensions() : ::base::string();
    ::base::vector<::base::string> models;
    for (const ::base::string& file : fs::listFilesBelow(model))
        if (fs::hasExtensionIn(fs::innerName(file), extensions))
            models.push_back(file);
    if (models.size() == 1) {
        model = models.front();
        return true;
    }
    // Zero or several matches leave 'model' as given; for example, two matches list both paths,
    // each on its own indented line.
    error = models.empty()
                ? ::base::format("'{}' holds no model this importer reads", model)
                : ::base::format("'{}' holds {} models; name one of them:", model, models.size());
    for (const ::base::string& file : models)
        error += ::base::format("\n  {}", file);
    return false;
}

} // namespace scene
