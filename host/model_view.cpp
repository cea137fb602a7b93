/*
 * Builds the self-contained 3D view page of an imported scene and the scene bounds the page
 * carries. writeViewPage finds the viewer script through viewerScriptPath, gets the .glb bytes
 * from glbBytes, and inlines three things into one HTML page: the bounds JSON from exportedBounds,
 * the base64 model and the script. exportedBounds walks the scene once, recording each node's
 * world; it holds skins back until the walk ends so that every joint's world is known, then
 * deforms them in skinnedBounds. viewsFolder and viewLink name a batch report's per-card view
 * pages, and viewFeature wraps writeViewPage as an import feature.
 */
#include "model_view.h"

#include "batch/html_report.h"
#include "output_file.h"
#include "scene_export.h"
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/gltf/gltf_writer.h>
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_schema.h>
#include <scene_assimp/scene/scene_walk.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_map>

#ifndef SCENE_VIEWER_SCRIPT
// With no build-time definition, only the installed script beside the executable is looked for.
#define SCENE_VIEWER_SCRIPT ""
#endif

namespace host {

namespace {

namespace names = scene::names;
using PluginRef = base::ref<base::IPlugin>;

constexpr const char* pageStyle = R"(<style>
html, body { margin: 0; height: 100%; background: #20232a; color: #dde; font: 14px sans-serif; }
body { display: flex; flex-direction: column; }
#bar { display: flex; gap: 12px; align-items: center; padding: 6px 10px; background: #2c3038; }
#view { flex: 1; min-height: 0; }
#status { color: #99a; }
</style>)";

// The whole file as bytes; an unreadable or missing file gives an empty string, which
// writeViewPage treats as no script.
base::string readFile(const base::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return in ? base::string(std::istreambuf_iterator<char>(in), {}) : base::string();
}

// readlink does not end the name with a null, so only its n bytes are used; one byte of the buffer
// is left unused. Empty when the link cannot be read.
base::string exeFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    return base::string(
        std::filesystem::path(std::string(path, std::size_t(n))).parent_path().string());
}

// Points with any non-finite coordinate are skipped, so a NaN or infinite vertex cannot stretch
// the box or make it unbounded.
void widen(base::box3d& box, const base::vec3d& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return;
    box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
    box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
}

// Applies the affine transform in single precision, then widens the result to double for the box.
base::vec3d place(const base::mat43& m, const base::vec3f& p) {
    const base::vec3f r = m.m * p;
    return {r.x + m.t.x, r.y + m.t.y, r.z + m.t.z};
}

// Linear blend skinning of a skin's base mesh with its joints' worlds; false
// when the skin cannot be applied (the export then writes the plain mesh).
bool skinnedBounds(const base::IPlugin& skin, const base::IPlugin& mesh, const base::mat43& owner,
                   const std::unordered_map<const base::IPlugin*, base::mat43>& worlds,
                   base::box3d& box) {
    // The skin's joints, the mesh's rest positions and the first bind-pose and joint-influence
    // sets; any one missing or empty rejects the skin.
    const auto* joints = skin.findVecAttribute<PluginRef>(names::joints);
    const auto* positions = mesh.findVecAttribute<base::vec3f>(names::positions);
    const base::AttribArray* poses = mesh.findArray(names::bindPoseSets);
    const base::AttribArray* sets = mesh.findArray(names::jointsSets);
    if (!joints || joints->empty() || !positions || !poses || !sets || poses->size() == 0 ||
        sets->size() == 0 || !poses->item(0) || !sets->item(0))
        return false;
    const base::AttribMap* pose = poses->item(0)->asMap();
    const base::AttribMap* set = sets->item(0)->asMap();
    const auto* transforms =
        pose ? pose->findVecAttribute<base::mat43>(names::transforms) : nullptr;
    const auto* indices = set ? set->findVecAttribute<std::uint16_t>(names::indices) : nullptr;
    const auto* weights = set ? set->findVecAttribute<float>(names::weights) : nullptr;
    // 8 or 16-bit counts; asking for the other type would log.
    const base::Attribute* countsEntry = set ? set->findEntry(names::jointCounts) : nullptr;
    // The per-vertex influence counts are stored as either 8-bit or 16-bit integers; the stored
    // type name picks which lookup runs, and only that one.
    const bool wide =
        countsEntry && countsEntry->typeName() == base::TypeTraits<std::uint16_t>::n_array_name;
    const auto* counts8 =
        countsEntry && !wide ? set->findVecAttribute<std::uint8_t>(names::jointCounts) : nullptr;
    const auto* counts16 =
        wide ? set->findVecAttribute<std::uint16_t>(names::jointCounts) : nullptr;
    // Every joint needs one bind transform, each influence needs one index and one weight, and
    // there must be one count per vertex. With no usable counts entry the size is taken as 0,
    // which matches only a mesh that has no vertices.
    if (!transforms || transforms->size() != joints->size() || !indices || !weights ||
        indices->size() != weights->size() ||
        (counts8    ? counts8->size()
         : counts16 ? counts16->size()
                    : 0) != positions->size())
        return false;
    // Each joint's skinning matrix is its world times its bind transform. A joint that is null, or
    // never reached by the walk (for example, under a hidden node), rejects the whole skin.
    base::vector<base::mat43> skinning(joints->size());
    for (std::size_t j = 0; j < joints->size(); ++j) {
        const auto found = (*joints)[j] ? worlds.find((*joints)[j].get()) : worlds.end();
        if (found == worlds.end())
            return false;
        skinning[j] = found->second * (*transforms)[j];
    }
    // Influences are packed back to back, and 'at' walks them in step with the counts. Counts {2,
    // 1} use influences 0 to 1 for vertex 0 and influence 2 for vertex 1.
    std::size_t at = 0;
    for (std::size_t v = 0; v < positions->size(); ++v) {
        const std::size_t n = counts8 ? (*counts8)[v] : (*counts16)[v];
        if (at + n > indices->size())
            return false;
        const base::vec3f& point = (*positions)[v];
        base::vec3d sum{0, 0, 0};
        double total = 0;
        for (std::size_t k = 0; k < n; ++k, ++at) {
            const float w = (*weights)[at];
            // Influences with an out-of-range joint, or a weight that is zero, negative, NaN or
            // infinite, are left out of both the sum and the total.
            if ((*indices)[at] >= skinning.size() || !(w > 0) || !std::isfinite(w))
                continue;
            sum = sum + place(skinning[(*indices)[at]], point) * double(w);
            total += w;
        }
        // The blend is normalized by the weights actually used: weights 0.5 and 0.25 give a total
        // of 0.75, so the sum is scaled by 1/0.75. A vertex with no usable weight falls back to
        // its owner node's world.
        widen(box, total > 0 ? sum * (1 / total) : place(owner, point));
    }
    return true;
}

} // namespace

