/*
 * Keeps a two-way link between plug-ins and their change listeners: each IPlugin lists the
 * PluginCallback objects it informs, and each listener lists the plug-ins it watches. Both lists
 * are changed here only under one global mutex, so whichever side is destroyed first can unlink
 * itself from the other. IPlugin also holds a singly linked list of interfaces under its own
 * read/write lock. It reports attribute changes through its factory, or straight to its listeners
 * with a fresh stamp. IPluginDesc is the default descriptor, and it makes plain IPlugin objects.
 */
#include <scene_assimp/base/b_plugin.h>

#include <scene_assimp/base/b_plugin_factory.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace base {

namespace {

// One lock for every listener list: registrations change rarely, and a single
// lock cannot deadlock between a plug-in and a listener that die together.
std::mutex g_listenerMutex;

// Removes only the first match and reports whether it found one; addListener refuses duplicates,
// so one erase clears the entry.
template <class T>
bool eraseOne(vector<T*>& list, const T* item) noexcept {
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

// ---- PluginCallback -----------------------------------------------------------

std::uint64_t PluginCallback::nextChangeStamp() noexcept {
    // One counter shared by every caller. Relaxed order is enough because only distinct values
    // matter, and the +1 makes the first stamp 1, so 0 is never handed out.
    static std::atomic<std::uint64_t> stamp{0};
    return stamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Unlinks this listener from every plug-in it watches, so a later notify cannot reach a destroyed
// listener.
PluginCallback::~PluginCallback() {
    std::lock_guard guard(g_listenerMutex);
    for (IPlugin* source : m_sources)
        eraseOne(source->m_listeners, this);
}

// ---- IPlugin ------------------------------------------------------------------

IPlugin::IPlugin(IPluginDesc* descriptor, PluginFactory* factory, std::uint32_t id)
    : AttribMap(factory ? factory->attributeFactory() : &::base::attribFactory()),
      m_descriptor(descriptor), m_factory(factory), m_instanceId(id) {
    // An object outside the instance table must learn of its factory's death.
    if (factory && id == invalidPluginId)
        factory->trackUnregistered(this);
}

// Listeners are unlinked first, under the global lock, so a running notify's re-check no longer
// finds this object. An object with no table id is then dropped from the factory's tracking set,
// undoing what the constructor did.
IPlugin::~IPlugin() {
    {
        std::lock_guard guard(g_listenerMutex);
        for (PluginCallback* listener : m_listeners)
            eraseOne(listener->m_sources, this);
        m_listeners.clear();
    }
    // Frees the list nodes only; the interface objects they point to are not deleted here.
    while (InterfaceNode* node = m_interfaces) {
        m_interfaces = node->next;
        delete node;
    }
    if (m_factory && m_instanceId == invalidPluginId)
        m_factory->forgetUnregistered(this);
}

// Prefers a fresh object of the same type from the factory, which is locked and null for an
// unknown type, and fills it with copyAddMissing; detach hands the reference to the caller.
// Without descriptor or factory, or if creation fails, it falls back to a plain attribute-map
// copy.
Attribute* IPlugin::clone() const {
    if (m_descriptor && m_factory) {
        ref<IPlugin> copy =
            m_factory->create(m_descriptor->typeName(),
                              PluginFactory::createNullIfUnknown | PluginFactory::createLocked);
        if (copy) {
            copy->copyFrom(*this, copyAddMissing);
            return copy.detach();
        }
    }
    return AttribMap::clone();
}

name_id IPlugin::className() const {
    return m_descriptor ? m_descriptor->typeName() : name_id();
}

void IPlugin::attributeChanged(name_id name, Attribute*, std::uint32_t) {
    if (m_factory)
        m_factory->attributeChanged(*this, name);
    else
        notify(name, PluginCallback::changeKind, PluginCallback::nextChangeStamp());
}

IPluginInterface* IPlugin::queryInterface(name_id type) const {
    // Returns the first match in insertion order, so a later interface with the same type name is
    // never found.
    ReadGuard guard(m_pluginLock);
    for (const InterfaceNode* node = m_interfaces; node; node = node->next)
        if (node->item->typeName() == type)
            return node->item;
    return nullptr;
}

// A non-empty own name wins. With none and withTypeFallback set, it returns the descriptor's type
// name; otherwise it returns an empty string.
string IPlugin::name(bool withTypeFallback) const {
    if (const string* own = findAttribute<string>(nameAttributeName()); own && !own->empty())
        return *own;
    if (withTypeFallback && m_descriptor)
        return string(m_descriptor->typeName().view());
    return {};
}

// The node is allocated before the lock is taken, and it is appended at the tail so queryInterface
// sees insertion order; null items are ignored.
void IPlugin::addInterface(IPluginInterface* item) {
    if (!item)
        return;
    auto* node = new InterfaceNode;
    node->item = item;
    node->next = nullptr;
    WriteGuard guard(m_pluginLock);
    InterfaceNode** tail = &m_interfaces;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
}

bool IPlugin::addListener(PluginCallback& listener) {
    std::lock_guard guard(g_listenerMutex);
    if (std::find(m_listeners.begin(), m_listeners.end(), &listener) != m_listeners.end())
        return false;
    m_listeners.push_back(&listener);
    // If the second push_back throws, the first is undone, so the two lists never disagree.
    try {
        listener.m_sources.push_back(this);
    } catch (...) {
        m_listeners.pop_back();
        throw;
    }
    return true;
}

bool IPlugin::removeListener(PluginCallback& listener) {
    std::lock_guard guard(g_listenerMutex);
    if (!eraseOne(m_listeners, &listener))
        return false;
    eraseOne(listener.m_sources, this);
    return true;
}

bool IPlugin::hasListener(const PluginCallback& listener) const {
    std::lock_guard guard(g_listenerMutex);
    return std::find(m_listeners.begin(), m_listeners.end(), &listener) != m_listeners.end();
}

// The list is copied under the lock and listeners are called without it, so a listener may add or
// remove listeners without deadlock. The keep-alive reference is taken only when the object is
// already reference-counted.
void IPlugin::notify(name_id attribute, std::uint32_t kind, std::uint64_t identifier) {
    vector<PluginCallback*> listeners;
    {
        std::lock_guard guard(g_listenerMutex);
        if (m_listeners.empty())
            return;
        listeners = m_listeners;
    }
    // A listener may drop the last reference to this object.
    ref<IPlugin> keepAlive(refCount() ? this : nullptr);
    for (PluginCallback* listener : listeners) {
        // Listeners removed (or destroyed) by an earlier one are skipped.
        {
            std::lock_guard guard(g_listenerMutex);
            if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
                continue;
        }
        listener->pluginChanged(*this, attribute, kind, identifier);
    }
}

// ---- IPluginDesc --------------------------------------------------------------

IPluginDesc::IPluginDesc() : m_typeName("Plugin") {}

IPluginDesc::~IPluginDesc() = default;

// The IPlugin constructor registers the object as untracked by the table when id is
// invalidPluginId.
IPlugin* IPluginDesc::create(PluginFactory& factory, std::uint32_t id) {
    return new IPlugin(this, &factory, id);
}

void IPluginDesc::registerOptions(CmdLineOptions&) {}

} // namespace base
