// Models inside archives on the command line: what the host's checks of
// plain files cannot see (the scene library chooses the one model of an
// archive).
#pragma once

#include <scene_assimp/base/b_memory.h>

namespace host {

// Whether the path reaches into an archive or a compressed file, which the
// host's checks of plain files cannot see.
bool insideArchive(const base::string& path);

// The file on disk that holds the model: the model itself, or the archive
// (the outermost) that a member's path reaches into.
base::string fileOfModel(const base::string& path);

} // namespace host
