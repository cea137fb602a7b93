/*
 * Builds the ordered list of callbacks the host runs on an imported scene, and defines two of them
 * itself: mesh validation and the printed summary. sceneFeatures appends first the steps that
 * change or write the scene (playing at --time, validating, decoding indices, writing the main and
 * --export documents), then the views and reports. addFeature wraps each callback so notePhase
 * names the step before it starts. validateMeshes sends log messages through FindingsLog while it
 * loops, then prints each distinct finding once with its count. Each callback returns an exit
 * code; the ones shown here use 0, 1 and 3.
 */
#include "scene_features.h"

#include "animation_view.h"
#include "isolation.h"
#include "model_view.h"
#include "scene_stats.h"
#include "texture_extract.h"
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_json.h>
#include <scene_assimp/scene/scene_interfaces.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace host {

namespace {

// Collects the findings of one mesh's validation: whether an error was
// logged, and the warnings by kind.
class FindingsLog final : public base::ILog {
public:
    FindingsLog() { setMaxLevel(base::logWarning); }

    // Runs under m_mutex, like takeFailed, so concurrent log calls cannot corrupt the flag or the
    // list. Lower levels are more severe: anything at or below base::logError marks the current
    // mesh as failed.
    void log(base::name_id, int level, std::string_view message) override {
        std::lock_guard lock(m_mutex);
        if (level <= base::logError)
            m_failed = true;
        // The kind is the text without the mesh's name, numbers folded, so
        // that one finding at a thousand positions is one kind.
        base::string kind(level <= base::logError ? "error: " : "warning: ");
        // Each run of digits becomes a single 'N': "face 1024 at 7" gives "face N at N". Otherwise
        // each position of the same finding would count as a separate kind.
        bool inNumber = false;
        for (char c : withoutTag(message)) {
            const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
            if (!digit)
                kind += c;
            else if (!inNumber)
                kind += 'N';
            inNumber = digit;
        }
        // A linear search keeps the kinds in the order they first appear, which is the order they
        // are printed.
        auto found = std::find_if(m_kinds.begin(), m_kinds.end(),
                                  [&](const auto& k) { return k.first == kind; });
        if (found == m_kinds.end())
            m_kinds.emplace_back(std::move(kind), 1);
        else
            ++found->second;
    }

    // Reading the flag also clears it, so each mesh is judged only by the errors logged during its
    // own validate() call.
    bool takeFailed() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_failed, false);
    }
    // Not locked; validateMeshes reads it only after the ScopedLog has been removed.
    const base::vector<std::pair<base::string, std::uint64_t>>& kinds() const { return m_kinds; }

private:
    std::mutex m_mutex;
    bool m_failed = false;
    base::vector<std::pair<base::string, std::uint64_t>> m_kinds;
};

} // namespace

// Returns 0 when every mesh passes. Otherwise it returns 3 and marks the record as "invalid". The
// log is installed only inside the inner block, so the printing below does not feed back into it.
int validateMeshes(ImportedScene& scene) {
    FindingsLog findings;
    std::uint32_t checked = 0, failed = 0;
    {
        base::ScopedLog scoped(findings);
        for (std::uint32_t id = 0; id < scene.factory.pluginCount(); ++id) {
            base::ref<base::IPlugin> plugin = scene.factory.plugin(id);
            // Only scene::IMesh objects are validated and counted; any other plugin is skipped.
            const auto* mesh = dynamic_cast<const scene::IMesh*>(plugin.get());
            if (!mesh)
                continue;
            ++checked;
            // A count mismatch fails as well as any logged error.
            const bool counted = mesh->validate();
            // takeFailed() is on the left of ||, so it always runs and clears the flag even when
            // validate() returned false.
            if (findings.takeFailed() || !counted)
                ++failed;
        }
    }
    // Output goes to scene.text, which other features may have redirected.
    std::FILE* to = scene.text;
    for (const auto& [kind, count] : findings.kinds())
        std::fprintf(to, "validate: %s (%llu %s)\n", kind.c_str(),
                     static_cast<unsigned long long>(count), count == 1 ? "time" : "times");
    std::fprintf(to, "validate: %u meshes checked, %u failed\n", checked, failed);
    if (!failed)
        return 0;
    scene.record.status = "invalid";
    scene.record.reason = base::format("{} of {} meshes failed validation", failed, checked);
    return 3;
}

