// The host's built-in features, each run on an imported scene (see
// scene_import.h): validate the meshes, print the summary. Writing the scene
// is scene_export.h.
#pragma once

#include "scene_import.h"
#include <scene_assimp/base/b_json.h>

namespace host {

// Validates every mesh. A mesh fails when its validation logs an error;
// warnings are counted and shown once per kind with their count. Exit 3
// when a mesh failed.
int validateMeshes(ImportedScene& scene);

// Object counts per type, vertices, faces, joints and the import time.
int printSummary(ImportedScene& scene);

} // namespace host
