// The schema rows against the rules that read them, and a hand-typed sample
// of types and defaults that catches a wrong row.
#include <scene_assimp/scene/scene_schema.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace scene;
using base::vec2f, base::vec3f, base::vec4f, base::vec3d, base::vec2i, base::quatf;

// A hand-typed sample of rows, one per kind of value (inherited, option,
// decided, mixed and missing defaults included): the schema is checked
// against it, not against itself. 'label' is the row's value type ("": any
// type); 'value' its default, nullopt for none.
struct Expected {
    // Compared as text with SchemaAttr::label, so it must spell the alternatives exactly as the
    // schema does, "[]" array suffixes included.
    std::string_view type, attr, label;
    // When set, it is compared with makeDefault() by variant equality, so the alternative must
    // match as well as the value: std::int32_t(30) and std::uint32_t(30) are unequal.
    std::optional<scene::SchemaValue> value;
};

// Rows may name an attribute declared on a base of their type, as morph.visible or
// meshPrimitive.bounds; findAttr walks the base chain to reach it.
const Expected sample[] = {
    {"node", "visible", "bool", true},
    {"node", "rotateMode", "uint8", std::uint8_t(2)},
    {"node", "rotate", "quatf", quatf{1, 0, 0, 0}},
    {"node", "distance", "double", 10.0},
    {"node", "translate", "vec3d", vec3d{0, 0, 0}},
    {"node", "rotateAxisAngle", "vec4f", vec4f{0, 1, 0, 0}},
    {"node", "bounds", "box3d", std::nullopt},
    {"node", "translatePivot", "", std::nullopt},
    {"scene", "framesPerSecond", "int", std::int32_t(30)},
    {"bufferAdapter", "inputLength", "uint32", std::uint32_t(0xFFFFFFFFu)},
    {"bufferAdapter", "outputFloat3", "vec3f[]", std::nullopt},
    {"morph", "visible", "bool", true},
    {"principalMaterial", "color", "vec3f", vec3f{0.8f, 0.8f, 0.8f}},
    {"fileTexture", "gamma", "float", 2.2f},
    {"embeddedTexture", "pixelData", "uint8[]", std::nullopt},
    {"camera", "sensor", "vec2f", vec2f{36, 24}},
    {"outputJob", "stillResolution", "vec2i", vec2i{1920, 1080}},
    {"animClip", "endTime", "TimeCode", base::TimeCode(0)},
    {"sceneImporter", "hashMethod", "string", base::string("xx")},
    {"sceneImporter", "importFilename", "string", std::nullopt},
    {"sceneImporter", "keepInSync", "uint8", std::uint8_t(1)},
    {"sceneExporter", "exportImageMaxDim", "int", std::int32_t(4096)},
    {"metadata", "title", "", std::nullopt},
    {"mesh", "normals", "normal[]", std::nullopt},
    {"mesh", "primitives", "array", std::nullopt},
    {"skin", "joints", "plugin[]", std::nullopt},
    {"keyframeChannelCurve", "times", "TimeCode[]", std::nullopt},
    // Values without a row of their own, given to these attributes.
    {"meshPrimitive", "bounds", "box3d", base::box3d::empty()},
    {"meshPrimitive", "triIndexStart", "uint32", std::nullopt},
    {"morph", "frame", "", std::nullopt},
};

// The fixture interns the three name sets once, before any test of the suite reads a name constant
// or a struct's id.
struct Schema : ::testing::Test {
    static void SetUpTestSuite() {
        init_schema_names();
        init_importer_schema_names();
        // The exporter set is interned here but not again in the test that checks repeated
        // interning.
        init_exporter_schema_names();
    }
};

// Duplicate texts collapse in the std::set, so comparing this size with set.size() shows whether a
// text is listed twice.
std::set<std::string_view> textsOf(std::span<const SchemaName> set) {
    std::set<std::string_view> texts;
    for (const auto& n : set)
        texts.insert(n.text);
    return texts;
}

