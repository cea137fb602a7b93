// Attribute paths and links.
#include <scene_assimp/base/b_attrib_map.h>

#include "b_attrib_map_internal.h"
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>

namespace base {

namespace {

// Read-locks an optional lock word for a scope.
class OptionalReadGuard {
public:
    // A null word makes the guard a no-op, so one scope serves callers that may have no lock to
    // take.
    explicit OptionalReadGuard(LockWord* word) noexcept : m_word(word) {
        if (m_word)
            readLock(*m_word);
    }
    ~OptionalReadGuard() {
        if (m_word)
            readUnlock(*m_word);
    }
    OptionalReadGuard(const OptionalReadGuard&) = delete;
    OptionalReadGuard& operator=(const OptionalReadGuard&) = delete;

private:
    // Not owned; the lock word must outlive the guard, which unlocks it in the destructor.
    LockWord* m_word;
};

// Only kind, name and index are set here; the watch fields are left as default construction gives
// them, and attach sets them when a record joins a watch list.
SerializeRec makeRecord(SerializeRec::Kind kind, name_id name, std::uint32_t index) {
    SerializeRec record;
    record.kind = kind;
    record.name = name;
    record.index = index;
    return record;
}

} // namespace

// ---- AttribPath ---------------------------------------------------------------

AttribPath::AttribPath(const AttribPath& other) {
    // Only kind, name and index are copied. The targets cached for later records are left empty
    // and found again by resolve. Only the root is attached anew, so the copy shares no watch-list
    // node with 'other'.
    m_records.reserve(other.m_records.size());
    for (const SerializeRec& record : other.m_records)
        m_records.push_back(makeRecord(SerializeRec::Kind(record.kind), record.name, record.index));
    // An empty source has no root, so nothing is attached.
    if (!m_records.empty())
        attach(m_records[0], other.m_records[0].watched);
}

// The records' buffer moves with the vector, so watch lists stay valid.
AttribPath::AttribPath(AttribPath&& other) noexcept : m_records(std::move(other.m_records)) {}

AttribPath& AttribPath::operator=(const AttribPath& other) {
    // Copies into a temporary and move-assigns it. Its records, already attached, keep their
    // addresses because the vector's buffer is handed over, and the temporary's destructor then
    // finds an empty vector.
    if (this != &other)
        *this = AttribPath(other);
    return *this;
}

AttribPath& AttribPath::operator=(AttribPath&& other) noexcept {
    if (this != &other) {
        // The old records leave their watch lists before their buffer is freed; otherwise a
        // watched attribute would keep pointers into dead memory.
        detachAll();
        m_records = std::move(other.m_records);
        // Emptied explicitly so that the destructor of 'other' detaches nothing that this path now
        // owns.
        other.m_records.clear();
    }
    return *this;
}

AttribPath::~AttribPath() {
    // Each record must leave its watch list before the vector frees it.
    detachAll();
}

void AttribPath::attach(SerializeRec& record, Attribute* target) {
    // The record is reset first, so attaching twice, or attaching a null target, leaves no stale
    // link.
    record.linked = false;
    record.watched = nullptr;
    record.next = nullptr;
    if (!target)
        return;
    // If addWatch refuses the record, the target is still kept in 'watched', but 'linked' stays
    // false, so detach never calls removeWatch for it.
    if (target->addWatch(record))
        record.linked = true;
    else
        record.watched = target; // takes no watch nodes: held unwatched
}

void AttribPath::detach(SerializeRec& record) {
    // An unlinked record only forgets its target. Repeated calls are harmless because the fields
    // are already cleared.
    if (record.linked && record.watched)
        record.watched->removeWatch(record);
    record.linked = false;
    record.watched = nullptr;
    record.next = nullptr;
}

void AttribPath::detachAll() const {
    for (SerializeRec& record : m_records)
        detach(record);
}

void AttribPath::push(const SerializeRec& record) {
    // There is spare capacity, so push_back does not reallocate and every attached record keeps
    // its address.
    if (m_records.size() < m_records.capacity()) {
        m_records.push_back(record);
        return;
    }
    // Growing moves the records: take them out of every watch list first.
    Attribute* root = m_records.empty() ? nullptr : m_records[0].watched;
    // Only the root is attached again after growth. Cached targets of deeper records are dropped
    // and found again on the next resolve; for example, pushing a third record at capacity 2
    // clears the cache of record 1.
    detachAll();
    m_records.push_back(record);
    if (root)
        attach(m_records[0], root);
}

AttribPath& AttribPath::addPlugin(AttribMap* plugin) {
    if (!m_records.empty())
        BASE_THROW(invalid_argument, "The plugin step must start the path.");
    // A null plugin stores wholeValue as its index, and attach then leaves the root empty.
    push(makeRecord(SerializeRec::plugin, {}, plugin ? plugin->instanceId() : wholeValue));
    attach(m_records[0], plugin);
    return *this;
}

AttribPath& AttribPath::addMember(name_id name) {
    if (name.empty())
        BASE_THROW(invalid_argument, "The attribute name can't be an empty string.");
    // A component record can only be the last one; component() reports its index, and reports
    // wholeValue when the last step is anything else.
    if (component() != wholeValue)
        BASE_THROW(invalid_argument, "The component step must end the path.");
    push(makeRecord(SerializeRec::member, name, 0));
    return *this;
}

AttribPath& AttribPath::addItem(std::uint32_t index) {
    if (component() != wholeValue)
        BASE_THROW(invalid_argument, "The component step must end the path.");
    push(makeRecord(SerializeRec::item, {}, index));
    return *this;
}

AttribPath& AttribPath::addComponent(std::uint32_t index) {
    if (component() != wholeValue)
        BASE_THROW(invalid_argument, "The component step must end the path.");
    push(makeRecord(SerializeRec::component, {}, index));
    return *this;
}

void AttribPath::clear() {
    detachAll();
    m_records.clear();
}

// The root counts only when the first record is a plugin step with a live target; asMap decides
// whether that target is a map.
AttribMap* AttribPath::root() const noexcept {
    if (m_records.empty() || m_records[0].kind != SerializeRec::plugin || !m_records[0].watched)
        return nullptr;
    return m_records[0].watched->asMap();
}

std::uint32_t AttribPath::rootId() const noexcept {
    // Gives the stored index even after the plugin target is gone, so a path can still name its
    // plugin.
    return !m_records.empty() && m_records[0].kind == SerializeRec::plugin ? m_records[0].index
                                                                           : wholeValue;
}

void AttribPath::setRoot(AttribMap* plugin) {
    if (m_records.empty()) {
        addPlugin(plugin);
        return;
    }
    if (m_records[0].kind != SerializeRec::plugin)
        BASE_THROW(invalid_argument, "The path does not start at a plugin.");
    // Cached targets below the root belong to the old plugin and must be dropped before the root
    // changes.
    invalidate();
    detach(m_records[0]);
    // A null plugin, or one without an instance id, keeps the old index, so rootId still reports
    // the previous plugin.
    if (plugin && plugin->instanceId() != wholeValue)
        m_records[0].index = plugin->instanceId();
    attach(m_records[0], plugin);
}

std::uint32_t AttribPath::component() const noexcept {
    return !m_records.empty() && m_records.back().kind == SerializeRec::component
               ? m_records.back().index
               : wholeValue;
}

void AttribPath::setOwner(Attribute* owner) noexcept {
    // Only the last record carries the owner.
    if (!m_records.empty())
        m_records.back().owner = owner;
}

void AttribPath::invalidate() const {
    WriteGuard guard(m_cacheLock);
    // Starts at 1: the root is the path's anchor and stays attached; only derived targets are
    // cleared.
    for (std::size_t i = 1; i < m_records.size(); ++i)
        detach(m_records[i]);
}

// The caller must hold m_cacheLock. A null target also clears any earlier cache entry.
void AttribPath::cache(SerializeRec& record, Attribute* target) const {
    // Transient targets are never cached: nothing would tell the record that
    // they died.
    if (target && !target->hasFlag(Attribute::flagNoWatch))
        attach(record, target);
    else
        detach(record);
}

// The caller must hold m_cacheLock. The recursion walks back to the nearest record with a cached
// target, or to the root at index 0, and then fills the cache on the way forward, so its depth is
// at most the path's length.
Attribute* AttribPath::resolveAt(std::size_t i) const {
    SerializeRec& record = m_records[i];
    if (i == 0 || record.watched)
        return record.watched;
    Attribute* parent = resolveAt(i - 1);
    Attribute* result = nullptr;
    if (parent) {
        switch (record.kind) {
        case SerializeRec::plugin:
        case SerializeRec::member:
            // Plugin and member steps are both found by name in the parent map, base maps
            // included. Component steps resolve to nothing here.
            if (AttribMap* map = parent->asMap())
                result = map->findInherited(record.name);
            break;
        case SerializeRec::item:
            if (AttribArray* array = parent->asArray())
                result = array->item(record.index);
            break;
        default:
            break;
        }
    }
    cache(record, result);
    return result;
}

Attribute* AttribPath::resolve() const {
    if (m_records.empty())
        return nullptr;
    // A trailing component selects part of a value and is not an attribute of its own. For
    // [plugin, member "a", component 2], last becomes 1 and "a" is resolved.
    std::size_t last = m_records.size() - 1;
    if (m_records[last].kind == SerializeRec::component && last > 0)
        --last;
    // A path holding only its plugin step names no attribute, so it resolves to null.
    if (last == 0)
        return nullptr;
    // A target already cached at the last step is returned without taking either lock.
    if (Attribute* cached = m_records[last].watched)
        return cached;
    AttribMap* plugin = root();
    // The plugin's read lock is taken before the cache lock, so the maps being searched do not
    // change during the walk.
    OptionalReadGuard pluginGuard(plugin ? plugin->pluginLock() : nullptr);
    WriteGuard cacheGuard(m_cacheLock);
    return resolveAt(last);
}

string AttribPath::toString(const PathNameResolver& resolver) const {
    string out;
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        const SerializeRec& record = m_records[i];
        switch (record.kind) {
        case SerializeRec::plugin: {
            if (i)
                out += '.';
            string name;
            // Plugin names come from the resolver by instance id; only the first record falls back
            // to the root's own "name" attribute.
            if (resolver && record.index != wholeValue)
                name = resolver(record.index);
            if (name.empty() && i == 0) {
                if (AttribMap* plugin = root())
                    if (const string* own = plugin->findAttribute<string>(nameAttributeName()))
                        name = *own;
            }
            // A plugin step with no name adds nothing, so [plugin, member "fov", item 3, component
            // 1] renders ".fov[3],1" without a name and "Cam.fov[3],1" when the root is named Cam.
            out += name;
            break;
        }
        case SerializeRec::member:
            if (i)
                out += '.';
            out += record.name.view();
            break;
        case SerializeRec::item:
            out += format("[{}]", record.index);
            break;
        default:
            out += format(",{}", record.index);
            break;
        }
    }
    return out;
}