int printSummary(ImportedScene& scene) {
    // The stats summary comes first, then the animation summary, and the result is written as a
    // single block. This always returns 0.
    const base::string text =
        formatSummary(collectStats(scene.factory), scene.seconds) + animationSummary(scene.factory);
    std::fwrite(text.data(), 1, text.size(), scene.text);
    return 0;
}

namespace {

// Each feature tells the host what it does, for a run out of time.
void addFeature(base::vector<SceneFeature>& features, const char* phase, SceneFeature feature) {
    // The phase is noted before the feature starts, so a run that times out reports the last step
    // begun. The phase strings passed in here are literals, so the captured pointers stay valid.
    features.emplace_back([phase, feature = std::move(feature)](ImportedScene& scene) {
        notePhase(phase);
        return feature(scene);
    });
}

// What changes the scene, then writes it: the played time, validation,
// decoded indices, the documents.
void addSceneSteps(base::vector<SceneFeature>& features, const Switches& all,
                   const FeatureRequests& requests, const base::string& output) {
    const HostSwitches& switches = all.host;
    const FeatureSwitches& asked = all.features;
    // The times are copied when the list is built. All of them are checked against the animation's
    // range, but only the first is played.
    if (asked.animation.time->isSet())
        addFeature(features, "playing the animation",
                   [times = asked.animation.time->values()](ImportedScene& scene) {
                       warnTimesOutOfRange(scene.factory, times);
                       playAt(scene.factory, times.front());
                       return 0;
                   });
    if (isOn(switches.validate))
        addFeature(features, "validating the meshes", validateMeshes);
    if (isOn(switches.plainIndices))
        addFeature(features, "decoding the indices", [](ImportedScene& scene) {
            decodeIndices(scene.factory);
            return 0;
        });
    // The main output comes first, then the --export file, each with the format it was requested
    // with. An empty path adds no step.
    for (const auto& [path, format] :
         {std::pair(output, requests.format), std::pair(requests.also, requests.alsoFormat)})
        if (!path.empty())
            addFeature(features, "writing the document",
                       [path, format, layout = jsonLayout(switches),
                        snapshot = asked.animation.time->isSet()](ImportedScene& scene) {
                           return writeSceneFeature(scene, path, format, layout, snapshot);
                       });
}

// What shows the scene to the user: the 3D view, the preview, listings,
// extracted textures, the summary.
void addViews(base::vector<SceneFeature>& features, const FeatureSwitches& asked,
              const FeatureRequests& requests, bool wantSummary) {
    // These steps come after the writes, so they see the scene after playing at --time and after
    // any index decoding.
    if (asked.view->isSet())
        addFeature(features, "writing the 3D view",
                   [path = asked.view->value()](ImportedScene& scene) {
                       return viewFeature(scene.factory, scene.model, path);
                   });
    if (!requests.preview.path.empty())
        addFeature(features, "drawing the preview",
                   [preview = requests.preview](ImportedScene& scene) {
                       return preview::previewFeature(scene.factory, preview);
                   });
    if (requests.reports)
        addFeature(features, "listing the scene and sampling its frames",
                   [animation = asked.animation, listed = requests.listed,
                    headers = !isOn(asked.noHeader)](ImportedScene& scene) {
                       const base::string report =
                           animationReport(scene.factory, animation, listed, headers);
                       std::fwrite(report.data(), 1, report.size(), scene.text);
                       return 0;
                   });
    if (asked.extractTextures.folder->isSet())
        addFeature(features, "extracting the textures",
                   [extract = asked.extractTextures](ImportedScene& scene) {
                       // A true result from runExtractTextures becomes exit code 1, and false
                       // becomes 0.
                       return runExtractTextures(extract, scene.factory, scene.text) ? 1 : 0;
                   });
    // The summary is added last. Its change to scene.text persists on the shared scene, but no
    // feature after it reads that field.
    if (wantSummary)
        addFeature(features, "printing the summary",
                   [reports = requests.reports](ImportedScene& scene) {
                       // Beside a report on standard output, the summary goes to standard error.
                       if (reports)
                           scene.text = stderr;
                       return printSummary(scene);
                   });
}

} // namespace

// The scene-changing steps always come before the views, so every view and report sees the final
// state of the scene.
base::vector<SceneFeature> sceneFeatures(const Switches& all, const FeatureRequests& requests,
                                         const base::string& output, bool wantSummary) {
    base::vector<SceneFeature> features;
    addSceneSteps(features, all, requests, output);
    addViews(features, all.features, requests, wantSummary);
    return features;
}

} // namespace host