// The row of `attr` as seen from `type`: declared there or by one of its bases.
const SchemaAttr* findAttr(std::string_view type, std::string_view attr) {
    // Core and option structs are searched together, so importer and exporter rows resolve through
    // the same lookup as core rows.
    auto structs = schemaStructs();
    auto options = optionSchemaStructs();
    std::vector<SchemaStruct> all(structs.begin(), structs.end());
    all.insert(all.end(), options.begin(), options.end());
    // Each pass finds the struct named by `type`, checks its own attributes, then moves to its
    // base; an empty baseText ends the walk. For fileTexture it checks fileTexture, then
    // bitmapTexture, then texture.
    while (!type.empty()) {
        auto s = std::find_if(all.begin(), all.end(),
                              [&](const SchemaStruct& s) { return s.typeText == type; });
        // An unknown type, or a base that is in neither table, gives null; callers assert on the
        // result.
        if (s == all.end())
            return nullptr;
        for (const auto& a : s->attributes)
            if (a.nameText == attr)
                return &a;
        type = s->baseText;
    }
    return nullptr;
}

// The counts are the expected sizes of the generated sets; any added or removed name changes them.
TEST_F(Schema, NameSetsHaveTheirCountsAndShareConstants) {
    EXPECT_EQ(schemaNames().size(), 584u);
    // Raw count and distinct-text count agree only when no core text appears twice.
    EXPECT_EQ(textsOf(schemaNames()).size(), 584u);
    EXPECT_EQ(textsOf(importerSchemaNames()).size(), 35u);
    EXPECT_EQ(importerSchemaNames().size(), 35u);
    EXPECT_EQ(textsOf(exporterSchemaNames()).size(), 17u);

    // Maps each core text to its slot pointer, so shared texts can be checked for using the same
    // storage.
    std::map<std::string_view, base::name_id*> core;
    std::set<base::name_id> ids;
    for (const auto& n : schemaNames()) {
        core[n.text] = n.slot;
        // Each id reads back as its text and equals the id the global name server returns for that
        // text.
        EXPECT_EQ(n.id().view(), n.text);
        EXPECT_EQ(n.id(), base::nameServer().find(n.text));
        ids.insert(n.id());
    }
    // As many distinct ids as texts: no two texts were interned to the same id.
    EXPECT_EQ(ids.size(), 584u);

    // A text of both sets is one constant, not two that happen to be equal.
    std::set<std::string_view> shared;
    for (auto set : {importerSchemaNames(), exporterSchemaNames()})
        for (const auto& n : set) {
            EXPECT_EQ(n.id().view(), n.text);
            // Only texts the core set also holds are compared, and their slot pointers must be
            // equal, not just their ids.
            if (core.count(n.text)) {
                shared.insert(n.text);
                EXPECT_EQ(core[n.text], n.slot) << n.text;
            }
        }
    // Exactly these five texts are shared; an option that takes a core name changes this set.
    EXPECT_EQ(shared, (std::set<std::string_view>{"flipNormals", "computeNormalsMethod",
                                                  "computeNormalsAngle", "computeTangentsMethod",
                                                  "resourcePaths"}));
    // One constant seen through the global names and through the mesh and importer struct
    // accessors.
    EXPECT_EQ(names::flipNormals, mesh_schema::flipNormals());
    EXPECT_EQ(names::flipNormals, sceneImporter_schema::flipNormals());

    // Interning again changes nothing.
    const base::name_id visible = names::visible;
    // Calling the initializers a second time must leave ids that were already interned unchanged.
    init_schema_names();
    init_importer_schema_names();
    EXPECT_EQ(names::visible, visible);
    // Names that clash with C++ keywords carry a trailing underscore in code but intern the plain
    // text.
    EXPECT_EQ(names::type_.view(), "type");
    EXPECT_EQ(names::private_.view(), "private");
}

TEST_F(Schema, EveryRowUsesNamesOfItsOwnSet) {
    auto core = textsOf(schemaNames());
    std::set<std::string_view> used;
    for (const auto& a : schemaTable()) {
        // Each core row's struct and attribute names must be core texts, and its name id must read
        // back as its nameText.
        EXPECT_TRUE(core.count(a.structText) && core.count(a.nameText)) << a.nameText;
        EXPECT_EQ(a.name().view(), a.nameText);
        used.insert(a.structText);
        used.insert(a.nameText);
    }
    // Struct type names count as used even when no row names them.
    for (const auto& s : schemaStructs())
        used.insert(s.typeText);
    // Every core name is a struct or an attribute, except four spare names.
    std::set<std::string_view> unused;
    for (auto t : core)
        if (!used.count(t))
            unused.insert(t);
    // Exactly these four core names are neither a struct type nor an attribute; using one of them,
    // or adding an unused name, changes this set.
    EXPECT_EQ(unused, (std::set<std::string_view>{"sphere", "quad", "disk", "cube"}));

    auto importer = textsOf(importerSchemaNames());
    // Only sceneImporter option rows are checked against the importer set here.
    for (const auto& a : optionSchemaTable())
        if (a.structText == "sceneImporter") {
            EXPECT_TRUE(importer.count(a.nameText)) << a.nameText;
        }
}

