// The shared-array pool: equal arrays of one import become links to the first.
#include "as_mesh.h"

#include <scene_assimp/base/b_plugin.h>

namespace as {

// The position of the attribute being offered, as steps from the object.
struct SharedArrayPool::Walk {
    // A step is a member name into a map or, with a null name, an item index into an array; path()
    // replays the steps from root to rebuild the AttribPath.
    struct Step {
        base::name_id member; // null for an item step
        std::uint32_t index;
    };

    base::IPlugin* root;
    base::vector<Step> steps;

    base::AttribPath path() const {
        base::AttribPath result;
        result.addPlugin(root);
        for (const Step& step : steps) {
            if (step.member)
                result.addMember(step.member);
            else
                result.addItem(step.index);
        }
        return result;
    }
};

// Returns how many attributes anywhere in the object's tree were replaced by links.
std::uint32_t SharedArrayPool::share(base::IPlugin& object) {
    Walk walk{&object, {}};
    return offerMembers(walk, object);
}

std::uint32_t SharedArrayPool::offerMembers(Walk& walk, base::AttribMap& map) {
    std::uint32_t linked = 0;
    // By index: replacing an entry by a link keeps the entry's place.
    for (std::size_t i = 0; i < map.entries().size(); ++i) {
        const base::AttribMap::Entry entry = map.entries()[i];
        // The index is unused for a member step.
        walk.steps.push_back({entry.first, 0});
        // Nested maps and arrays add their own links to 'linked' inside offer; only a leaf that
        // matches returns a link here.
        if (base::Attribute* link = offer(walk, *entry.second, linked)) {
            map.attribute(entry.first, link);
            ++linked;
        }
        walk.steps.pop_back();
    }
    return linked;
}

base::Attribute* SharedArrayPool::offer(Walk& walk, base::Attribute& attribute,
                                        std::uint32_t& linked) {
    // An existing link is left as it is, never linked again.
    if (attribute.asLink())
        return nullptr;
    if (base::AttribMap* map = attribute.asMap()) {
        linked += offerMembers(walk, *map);
        return nullptr;
    }
    if (base::AttribArray* array = attribute.asArray()) {
        for (std::uint32_t i = 0; i < array->size(); ++i) {
            walk.steps.push_back({base::name_id(), i});
            if (base::Attribute* link = offer(walk, *array->item(i), linked)) {
                array->setItem(i, link);
                ++linked;
            }
            walk.steps.pop_back();
        }
        return nullptr;
    }

    // Values of fewer than 3 elements, or without whole-value data, are not pooled.
    if (attribute.size() < 3 || !attribute.data(base::wholeValue))
        return nullptr;

    // Values are grouped by type name and size, so only equal shapes are ever hashed against each
    // other.
    Shape& shape = m_shapes[{attribute.typeName(), attribute.size()}];
    // The first value of a shape is kept by path without hashing. Hashing waits until a second
    // value of that shape arrives, so a shape met once costs no hash.
    if (!shape.hasUnhashed && shape.byHash.empty()) {
        shape.unhashed = walk.path();
        shape.hasUnhashed = true;
        ++m_size;
        return nullptr;
    }
    const std::uint64_t hash = attribute.hash();
    // A value hashing to 0 is neither matched nor recorded.
    if (hash == 0)
        return nullptr;
    // A second value has arrived, so the deferred first one is hashed now and moved into byHash.
    if (shape.hasUnhashed) {
        // An attribute that hashes to 0 (or is gone) never matches.
        if (const base::Attribute* first = shape.unhashed.resolve())
            if (const std::uint64_t firstHash = first->hash())
                shape.byHash.emplace(firstHash, shape.unhashed);
        shape.unhashed = base::AttribPath();
        shape.hasUnhashed = false;
    }

    const void* value = attribute.data(base::wholeValue);
    auto [first, last] = shape.byHash.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        // Each stored path is resolved to its current attribute. Entries that are gone, are this
        // very attribute, or have another type are skipped.
        const base::Attribute* pooled = it->second.resolve();
        if (!pooled || pooled == &attribute || pooled->typeName() != attribute.typeName())
            continue;
        // Equal hashes only mark a candidate; compare on the whole value confirms it. The caller
        // puts the returned link in the attribute's place.
        if (pooled->compare(value) == 0)
            return new base::AttribLink(it->second);
    }
    // Without a match, this value becomes an entry later values can link to; m_size counts
    // recorded entries.
    shape.byHash.emplace(hash, walk.path());
    ++m_size;
    return nullptr;
}

} // namespace as
