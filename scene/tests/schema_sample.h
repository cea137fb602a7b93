// A hand-typed sample of the scene model's defaults, one row per kind of
// value (inherited, option and missing defaults included): the rows of the
// schema are checked against it, not against themselves.
#pragma once

#include <scene_assimp/scene/scene_schema.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace scene_tests {

// The value's type is the attribute's type; nullopt: the attribute has no default.
struct Expected {
    std::string_view type, attr;
    std::optional<scene::SchemaValue> value;
};

inline const Expected defaultSample[] = {
    {"node", "visible", true},
    {"node", "rotateMode", std::uint8_t(2)},
    {"node", "rotate", base::quatf{1, 0, 0, 0}},
    {"node", "distance", 10.0},
    {"node", "translate", base::vec3d{0, 0, 0}},
    {"node", "rotateAxisAngle", base::vec4f{0, 1, 0, 0}},
    {"node", "bounds", std::nullopt},
    {"scene", "framesPerSecond", std::int32_t(30)},
    {"bufferAdapter", "inputLength", std::uint32_t(0xFFFFFFFFu)},
    {"morph", "visible", true},
    {"principalMaterial", "color", base::vec3f{0.8f, 0.8f, 0.8f}},
    {"fileTexture", "gamma", 2.2f},
    {"camera", "sensor", base::vec2f{36, 24}},
    {"outputJob", "stillResolution", base::vec2i{1920, 1080}},
    {"animClip", "endTime", base::TimeCode(0)},
    {"sceneImporter", "hashMethod", base::string("xx")},
    {"sceneImporter", "importFilename", std::nullopt},
    {"sceneExporter", "exportImageMaxDim", std::int32_t(4096)},
    // Values without a row of their own, given to these attributes.
    {"meshPrimitive", "bounds", base::box3d::empty()},
    {"morph", "frame", std::nullopt},
};

} // namespace scene_tests
