// What the host does with an imported scene's animation: the summary line,
// playing the scene at a time (--time) and sampling the motion of every
// animated node (--frames).
#pragma once

#include "listing.h"
#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/b_plugin_factory.h>

#include <cstdint>

namespace base {
class CmdLineOptions;
template <class T>
class CmdLineValue;
} // namespace base

namespace host {

struct AnimationSwitches {
    // Accumulates: "--time 0 --time 1.5" is "--time 0 1.5".
    base::CmdLineValue<double>* time = nullptr;
    base::CmdLineValue<int>* frames = nullptr;
};

// "animation: C clips, L layers, K channels, S s to E s" (the time range of
// the newest scene), or "" when the factory holds no layer.
base::string animationSummary(const base::PluginFactory& factory);

// Sets the "time" of every scene of the factory and lets every layer
// evaluate, so the layers' outputs (and the node attributes linked to them)
// hold the values at that time.
void playAt(base::PluginFactory& factory, double seconds);

// One warning for the times given that lie outside the newest scene's time
// range (or all of them, when the scene has no animation): the scene holds
// still there, which a user may not expect.
void warnTimesOutOfRange(const base::PluginFactory& factory, const base::vector<double>& times);

// 'count' evenly spaced samples over the newest scene's time range (its
// start alone for one sample) of the world transform of every node with an
// animated "translate", "rotate" or "scale", as one JSON document. The
// scenes are left at the last sample's time.
base::string sampleFrames(base::PluginFactory& factory, std::uint32_t count);

// The --list kinds asked for (when any) at each time of --time, each block
// after a "time T" line, then the --frames document. 'headers' as
// formatListing takes it.
base::string animationReport(base::PluginFactory& factory, const AnimationSwitches& switches,
                             const base::vector<ListKind>& listed, bool headers = true);

} // namespace host
