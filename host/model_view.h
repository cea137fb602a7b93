// The 3D view of a model: one self-contained HTML page (--view OUT.html, and
// one per card of --report-html) holding the scene exported as .glb (base64)
// and the viewer script (three.js with its glTF loader and orbit controls,
// bundled by scripts/setup.sh into tools/viewer/dist/viewer.js), so that it
// works opened from a file with no network. The page also carries the
// scene's bounding box as this program computes it (skins deformed by their
// joints), for tests to compare with what the browser loaded.
#pragma once

#include <scene_assimp/base/b_math.h>
#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/b_plugin_factory.h>

#include <optional>

namespace host {

// The viewer script's path: beside the installed host
// (../share/scene_assimp/viewer.js) or in the source tree; "" when neither
// exists.
base::string viewerScriptPath();

// The world bounds of every mesh of the newest scene, turned to +Y up as the
// glTF export turns them; skinned vertices moved by their joints. None when
// there is nothing to bound.
std::optional<base::box3d> exportedBounds(const base::PluginFactory& factory);

// Writes the view page of the factory's newest scene to 'output'; 'model' is
// the file imported (textures beside it, the page's title). False with the
// reason in 'error'.
bool writeViewPage(base::PluginFactory& factory, const base::string& model,
                   const base::string& output, base::string& error);

// The folder a batch page's 3D views go to ("report.html" gives
// "report_views"), and the link from the page to view 'index' in it.
base::string viewsFolder(const base::string& page);
base::string viewLink(const base::string& page, std::size_t index);

// The --view feature (see import_run.h): 0, or 1 with the reason on
// standard error.
int viewFeature(base::PluginFactory& factory, const base::string& model,
                const base::string& output);

} // namespace host
