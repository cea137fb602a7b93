// The importer object of the module: turns its option attributes into the
// post-processing flags of assimp, reads one file through the host's file
// system and has the converters (as_convert.h) turn the result into scene
// objects created in the factory it is given.
//
// One import runs on the calling thread from start to end. assimp's logger is
// process-wide, so the host runs one import at a time; the importer takes no
// lock.
#pragma once

#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/b_plugin.h>
#include <scene_assimp/base/b_plugin_factory.h>
#include <scene_assimp/base/b_refcnt.h>
#include <scene_assimp/scene/scene_importer.h>
#include <scene_assimp/scene/scene_interfaces.h>

#include <cstdint>
#include <string_view>

struct aiScene;
namespace Assimp {
class Importer;
}

namespace as {

// What ReadFile and the component-removal step receive for a set of options.
struct ImportFlags {
    std::uint32_t flags = 0;
    // The components removed when flags holds aiProcess_RemoveComponent.
    std::uint32_t components = 0;

    bool removesComponents() const noexcept;
};

// The flag word and component mask for the options held by 'options'. An
// option that is absent or of another type changes nothing.
ImportFlags importFlags(const base::AttribMap& options);

// Whether a rejection by assimp's structure check names a shape that the
// conversion handles and that the readers produce for valid files: a scene
// without meshes, a mesh without faces (a point cloud) or without vertices,
// a light or camera without a node, a hole in the node tree.
bool structureCheckIsTolerable(std::string_view reason) noexcept;

// Sets up 'importer' for the options held by 'options' (flag word and
// removed components) and reads the file: what the import runs. 'check'
// false leaves assimp's structure check out whatever the options say.
const aiScene* readScene(Assimp::Importer& importer, const base::AttribMap& options,
                         const base::string& path, bool check = true);

// The "node" objects of 'factory' by name, in registration order: a name
// already taken keeps its first node.
base::map<base::string, base::ref<scene::INode>> nodesByName(const base::PluginFactory& factory);

class AssimpImporter : public scene::SceneImportPlugin {
public:
    AssimpImporter(base::IPluginDesc* descriptor, base::PluginFactory* factory, std::uint32_t id);
    ~AssimpImporter() override;

    void describeOptions(base::AttribMap& options) override;
    bool import(base::PluginFactory& factory, const base::string& path) override;
};

} // namespace as