TEST_F(Schema, StructsNameEarlierBasesAndOwnTheirRows) {
    auto structs = schemaStructs();
    // ASSERT so that indexing structs[0] and structs[1] below stays in range.
    ASSERT_EQ(structs.size(), 59u);
    std::map<std::string_view, std::string_view> baseOf;
    for (const auto& s : structs) {
        SCOPED_TRACE(s.typeText);
        // A base is declared before the structs that build on it.
        EXPECT_TRUE(s.baseText.empty() || baseOf.count(s.baseText)) << s.baseText;
        baseOf[s.typeText] = s.baseText;
        // subdividable is the only struct flagged as a virtual base.
        EXPECT_EQ(s.virtualBase, s.typeText == "subdividable");
        EXPECT_EQ(s.type(), base::name_id(s.typeText));
        // No struct is empty, and each row's structText names the struct that holds it.
        EXPECT_FALSE(s.attributes.empty());
        for (const auto& a : s.attributes)
            EXPECT_EQ(a.structText, s.typeText);
    }
    // A sample of the table: first, last and the chains of bases.
    EXPECT_EQ(structs.front().typeText, "scene");
    EXPECT_EQ(structs.back().typeText, "keyframeChannelCurve");
    EXPECT_EQ(baseOf["mesh"], "subdividable");
    EXPECT_EQ(baseOf["skin"], "subdividable");
    EXPECT_EQ(baseOf["subdividable"], "geometry");
    EXPECT_EQ(baseOf["fileTexture"], "bitmapTexture");
    EXPECT_EQ(baseOf["bitmapTexture"], "texture");
    EXPECT_EQ(baseOf["customMaterial"], "");
    // The generated C++ classes must follow the same chains at compile time: skin reaches geometry
    // through subdividable, and customMaterial, having no base, is not derived from
    // material_schema.
    static_assert(std::is_base_of_v<geometry_schema, skin_schema>);
    static_assert(std::is_base_of_v<texture_schema, fileTexture_schema>);
    static_assert(!std::is_base_of_v<material_schema, customMaterial_schema>);

    // Attributes keep their declaration order.
    auto order = [](const SchemaStruct& s, std::size_t n) {
        std::vector<std::string_view> texts;
        for (std::size_t i = 0; i < n && i < s.attributes.size(); ++i)
            texts.push_back(s.attributes[i].nameText);
        return texts;
    };
    EXPECT_EQ(order(structs[0], 4),
              (std::vector<std::string_view>{"name", "root", "components", "useLightGroups"}));
    EXPECT_EQ(order(structs[1], 4),
              (std::vector<std::string_view>{"name", "children", "bounds", "visible"}));
    const SchemaStruct& importer = optionSchemaStructs()[0];
    // ASSERT before front() and back() are read.
    ASSERT_EQ(importer.attributes.size(), 34u);
    EXPECT_EQ(importer.attributes.front().nameText, "keepInSync");
    EXPECT_EQ(importer.attributes.back().nameText, "importValidate");
    // The second option struct is checked only by its row count.
    EXPECT_EQ(optionSchemaStructs()[1].attributes.size(), 16u);
}

// The type-name text of the value a default holds.
std::string_view typeNameOf(const SchemaValue& v) {
    // The order must follow SchemaValue's alternatives because index() picks the text; the
    // static_assert checks only the count, so a reordered variant would pass it and fail the label
    // comparisons.
    static constexpr std::string_view texts[] = {
        "bool",  "uint8", "uint16", "uint32", "int",   "float", "double", "vec2f",
        "vec3f", "vec4f", "vec3d",  "vec2i",  "quatf", "box3d", "string", "TimeCode"};
    static_assert(std::size(texts) == std::variant_size_v<SchemaValue>);
    return texts[v.index()];
}