// Tried in order, the installed copy first; the first readable file wins.
base::string viewerScriptPath() {
    const base::string installed = exeFolder() + "/../share/scene_assimp/viewer.js";
    for (const base::string& path : {installed, base::string(SCENE_VIEWER_SCRIPT)})
        if (!path.empty() && ::access(path.c_str(), R_OK) == 0)
            return path;
    return {};
}

std::optional<base::box3d> exportedBounds(const base::PluginFactory& factory) {
    const PluginRef scene = gltf::sceneOf(factory);
    if (!scene)
        return std::nullopt;
    // The scene's up-axis turn, copied into the rotation part of a transform with no translation,
    // is passed as the root transform of the walk. Every world the walk gives is therefore already
    // turned to the export's frame.
    const base::mat33d turn = gltf::upTurn(SCENE_GET(*scene, scene::scene_schema, upAxis));
    base::mat43 up = base::mat43::identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            up.m.m[r][c] = float(turn.m[r][c]);
    // Starts inverted, so the first widened point sets both corners.
    base::box3d box;
    box.min = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    box.max = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    // A node reached along several paths keeps its first world (try_emplace), and that is the
    // world its use as a joint sees. byWalk is indexed by the walk's node index, which is what
    // each object's owner refers to.
    std::unordered_map<const base::IPlugin*, base::mat43> worlds; // first place of each node
    base::vector<base::mat43> byWalk;
    struct SkinUse {
        const base::IPlugin* skin;
        const base::IPlugin* mesh;
        std::size_t owner;
    };
    base::vector<SkinUse> skins;
    auto meshBounds = [&](const base::IPlugin& mesh, const base::mat43& world) {
        if (const auto* positions = mesh.findVecAttribute<base::vec3f>(names::positions))
            for (const base::vec3f& p : *positions)
                widen(box, place(world, p));
    };
    scene::SceneWalk walk;
    // Only nodes whose visible attribute is set are accepted by the walk.
    walk.accept = [](const base::IPlugin& node, scene::SceneWalk::NodeIndex) {
        return SCENE_GET(node, scene::node_schema, visible);
    };
    walk.node = [&](const base::IPlugin& node, std::size_t index, std::size_t, const base::mat43&,
                    const base::mat43& world) {
        if (byWalk.size() <= index)
            byWalk.resize(index + 1);
        byWalk[index] = world;
        worlds.try_emplace(&node, world);
    };
    // Meshes are bounded at once. Skins are only recorded, because their joints may be visited
    // after the node that owns the skin.
    walk.object = [&](const base::IPlugin& object, std::size_t owner, const base::mat43&) {
        if (object.className() == names::mesh) {
            meshBounds(object, byWalk[owner]);
        } else if (object.className() == names::skin) {
            const auto* base = object.findAttribute<PluginRef>(names::baseMesh);
            if (base && *base && (*base)->className() == names::mesh)
                skins.push_back({&object, base->get(), owner});
        }
    };
    scene::walkScene(*scene, walk, up);
    // A skin that cannot be deformed contributes its base mesh placed by its owner's world.
    for (const SkinUse& use : skins)
        if (!skinnedBounds(*use.skin, *use.mesh, byWalk[use.owner], worlds, box))
            meshBounds(*use.mesh, byWalk[use.owner]);
    // Still inverted when no finite point was seen, because HUGE_VAL > -HUGE_VAL; there is then
    // nothing to bound.
    if (!(box.min.x <= box.max.x))
        return std::nullopt;
    return box;
}

