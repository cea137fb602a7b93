// Pieces of the attribute JSON form shared by its files: references and the
// messages and name checks that maps, arrays, links and factories all use.
#pragma once

#include "b_attrib_map_internal.h"
#include <scene_assimp/base/b_json.h>

#include <cstdint>

// Shared by the library's sources only: kept out of its exported symbols.
#pragma GCC visibility push(hidden)
namespace base {

namespace attribute_json {

constexpr std::uint32_t noId = DataReaderResolveStringId::noId;

bool writeReference(DataWriter& w, std::uint32_t id);

// A reference as null, an id or a name. Answers the id (noId for none) and the
// object when the resolver reaches it; a name the resolver does not know is
// reported and reads as no object.
bool readReference(DataReader& r, std::uint32_t& id, IPlugin*& object);

void logPath(DataReader& r, const char* what, std::uint32_t line);

using attrib_map_detail::usableName;

} // namespace attribute_json
} // namespace base
#pragma GCC visibility pop