int AttribPath::compare(const AttribPath& other) const {
    const auto order = [](auto a, auto b) { return a < b ? -1 : b < a ? 1 : 0; };
    // Shorter paths sort first, whatever their contents.
    if (int r = order(m_records.size(), other.m_records.size()))
        return r;
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        const SerializeRec& a = m_records[i];
        const SerializeRec& b = other.m_records[i];
        if (int r = order(a.kind, b.kind))
            return r;
        // Roots are compared by address, which gives an order within one run only; later steps are
        // compared by kind, then name text, then index.
        if (i == 0)
            if (int r = order(std::uintptr_t(a.watched), std::uintptr_t(b.watched)))
                return r;
        if (a.name != b.name) {
            const int r = a.name.view().compare(b.name.view());
            return r < 0 ? -1 : 1;
        }
        if (int r = order(a.index, b.index))
            return r;
    }
    return 0;
}

bool AttribPath::write(Stream& stream) const {
    using attrib_map_detail::writeText;
    if (!stream.writeValue(std::uint32_t(m_records.size())))
        return false;
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        const SerializeRec& record = m_records[i];
        std::uint32_t index = record.index;
        // The live root's current instance id is written in place of the stored index, so a saved
        // path follows a renumbered plugin.
        if (record.kind == SerializeRec::plugin)
            if (AttribMap* plugin = root(); plugin && plugin->instanceId() != wholeValue)
                index = plugin->instanceId();
        // Every record carries a name field; it is empty except for member steps.
        if (!stream.writeValue(record.kind) || !stream.writeValue(index) ||
            !writeText(stream, record.kind == SerializeRec::member ? record.name.view()
                                                                   : std::string_view()))
            return false;
    }
    return true;
}

