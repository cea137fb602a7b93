// Writing and reading a factory as JSON, next to rapidjson's plain Writer and
// Reader on the same document. The factory holds 100,000 node objects (name,
// transform, flags, a reference to their parent by name) and one mesh with a
// 1,000,000-item index array, the shape of a large imported scene. The mesh
// cases write and read a mesh of 1,000,000 vertices, mostly float text.
//
// Throughput is in bytes of JSON text per second. The rapidjson writer is
// driven through the same attribute traversal (a DataWriter adapter), so the
// difference is the writer itself; it writes compact JSON and prints floats
// as doubles, so its text differs in size (reported as "bytes").
#include <scene_assimp/base/b_attrib_map.h>
#include <scene_assimp/base/b_json.h>
#include <scene_assimp/base/b_plugin.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/base/b_plugin_factory.h>

#include <benchmark/benchmark.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>

namespace {

using namespace base;

// Used twice: as the node count of the scene and, by the mesh builders, as the number of indices
// and of vertices.
constexpr std::uint32_t nodeCount = 100000;
constexpr std::uint32_t indexCount = 1000000;

// Writing and reading both start from a factory that knows the same two type names, "node" and
// "mesh", each described by a plain PluginDescOf<IPlugin>.
ref<PluginFactory> makeFactory() {
    ref<PluginFactory> factory(new PluginFactory("bench"));
    for (const char* type : {"node", "mesh"})
        factory->registerPlugin(ref<IPluginDesc>(new PluginDescOf<IPlugin>(type)));
    return factory;
}

ref<PluginFactory> sceneFactory() {
    ref<PluginFactory> factory = makeFactory();
    const name_id name("name"), translate("translate"), rotate("rotate"), scale("scale"),
        visible("visible"), parent("parent");
    // Starts null, so node 0 gets a null parent. It moves only on every 16th node, so nodes 1 to
    // 16 point at node 0, nodes 17 to 32 at node 16, and so on.
    ref<IPlugin> previous;
    for (std::uint32_t i = 0; i < nodeCount; ++i) {
        ref<IPlugin> node = factory->create("node", 0);
        node->setAttribute(name, format("node{}", i));
        node->setAttribute(translate, base_vec3<double>{i * 0.25, -1.5, i / 3.0});
        node->setAttribute(rotate, base_quat<float>{0.7071068f, 0, 0.7071068f, 0});
        // The z scale cycles through i % 10, so nodes 0, 10, 20, ... get a z scale of 0.
        node->setAttribute(scale, base_vec3<float>{1, 1, 0.1f * float(i % 10)});
        // Every seventh node (0, 7, 14, ...) is written as invisible.
        node->setAttribute(visible, i % 7 != 0);
        node->attribute(parent, new PluginAttribute(previous));
        if (i % 16 == 0)
            previous = node;
    }
    ref<IPlugin> mesh = factory->create("mesh", 0);
    mesh->setAttribute(name, string("mesh"));
    auto* indices = new TypedVectorAttribute<std::uint32_t>();
    indices->items().resize(indexCount);
    for (std::uint32_t i = 0; i < indexCount; ++i)
        indices->items()[i] = (i * 2654435761u) % 600000;
    mesh->attribute(name_id("indices"), indices);
    return factory;
}

// A mesh as an import makes it: 1,000,000 positions on a waved sheet, their
// normals and texture coordinates (the floats of most documents).
ref<PluginFactory> meshFactory() {
    ref<PluginFactory> factory = makeFactory();
    ref<IPlugin> mesh = factory->create("mesh", 0);
    auto* positions = new TypedVectorAttribute<base_vec3<float>>();
    auto* normals = new TypedVectorAttribute<base_vec3<float>>();
    auto* uvs = new TypedVectorAttribute<base_vec2<float>>();
    // 1,000,000 vertices on 1000 columns make a 1000 by 1000 grid. For example, i = 1500 gives u =
    // 0.5 and v = 0.001, and each position spans -2 to 1.996 in x and y.
    constexpr std::uint32_t columns = 1000;
    for (std::uint32_t i = 0; i < indexCount; ++i) {
        const float u = float(i % columns) / columns, v = float(i / columns) / columns;
        const float height = 0.05f * std::sin(u * 12.0f) * std::cos(v * 9.0f);
        positions->items().push_back({u * 4 - 2, v * 4 - 2, height});
        const float nx = -0.6f * std::cos(u * 12.0f), ny = 0.45f * std::sin(v * 9.0f);
        // Dividing by the length of (nx, ny, 1) makes every normal unit length with positive z. At
        // u = v = 0: nx = -0.6, length = sqrt(1.36) ≈ 1.166, normal ≈ (-0.514, 0, 0.857).
        const float length = std::sqrt(nx * nx + ny * ny + 1);
        normals->items().push_back({nx / length, ny / length, 1 / length});
        uvs->items().push_back({u, v});
    }
    mesh->attribute(name_id("positions"), positions);
    mesh->attribute(name_id("normals"), normals);
    mesh->attribute(name_id("uvs"), uvs);
    return factory;
}

// A function-local static, so the 100,000-node factory is built once on the first call and then
// shared by every benchmark. Each benchmark calls this before its timing loop, so the build is
// never timed.
PluginFactory& scene() {
    static ref<PluginFactory> factory = sceneFactory();
    return *factory;
}

// The scene written once to memory and kept as text. The JSON read and tokenize cases, and
// rapidjsonRead, all parse this same text.
const string& sceneText() {
    static const string text = [] {
        Stream stream = memoryStream();
        writeFactory(scene(), stream);
        // The static_cast relies on memoryStream() putting a MemoryStreamWorker behind the stream.
        const auto& bytes = static_cast<MemoryStreamWorker*>(stream.worker())->bytes();
        return string(bytes.begin(), bytes.end());
    }();
    return text;
}

// Counts and drops what is written.
class SinkWorker final : public StreamWorker {
public:
    SinkWorker() : StreamWorker("sink", capWrite) {}
    std::uint64_t read(void*, std::uint64_t) override { return 0; }
    // DoNotOptimize on the buffer keeps the compiler from discarding the bytes handed over. m_size
    // is the running total that the stream later reports as its size.
    std::uint64_t write(const void* buffer, std::uint64_t bytes) override {
        benchmark::DoNotOptimize(buffer);
        m_size += bytes;
        return bytes;
    }
    // Position and size both report the total written, so getSize() after a write gives the byte
    // count.
    std::uint64_t setPosition(std::int64_t, std::uint32_t) override { return m_size; }
    std::uint64_t getPosition() override { return m_size; }
    std::uint64_t getSize() override { return m_size; }
    void setSize(std::uint64_t) override {}
    void flush(std::uint32_t) override {}

private:
    std::uint64_t m_size = 0;
};

// rapidjson's output stream concept, counting and dropping.
struct NullOut {
    using Ch = char;
    // Each character is counted once; size is read back as the output length in
    // rapidjsonWriteFactory.
    void Put(char c) {
        benchmark::DoNotOptimize(c);
        ++size;
    }
    void Flush() {}
    std::size_t size = 0;
};

// The same traversal, written by rapidjson's plain Writer.
class RapidWriter final : public DataWriter {
public:
    // out is declared before m_writer, so it is constructed first and the Writer can keep a
    // reference to it; swapping the two declarations would hand the Writer an unconstructed
    // stream.
    explicit RapidWriter(DataWriterResolveStringId* resolver)
        : DataWriter(resolver), m_writer(out) {}
    bool beginObject() override { return m_writer.StartObject(); }
    bool endObject() override { return m_writer.EndObject(); }
    bool beginArray(std::uint32_t) override { return m_writer.StartArray(); }
    bool endArray() override { return m_writer.EndArray(); }
    bool key(std::string_view text) override {
        return m_writer.Key(text.data(), rapidjson::SizeType(text.size()));
    }
    bool writeString(std::string_view text) override {
        return m_writer.String(text.data(), rapidjson::SizeType(text.size()));
    }
    bool writeDouble(double value) override { return m_writer.Double(value); }
    bool writeFloat(float value) override { return m_writer.Double(value); }
    bool writeUInt64(std::uint64_t value) override { return m_writer.Uint64(value); }
    bool writeInt64(std::int64_t value) override { return m_writer.Int64(value); }
    bool writeUInt32(std::uint32_t value) override { return m_writer.Uint(value); }
    bool writeInt32(std::int32_t value) override { return m_writer.Int(value); }
    bool writeBool(bool value) override { return m_writer.Bool(value); }
    bool writeNull() override { return m_writer.Null(); }

