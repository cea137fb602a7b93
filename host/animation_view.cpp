/*
 * Turns an imported scene's animation into text: a summary line, listings at chosen times, and a
 * JSON sampling of animated nodes. Every entry point reads scenes and animation layers from the
 * plugin factory. timeRange takes the last scene's start and end. playAt moves every scene to a
 * time and re-evaluates each layer, which is the state that later listing and nodeWorlds calls
 * read. animationReport drives the rest in order: listings at each --time, then sampleFrames for
 * --frames, which leaves the scenes at the last sampled time.
 */
#include "animation_view.h"

#include "listing.h"

#include <scene_assimp/base/b_cmdline.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/base/b_timecode.h>
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_interfaces.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host {

namespace names = scene::names;
using base::TimeCode;

namespace {

// The newest scene's time range in seconds; false without one.
bool timeRange(const base::PluginFactory& factory, double& start, double& end) {
    const auto scenes = factory.objectsOf(names::scene);
    if (scenes.empty())
        return false;
    // The last scene in the factory's list is the one used; earlier ones are ignored.
    const base::IPlugin& scene = *scenes.back();
    // A scene without these attributes reads as a default-constructed TimeCode.
    start = scene::get(scene, names::startTime, TimeCode()).seconds();
    end = scene::get(scene, names::endTime, TimeCode()).seconds();
    return true;
}

// A node counts as animated when any of its translate, rotate or scale entries is linked, not
// merely set. A node with none of these entries is not animated.
bool animated(const base::IPlugin& node) {
    for (base::name_id attribute : {names::translate, names::rotate, names::scale})
        if (const base::Attribute* entry = node.findEntry(attribute))
            if (const_cast<base::Attribute*>(entry)->asLink())
                return true;
    return false;
}

void appendNumber(base::string& out, double value) {
    char text[32];
    // JSON has no NaN or infinities.
    std::snprintf(text, sizeof text, "%.9g", std::isfinite(value) ? value : 0.0);
    out += text;
}

void appendString(base::string& out, const base::string& text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace

base::string animationSummary(const base::PluginFactory& factory) {
    const std::size_t layers = factory.objectsOf(names::animLayer).size();
    // Without any layer there is nothing to summarise, and the caller gets an empty string.
    if (layers == 0)
        return {};
    double start = 0, end = 0;
    // Without a scene, timeRange leaves both values untouched, so the range prints as 0 s to 0 s.
    timeRange(factory, start, end);
    char range[64];
    // %g drops trailing zeros, so a range of 0 to 2.5 seconds prints as "0 s to 2.5 s".
    std::snprintf(range, sizeof range, "%g s to %g s\n", start, end);
    return base::format("animation: {} clips, {} layers, {} channels, ",
                        factory.objectsOf(names::animClip).size(), layers,
                        factory.objectsOf(names::keyframeChannel).size()) +
           range;
}

void playAt(base::PluginFactory& factory, double seconds) {
    const TimeCode time = TimeCode::fromSeconds(seconds);
    // Scenes are given the time before any layer evaluates, so the evaluation sees the new time.
    for (const auto& scene : factory.objectsOf(names::scene))
        scene->setAttribute(names::time, time);
    for (const auto& object : factory.objectsOf(names::animLayer))
        if (auto* layer = dynamic_cast<scene::IAnimLayer*>(object.get()))
            layer->evaluate();
}

void warnTimesOutOfRange(const base::PluginFactory& factory, const base::vector<double>& times) {
    double start = 0, end = 0;
    // Without layers every given time is reported, since the scene shows its rest pose at all of
    // them.
    const bool animatedScene = !factory.objectsOf(names::animLayer).empty();
    timeRange(factory, start, end);
    base::string outside;
    char number[32];
    for (double time : times)
        if (!animatedScene || time < start || time > end) {
            std::snprintf(number, sizeof number, "%s%g", outside.empty() ? "" : ", ", time);
            outside += number;
        }
    if (outside.empty())
        return;
    if (!animatedScene) {
        base::logFormatted(base::logScene, base::logWarning,
                           "--time {}: the scene has no animation; it shows its rest pose",
                           outside);
        return;
    }
    char range[64];
    std::snprintf(range, sizeof range, "%g s to %g s", start, end);
    base::logFormatted(base::logScene, base::logWarning,
                       "--time {}: outside the animation's range, {}", outside, range);
}

base::string sampleFrames(base::PluginFactory& factory, std::uint32_t count) {
    double start = 0, end = 0;
    timeRange(factory, start, end);
    base::string out = "{\"start\": ";
    appendNumber(out, start);
    out += ", \"end\": ";
    appendNumber(out, end);
    out += ", \"frames\": [";
    for (std::uint32_t f = 0; f < count; ++f) {
        // Samples are evenly spaced with both ends included: 5 frames over 0 to 2 s give 0, 0.5,
        // 1, 1.5 and 2. One frame takes the start, and a count of 0 produces an empty frames
        // array.
        const double time = count > 1 ? start + (end - start) * f / (count - 1) : start;
        // Each sample moves the scene before nodeWorlds is read, so the transforms belong to this
        // time.
        playAt(factory, time);
        out += f ? ",\n  {\"time\": " : "\n  {\"time\": ";
        appendNumber(out, time);
        out += ", \"nodes\": {";
        bool first = true;
        for (const NodeWorld& n : nodeWorlds(factory)) {
            // Nodes without linked transform attributes are left out, so a frame's "nodes" object
            // may be empty.
            if (!animated(*n.node))
                continue;
            out += first ? "\n    " : ",\n    ";
            first = false;
            // The node name, escaped as a JSON string, is the key of its transform.
            appendString(out, n.node->name(true));
            // Row-major 3x3 part, then the translation.
            out += ": [";
            // Twelve numbers per node: nine matrix entries, then x, y and z.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    appendNumber(out, n.world.m.m[r][c]);
                    out += ", ";
                }
            appendNumber(out, n.world.t.x);
            out += ", ";
            appendNumber(out, n.world.t.y);
            out += ", ";
            appendNumber(out, n.world.t.z);
            out += "]";
        }
        // Closes this frame's nodes object and the frame itself.
        out += "}}";
    }
    out += "]}\n";
    return out;
}

base::string animationReport(base::PluginFactory& factory, const AnimationSwitches& switches,
                             const base::vector<ListKind>& listed, bool headers) {
    base::string out;
    if (!listed.empty()) {
        const auto& times = switches.time->values();
        // Without any --time, the listing is made once at the scene's current state; with times,
        // it is made once per time after playing there.
        if (times.empty())
            out = formatListing(factory, listed, headers);
        for (double time : times) {
            playAt(factory, time);
            char line[64];
            // %.17g prints enough digits for the time to read back as the same double.
            std::snprintf(line, sizeof line, "time %.17g\n", time);
            out += line;
            out += formatListing(factory, listed, headers);
        }
    }
    if (switches.frames->isSet())
        out += sampleFrames(factory, std::uint32_t(std::max(switches.frames->value(), 1)));
    return out;
}

} // namespace host
