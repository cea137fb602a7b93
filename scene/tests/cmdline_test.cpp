// The scene library's command-line options: registration, and parsed values
// turned into attributes of the schema's types.
#include "scene_fixture.h"
#include <scene_assimp/scene/scene_cmdline.h>
#include <scene_assimp/scene/scene_getter.h>

#include <set>
#include <string>
#include <variant>

namespace {

using namespace scene;
using base::ref, base::IPlugin, base::PluginFactory;

// Splits a line at each single blank into views into the caller's string, which must outlive the
// result; "-upAxis Z" gives {"-upAxis", "Z"}. Two blanks in a row give an empty token, while a
// trailing blank ends the loop without adding one.
base::vector<std::string_view> split(std::string_view line) {
    base::vector<std::string_view> args;
    while (!line.empty()) {
        const auto blank = line.find(' ');
        args.push_back(line.substr(0, blank));
        // With no blank left, the token just pushed was the rest of the line, so the line is
        // emptied and the loop ends.
        line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    }
    return args;
}

// Registers the importer's options and then the scene descriptor's into one option set that every
// test parses against, so the importer switches come first and the scene's "-upAxis" comes last,
// as the first test checks by position.
struct SceneCmdLine : scene_tests::SceneTest {
    base::CmdLineOptions options;
    // Stands in for an importer object: the options are its attributes.
    base::AttribMap importer;

    SceneCmdLine() {
        init_importer_schema_names();
        register_importer_options(options);
        factory->descriptor(names::scene)->registerOptions(options);
    }

    // Parses a line and applies its values to 'object' as attributes of 'schema'. Returns false
    // with the message in lastError when either step fails; on success lastError keeps whatever it
    // held before.
    bool parse(std::string_view line, base::AttribMap& object, base::name_id schema) {
        base::string error;
        // Clears the values of the previous parse, so each call sees only its own line even though
        // the fixture reuses one option set.
        options.reset();
        if (!options.parse(split(line), error) ||
            !apply_command_line(options, object, schema, error)) {
            lastError = error;
            return false;
        }
        return true;
    }
    base::string lastError;
};

// A switch per importer setting, named after its attribute; the five
// enumerations take words, the tessellation a number, the rest are flags.
TEST_F(SceneCmdLine, OneOptionPerSettingInTableOrder) {
    auto rows = importerCommandLineOptions();
    // There are 26 settings, and the option set holds one more: the scene's "-upAxis", registered
    // after them.
    ASSERT_EQ(rows.size(), 26u);
    ASSERT_EQ(options.size(), rows.size() + 1);
    const std::set<std::string_view> enums = {"importMultiIndex", "importNormals",
                                              "computeNormalsMethod", "importTangents",
                                              "computeTangentsMethod"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view attr = rows[i].attribute().view();
        SCOPED_TRACE(attr);
        // Options are kept in registration order, so the i-th option belongs to the i-th table
        // row.
        const base::CmdLineOption& o = *options.options()[i];
        EXPECT_EQ(std::string_view(o.name()), "-" + std::string(attr));
        EXPECT_TRUE(o.altName().empty());
        EXPECT_FALSE(o.help().empty());
        EXPECT_EQ(o.help(), rows[i].help);
        const std::string_view kind = enums.count(attr)              ? "string"
                                      : attr == "importTessellation" ? "float"
                                                                     : "bool";
        EXPECT_EQ(o.valueType(), kind);
        // Each switch takes exactly one value, flags included, so a flag is written as
        // "-importMeshes off" rather than standing alone.
        EXPECT_EQ(o.minValues(), 1u);
        EXPECT_EQ(o.maxValues(), 1u);
    }
    EXPECT_EQ(rows.front().option, "-keepInSync");
    EXPECT_EQ(rows.back().option, "-importValidate");
    // Help text is kept as given, trailing blank included.
    EXPECT_EQ(rows[7].help, "Whether to import the mesh vertex colors. ");
    const base::CmdLineOption& up = *options.options().back();
    EXPECT_EQ(up.name(), "-upAxis");
    EXPECT_EQ(up.help(), "Set the up axis.");
    EXPECT_EQ(up.valueType(), "string");

    // Again, through every descriptor: nothing new, the first options stay.
    const base::CmdLineOption* first = options.options()[0].get();
    // Registering the same options again, from every descriptor, neither duplicates nor replaces
    // them: the count, the first option's address and the empty log all show it.
    register_importer_options(options);
    for (base::name_id type : factory->types())
        factory->descriptor(type)->registerOptions(options);
    EXPECT_EQ(options.size(), rows.size() + 1);
    EXPECT_EQ(options.options()[0].get(), first);
    EXPECT_TRUE(log.entries().empty());
}

// A line to parse, the attribute it should set and the expected value. The variant's alternative
// also fixes the type the attribute is looked up with.
struct ApplyCase {
    std::string_view args;
    std::string_view attr;
    SchemaValue value;
};

TEST_F(SceneCmdLine, ValuesBecomeAttributesOfTheSchemaTypes) {
    // Words and numbers both map to an enumeration's 8-bit value, upper case too ("FILE" gives 1).
    // Flags keep their attribute's type: importMeshes stores a bool, while importSurfaces and
    // flipNormals store an 8-bit number.
    const ApplyCase cases[] = {
        {"-importNormals 0", "importNormals", std::uint8_t(0)},
        {"-importNormals generate", "importNormals", std::uint8_t(2)},
        {"-importTangents FILE", "importTangents", std::uint8_t(1)},
        {"-importTangents none", "importTangents", std::uint8_t(0)},
        {"-importMultiIndex auto", "importMultiIndex", std::uint8_t(2)},
        {"-computeNormalsMethod 3", "computeNormalsMethod", std::uint8_t(3)},
        {"-computeTangentsMethod default", "computeTangentsMethod", std::uint8_t(0)},
        {"-importMeshes off", "importMeshes", false},
        {"-importSurfaces on", "importSurfaces", std::uint8_t(1)},
        {"-flipNormals 1", "flipNormals", std::uint8_t(1)},
        {"-importTessellation 2.5", "importTessellation", 2.5f},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.args);
        // A fresh map per case, so the single entry checked is the one this line set.
        base::AttribMap object;
        ASSERT_TRUE(parse(c.args, object, sceneImporter_schema::type())) << lastError;
        ASSERT_EQ(object.entries().size(), 1u);
        const base::name_id name(c.attr);
        std::visit(
            [&](const auto& expected) {
                using T = std::decay_t<decltype(expected)>;
                // std::visit picks T from the expected value's alternative, and the lookup is made
                // with that type.
                const T* stored = object.findAttribute<T>(name);
                ASSERT_NE(stored, nullptr);
                EXPECT_EQ(*stored, expected);
            },
            c.value);
    }

