/*
 * Maps attribute type names to creator functions behind a reader-writer lock, and builds the
 * process-wide instance on first use. Lookups take the read lock and registration takes the write
 * lock.
 */
#include <scene_assimp/base/b_factory.h>

#include <scene_assimp/base/b_attrib_map.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>

namespace base {

Attribute* AttribFactory::create(name_id type) const {
    // The lock is released once creator returns, so the creator itself runs unlocked; an unknown
    // type logs a warning and answers null.
    if (Creator make = creator(type))
        return make();
    logFormatted(logSystem, logWarning, "factory: Trying to create am item with unknown type {}.",
                 type);
    return nullptr;
}

void AttribFactory::registerType(name_id type, Creator creator) {
    WriteGuard guard(m_lock);
    // A second registration of the same type replaces the earlier creator.
    m_creators.insert_or_assign(type, creator);
}

bool AttribFactory::contains(name_id type) const {
    return creator(type) != nullptr;
}

AttribFactory::Creator AttribFactory::creator(name_id type) const {
    ReadGuard guard(m_lock);
    auto it = m_creators.find(type);
    return it == m_creators.end() ? nullptr : it->second;
}

// Answers a snapshot taken under the read lock; later registrations do not appear in it.
vector<name_id> AttribFactory::types() const {
    ReadGuard guard(m_lock);
    vector<name_id> out;
    out.reserve(m_creators.size());
    for (const auto& entry : m_creators)
        out.push_back(entry.first);
    return out;
}

AttribFactory& attribFactory() {
    // Never destroyed: maps being torn down during static destruction of other
    // libraries may still create or look up types.
    static AttribFactory* factory = [] {
        // The local static is initialised once, thread-safely, and the object is built with
        // placement new in guardedAllocate memory.
        auto* f = new (guardedAllocate(sizeof(AttribFactory))) AttribFactory();
#define BASE_REGISTER_ATTRIBUTES(T, label, code)                                                   \
    f->registerType(TypeTraits<T>::n_name, &AttribFactory::make<TypedAttribute<T>>);               \
    f->registerType(TypeTraits<T>::n_array_name, &AttribFactory::make<TypedVectorAttribute<T>>);
        BASE_VALUE_TYPES(BASE_REGISTER_ATTRIBUTES)
#undef BASE_REGISTER_ATTRIBUTES
        registerContainerTypes(*f);
        // Registered after the value and container types, so a type name they share ends up with
        // the plugin creator.
        registerPluginAttributeTypes(*f);
        return f;
    }();
    return *factory;
}

} // namespace base
