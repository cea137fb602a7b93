/*
 * Turns the parsed preview switches into a PreviewRequest, then, after the import, finds a scene
 * among the factory's plugins and hands it to writePreview. readSwitches runs first: when
 * --preview is absent it leaves an empty request and answers true, so an empty request.path means
 * no preview. Usage errors come back in 'error'. previewFeature prints its own reason on standard
 * error.
 */
#include "preview_switches.h"

#include "scene_preview.h"
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/scene/scene_schema.h>

#include <cctype>
#include <cstdio>

namespace host::preview {

bool readSwitches(const PreviewSwitches& switches, const base::string& model,
                  PreviewRequest& request, base::string& error) {
    // Reset first, so that neither an early return nor a preview-less run keeps fields from an
    // earlier request.
    request = {};
    if (!switches.output->isSet()) {
        if (switches.size->isSet() || switches.camera->isSet()) {
            error = "--size and --preview-camera need --preview";
            return false;
        }
        return true;
    }
    request.path = switches.output->value();
    if (request.path.empty()) {
        error = "--preview needs a file name";
        return false;
    }
    // The preview is a PNG whatever the name says; another extension would
    // make a file that lies about its content.
    const std::size_t folderEnd = request.path.find_last_of('/');
    const std::size_t dot = request.path.find_last_of('.');
    // Only a dot after the last slash starts an extension. In 'out.d/image' the dot (index 3)
    // precedes the slash (index 5), so that name passes as it stands, as does a name with no dot
    // at all.
    if (dot != base::string::npos && (folderEnd == base::string::npos || dot > folderEnd)) {
        base::string extension = request.path.substr(dot + 1);
        for (char& c : extension)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (extension != "png") {
            error = base::format("--preview writes PNG images; '{}' asks for another format "
                                 "(name it .png)",
                                 request.path);
            return false;
        }
    }
    if (switches.size->isSet()) {
        const int size = switches.size->value();
        // Checked as an int before narrowing to uint32, so a negative size is refused rather than
        // wrapping to a huge one.
        if (size < int(minPreviewSize) || size > int(maxPreviewSize)) {
            error =
                base::format("--size must lie between {} and {}", minPreviewSize, maxPreviewSize);
            return false;
        }
        request.options.size = std::uint32_t(size);
    }
    request.options.sceneCamera = switches.camera->isSet() && switches.camera->value();
    const std::size_t slash = model.find_last_of('/');
    // Keeps the trailing slash: 'models/a.obj' gives 'models/', and a bare 'a.obj' gives './'.
    request.options.modelFolder = slash == base::string::npos ? "./" : model.substr(0, slash + 1);
    return true;
}

int previewFeature(const base::PluginFactory& factory, const PreviewRequest& request) {
    const base::IPlugin* sceneObject = nullptr;
    // Walks ids from the highest down and stops at the first plugin whose class is the scene's.
    // 'id-- > 0' makes a count of 0 run no iterations.
    for (std::uint32_t id = factory.pluginCount(); id-- > 0 && !sceneObject;)
        if (base::ref<base::IPlugin> object = factory.plugin(id);
            object && object->className() == scene::names::scene)
            sceneObject = object.get();
    // Printed when no scene object turns up; otherwise 'error' goes to writePreview for its
    // reason.
    base::string error = "the model gave no scene to preview";
    if (sceneObject &&
        writePreview(factory, *sceneObject, request.path, request.options, error, request.write))
        return 0;
    std::fprintf(stderr, "scene-import: %s\n", error.c_str());
    return 1;
}

} // namespace host::preview