    // An entry of another type is replaced; readers then see the value.
    importer.setAttribute(names::importNormals, true);
    // importNormals was stored as a bool, which is not its schema type; applying the line stores
    // the schema's type, which SCENE_GET then reads as 1.
    ASSERT_TRUE(
        parse("-importNormals 1 -importMeshes false", importer, sceneImporter_schema::type()));
    EXPECT_EQ(SCENE_GET(importer, sceneImporter_schema, importNormals), 1);
    EXPECT_FALSE(SCENE_GET(importer, sceneImporter_schema, importMeshes));

    // Only the struct's own options: "-upAxis" goes to a scene, not an importer.
    ref<IPlugin> scene = make("scene");
    // The whole line is parsed, but with scene_schema only "-upAxis" is applied, so the scene
    // gains one entry and "Z" is stored as 2.
    ASSERT_TRUE(parse("-upAxis Z -importMeshes true", *scene, scene_schema::type()));
    EXPECT_EQ(scene->entries().size(), 1u);
    EXPECT_EQ(SCENE_GET(*scene, scene_schema, upAxis), 2);
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(SceneCmdLine, BadValuesAreReportedAndChangeNothing) {
    // The valid "-importMeshes 0" ahead of the bad 300 is not stored either, so the map keeps only
    // the one entry it had.
    importer.setAttribute(names::importNormals, std::uint8_t(1));
    EXPECT_FALSE(
        parse("-importMeshes 0 -importNormals 300", importer, sceneImporter_schema::type()));
    EXPECT_EQ(lastError, "Invalid value '300' for command line option '-importNormals'. Expected "
                         "one of none, off, file, import, compute, generate, or a whole number "
                         "from 0 to 255.");
    EXPECT_EQ(importer.entries().size(), 1u);
    EXPECT_EQ(SCENE_GET(importer, sceneImporter_schema, importNormals), 1);

    // A word outside the list, a non-number for the float and an unknown axis all fail, and
    // importNormals keeps its 1 through each of them.
    EXPECT_FALSE(parse("-importNormals sometimes", importer, sceneImporter_schema::type()));
    EXPECT_FALSE(parse("-importTessellation fine", importer, sceneImporter_schema::type()));
    EXPECT_FALSE(parse("-upAxis w", importer, scene_schema::type()));
    EXPECT_EQ(SCENE_GET(importer, sceneImporter_schema, importNormals), 1);
}

} // namespace
