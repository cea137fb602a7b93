// The host's built-in features, each run on an imported scene (see
// import_run.h): validate the meshes, print the summary. Writing the scene
// is scene_export.h.
#pragma once

#include "command.h"
#include "import_run.h"
#include <scene_assimp/base/b_json.h>

namespace host {

// Validates every mesh. A mesh fails when its validation logs an error;
// warnings are counted and shown once per kind with their count. Exit 3
// when a mesh failed.
int validateMeshes(ImportedScene& scene);

// Object counts per type, vertices, faces, joints and the import time.
int printSummary(ImportedScene& scene);

// The features the command asks for, in the order they run: play the
// animation at --time, validate, write the document (to 'output'), then the
// reports.
base::vector<SceneFeature> sceneFeatures(const Switches& switches, const FeatureRequests& requests,
                                         const base::string& output, bool summary);

} // namespace host
