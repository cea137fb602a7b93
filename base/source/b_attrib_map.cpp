// Attribute maps: lookups, inheritance, copies and binary forms.
#include <scene_assimp/base/b_attrib_map.h>

#include "b_attrib_map_internal.h"
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>

#include <limits>
#include <memory>

namespace base {

namespace {

constexpr const char* emptyNameMessage = "The attribute name can't be an empty string.";
constexpr const char* mapEntryCorrupt =
    "map attribute: Unable to read the map entries! Probably a corrupted file!";
constexpr const char* mapValueCorrupt =
    "map attribute: Unable to read attribute '{}'! Probably a corrupted file!";

// A name's text for messages; a missing text prints as "(null)".
const char* textOf(name_id name) noexcept {
    // A name without a record has no text to print.
    return name.record() ? name.c_str() : "(null)";
}

bool wouldLog(int level) {
    // Lets callers skip building costly message text, such as a path string, when warnings would
    // be dropped.
    return level <= log().maxLevel();
}

// Counts the bytes written to it. Seekable, so the sized writes nested inside a
// counted value patch their counts instead of counting again.
class CountingWorker final : public StreamWorker {
public:
    // Reports seek ability so that writeSized, nested inside a counted write, patches its size
    // words in place; otherwise each nested value would be written twice more.
    CountingWorker() : StreamWorker("count", capWrite | capSeek) {}
    std::uint64_t read(void*, std::uint64_t) override { return 0; }
    std::uint64_t write(const void*, std::uint64_t bytes) override {
        m_position += bytes;
        // The size is the furthest byte ever written, so seeking back to patch a count does not
        // shrink it.
        m_size = std::max(m_size, m_position);
        return bytes;
    }
    std::uint64_t setPosition(std::int64_t offset, std::uint32_t origin) override {
        // seekEnd is taken relative to the furthest byte written.
        const std::int64_t from = origin == seekBegin     ? 0
                                  : origin == seekCurrent ? std::int64_t(m_position)
                                                          : std::int64_t(m_size);
        // Positions before the start clamp to 0: at position 10, an offset of -4 from seekCurrent
        // gives 6, and -40 gives 0.
        m_position = std::uint64_t(std::max<std::int64_t>(0, from + offset));
        return m_position;
    }
    std::uint64_t getPosition() override { return m_position; }
    std::uint64_t getSize() override { return m_size; }
    void setSize(std::uint64_t size) override { m_size = size; }
    void flush(std::uint32_t) override {}

private:
    std::uint64_t m_position = 0;
    std::uint64_t m_size = 0;
};

// Per thread, so reads running in parallel on different threads do not share a nesting count.
thread_local unsigned readDepth = 0;

} // namespace

name_id nameAttributeName() {
    // Interned once, on first use.
    static const name_id name("name");
    return name;
}

void registerContainerTypes(AttribFactory& factory) {
    factory.registerType(mapTypeName(), &AttribFactory::make<AttribMap>);
    factory.registerType(arrayTypeName(), &AttribFactory::make<AttribArray>);
    factory.registerType(linkTypeName(), &AttribFactory::make<AttribLink>);
}

// ---- binary helpers -------------------------------------------------------------

#pragma GCC visibility push(hidden)
namespace attrib_map_detail {

ReadDepth::ReadDepth() noexcept {
    // The count is raised even when ok() later fails; the destructor lowers it again on every exit
    // path.
    ++readDepth;
}
ReadDepth::~ReadDepth() {
    --readDepth;
}
bool ReadDepth::ok() const noexcept {
    return readDepth <= limit;
}

bool fits(Stream& stream, std::uint64_t bytes) {
    const std::optional<std::uint64_t> left = attr_detail::bytesLeft(stream);
    // A stream that cannot report how many bytes remain passes the check.
    return !left || bytes <= *left;
}

bool usableName(std::string_view text) noexcept {
    // An empty name, or one containing NUL, could not round-trip as a key.
    return !text.empty() && text.find('\0') == std::string_view::npos;
}

bool writeText(Stream& stream, std::string_view text) {
    // Layout: a uint32 length, then the bytes with no terminator.
    return stream.writeValue(std::uint32_t(text.size())) &&
           stream.writeAll(text.data(), text.size());
}

bool readText(Stream& stream, string& out, const char* function) {
    std::uint32_t length;
    if (!stream.readValue(length))
        return false;
    // Lengths over 256 MiB throw rather than return false, so corrupt data fails fast.
    if (length > 256u * 1024 * 1024)
        BASE_THROW_IN(exception, function,
                      "Trying to read a string bigger then 256MB, aborting...");
    return attr_detail::readStringBytes(stream, length, out);
}

bool skipBytes(Stream& stream, std::uint32_t bytes) {
    // On seekable streams the skip is checked against the remaining bytes, and the landing
    // position is compared with the target to catch short streams.
    if (stream.caps() & capSeek) {
        if (!fits(stream, bytes))
            return false;
        const std::uint64_t target = stream.getPosition() + bytes;
        return stream.setPosition(std::int64_t(target)) == target;
    }
    unsigned char discard[1024];
    while (bytes) {
        // Without seeking, the bytes are read in chunks of at most 1024, for example 2500 as 1024,
        // 1024 and 452.
        const std::uint32_t n = std::min<std::uint32_t>(bytes, sizeof(discard));
        if (stream.read(discard, n) != n)
            return false;
        bytes -= n;
    }
    return true;
}

bool writeSized(Stream& stream, const Attribute& value) {
    constexpr std::uint64_t maxBytes = std::numeric_limits<std::uint32_t>::max();
    if (stream.caps() & capSeek) {
        const std::uint64_t start = stream.getPosition();
        // A zero placeholder is written first and patched later: with start 100 and end 164, the
        // value took 60 bytes, because the 4-byte count is not included.
        if (!stream.writeValue(std::uint32_t(0)) || !value.write(stream))
            return false;
        const std::uint64_t end = stream.getPosition();
        const std::uint64_t bytes = end - start - 4;
        if (bytes > maxBytes)
            return false;
        stream.setPosition(std::int64_t(start));
        const bool patched = stream.writeValue(std::uint32_t(bytes));
        // The position is restored to the end so that later writes follow the value.
        stream.setPosition(std::int64_t(end));
        return patched;
    }
    // Without seeking, the value is written twice: first to a counter to learn its size, then to
    // the stream after the count.
    Stream counter(ref<StreamWorker>(new CountingWorker()));
    if (!value.write(counter) || counter.getSize() > maxBytes)
        return false;
    return stream.writeValue(std::uint32_t(counter.getSize())) && value.write(stream);
}

bool readSized(Stream& stream, Attribute& value, std::uint32_t bytes) {
    // The declared size must fit in what remains before anything is read.
    if (!fits(stream, bytes))
        return false;
    const bool seekable = stream.caps() & capSeek;
    const std::uint64_t start = seekable ? stream.getPosition() : 0;
    if (!value.read(stream))
        return false;
    // A value that consumed more or fewer bytes than declared counts as corrupt, but only seekable
    // streams can check this.
    return !seekable || stream.getPosition() - start == bytes;
}

bool stored(const Attribute* value) {
    // Transient values are left out of saved maps, and so are links whose root plugin is
    // transient; a link without a root is still stored.
    if (!value || value->hasFlag(Attribute::flagTransient))
        return false;
    if (const AttribLink* link = const_cast<Attribute*>(value)->asLink())
        if (const AttribMap* plugin = link->path().root())
            return !plugin->hasFlag(Attribute::flagTransient);
    return true;
}

void adopt(Attribute& child, AttribFactory* factory, name_id elementClass) {
    // Maps get the factory and, if given, a class name; arrays get only the factory, and other
    // attributes are left untouched.
    if (AttribMap* map = child.asMap()) {
        map->setAttribFactory(factory);
        if (elementClass)
            map->setClassName(elementClass);
    } else if (AttribArray* array = child.asArray()) {
        array->setAttribFactory(factory);
    }
}

} // namespace attrib_map_detail
#pragma GCC visibility pop

using namespace attrib_map_detail;

// ---- unlinking ----------------------------------------------------------------

struct BASE_INTERNAL AttribMapAccess {
    // Replaces links inside 'slot' (recursively) by clones of their targets.
    static bool unlink(Attribute*& slot, AttribMap& plugin, std::uint32_t flags) {
        // Containers recurse, so links nested at any depth are replaced. The result tells whether
        // any slot changed.
        if (AttribMap* map = slot->asMap()) {
            bool any = false;
            for (auto& entry : map->m_entries)
                any |= unlink(entry.second, plugin, flags);
            return any;
        }
        if (AttribArray* array = slot->asArray()) {
            bool any = false;
            for (Attribute*& item : array->m_items)
                any |= unlink(item, plugin, flags);
            return any;
        }
        AttribLink* link = slot->asLink();
        // Locked links are never replaced. Silent links and links into this same plugin are
        // replaced only when the matching flag is set.
        if (!link || link->hasFlag(Attribute::flagLockedLink) ||
            (link->hasFlag(Attribute::flagSilentLink) &&
             !(flags & AttribMap::mutableSilentLinks)) ||
            (link->path().root() == &plugin && !(flags & AttribMap::mutableOwnLinks)))
            return false;
        // The link's target is cloned, not moved, so the target itself stays where it is.
        Attribute* target = link->path().empty() ? nullptr : link->resolve();
        if (!target) {
            logFormatted(logSystem, logWarning, "Unable to unlink an empty attribute link!");
            return false;
        }
        // Rendered before the write lock: the text may look up the plug-in's
        // name, and a path into the plug-in itself would read-lock it.
        const string text = link->path().toString();
        LockWord* lock = plugin.pluginLock();
        if (lock) {
            // A caller that already holds the read lock gives it up first, since taking the write
            // lock while holding it would wait on itself; the read lock is taken again afterwards.
            if (flags & AttribMap::mutableLockHeld)
                readUnlock(*lock);
            writeLock(*lock);
        }
        Attribute* local = nullptr;
        try {
            // The clone is made before the link is deleted, so a throwing clone leaves the slot
            // and the lock state as they were.
            local = target->clone();
        } catch (...) {
            if (lock) {
                writeUnlock(*lock);
                if (flags & AttribMap::mutableLockHeld)
                    readLock(*lock);
            }
            throw;
        }
        delete link;
        slot = local;
        if (lock) {
            writeUnlock(*lock);
            if (flags & AttribMap::mutableLockHeld)
                readLock(*lock);
        }
        logFormatted(logSystem, logDebug, "Unlinked attribute pointing to {}!", text);
        return true;
    }
};

// ---- AttribMap ----------------------------------------------------------------

AttribMap::AttribMap(AttribFactory* factory, name_id className)
    : m_className(className), m_factory(factory) {
    // The base node records this map as its owner, so the base's watch list can tell which map
    // inherits from it.
    m_base.owner = this;
}

AttribMap::~AttribMap() {
    // Entries go first, then the base watch node, so the base stops seeing this map only after its
    // contents are gone.
    clear();
    unlinkBase();
}

name_id AttribMap::typeName() const {
    return mapTypeName();
}

AttribMap::Entries::iterator AttribMap::lowerBound(name_id name) noexcept {
    // m_entries stays sorted by name_id; every insertion below uses this position, which keeps the
    // binary search valid.
    return std::lower_bound(m_entries.begin(), m_entries.end(), name,
                            [](const Entry& e, name_id n) { return e.first < n; });
}

AttribMap::Entries::const_iterator AttribMap::lowerBound(name_id name) const noexcept {
    return std::lower_bound(m_entries.begin(), m_entries.end(), name,
                            [](const Entry& e, name_id n) { return e.first < n; });
}

Attribute* AttribMap::findEntry(name_id name) noexcept {
    auto it = lowerBound(name);
    return it != m_entries.end() && it->first == name ? it->second : nullptr;
}

const Attribute* AttribMap::findEntry(name_id name) const noexcept {
    auto it = lowerBound(name);
    return it != m_entries.end() && it->first == name ? it->second : nullptr;
}

Attribute* AttribMap::findInherited(name_id name) const {
    auto it = lowerBound(name);
    if (it != m_entries.end() && it->first == name)
        return it->second;
    // Own entries shadow the base chain; each level read-locks its base before searching it.
    AttribMap* base = this->base();
    if (!base)
        return nullptr;
    ReadGuard guard(base->lockWord());
    // A base nobody watches any more is on its way out.
    return base->watchList() ? base->findInherited(name) : nullptr;
}

const Attribute* AttribMap::findOfType(name_id name, name_id type, bool arrayMessage) const {
    // The function named in the error follows arrayMessage, so array accessors report themselves.
    if (name.empty())
        BASE_THROW_IN(exception,
                      arrayMessage ? "base::AttribMap::findVecAttribute"
                                   : "base::AttribMap::findAttribute",
                      emptyNameMessage);
    return lookup(name, type, arrayMessage);
}

const Attribute* AttribMap::lookup(name_id name, name_id type, bool arrayMessage) const {
    auto it = lowerBound(name);
    if (it == m_entries.end() || it->first != name) {
        AttribMap* base = this->base();
        if (!base)
            return nullptr;
        ReadGuard guard(base->lockWord());
        return base->watchList() ? base->lookup(name, type, arrayMessage) : nullptr;
    }
    const Attribute* found = it->second;
    // A link entry stands for its target: the link is resolved with the expected type, and the
    // target's type is what gets checked.
    if (const AttribLink* link = const_cast<Attribute*>(found)->asLink()) {
        found = link->resolve(type);
        if (!found) {
            // Silent links fail without a warning, and the path text is built only when a warning
            // would be logged.
            if (!link->hasFlag(flagSilentLink) && wouldLog(logWarning))
                logFormatted(
                    logSystem, logWarning,
                    "map attribute| Detected invalid link attribute! Cannot resolve '{}' with "
                    "value '{}'!",
                    name, link->path().toString());
            return nullptr;
        }
    }
    const name_id actual = found->typeName();
    // A type mismatch gives null with a warning, not an exception.
    if (actual == type)
        return found;
    logFormatted(logSystem, logWarning,
                 arrayMessage ? "map attribute| Detected invalid access to attribute '{}'. "
                                "Expected type '{}', actual attribute type - '{}'!"
                              : "map attribute| Detected invalid access to attribute '{}'. "
                                "Expected '{}', actual attribute type - '{}'",
                 name, textOf(type), textOf(actual));
    return nullptr;
}

const AttribMap* AttribMap::findMap(name_id name) const {
    const Attribute* found = findOfType(name, mapTypeName());
    return found ? const_cast<Attribute*>(found)->asMap() : nullptr;
}

const AttribArray* AttribMap::findArray(name_id name) const {
    const Attribute* found = findOfType(name, arrayTypeName());
    return found ? const_cast<Attribute*>(found)->asArray() : nullptr;
}

// The result says whether the entry was unlinked, not whether it was found. Only this map's own
// entries are searched; an absent name returns false and sends no notification.
bool AttribMap::findAttributeMutable(name_id name, std::uint32_t flags) {
    if (name.empty())
        BASE_THROW_IN(exception, "base::AttribMap::findAttributeMutable", emptyNameMessage);
    auto it = lowerBound(name);
    if (it == m_entries.end() || it->first != name)
        return false;
    const bool unlinked =
        (flags & mutableUnlink) && AttribMapAccess::unlink(it->second, *this, flags);
    // Listeners are told even when nothing was unlinked.
    if (flags & mutableNotify)
        attributeChanged(name, it->second, flags);
    return unlinked;
}

void AttribMap::put(name_id name, Attribute* value) {
    // put owns 'value' from here on, so a throwing insert still frees it.
    Owned owned(value);
    auto it = lowerBound(name);
    if (it != m_entries.end() && it->first == name) {
        Attribute* old = it->second;
        it->second = owned.release();
        // Storing the same pointer again must not delete it.
        if (old != value)
            delete old;
    } else {
        m_entries.insert(it, Entry(name, value));
        owned.release();
    }
    noteChange();
}

void AttribMap::attribute(name_id name, Attribute* value) {
    // Taken over before the checks, so a throw for an empty name still frees 'value'.
    Owned owned(value);
    if (name.empty())
        BASE_THROW_IN(exception, "base::AttribMap::attribute", emptyNameMessage);
    if (!value)
        BASE_THROW_IN(exception, "base::AttribMap::attribute", "Can't set invalid attribute");
    auto it = lowerBound(name);
    if (it == m_entries.end() || it->first != name) {
        m_entries.insert(it, Entry(name, value));
        owned.release();
        noteChange();
        return;
    }
    Attribute* existing = it->second;
    if (existing == value) {
        owned.release(); // already stored here
        return;
    }
    // Same type: the data is copied into the existing attribute, which stays at the same address
    // for anyone holding it. noteChange is not called on this path.
    if (existing->typeName() == value->typeName()) {
        existing->setData(value->data(wholeValue));
        return; // 'value' is destroyed by 'owned'
    }
    it->second = owned.release();
    delete existing;
    noteChange();
}

// Unlike access, an unregistered type gives null rather than a throw; an entry of a different type
// is replaced.
Attribute* AttribMap::attributeOfType(name_id name, name_id type) {
    if (name.empty())
        BASE_THROW_IN(exception, "base::AttribMap::attribute", emptyNameMessage);
    if (Attribute* existing = findEntry(name); existing && existing->typeName() == type)
        return existing;
    // Created before the old entry goes, so an unknown type loses nothing.
    Attribute* created = m_factory->create(type);
    if (!created)
        return nullptr;
    adopt(*created, m_factory);
    put(name, created);
    return created;
}

AttribMap* AttribMap::mapAttribute(name_id name, name_id className) {
    // The class name is applied only when the map is newly created; an existing map keeps its own.
    if (Attribute* existing = findEntry(name); existing && existing->typeName() == mapTypeName())
        return existing->asMap();
    Attribute* created = attributeOfType(name, mapTypeName());
    AttribMap* map = created ? created->asMap() : nullptr;
    if (map)
        map->setClassName(className);
    return map;
}

AttribArray* AttribMap::arrayAttribute(name_id name, name_id elementClass) {
    // As with maps, the element class is set only on a newly created array.
    if (Attribute* existing = findEntry(name); existing && existing->typeName() == arrayTypeName())
        return existing->asArray();
    Attribute* created = attributeOfType(name, arrayTypeName());
    AttribArray* array = created ? created->asArray() : nullptr;
    if (array)
        array->setClassName(elementClass);
    return array;
}

AttribLink* AttribMap::linkAttribute(name_id name) {
    Attribute* link = attributeOfType(name, linkTypeName());
    return link ? link->asLink() : nullptr;
}

// Unlike attributeOfType, a type mismatch throws here and the entry is never replaced.
Attribute* AttribMap::access(name_id name, name_id type, const char* function) {
    if (name.empty())
        BASE_THROW_IN(exception, function, emptyNameMessage);
    if (Attribute* existing = findEntry(name)) {
        if (existing->typeName() != type)
            BASE_THROW_IN(exception, function,
                          "Detected invalid access to attribute '{}'. Expected type '{}', actual "
                          "attribute type - '{}'",
                          name, textOf(type), textOf(existing->typeName()));
        return existing;
    }
    Attribute* created = m_factory->create(type);
    if (!created)
        BASE_THROW_IN(exception, function, "Trying to access not registered attribute type '{}'.",
                      textOf(type));
    put(name, created);
    return created;
}

bool AttribMap::removeAttribute(name_id name) {
    auto it = lowerBound(name);
    if (it == m_entries.end() || it->first != name)
        return false;
    Attribute* old = it->second;
    // The entry is erased before the value is deleted.
    m_entries.erase(it);
    delete old;
    noteChange();
    return true;
}

void AttribMap::clear() {
    Entries entries;
    // The entries are swapped out first, so the map is already empty while their destructors run.
    entries.swap(m_entries);
    for (Entry& entry : entries)
        delete entry.second;
    // Only a real removal counts as a change.
    if (!entries.empty())
        noteChange();
}

void AttribMap::setBase(AttribMap* base) {
    // Walks the new base's chain to reject cycles: if B inherits from A, then A.setBase(B) throws.
    for (const AttribMap* b = base; b; b = b->base())
        if (b == this)
            BASE_THROW_IN(exception, "base::AttribMap::setBase",
                          "The object can't inherit itself!");
    // The same base again is a no-op and sends no change notification.
    if (base == this->base())
        return;
    unlinkBase();
    linkBase(base);
    noteChange();
}

void AttribMap::linkBase(AttribMap* base) {
    if (!base)
        return;
    // This uses the same fallback as AttribPath::attach: if the base refuses the watch node, it is
    // held without being linked, so unlinkBase never calls removeWatch for it.
    if (base->addWatch(m_base)) {
        m_baseLinked = true;
    } else {
        // The base takes no watch nodes: held unwatched.
        m_base.watched = base;
        m_baseLinked = false;
    }
}

void AttribMap::unlinkBase() {
    if (m_baseLinked && m_base.watched)
        m_base.watched->removeWatch(m_base);
    m_base.watched = nullptr;
    m_base.next = nullptr;
    m_baseLinked = false;
}

Attribute* AttribMap::clone() const {
    // Held in a unique_ptr so that a clone throwing part-way frees the partial copy.
    auto copy = std::make_unique<AttribMap>(m_factory, m_className);
    copy->m_flags = m_flags;
    // The copy inherits from the same base instead of a copy of it; the entries themselves are
    // deep clones.
    copy->linkBase(base());
    copy->m_entries.reserve(m_entries.size());
    for (const Entry& entry : m_entries) {
        Owned value(entry.second->clone());
        // Copied in source order, which is already sorted, so no search is needed.
        copy->m_entries.emplace_back(entry.first, value.get());
        value.release();
    }
    return copy.release();
}

void* AttribMap::data(std::uint32_t) {
    // Returns the entry vector itself; setData and compare expect this Entries pointer.
    return &m_entries;
}

std::uint32_t AttribMap::binarySize() const {
    // 4 for the count, plus each child's size; the sum runs in 64 bits and is clamped to the
    // uint32 range.
    std::uint64_t bytes = 4;
    for (const Entry& entry : m_entries)
        bytes += entry.second->binarySize();
    return std::uint32_t(std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
}

bool AttribMap::copyFrom(const Attribute& source, std::uint32_t mode, std::uint32_t) {
    const AttribMap* other = const_cast<Attribute&>(source).asMap();
    if (!other)
        return false;
    if (other == this)
        return true;
    // Merges rather than replaces: entries found only here are kept, and entries found only in
    // 'other' are cloned in.
    for (const Entry& entry : other->m_entries) {
        auto it = lowerBound(entry.first);
        const bool present = it != m_entries.end() && it->first == entry.first;
        if (present) {
            // When an in-place copy fails and copyValues is set, the entry is replaced by a clone
            // of the source.
            if ((mode & (copyValues | copyContents)) &&
                !it->second->copyFrom(*entry.second, mode, wholeValue) && (mode & copyValues)) {
                Attribute* old = it->second;
                it->second = entry.second->clone();
                delete old;
            }
        } else {
            Owned value(entry.second->clone());
            m_entries.insert(it, Entry(entry.first, value.get()));
            value.release();
        }
    }
    // Every merge counts as a change, even one that copied nothing.
    noteChange();
    return true;
}

bool AttribMap::isMarked() const {
    // Marked if this map or any nested attribute is marked.
    if (hasFlag(flagMarked))
        return true;
    for (const Entry& entry : m_entries)
        if (entry.second->isMarked())
            return true;
    return false;
}

void AttribMap::setData(const void* value, std::uint32_t) {
    const auto& source = *static_cast<const Entries*>(value);
    if (&source == &m_entries)
        return;
    // Clones are built in a side map, so a throwing clone leaves this map unchanged.
    AttribMap copies(m_factory);
    copies.m_entries.reserve(source.size());
    for (const Entry& entry : source) {
        Owned item(entry.second->clone());
        copies.m_entries.emplace_back(entry.first, item.get());
        item.release();
    }
    m_entries.swap(copies.m_entries); // the old entries die with 'copies'
    noteChange();
}

int AttribMap::compare(const void* value, std::uint32_t) const {
    const auto& other = *static_cast<const Entries*>(value);
    // Sizes are compared first; then entries are compared pairwise in sorted name order.
    if (m_entries.size() != other.size())
        return m_entries.size() < other.size() ? -1 : 1;
    const name_id objectName = nameAttributeName();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& a = m_entries[i];
        const Entry& b = other[i];
        // Pairs where both entries are the "name" attribute are skipped, so two objects that
        // differ only by name compare equal.
        if (a.first == objectName && b.first == objectName)
            continue;
        if (a.first != b.first) {
            const int r = a.first.view().compare(b.first.view());
            return r < 0 ? -1 : 1;
        }
        if (a.second->typeName() != b.second->typeName())
            return 1;
        if (int r = a.second->compare(b.second->data(wholeValue), wholeValue))
            return r;
    }
    return 0;
}

bool AttribMap::write(Stream& stream, std::uint32_t index) const {
    // Counted before the header is written, because only stored entries are written.
    std::uint32_t count = 0;
    for (const Entry& entry : m_entries)
        count += stored(entry.second);
    if (!Attribute::write(stream, index) || !stream.writeValue(count))
        return false;
    for (const Entry& entry : m_entries) {
        if (!stored(entry.second))
            continue;
        // Each entry is written as its name text, its type text, then its value with a byte count.
        if (!writeText(stream, entry.first.view()) ||
            !writeText(stream, entry.second->typeName().view()) ||
            !writeSized(stream, *entry.second))
            return false;
    }
    return true;
}

bool AttribMap::read(Stream& stream, std::uint32_t) {
    // name and type lengths, byte count, flags byte
    constexpr std::uint64_t leastEntryBytes = 4 + 4 + 4 + 1;
    const auto corrupt = [] {
        logFormatted(logSystem, logError, mapEntryCorrupt);
        return false;
    };
    ReadDepth depth;
    std::uint8_t flagsByte;
    std::uint32_t count;
    if (!depth.ok() || !readFlagsByte(stream, flagsByte) || !stream.readValue(count) ||
        !fits(stream, std::uint64_t(count) * leastEntryBytes))
        return corrupt();
    // Entries are collected here, and this map changes only after every entry has been read.
    AttribMap entries(m_factory); // owns what is read until it is complete
    string nameText, typeText;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t bytes;
        if (!readText(stream, nameText, "base::AttribMap::read") ||
            !readText(stream, typeText, "base::AttribMap::read") || !stream.readValue(bytes) ||
            !usableName(nameText))
            return corrupt();
        // Looked up, not interned: a corrupt file must not fill the name server.
        const name_id type = usableName(typeText) ? nameServer().find(typeText) : name_id();
        // An unknown or unusable type is skipped using its byte count instead of failing the whole
        // map.
        AttribFactory::Creator create = type ? m_factory->creator(type) : nullptr;
        if (!create) {
            logFormatted(logSystem, logError,
                         "map attribute: Attribute '{}' has unknown type. This may be caused by "
                         "newer version or corrupted file. Trying to skip...",
                         nameText);
            if (!skipBytes(stream, bytes))
                return corrupt();
            continue;
        }
        Owned value(create());
        // The factory is passed on so that nested maps and arrays can create their own entries.
        adopt(*value, m_factory);
        if (!readSized(stream, *value, bytes)) {
            logFormatted(logSystem, logError, mapValueCorrupt, nameText);
            return false;
        }
        // If a name appears twice, put keeps the later value.
        entries.put(name_id(nameText), value.release());
    }
    m_entries.swap(entries.m_entries); // the old entries die with 'entries'
    noteChange();
    // Flags are applied last, so a failed read leaves them unchanged.
    applyFlagsByte(flagsByte);
    return true;
}

} // namespace base
