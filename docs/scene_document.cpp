// Writes the scene document's format page: the hand-written text of the
// template with its @TYPES@ line replaced by one table per type of the scene
// schema (attributes, JSON keys, value types, defaults as documents spell
// them, and what the values of enumerations mean). The build runs it, and a
// test compares its output with docs/scene-document.md, so the page cannot
// drift from the schema.
//
//   scene-document TEMPLATE OUTPUT
#include <scene_assimp/base/b_attribute.h>
#include <scene_assimp/base/b_json.h>
#include <scene_assimp/base/stream/b_stream.h>
#include <scene_assimp/scene/scene_schema.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

namespace {

// What the values of the schema's enumerations mean, as the importer, the
// scene behaviour and the writers use them. A row that names no attribute of
// its type stops the generator.
struct Meaning {
    std::string_view type, attribute, values;
};
constexpr Meaning meanings[] = {
    {"scene", "upAxis", "0 = X, 1 = Y, 2 = Z"},
    {"node", "transformation",
     "0 = from translate, rotate, scale, shear and pivots; 1 = orbit targetPosition at distance, "
     "azimuth and altitude (degrees)"},
    {"node", "rotateMode",
     "0 = rotateEuler (degrees, in rotateOrder); 1 = rotateAxisAngle (axis, angle in degrees); "
     "2 = rotate (quaternion w, x, y, z)"},
    {"node", "rotateOrder",
     "the axes in the order they apply: 0 = XYZ, 1 = YZX, 2 = ZXY, 3 = XZY, 4 = YXZ, 5 = ZYX"},
    {"mesh", "indicesDeltaCompression", "0 = plain indices, 1 = delta-coded (see Indices)"},
    {"texture", "mapping", "0 = UV, 2 = sphere, 3 = cylinder, 4 = box, 5 = plane"},
    {"texture", "wrapModeU", "0 = repeat, 1 = mirror, 2 = clamp, 3 = decal (border)"},
    {"texture", "wrapModeV", "0 = repeat, 1 = mirror, 2 = clamp, 3 = decal (border)"},
    {"bitmapTexture", "colorChannels", "1 = the image's colour, 3 = red, 4 = green, 5 = blue"},
    {"bitmapTexture", "colorSpace", "1 = linear (data images: metal, roughness, occlusion)"},
    {"principalMaterial", "ambientType", "1 = ambientMap is ambient occlusion, 2 = a lightmap"},
    {"light", "lightType", "0 = directional, 1 = point, 2 = spot, 3 = area"},
    {"keyframeChannelCurve", "interpolation",
     "per segment: 0 = step, 1 = linear, 2 = smooth, 3 = Bezier (tangents, weights)"},
    {"keyframeChannelCurve", "preExtrapolation",
     "0 = hold, 1 = linear, 2 = cycle, 3 = cycle with offset, 4 = oscillate"},
    {"keyframeChannelCurve", "postExtrapolation",
     "0 = hold, 1 = linear, 2 = cycle, 3 = cycle with offset, 4 = oscillate"},
};

// How a label reads to a user: arrays of attribute maps and untyped slots
// have no type name of their own.
std::string valueType(const scene::SchemaAttr& a) {
    if (a.declared == "map_array")
        return "array of maps";
    if (a.declared == "array")
        return "array";
    if (a.untyped())
        return "any";
    if (a.declared == "plugin")
        return "object";
    if (a.declared == "plugin_array")
        return "object[]";
    std::string text(a.label);
    for (std::size_t at; (at = text.find('|')) != std::string::npos;)
        text.replace(at, 1, " or ");
    if (a.declared == "byte")
        text += " (byte)";
    if (a.declared.starts_with("TimeCode"))
        text += " (ticks, 46,186,158,000 per second)";
    return text;
}

// The JSON key: name^type, with the type a document writes.
std::string key(const scene::SchemaAttr& a) {
    std::string type(a.label);
    if (a.declared == "map_array" || a.declared == "array")
        type = "array";
    else if (type.empty())
        type = "…";
    else if (const auto bar = type.find('|'); bar != std::string::npos)
        type.replace(bar, std::string::npos, "…");
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on a literal
    // concatenated with a temporary string.
    std::string text = "`";
    text.append(a.nameText).append("^").append(type).append("`");
    return text;
}

// The default as the list layout writes it, on one line.
std::string defaultText(const scene::SchemaAttr& a) {
    if (!a.hasDefault())
        return "—";
    auto* memory = new base::MemoryStreamWorker("default");
    base::Stream stream{base::ref<base::StreamWorker>(memory)};
    {
        base::JSONAttrWriter writer(stream, 100000);
        writer.setLayout(base::JSONLayout::list);
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                base::TypedAttribute<T>(value).write(writer);
            },
            a.makeDefault());
    }
    std::string text;
    for (const std::uint8_t c : memory->bytes())
        if (c != '\n' && c != '\t')
            text += char(c);
    return text.empty() ? "—" : "`" + text + "`";
}

std::string meaningOf(const scene::SchemaAttr& a) {
    for (const Meaning& m : meanings)
        if (m.type == a.structText && m.attribute == a.nameText)
            return std::string(m.values);
    return {};
}

std::string types() {
    std::ostringstream out;
    for (const scene::SchemaStruct& s : scene::schemaStructs()) {
        out << "### " << s.typeText << "\n\n";
        if (!s.baseText.empty())
            out << "Also has every attribute of [" << s.baseText << "](#" << s.baseText << ").\n\n";
        if (s.attributes.empty()) {
            out << "No attributes of its own.\n\n";
            continue;
        }
        out << "| attribute | JSON key | value type | default | values |\n"
               "|---|---|---|---|---|\n";
        for (const scene::SchemaAttr& a : s.attributes)
            out << "| " << a.nameText << " | " << key(a) << " | " << valueType(a) << " | "
                << defaultText(a) << " | " << meaningOf(a) << " |\n";
        out << '\n';
    }
    return out.str();
}

bool meaningsNameAttributes() {
    bool ok = true;
    for (const Meaning& m : meanings) {
        bool found = false;
        for (const scene::SchemaAttr& a : scene::schemaTable())
            found |= a.structText == m.type && a.nameText == m.attribute;
        if (!found) {
            std::cerr << "scene-document: " << m.type << "." << m.attribute
                      << " is not an attribute of the schema\n";
            ok = false;
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: scene-document TEMPLATE OUTPUT\n";
        return 2;
    }
    scene::init_schema_names();
    if (!meaningsNameAttributes())
        return 1;
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "scene-document: cannot read " << argv[1] << '\n';
        return 1;
    }
    std::ostringstream page;
    for (std::string line; std::getline(in, line);) {
        if (line == "@TYPES@")
            page << types();
        else
            page << line << '\n';
    }
    std::string text = page.str();
    while (text.size() > 1 && text.ends_with("\n\n"))
        text.pop_back();
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    return out.good() ? 0 : 1;
}