TEST_F(Schema, EveryDefaultHoldsItsLabelsType) {
    // Broader than typeNameOf's texts: a label may use normal, plugin or array, but a row with a
    // default must carry one of the sixteen value texts.
    const std::set<std::string_view> known = {
        "bool",  "uint8", "uint16", "uint32", "int",    "float",    "double", "vec2f",
        "vec3f", "vec4f", "vec2d",  "vec3d",  "vec4d",  "vec2i",    "quatf",  "quatd",
        "box3f", "box3d", "mat43",  "normal", "string", "TimeCode", "plugin", "array"};
    for (auto table : {schemaTable(), optionSchemaTable()})
        for (const auto& a : table) {
            SCOPED_TRACE(std::string(a.structText) + "." + std::string(a.nameText));
            if (a.declared == "byte") {
                EXPECT_EQ(a.label, "uint8");
            }
            // Every alternative is a base type name or its array form.
            for (std::string_view rest = a.label; !rest.empty();) {
                auto one = rest.substr(0, rest.find('|'));
                rest.remove_prefix(std::min(rest.size(), one.size() + 1));
                if (one.ends_with("[]"))
                    one.remove_suffix(2);
                EXPECT_TRUE(known.count(one)) << one;
            }
            if (!a.hasDefault())
                continue;
            const SchemaValue v = a.makeDefault();
            // The whole label must equal the default's type text, so a row whose label has several
            // alternatives fails here if it has a default.
            EXPECT_EQ(typeNameOf(v), a.label);
        }

    // Defaults are built per call: changing one leaves the next untouched.
    auto a = findAttr("sceneImporter", "hashMethod");
    ASSERT_TRUE(a && a->hasDefault());
    SchemaValue first = a->makeDefault();
    // Changes the first copy only; the next makeDefault must still give "xx".
    std::get<base::string>(first) += "64";
    EXPECT_EQ(a->makeDefault(), SchemaValue(base::string("xx")));
    // The typed accessor returns by value too, so clearing the copy leaves "zip".
    auto s = sceneImporter_schema::compressionMethodDefault();
    s.clear();
    EXPECT_EQ(sceneImporter_schema::compressionMethodDefault(), "zip");
}

TEST_F(Schema, RowsMatchTheHandTypedSample) {
    for (const auto& e : sample) {
        SCOPED_TRACE(std::string(e.type) + "." + std::string(e.attr));
        const SchemaAttr* a = findAttr(e.type, e.attr);
        // ASSERT ends the whole test at the first missing row, and SCOPED_TRACE names that row.
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->label, e.label);
        // Whether a default exists must agree before values are compared; a disagreement stops the
        // test.
        ASSERT_EQ(a->hasDefault(), e.value.has_value());
        if (e.value) {
            // Variant equality: the alternative and the value must both match.
            EXPECT_EQ(a->makeDefault(), *e.value);
        }
    }
    // The same through the schema structs, bases included.
    EXPECT_EQ(mesh_schema::visibleDefault(), true);
    EXPECT_EQ(morph_schema::visibleDefault(), true);
    EXPECT_EQ(fileTexture_schema::gammaDefault(), 2.2f);
    EXPECT_EQ(fileTexture_schema::borderAlphaDefault(), 1.0f);
    EXPECT_EQ(bufferAdapter_schema::inputLengthDefault(), 0xFFFFFFFFu);
    // A struct's type_ accessor yields the shared names::type_ constant.
    EXPECT_EQ(embeddedTexture_schema::type_(), names::type_);

    const SchemaAttr* vcounts = findAttr("meshPrimitive", "vcounts");
    // The attribute accepts uint16 and its one-level array form, but not another base type or a
    // nested array.
    EXPECT_TRUE(vcounts->accepts("uint16") && vcounts->accepts("uint16[]"));
    EXPECT_FALSE(vcounts->accepts("uint32") || vcounts->accepts("uint16[][]"));
    const SchemaAttr* counts = findAttr("meshJointsSet", "jointCounts");
    // Both alternatives' array forms are accepted.
    EXPECT_TRUE(counts->accepts("uint8[]") && counts->accepts("uint16[]"));
    EXPECT_TRUE(findAttr("metadata", "author")->accepts("string"));
    EXPECT_FALSE(findAttr("node", "visible")->accepts("float"));
}

} // namespace