bool AttribPath::read(Stream& stream) {
    // kind, index and the name's length word
    constexpr std::uint64_t leastRecordBytes = 1 + 4 + 4;
    std::uint32_t count;
    if (!stream.readValue(count) ||
        !attrib_map_detail::fits(stream, std::uint64_t(count) * leastRecordBytes))
        return false;
    Records records;
    string text;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t kind;
        std::uint32_t index;
        if (!stream.readValue(kind) || !stream.readValue(index) ||
            !attrib_map_detail::readText(stream, text, "base::AttribLink::read"))
            return false;
        // Plugin steps may only come first, members need a usable name, components may only come
        // last, items may appear anywhere, and unknown kinds fail the read.
        const bool placed = kind == SerializeRec::plugin      ? i == 0
                            : kind == SerializeRec::member    ? attrib_map_detail::usableName(text)
                            : kind == SerializeRec::component ? i + 1 == count
                                                              : kind == SerializeRec::item;
        if (!placed)
            return false;
        records.push_back(makeRecord(SerializeRec::Kind(kind),
                                     kind == SerializeRec::member ? name_id(text) : name_id(),
                                     index));
    }
    // The path changes only after every record has been read. The new records carry the plugin's
    // index but no attached root, so root() stays null until setRoot is called.
    detachAll();
    m_records.swap(records);
    return true;
}