bool writeViewPage(base::PluginFactory& factory, const base::string& model,
                   const base::string& output, base::string& error) {
    const base::string scriptPath = viewerScriptPath();
    const base::string script = scriptPath.empty() ? base::string() : readFile(scriptPath);
    // An empty script, whether missing or unreadable, stops the page before the model is exported.
    if (script.empty()) {
        error = "the viewer script is not built (scripts/setup.sh bundles it into "
                "tools/viewer/dist/viewer.js)";
        return false;
    }
    base::vector<std::uint8_t> glb;
    if (!glbBytes(factory, model, glb, error))
        return false;
    // The page title is the imported file's name, HTML-escaped.
    const base::string title = escapeHtml(std::filesystem::path(model.c_str()).filename().string());
    base::string page = base::format("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
                                     "charset=\"utf-8\">\n<title>{}</title>\n",
                                     title);
    page += pageStyle;
    page += "\n</head>\n<body>\n";
    if (const std::optional<base::box3d> box = exportedBounds(factory)) {
        char bounds[256];
        // %.9g keeps enough digits for tests to compare these bounds with the browser's.
        std::snprintf(bounds, sizeof bounds,
                      "{\"min\": [%.9g, %.9g, %.9g], \"max\": [%.9g, %.9g, %.9g]}", box->min.x,
                      box->min.y, box->min.z, box->max.x, box->max.y, box->max.z);
        page +=
            base::format("<script type=\"application/json\" id=\"bounds\">{}</script>\n", bounds);
    }
    // The model travels as base64 text inside a non-executed script element.
    page += "<script type=\"application/octet-stream\" id=\"model\">";
    page += base64(glb);
    page += "</script>\n<script>\n";
    // The bundle never holds "</script" (esbuild escapes it in strings).
    page += script;
    page += "\n</script>\n</body>\n</html>\n";
    return writeBytes(output, page, error);
}

// Drops only the last extension: "out/report.html" gives "out/report_views".
base::string viewsFolder(const base::string& page) {
    std::filesystem::path path(page.c_str());
    path.replace_extension();
    return base::string(path.string()) + "_views";
}

// The link is relative to the page and uses only the folder's own name. For a page "my
// report.html" and index 3, it is "my%20report_views/3.html".
base::string viewLink(const base::string& page, std::size_t index) {
    const base::string folder(std::filesystem::path(viewsFolder(page).c_str()).filename().string());
    // A URL path: every byte but the unreserved ones percent-encoded.
    base::string link;
    for (const char c : folder) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '-' || c == '_' || c == '.' || c == '~')
            link += c;
        else {
            // Three characters, such as "%20", plus the terminating null.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", unsigned(b));
            link += escaped;
        }
    }
    return base::format("{}/{}.html", link, index);
}

// The error names the output path and the reason; the host maps the 1 to a failed feature.
int viewFeature(base::PluginFactory& factory, const base::string& model,
                const base::string& output) {
    base::string error;
    if (writeViewPage(factory, model, output, error))
        return 0;
    std::fprintf(stderr, "scene-import: cannot write '%s': %s\n", output.c_str(), error.c_str());
    return 1;
}

} // namespace host
