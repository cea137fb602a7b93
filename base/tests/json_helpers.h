// What the JSON tests share: documents in memory, one attribute or a whole
// factory to text and back, and sample values of every vocabulary type.
#pragma once

#include <scene_assimp/base/b_attrib_map.h>
#include <scene_assimp/base/b_json.h>
#include <scene_assimp/base/b_plugin.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/base/b_plugin_factory.h>

#include <gtest/gtest.h>

#include <limits>
#include <type_traits>

namespace base_tests {

using namespace base;

// Returns every byte written so far to a stream made by memoryStream(), since it casts the
// stream's worker to MemoryStreamWorker.
inline string textOf(const Stream& stream) {
    const auto& bytes = static_cast<MemoryStreamWorker*>(stream.worker())->bytes();
    return string(bytes.begin(), bytes.end());
}

// The stream is named "memory", the name that the parser's messages quote, as in "json parser
// memory(0)| ...".
inline Stream streamOf(std::string_view text) {
    return memoryStream("memory", vector<std::uint8_t>(text.begin(), text.end()));
}

// The writer lives in its own scope so that it is destroyed, and its buffered text is flushed,
// before the stream is read. width is the line width at which arrays wrap.
inline string toJson(const Attribute& attribute, std::uint32_t width = 120,
                     DataWriterResolveStringId* resolver = nullptr) {
    Stream stream = memoryStream();
    {
        JSONAttrWriter writer(stream, width, resolver);
        EXPECT_TRUE(attribute.write(writer));
    }
    return textOf(stream);
}

// Returns what the attribute's read reports. A JSONException from a syntax error is not caught
// here, so it reaches the caller.
inline bool fromJson(Attribute& attribute, std::string_view text,
                     DataReaderResolveStringId* resolver = nullptr) {
    Stream stream = streamOf(text);
    JSONAttrReader reader(stream, resolver);
    return attribute.read(reader);
}

// A value of T that differs from the default and between seeds, with
// fractions that need every digit of the type.
template <class T>
T sample(int seed) {
    // Holds a quote, a backslash, a newline and a control character, so every escape path of the
    // writer runs, plus a letter that changes with the seed.
    if constexpr (std::is_same_v<T, string>) {
        return string("t\"\\\n\x01") + char('a' + seed) + "\xc3\xa9";
    } else if constexpr (std::is_same_v<T, bool>) {
        return seed % 2 == 1;
    } else if constexpr (std::is_same_v<T, TimeCode>) {
        // Close to the lowest int64, so the sign and all 19 digits are written.
        return TimeCode(std::numeric_limits<std::int64_t>::min() + seed);
    } else if constexpr (std::is_floating_point_v<T>) {
        // For example, seed 1 gives -2/3 and seed 2 gives 1. Thirds never end in decimal, so
        // reading one back exactly needs every digit.
        return T(seed + 1) / T(3) * (seed % 2 ? -1 : 1);
    } else if constexpr (std::is_integral_v<T>) {
        // Odd seeds give the maximum minus the seed and even seeds the minimum. For example,
        // uint8_t gives 254 for seed 1 and 0 for seed 0.
        return seed % 2 ? std::numeric_limits<T>::max() - T(seed) : std::numeric_limits<T>::min();
    } else {
        // A compound type: ValueFields<T>::apply passes each field to the lambda, and each field
        // gets the next seed, so its fields differ from one another.
        T v{};
        int k = seed;
        ValueFields<T>::apply(
            v, [&](auto&... c) { ((c = sample<std::remove_cvref_t<decltype(c)>>(k++)), ...); });
        return v;
    }
}

template <class T>
bool sameValue(const T& a, const T& b) {
    // Values count as equal when ValueOps<T>::compare returns 0.
    return ValueOps<T>::compare(a, b) == 0;
}

// A plug-in factory with a few registered types.
inline ref<PluginFactory> makeFactory() {
    // Registers three types with plain IPlugin descriptors.
    ref<PluginFactory> factory(new PluginFactory("test"));
    for (const char* type : {"node", "mesh", "scene"})
        factory->registerPlugin(ref<IPluginDesc>(new PluginDescOf<IPlugin>(type)));
    return factory;
}

inline ref<IPlugin> makeNode(PluginFactory& factory, const char* type, const char* name) {
    ref<IPlugin> plugin = factory.create(type, 0);
    // A null name leaves the plug-in without a "name" attribute.
    if (name)
        plugin->setAttribute(name_id("name"), string(name));
    return plugin;
}

inline string writeAll(PluginFactory& factory, std::uint32_t width = 120,
                       IProgress* progress = nullptr, JSONLayout layout = JSONLayout::keyed) {
    Stream stream = memoryStream();
    // A failed write is reported through EXPECT, and the text written so far is still returned.
    EXPECT_TRUE(writeFactory(factory, stream, width, progress, layout));
    return textOf(stream);
}

} // namespace base_tests
