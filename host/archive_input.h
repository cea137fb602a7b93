// Models inside archives on the command line: "car.zip" imports the one model
// the archive holds, or lists the models to choose from.
#pragma once

#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/b_name.h>
#include <scene_assimp/base/b_plugin_factory.h>

namespace host {

// Whether the path reaches into an archive or a compressed file, which the
// host's checks of plain files cannot see.
bool insideArchive(const base::string& path);

// The file on disk that holds the model: the model itself, or the archive
// (the outermost) that a member's path reaches into.
base::string fileOfModel(const base::string& path);

// When 'model' names an archive, replaces it with the path of the one model
// inside that the importer of 'importerType' reads. False, with 'error' set,
// when it holds none or several (listed, one a line). Other paths stay.
bool chooseArchiveModel(const base::PluginFactory& factory, base::name_id importerType,
                        base::string& model, base::string& error);

} // namespace host