    // Public so the benchmark can read out.size after each run.
    NullOut out;

private:
    rapidjson::Writer<NullOut> m_writer;
};

// Each run writes into a fresh SinkWorker, so its size counts one write only. The last run's
// count, times the iteration count, gives the throughput; the factory is unchanged between runs.
void jsonWriteFactory(benchmark::State& state) {
    PluginFactory& factory = scene();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        Stream sink(ref<StreamWorker>(new SinkWorker()));
        writeFactory(factory, sink);
        bytes = sink.getSize();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    state.counters["bytes"] = double(bytes);
}

// Builds the mesh factory and writes it once, keeping only a copy of the bytes; the factory is
// released when the lambda returns.
const vector<std::uint8_t>& meshText() {
    static const vector<std::uint8_t> bytes = [] {
        ref<PluginFactory> factory = meshFactory();
        Stream stream = memoryStream();
        writeFactory(*factory, stream);
        return static_cast<MemoryStreamWorker*>(stream.worker())->bytes();
    }();
    return bytes;
}

// Uses its own static mesh factory, separate from the one meshText() wrote and released.
void jsonWriteMesh(benchmark::State& state) {
    static ref<PluginFactory> factory = meshFactory();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        Stream sink(ref<StreamWorker>(new SinkWorker()));
        writeFactory(*factory, sink);
        bytes = sink.getSize();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

// Only readFactory is timed. Building the empty factory and the stream, and releasing the filled
// factory with its million-item arrays, happen while timing is paused. A fresh factory each run
// means objects never pile up from earlier runs.
void jsonReadMesh(benchmark::State& state) {
    const vector<std::uint8_t>& bytes = meshText();
    for (auto _ : state) {
        state.PauseTiming();
        ref<PluginFactory> factory = makeFactory();
        Stream stream = memoryStream("mesh", bytes);
        state.ResumeTiming();
        benchmark::DoNotOptimize(readFactory(*factory, stream));
        state.PauseTiming();
        factory.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}

// Builds the document by hand: one outer object whose keys are each plugin's class name, each
// followed by what the plugin's own write produces. The resolver and the writer are built inside
// the loop, so their setup is timed too.
void rapidjsonWriteFactory(benchmark::State& state) {
    PluginFactory& factory = scene();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        PluginWriterResolveStringId resolver(factory);
        RapidWriter writer(&resolver);
        writer.beginObject();
        for (std::uint32_t id = 0; id < factory.pluginCount(); ++id) {
            const ref<IPlugin> plugin = factory.plugin(id);
            writer.key(plugin->className().view());
            plugin->write(writer);
        }
        writer.endObject();
        bytes = writer.out.size;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    state.counters["bytes"] = double(bytes);
}

// The text is copied into a byte vector once, outside the loop, because memoryStream here takes a
// vector of bytes.
void jsonReadFactory(benchmark::State& state) {
    const string& text = sceneText();
    const vector<std::uint8_t> bytes(text.begin(), text.end());
    for (auto _ : state) {
        state.PauseTiming();
        ref<PluginFactory> factory = makeFactory();
        Stream stream = memoryStream("scene", bytes);
        state.ResumeTiming();
        benchmark::DoNotOptimize(readFactory(*factory, stream));
        state.PauseTiming();
        factory.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}

// The tokenizer alone: one skipValue over the whole document.
void jsonTokenize(benchmark::State& state) {
    const string& text = sceneText();
    const vector<std::uint8_t> bytes(text.begin(), text.end());
    for (auto _ : state) {
        state.PauseTiming();
        Stream stream = memoryStream("scene", bytes);
        state.ResumeTiming();
        // The reader is constructed inside the timed section, so its setup is counted along with
        // the one skipValue pass over the document.
        JSONAttrReader reader(stream);
        benchmark::DoNotOptimize(reader.skipValue());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}

// BaseReaderHandler ignores every event, so only parsing is measured. kParseFullPrecisionFlag
// makes rapidjson convert numbers exactly instead of using its faster approximate path.
// StringStream reads until the terminating null that c_str() provides.
void rapidjsonRead(benchmark::State& state) {
    const string& text = sceneText();
    for (auto _ : state) {
        rapidjson::Reader reader;
        rapidjson::BaseReaderHandler<> handler;
        rapidjson::StringStream in(text.c_str());
        benchmark::DoNotOptimize(reader.Parse<rapidjson::kParseFullPrecisionFlag>(in, handler));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}

// Each case is registered with its times shown in milliseconds; the read cases report bytes of
// input text per second.
BENCHMARK(jsonWriteFactory)->Unit(benchmark::kMillisecond);
BENCHMARK(rapidjsonWriteFactory)->Unit(benchmark::kMillisecond);
BENCHMARK(jsonWriteMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(jsonReadMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(jsonReadFactory)->Unit(benchmark::kMillisecond);
BENCHMARK(jsonTokenize)->Unit(benchmark::kMillisecond);
BENCHMARK(rapidjsonRead)->Unit(benchmark::kMillisecond);

} // namespace
