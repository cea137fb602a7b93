// Animation import and playback: writes a glTF model with NODES animated
// nodes, each with translation, rotation and scale samplers of KEYS keys
// (one animation), imports it through the module, then plays FRAMES frames
// evenly over the animation: each frame sets the scene's time, lets every
// layer evaluate and reads every node's local transformation.
//
//   anim_case DIR [--nodes N] [--keys K] [--frames F] [--module PATH] [--export OUT.glb]
//
// Prints one line: import seconds (and its CPU), playback frames per second
// (and per CPU second), the channel count; with --export also the time of
// writing the imported scene as .glb and its ratio to the import's.
#include <scene_assimp/base/b_plugin.h>
#include <scene_assimp/base/b_plugin_factory.h>
#include <scene_assimp/base/stream/b_stream.h>
#include <scene_assimp/gltf/gltf_writer.h>
#include <scene_assimp/scene/scene_importer.h>
#include <scene_assimp/scene/scene_interfaces.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifndef SCENE_ASSIMP_MODULE
// The default module path; a build can replace it by defining this macro, and --module replaces it
// at run time.
#define SCENE_ASSIMP_MODULE "scene_assimp.so"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// User plus system CPU time of the whole process, across all its threads. Differences taken around
// a section give that section's CPU cost, which can exceed its wall time when work runs on several
// threads.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Prints the message and exits with status 1; [[noreturn]] lets callers treat it as the end of
// their path.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "anim_case: %s\n", message.c_str());
    std::exit(1);
}

