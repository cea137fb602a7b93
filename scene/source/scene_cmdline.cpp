/*
 * Registers the importer's and the scene's command-line options from the schema tables, and copies
 * the options a user set onto an attribute map. Options whose schema type is "bool" or "float" get
 * typed values and all others take text, and an option named in the enumeration table also gets
 * named words for its values. apply_command_line walks a schema struct and then its base structs,
 * turns each set option's text into a value of the attribute's type, and writes nothing to the
 * object until every conversion has succeeded.
 */
#include <scene_assimp/scene/scene_cmdline.h>

#include <scene_assimp/scene/scene_schema.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>
#include <variant>

namespace scene {

namespace {

// The words an enumeration's option takes for its values (see scene_cmdline.h);
// a number is taken as well.
struct EnumWords {
    std::initializer_list<std::string_view> options;
    std::initializer_list<std::pair<std::string_view, std::int64_t>> words;
};
const EnumWords enumWords[] = {
    {{"-importNormals", "-importTangents"},
     {{"none", 0}, {"off", 0}, {"file", 1}, {"import", 1}, {"compute", 2}, {"generate", 2}}},
    {{"-importMultiIndex"}, {{"off", 0}, {"on", 1}, {"auto", 2}}},
    {{"-computeNormalsMethod", "-computeTangentsMethod"}, {{"default", 0}}},
    {{"-upAxis"}, {{"x", 0}, {"y", 1}, {"z", 2}}},
};

void addChoices(base::CmdLineOption& option) {
    // Every row listing this option supplies choices; an option in no row keeps no word list and
    // takes its text as given.
    for (const EnumWords& row : enumWords)
        if (std::find(row.options.begin(), row.options.end(), option.name()) != row.options.end())
            option.setChoices(row.words);
}

// Any value type other than "bool" or "float" is registered as text; the text is converted to the
// attribute's own type later, in apply_command_line.
base::CmdLineOption* addOption(base::CmdLineOptions& options, std::string_view name,
                               std::string_view valueType, std::string_view help) {
    if (valueType == "bool")
        return options.addValue<bool>(name, {}, help);
    if (valueType == "float")
        return options.addValue<float>(name, {}, help);
    return options.addValue<base::string>(name, {}, help);
}

const SchemaStruct* findStruct(base::name_id type) {
    // The scene schema is searched before the option schema, and the first struct with a matching
    // type wins.
    for (auto table : {schemaStructs(), optionSchemaStructs()})
        for (const SchemaStruct& s : table)
            if (s.type() == type)
                return &s;
    return nullptr;
}

// A value of the type a label names, for attributes without a default.
template <std::size_t... I>
std::optional<SchemaValue> sampleOf(std::string_view label, std::index_sequence<I...>) {
    std::optional<SchemaValue> out;
    // Called once for each variant alternative in order; only the first alternative whose type
    // name equals the label is built, value-initialised in place, and a label matching none leaves
    // 'out' empty.
    auto one = [&]<std::size_t Index>(std::integral_constant<std::size_t, Index>) {
        using T = std::variant_alternative_t<Index, SchemaValue>;
        if (!out && base::TypeTraits<T>::n_name.view() == label)
            out.emplace(std::in_place_index<Index>);
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
    return out;
}

std::optional<SchemaValue> sampleOf(const SchemaAttr& row) {
    if (row.hasDefault())
        return row.makeDefault();
    return sampleOf(row.label, std::make_index_sequence<std::variant_size_v<SchemaValue>>{});
}

} // namespace

void register_importer_options(base::CmdLineOptions& options) {
    // The names must exist before the schema tables are read.
    init_schema_names();
    init_importer_schema_names();
    for (const SchemaCommandLine& row : importerCommandLineOptions())
        if (base::CmdLineOption* option = addOption(options, row.option, row.valueType, row.help))
            addChoices(*option);
}

void register_scene_options(base::CmdLineOptions& options) {
    init_schema_names();
    if (base::CmdLineOption* option = addOption(options, "-upAxis", "string", "Set the up axis."))
        addChoices(*option);
}

bool apply_command_line(const base::CmdLineOptions& options, base::AttribMap& object,
                        base::name_id schemaType, base::string& error) {
    base::vector<std::pair<base::name_id, SchemaValue>> values;
    // The named struct comes first, then each base struct in turn; the walk stops at an unknown
    // base type or at a struct without a base slot.
    for (const SchemaStruct* s = findStruct(schemaType); s; s = findStruct(s->baseType())) {
        for (const SchemaAttr& row : s->attributes) {
            base::string optionName("-");
            optionName += row.nameText;
            const base::CmdLineOption* option = options.find(optionName);
            if (!option || !option->isSet())
                continue;
            // An attribute with neither a default nor a type that sampleOf can build is skipped,
            // even when its option is set.
            std::optional<SchemaValue> value = sampleOf(row);
            if (!value)
                continue;
            std::string_view text;
            // Only the first text given is used; a bool option given without text reads as "true",
            // and any other option without text is skipped.
            if (!option->texts().empty())
                text = option->texts().front();
            else if (option->valueType() == "bool")
                text = "true";
            else
                continue;
            // The text is converted into the alternative the sample already holds, so the
            // attribute keeps its schema type.
            const bool converted = std::visit(
                [&](auto& v) { return base::convertOptionText(*option, text, v, error); }, *value);
            if (!converted)
                return false;
            values.emplace_back(row.name(), std::move(*value));
        }
        if (!s->baseSlot)
            break;
    }
    for (const auto& [name, value] : values)
        std::visit([&](const auto& v) { object.setAttribute(name, v); }, value);
    return true;
}

} // namespace scene
