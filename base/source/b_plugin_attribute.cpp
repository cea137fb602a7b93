/*
 * Attributes holding plug-in references, single or array, keep a pending instance id next to each
 * value. After a stream read, or after parsing a number without a factory, only the id is known
 * and the reference stays empty until restored. Streams carry ids only; text carries a name, an id
 * or "null". id() reports the live object's instance id when one is set, else the pending id.
 * Setting a value directly resets the pending id to invalidPluginId.
 */
#include <scene_assimp/base/b_plugin_attribute.h>

#include <scene_assimp/base/b_plugin_factory.h>
#include <scene_assimp/base/b_string_convert.h>

namespace base {

// Explicit instantiations compile the typed base templates for plug-in references in this file.
template class TypedAttribute<ref<IPlugin>>;
template class TypedVectorAttribute<ref<IPlugin>>;

// Writes the object's name, or its type name if it has no name; only when both are empty does it
// write the instance id, e.g. 7. An empty reference writes "null", which parseReference reads back
// as empty.
void ValueOps<ref<IPlugin>>::appendText(string& out, const ref<IPlugin>& v) {
    if (!v) {
        out += "null";
        return;
    }
    const string name = v->name(true);
    if (name.empty())
        appendUnsigned(out, v->instanceId());
    else
        out += name;
}

namespace {

// One reference from its text. On success 'value' holds the object (or is
// empty) and 'pending' the id still to restore (invalidPluginId for none).
bool parseReference(std::string_view text, PluginFactory* factory, ref<IPlugin>& value,
                    std::uint32_t& pending) {
    // A leading digit selects the id form, and any other text is taken as a name or "null". For
    // example, "12" with a factory yields object 12 or fails if that slot is empty; "12" without a
    // factory yields an empty value with pending 12. Text after the number fails.
    const char* p = text.data();
    const char* end = p + text.size();
    const char* first = convert_detail::skipBlanks(p, end);
    if (first != end && *first >= '0' && *first <= '9') {
        std::uint32_t id;
        // Malformed or overflowing numbers throw from stringToValue and become a plain failure.
        try {
            stringToValue(p, end, id);
            if (convert_detail::skipBlanks(p, end) != end)
                return false;
        } catch (const string_conversion_exception&) {
            return false;
        }
        if (!factory) {
            value.reset();
            pending = id;
            return true;
        }
        ref<IPlugin> found = factory->plugin(id);
        if (!found)
            return false;
        value = std::move(found);
        pending = invalidPluginId;
        return true;
    }
    // Names are tried before "null", so an object literally named "null" wins over the empty
    // reference.
    if (factory) {
        if (ref<IPlugin> found = factory->findPlugin(text)) {
            value = std::move(found);
            pending = invalidPluginId;
            return true;
        }
    }
    // The text form of an empty reference.
    if (text == "null") {
        value.reset();
        pending = invalidPluginId;
        return true;
    }
    return false;
}

} // namespace

// ---- PluginAttribute --------------------------------------------------------------

Attribute* PluginAttribute::clone() const {
    // Copies the reference, the pending id and the flags; the referenced object itself is not
    // cloned.
    auto* copy = new PluginAttribute(m_value);
    copy->m_id = m_id;
    copy->m_flags = m_flags;
    return copy;
}

bool PluginAttribute::write(Stream& stream, std::uint32_t index) const {
    // Only the id goes out, taken from the live object or else the pending id, so reading it back
    // gives an empty reference with that id pending.
    return Attribute::write(stream, index) && stream.writeValue(id());
}

// Nothing changes until both reads succeed, so a failed read leaves the old value in place.
bool PluginAttribute::read(Stream& stream, std::uint32_t) {
    std::uint8_t flagsByte;
    std::uint32_t id;
    if (!readFlagsByte(stream, flagsByte) || !stream.readValue(id))
        return false;
    m_value.reset();
    m_id = id;
    applyFlagsByte(flagsByte);
    return true;
}

// The value is read through data(wholeValue), so any source of the same type name works; the
// pending id is copied only from a PluginAttribute and is otherwise cleared.
bool PluginAttribute::copyFrom(const Attribute& source, std::uint32_t mode, std::uint32_t) {
    if (!(mode & copyValues) || source.typeName() != typeName())
        return false;
    m_value = *static_cast<const ref<IPlugin>*>(source.data(wholeValue));
    const auto* other = dynamic_cast<const PluginAttribute*>(&source);
    m_id = other ? other->m_id : invalidPluginId;
    return true;
}

// Uses the held object's factory; with nothing held, only numbers (kept pending) and "null" can
// succeed.
bool PluginAttribute::fromString(std::string_view text) {
    return fromString(text, m_value ? m_value->factory() : nullptr);
}

bool PluginAttribute::fromString(std::string_view text, PluginFactory* factory) {
    ref<IPlugin> value;
    std::uint32_t pending = invalidPluginId;
    if (!parseReference(text, factory, value, pending))
        return false;
    m_value = std::move(value);
    m_id = pending;
    return true;
}

void PluginAttribute::setData(const void* value, std::uint32_t) {
    setValue(*static_cast<const ref<IPlugin>*>(value));
}

void PluginAttribute::setValue(ref<IPlugin> value) {
    m_value = std::move(value);
    m_id = invalidPluginId;
}

std::uint32_t PluginAttribute::id() const noexcept {
    return m_value ? m_value->instanceId() : m_id;
}

// ---- PluginVectorAttribute ----------------------------------------------------------

Attribute* PluginVectorAttribute::clone() const {
    auto* copy = new PluginVectorAttribute(m_items);
    copy->m_ids = m_ids;
    copy->m_flags = m_flags;
    return copy;
}

// m_ids may be shorter than m_items, for example after a whole-value setData, and a missing entry
// means invalidPluginId.
std::uint32_t PluginVectorAttribute::id(std::uint32_t index) const noexcept {
    if (index < m_items.size() && m_items[index])
        return m_items[index]->instanceId();
    return index < m_ids.size() ? m_ids[index] : invalidPluginId;
}

bool PluginVectorAttribute::write(Stream& stream, std::uint32_t index) const {
    if (index != wholeValue)
        return index < m_items.size() && Attribute::write(stream, index) &&
               stream.writeValue(id(index));
    // Writes the count, then every id as one block of 4 bytes each, e.g. 12 bytes for 3 items.
    const auto count = std::uint32_t(m_items.size());
    if (!Attribute::write(stream, index) || !stream.writeValue(count))
        return false;
    vector<std::uint32_t> ids(count);
    for (std::uint32_t i = 0; i < count; ++i)
        ids[i] = id(i);
    return stream.writeAll(ids.data(), std::uint64_t(count) * 4);
}

bool PluginVectorAttribute::read(Stream& stream, std::uint32_t index) {
    std::uint8_t flagsByte;
    // The index must already exist; m_ids is first grown to the length of m_items so the id can be
    // stored, and the item becomes empty with its id pending.
    if (index != wholeValue) {
        std::uint32_t id;
        if (index >= m_items.size() || !readFlagsByte(stream, flagsByte) || !stream.readValue(id))
            return false;
        m_ids.resize(m_items.size(), invalidPluginId);
        m_items[index].reset();
        m_ids[index] = id;
    } else {
        std::uint32_t count;
        ArrayOf<std::uint32_t> ids;
        // The ids arrive before any item is made, so a corrupt count cannot
        // allocate more than the data holds.
        if (!readFlagsByte(stream, flagsByte) || !stream.readValue(count) ||
            !attr_detail::readItems<std::uint32_t>(stream, count, ids))
            return false;
        // Every item starts empty with its id pending, and the swaps let the old contents be
        // released with the locals.
        vector_type items(count);
        m_items.swap(items);
        m_ids.swap(ids);
    }
    touch();
    applyFlagsByte(flagsByte);
    return true;
}

// Keeps m_ids in step with m_items; a shorter m_ids may have nothing to erase.
bool PluginVectorAttribute::removeItem(std::uint32_t index) {
    if (!TypedVectorAttribute::removeItem(index))
        return false;
    if (index < m_ids.size())
        m_ids.erase(m_ids.begin() + index);
    return true;
}

bool PluginVectorAttribute::copyFrom(const Attribute& source, std::uint32_t mode,
                                     std::uint32_t index) {
    if (!TypedVectorAttribute::copyFrom(source, mode, index))
        return false;
    const auto* other = dynamic_cast<const PluginVectorAttribute*>(&source);
    // A whole copy takes the source's ids only from a PluginVectorAttribute and otherwise clears
    // them; a single item updates its id only when m_ids covers the index.
    if (index == wholeValue) {
        m_ids = other ? other->m_ids : vector<std::uint32_t>();
    } else if (index < m_ids.size()) {
        m_ids[index] = other && index < other->m_ids.size() ? other->m_ids[index] : invalidPluginId;
    }
    return true;
}

// Uses the factory of the first item that has one; if none has, numbers stay pending and names
// fail.
bool PluginVectorAttribute::fromString(std::string_view text) {
    PluginFactory* factory = nullptr;
    for (const auto& item : m_items)
        if (item && (factory = item->factory()))
            break;
    return fromString(text, factory);
}

// Tokens are split at blanks, and each is parsed as a single reference, e.g. "3 null lamp" gives
// three items. A bad token returns before the swap, leaving the old items and ids. Blank text
// gives an empty array.
bool PluginVectorAttribute::fromString(std::string_view text, PluginFactory* factory) {
    vector_type items;
    vector<std::uint32_t> ids;
    const char* p = text.data();
    const char* end = p + text.size();
    while ((p = convert_detail::skipBlanks(p, end)) != end) {
        const char* tokenEnd = p;
        while (tokenEnd != end && !isBlank(*tokenEnd))
            ++tokenEnd;
        ref<IPlugin> value;
        std::uint32_t pending = invalidPluginId;
        if (!parseReference(std::string_view(p, std::size_t(tokenEnd - p)), factory, value,
                            pending))
            return false;
        items.push_back(std::move(value));
        ids.push_back(pending);
        p = tokenEnd;
    }
    m_items.swap(items);
    m_ids.swap(ids);
    touch();
    return true;
}

// A direct set clears all pending ids for a whole value, or the one id for a single item.
void PluginVectorAttribute::setData(const void* value, std::uint32_t index) {
    TypedVectorAttribute::setData(value, index);
    if (index == wholeValue)
        m_ids.clear();
    else if (index < m_ids.size())
        m_ids[index] = invalidPluginId;
}

void registerPluginAttributeTypes(AttribFactory& factory) {
    factory.registerType(TypeTraits<ref<IPlugin>>::n_name, &AttribFactory::make<PluginAttribute>);
    factory.registerType(TypeTraits<ref<IPlugin>>::n_array_name,
                         &AttribFactory::make<PluginVectorAttribute>);
}

} // namespace base