// The model: a binary buffer with one shared time accessor and three output
// accessors per node.
std::string writeModel(const std::string& dir, int nodes, int keys) {
    // The buffer starts with keys time values, then holds 3 + 4 + 3 = 10 floats per key for each
    // node. With 1000 nodes and 1000 keys that is 10,001,000 floats, or 40,004,000 bytes.
    std::vector<float> data;
    data.reserve(std::size_t(keys) * (1 + nodes * 10));
    for (int k = 0; k < keys; ++k)
        data.push_back(float(k) / 30.0f);
    std::string views, accessors, nodeList, channels, samplers, sceneNodes;
    // A view's index is the number of '{' already in views, since each view adds exactly one
    // brace-free object. Offset and length come in floats and are written in bytes (times 4).
    auto view = [&](std::size_t offset, std::size_t floats) {
        const int index = int(std::count(views.begin(), views.end(), '{'));
        views += (index ? "," : "") + std::string("{\"buffer\":0,\"byteOffset\":") +
                 std::to_string(offset * 4) + ",\"byteLength\":" + std::to_string(floats * 4) + "}";
        return index;
    };
    // Indexed like view(). Every accessor's count is keys, since each holds one element per key.
    auto accessor = [&](int viewIndex, const char* type, const std::string& extra = "") {
        const int index = int(std::count(accessors.begin(), accessors.end(), '{'));
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on the
        // same text built with operator+ in a Release build.
        accessors.append(index ? "," : "")
            .append("{\"bufferView\":")
            .append(std::to_string(viewIndex))
            .append(",\"componentType\":5126,\"count\":")
            .append(std::to_string(keys))
            .append(",\"type\":\"")
            .append(type)
            .append("\"")
            .append(extra)
            .append("}");
        return index;
    };
    // The single time accessor is the input of every sampler. It carries min and max, as glTF
    // requires for sampler inputs; with 1000 keys the max is about 33.3.
    const int timeAccessor =
        accessor(view(0, std::size_t(keys)), "SCALAR",
                 ",\"min\":[0],\"max\":[" + std::to_string(float(keys - 1) / 30.0f) + "]");
    // For each node, the translation, rotation and scale blocks are appended one after another. t,
    // r and s record where each block starts, before its floats are pushed.
    for (int n = 0; n < nodes; ++n) {
        const std::size_t t = data.size();
        for (int k = 0; k < keys; ++k) {
            // Translation: x follows a sine wave, y rises by 0.1 per key, z is the node's index.
            data.push_back(std::sin(k * 0.01f + n));
            data.push_back(float(k) * 0.1f);
            data.push_back(float(n));
        }
        const std::size_t r = data.size();
        for (int k = 0; k < keys; ++k) {
            const float a = (k * 0.02f + n) * 0.5f;
            // The quaternion (0, sin a, 0, cos a) is in glTF's x, y, z, w order. It is unit
            // length: a turn about the y axis by 2a.
            data.insert(data.end(), {0, std::sin(a), 0, std::cos(a)});
        }
        const std::size_t s = data.size();
        for (int k = 0; k < keys; ++k)
            data.insert(data.end(), {1 + 0.001f * k, 1, 1});
        // View and accessor are paired here, and both counters advance by one per call.
        const int at = accessor(view(t, std::size_t(keys) * 3), "VEC3");
        const int ar = accessor(view(r, std::size_t(keys) * 4), "VEC4");
        const int as = accessor(view(s, std::size_t(keys) * 3), "VEC3");
        nodeList += (n ? "," : "") + std::string("{\"name\":\"n") + std::to_string(n) + "\"}";
        sceneNodes += (n ? "," : "") + std::to_string(n);
        const char* paths[] = {"translation", "rotation", "scale"};
        const int outputs[] = {at, ar, as};
        for (int c = 0; c < 3; ++c) {
            // Samplers are appended in the same n * 3 + c order, so each channel names its own
            // sampler. Only entry 0 goes without a leading comma.
            const int sampler = n * 3 + c;
            channels += (sampler ? "," : "") + std::string("{\"sampler\":") +
                        std::to_string(sampler) + ",\"target\":{\"node\":" + std::to_string(n) +
                        ",\"path\":\"" + paths[c] + "\"}}";
            samplers += (sampler ? "," : "") + std::string("{\"input\":") +
                        std::to_string(timeAccessor) + ",\"output\":" + std::to_string(outputs[c]) +
                        "}";
        }
    }
    // Each temporary stream writes and closes within its statement, so anim.bin is complete before
    // the import reads it. The floats are stored in the machine's byte order.
    std::ofstream(dir + "/anim.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size() * 4));
    const std::string path = dir + "/anim.gltf";
    // The buffer uri is relative, so the importer finds anim.bin next to anim.gltf in DIR. Every
    // node is listed as a root of scene 0.
    std::ofstream(path) << "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":["
                        << sceneNodes << "]}],\"nodes\":[" << nodeList
                        << "],\"buffers\":[{\"byteLength\":" << data.size() * 4
                        << ",\"uri\":\"anim.bin\"}],\"bufferViews\":[" << views
                        << "],\"accessors\":[" << accessors
                        << "],\"animations\":[{\"name\":\"bench\",\"channels\":[" << channels
                        << "],\"samplers\":[" << samplers << "]}]}";
    return path;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        fail("usage: anim_case DIR [--nodes N] [--keys K] [--frames F] [--module PATH] "
             "[--export OUT.glb]");
    std::string dir = argv[1], modulePath = SCENE_ASSIMP_MODULE, exportPath;
    int nodes = 1000, keys = 1000, frames = 1000;
    // Switches are read in pairs. A trailing switch without a value is ignored, and atoi turns a
    // non-numeric value into 0.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--nodes")
            nodes = std::atoi(argv[i + 1]);
        else if (flag == "--keys")
            keys = std::atoi(argv[i + 1]);
        else if (flag == "--frames")
            frames = std::atoi(argv[i + 1]);
        else if (flag == "--module")
            modulePath = argv[i + 1];
        else if (flag == "--export")
            exportPath = argv[i + 1];
        else
            fail("unknown switch " + flag);
    }
    // The model is written before the module loads, so writing files is never part of the import
    // time.
    const std::string model = writeModel(dir, nodes, keys);

    using LoadEntry = std::int32_t (*)(base::PluginFactory&);
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than during
    // the run; RTLD_LOCAL keeps the module's symbols out of the global namespace.
    void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        fail("cannot load '" + modulePath + "': " + dlerror());
    // Any nonzero result from the entry point is taken as a refusal.
    auto load = reinterpret_cast<LoadEntry>(dlsym(module, "loadScenePlugin"));
    if (!load)
        fail("no entry point");
    {
        // The factory lives only within this block, so everything it holds is released before main
        // returns.
        base::ref<base::PluginFactory> factory(new base::PluginFactory("bench"));
        // The scene types are registered first, then the module registers its own into the same
        // factory.
        scene::register_scene_schema(*factory);
        if (load(*factory) != 0)
            fail("the module refused to load");
        base::ref<base::IPlugin> importer =
            factory->create("AssimpImporter", base::PluginFactory::createNullIfUnknown);
        auto* sceneImporter = static_cast<scene::ISceneImporter*>(
            importer->queryInterface(scene::ISceneImporter::interfaceName()));
        sceneImporter->describeOptions(*importer);

        // Wall time and CPU time are both taken around the import alone.
        const double cpu0 = cpuSeconds();
        const auto start = Clock::now();
        if (!sceneImporter->import(*factory, base::string(model.c_str())))
            fail("import failed");
        const double importSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double importCpu = cpuSeconds() - cpu0;

        // The export is timed from sceneOf through writing the file, so disk output is included in
        // the export time.
        if (!exportPath.empty()) {
            const double cpu = cpuSeconds();
            const auto started = Clock::now();
            base::ref<base::IPlugin> scene = gltf::sceneOf(*factory);
            // The raw pointer is kept so the finished bytes can be read after export; the Stream
            // holds the worker through its ref.
            auto* memory = new base::MemoryStreamWorker("out.glb");
            base::Stream out{base::ref<base::StreamWorker>(memory)};
            base::vector<gltf::SideFile> sideFiles;
            gltf::ExportCounts counts;
            // The || short-circuits, so a missing scene fails before exportScene is called.
            if (!scene || !gltf::exportScene(*factory, *scene, {}, out, sideFiles, &counts))
                fail("export failed");
            std::ofstream file(exportPath, std::ios::binary);
            file.write(reinterpret_cast<const char*>(memory->bytes().data()),
                       std::streamsize(memory->bytes().size()));
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            // export/import is the ratio of the two wall times.
            std::printf("export_seconds=%.3f export_cpu=%.3f export/import=%.2f keyed=%llu "
                        "sampled=%llu\n",
                        seconds, cpuSeconds() - cpu, seconds / importSeconds,
                        static_cast<unsigned long long>(counts.keyedChannels),
                        static_cast<unsigned long long>(counts.sampledChannels));
        }

        // Objects are sorted by class name. animatedNodes collects every "node" object, whether or
        // not it is animated.
        base::vector<base::ref<base::IPlugin>> scenes, layers, animatedNodes;
        std::size_t channels = 0;
        for (std::uint32_t id = 0; id < factory->pluginCount(); ++id) {
            base::ref<base::IPlugin> object = factory->plugin(id);
            // An id may have no object behind it; such ids are skipped.
            if (!object)
                continue;
            const std::string_view type = object->className().view();
            if (type == "scene")
                scenes.push_back(object);
            else if (type == "animLayer")
                layers.push_back(object);
            else if (type == "keyframeChannel")
                ++channels;
            else if (type == "node")
                animatedNodes.push_back(object);
        }
        // Playback drives the last scene found.
        if (scenes.empty())
            fail("no scene");
        const std::int64_t end =
            scenes.back()->findAttribute<base::TimeCode>(scene::names::endTime)->ticks();

        double checksum = 0;
        const double cpu1 = cpuSeconds();
        const auto playStart = Clock::now();
        for (int f = 0; f < frames; ++f) {
            // Integer division comes first. With end = 10 and 4 frames, the step is 3, giving
            // times 0, 3, 6 and 9, so the last frame can fall short of end. A single frame plays
            // at time 0, which avoids dividing by zero.
            const base::TimeCode time(frames > 1 ? end / (frames - 1) * f : 0);
            // Within each frame the time is set first, then every layer evaluates, then node
            // transformations are read.
            scenes.back()->setAttribute(scene::names::time, time);
            for (const auto& layer : layers)
                static_cast<scene::IAnimLayer*>(layer.get())->evaluate();
            for (const auto& node : animatedNodes)
                if (auto* h = scene::query<scene::IHierarchical>(*node))
                    checksum += h->localTransformation().t.x;
        }
        const double playSeconds = std::chrono::duration<double>(Clock::now() - playStart).count();
        const double playCpu = cpuSeconds() - cpu1;
        // fps divides the frame count by playback wall seconds, and fps_cpu divides it by playback
        // CPU seconds.
        std::printf("nodes=%d keys=%d channels=%zu import_seconds=%.3f import_cpu=%.3f "
                    "frames=%d fps=%.1f fps_cpu=%.1f checksum=%g\n",
                    nodes, keys, channels, importSeconds, importCpu, frames, frames / playSeconds,
                    frames / playCpu, checksum);
        importer.reset();
    }
    return 0;
}
