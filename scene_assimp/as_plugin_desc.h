// The descriptor of the "AssimpImporter" type: makes importer objects and
// answers the file extensions assimp reads.
#pragma once

#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/b_plugin.h>
#include <scene_assimp/base/b_plugin_factory.h>
#include <scene_assimp/scene/scene_importer.h>

#include <cstdint>
#include <string_view>

class AssimpPluginDesc final : public scene::IScenePluginDesc {
public:
    // Type "AssimpImporter", with assimp's legal notice as its legal text.
    AssimpPluginDesc();

    base::IPlugin* create(base::PluginFactory& factory, std::uint32_t id) override;
    // "3ds;obj;..." for the whole run of the module; asked of assimp on the
    // first request (and again while assimp answers nothing).
    const base::string& supportedExtensions() override;
    const base::string& secondaryText() override;
    // From assimp's importer descriptions; an extension two readers take
    // names both.
    base::string formatList() override;
    base::string readerVersion() override;
};

namespace as {

// assimp's "*.3ds;*.obj" form without its '*' and '.' characters: "3ds;obj".
base::string stripExtensionList(std::string_view list);

} // namespace as