// ---- AttribLink ---------------------------------------------------------------

name_id AttribLink::typeName() const {
    return linkTypeName();
}

Attribute* AttribLink::clone() const {
    // The copy constructor attaches only the root, so the clone's cached targets start empty.
    auto* copy = new AttribLink(m_path);
    copy->m_flags = m_flags;
    copy->m_auxiliary = m_auxiliary;
    return copy;
}

bool AttribLink::write(Stream& stream, std::uint32_t index) const {
    return Attribute::write(stream, index) && m_path.write(stream);
}

bool AttribLink::read(Stream& stream, std::uint32_t) {
    std::uint8_t flagsByte;
    // The flags byte is applied only after the path has been read, so a failed read leaves the
    // flags as they were.
    if (!readFlagsByte(stream, flagsByte) || !m_path.read(stream))
        return false;
    // read replaced the records, and the new last record needs its owner again.
    m_path.setOwner(this);
    applyFlagsByte(flagsByte);
    return true;
}

bool AttribLink::copyFrom(const Attribute& source, std::uint32_t mode, std::uint32_t) {
    // The const_cast is needed only because asLink is non-const; the source is not changed.
    const AttribLink* other = const_cast<Attribute&>(source).asLink();
    if (!other || !(mode & copyValues))
        return false;
    setPath(other->m_path);
    return true;
}

void AttribLink::setData(const void* value, std::uint32_t) {
    // value must point to an AttribPath; the index is ignored.
    setPath(*static_cast<const AttribPath*>(value));
}

int AttribLink::compare(const void* value, std::uint32_t) const {
    return m_path.compare(*static_cast<const AttribPath*>(value));
}

void AttribLink::setPath(const AttribPath& path) {
    if (&path != &m_path)
        m_path = path;
    // Copy assignment does not carry owners over, so the owner is set again even when the path is
    // unchanged.
    m_path.setOwner(this);
}

Attribute* AttribLink::resolve(name_id expectedType) const {
    const AttribLink* link = this;
    for (unsigned hop = 0; hop < linkChainLimit; ++hop) {
        // Resolving fills the path's cache, so the const_cast lets a const link cache its targets.
        AttribPath& path = const_cast<AttribPath&>(link->m_path);
        if (path.empty())
            return nullptr;
        Attribute* result = path.resolve();
        // Targets flagged flagNoWatch are never cached, so the root plugin is asked to refresh the
        // path, and the path is resolved once more.
        if (!result || result->hasFlag(flagNoWatch)) {
            if (AttribMap* plugin = path.root()) {
                plugin->refreshPath(path, expectedType);
                result = path.resolve();
            }
        }
        if (!result)
            return nullptr;
        // Links are followed: for A to B to a map, hop 0 yields link B and hop 1 yields the map.
        // expectedType only guides refreshPath and is not checked against the result.
        AttribLink* next = result->asLink();
        if (!next)
            return result;
        link = next;
    }
    // A cycle such as A to B to A runs until linkChainLimit hops are spent.
    return nullptr; // a cycle, or a chain too long to be anything else
}

} // namespace base
