// --version and --formats: what this build of the host and its importer
// module are, asked of the module itself so that the answer is the one the
// imports get.
#pragma once

#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/scene/scene_importer.h>

#include <functional>

namespace host {

// Loads the importer module into a factory of its own and hands the
// importer's descriptor to 'use'. False with the reason in 'error'.
bool withImporterDescriptor(const base::string& modulePath,
                            const std::function<void(scene::IScenePluginDesc&)>& use,
                            base::string& error);

// "scene-import VERSION", the reading library's version and the number of
// formats and extensions the module reads. 0, or 1 with the reason when the
// module does not load.
int printVersion(const base::string& modulePath);

// Every extension the module reads with the format's name, tab-separated,
// one per line and sorted. 0, or 1 with the reason.
int printFormats(const base::string& modulePath);

} // namespace host
