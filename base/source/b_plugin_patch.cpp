/*
 * Converts patch operation names to the Operation enum and back through one fixed table of twelve
 * pairs, searched linearly both ways; the constructor only stores a name and a parent pointer.
 */
#include <scene_assimp/base/b_plugin_factory.h>

#include <scene_assimp/base/b_exception.h>

#include <array>
#include <utility>

namespace base {

namespace {

using Operation = PluginPatch::Operation;

// Each name and each operation appears once, so both lookups are unambiguous.
constexpr std::array<std::pair<const char*, Operation>, 12> operations{{
    {"SetAttr", Operation::SetAttr},
    {"SetOutputAttr", Operation::SetOutputAttr},
    {"RemoveAttr", Operation::RemoveAttr},
    {"SetAttribItem", Operation::SetAttribItem},
    {"InsertAttribItem", Operation::InsertAttribItem},
    {"Clear", Operation::Clear},
    {"RemoveAttribItem", Operation::RemoveAttribItem},
    {"SetAttrFlags", Operation::SetAttrFlags},
    {"ClearAttrFlags", Operation::ClearAttrFlags},
    {"AddPlugin", Operation::AddPlugin},
    {"RemovePlugin", Operation::RemovePlugin},
    {"Defragment", Operation::Defragment},
}};

} // namespace

PluginPatch::PluginPatch(std::string_view name, PluginPatch* parent)
    : m_name(name), m_parent(parent) {}

// Exact, case-sensitive match; an unknown name throws rather than mapping to a default.
PluginPatch::Operation PluginPatch::operation(std::string_view name) {
    for (const auto& [text, op] : operations)
        if (name == text)
            return op;
    BASE_THROW(exception, "Invalid patch operation!");
}

// An operation not in the table yields an empty string, never null.
const char* PluginPatch::operationName(Operation operation) noexcept {
    for (const auto& [text, op] : operations)
        if (op == operation)
            return text;
    return "";
}

} // namespace base
