// The module's entry points, its descriptor and what the built module exports
// (the host loads it through dlopen in every run).
#include "as_plugin_desc.h"
#include "as_test_fixture.h"

#include <assimp/version.h>

#include <cstdio>
#include <set>
#include <string>

// Declared with C linkage so the call binds to the module's exported exit point; the test expects
// it to answer 0.
extern "C" std::int32_t unloadScenePlugin();

namespace {

using as::fixture::loadedFactory;

// The type name the importer descriptor is registered under; every lookup and create in these
// tests goes through it.
const base::name_id importerType() {
    return base::name_id("AssimpImporter");
}

TEST(AssimpEntry, RegistersOneDescriptorOnceAndCreatesBoundImporters) {
    base::ref<base::PluginFactory> factory = loadedFactory();
    base::ref<base::IPluginDesc> desc = factory->descriptor(importerType());
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->legalText(), aiGetLegalString());
    // The descriptor must also be a scene plugin descriptor for the host to treat it as an
    // importer.
    auto* sceneDesc = dynamic_cast<scene::IScenePluginDesc*>(desc.get());
    ASSERT_NE(sceneDesc, nullptr);
    EXPECT_TRUE(sceneDesc->secondaryText().empty());
    // A second load keeps the first descriptor: the factory's table and our ref.
    EXPECT_EQ(loadScenePlugin(*factory), 0);
    EXPECT_EQ(factory->descriptor(importerType()).get(), desc.get());
    // Exactly two references, so the second load took no extra reference of its own.
    EXPECT_EQ(desc->refCount(), 2u);

    // Instance 0 of the importer: it must know the factory and descriptor that made it, and the
    // factory must find it again by its instance id.
    base::ref<base::IPlugin> object = factory->create(importerType(), 0);
    auto* importer = dynamic_cast<as::AssimpImporter*>(object.get());
    ASSERT_NE(importer, nullptr);
    EXPECT_EQ(importer->factory(), factory.get());
    EXPECT_EQ(importer->descriptor(), desc.get());
    EXPECT_EQ(factory->plugin(importer->instanceId()).get(), object.get());
    // The interface query must give the same pointer a static upcast gives, which can differ from
    // the object's address under multiple inheritance.
    EXPECT_EQ(scene::query<scene::ISceneImporter>(*object),
              static_cast<scene::ISceneImporter*>(importer));
    // Unloading answers 0, yet the factory still holds the same descriptor afterwards.
    EXPECT_EQ(unloadScenePlugin(), 0);
    EXPECT_EQ(factory->descriptor(importerType()).get(), desc.get());
}

TEST(AssimpEntry, DescribesItsOptionsWithTheirDefaults) {
    base::ref<base::PluginFactory> factory = loadedFactory();
    base::ref<base::IPlugin> object = factory->create(importerType(), 0);
    base::AttribMap options;
    // An entry of another type is replaced.
    options.setAttribute(base::name_id("importNormals"), true);
    scene::query<scene::ISceneImporter>(*object)->describeOptions(options);
    EXPECT_EQ(options.className(), base::name_id("sceneImporter"));

    // Thirteen options in all, so adding or dropping one changes this count.
    EXPECT_EQ(options.size(), 13u);
    EXPECT_TRUE(scene::get<bool>(options, base::name_id("importValidate"), false));
    // The values reach the flag word (see the Options cases); hair has no flag.
    EXPECT_EQ(scene::get<std::uint8_t>(options, base::name_id("importNormals"), 9), 2);
    EXPECT_TRUE(scene::get<bool>(options, base::name_id("importHair"), false));
}

// stripExtensionList drops every '*' and '.' and keeps the ';' separators: "*.tar.gz;*.x" becomes
// "targz;x", and "**..;;" leaves only ";;".
TEST(AssimpEntry, ExtensionListIsStrippedComputedOnceAndKept) {
    const std::pair<const char*, const char*> rows[] = {
        {"*.3ds;*.obj", "3ds;obj"},
        {"", ""},
        {"*.tar.gz;*.x", "targz;x"},
        {"**..;;", ";;"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(as::stripExtensionList(in), out) << in;

    AssimpPluginDesc desc;
    const base::string& first = desc.supportedExtensions();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.find_first_of("*."), base::string::npos);
    // Wrapping the list in ';' lets each name be found as ";name;" even at either end, and makes
    // ";;" mean an empty entry anywhere.
    const std::string list = ";" + std::string(first.data(), first.size()) + ";";
    EXPECT_NE(list.find(";obj;"), std::string::npos);
    EXPECT_NE(list.find(";blend;"), std::string::npos);
    EXPECT_EQ(list.find(";;"), std::string::npos);
    // Another descriptor shares the module's one string.
    AssimpPluginDesc other;
    // Same address: the list is computed once and shared, not rebuilt per descriptor.
    EXPECT_EQ(&other.supportedExtensions(), &first);
}

TEST(AssimpModule, ExportsOnlyTheEntryPoints) {
    FILE* pipe = popen("nm -D --defined-only '" SCENE_ASSIMP_MODULE "' 2>/dev/null", "r");
    if (!pipe)
        GTEST_SKIP() << "nm is not available";
    std::set<std::string> symbols;
    char address[64], kind[8], name[512];
    // Each nm line gives address, kind letter and name; the widths keep each read inside its
    // buffer, and the loop ends at the first line without three fields.
    while (std::fscanf(pipe, "%63s %7s %511s", address, kind, name) == 3)
        if (std::string_view(kind) != "A") // Absolute symbols are the script's version nodes.
            symbols.insert(name);
    const int status = pclose(pipe);
    // A failing status with nothing read means nm itself did not run; a failure after some output
    // still compares what was read.
    if (status != 0 && symbols.empty())
        GTEST_SKIP() << "nm is not available";
    EXPECT_EQ(symbols, (std::set<std::string>{"loadScenePlugin", "unloadScenePlugin"}));
}

} // namespace
