/*
 * Forwards each file operation to a list of attached file systems, after expanding "name:"
 * prefixes through a process-wide alias registry. The default IPlugin operations throw
 * unsupported_interface, and the master skips plugins that throw it. The order of attachment
 * decides precedence: the first plugin to answer true or return a stream wins, and folder listings
 * from all plugins are merged without duplicates. Each operation copies the attached list under a
 * read lock and calls plugins without holding it. master() builds the single instance on first
 * use, attaching the native file system before the archive ones.
 */
#include <scene_assimp/base/stream/b_fs.h>

#include <scene_assimp/base/stream/b_fs_archive.h>

#include <scene_assimp/base/b_exception.h>

#include <algorithm>

namespace base::fs {

// ---- IPlugin defaults ----

bool IPlugin::symLinksPermitted() const {
    // Every operation in this block throws unsupported_interface unless a plugin overrides it. The
    // master's passOn, mergeListings and curdir catch that exception and move on to the next
    // plugin. The master's symLinksPermitted and setSymLinksPermitted do not catch it, so a plugin
    // attached with attachSymLinks must override both.
    throw unsupported_interface(__FILE__, __LINE__, "fs::Plugin::symbolicLinks");
}
void IPlugin::setSymLinksPermitted(bool) {
    throw unsupported_interface(__FILE__, __LINE__, "fs::Plugin::symbolicLinks");
}
bool IPlugin::isFolder(std::string_view) {
    throw unsupported_interface(__FILE__, __LINE__, "fs::Plugin::isFolder");
}
vector<string> IPlugin::findFiles(std::string_view, std::string_view) {
    throw unsupported_interface(__FILE__, __LINE__, "fs::Plugin::findFiles");
}
vector<string> IPlugin::findFolders(std::string_view, std::string_view) {
    throw unsupported_interface(__FILE__, __LINE__, "fs::Plugin::findFolders");
}
bool IPlugin::remove(std::string_view) {
    throw unsupported_interface(__FILE__, __LINE__, "fs::Plugin::remove");
}
bool IPlugin::rename(std::string_view, std::string_view) {
    throw unsupported_interface(__FILE__, __LINE__, "fs::Plugin::rename");
}
bool IPlugin::copy(std::string_view, std::string_view) {
    throw unsupported_interface(__FILE__, __LINE__, "fs::Plugin::copy");
}
bool IPlugin::touch(std::string_view) {
    throw unsupported_interface(__FILE__, __LINE__, "fs::Plugin::touch");
}
string IPlugin::readLink(std::string_view) {
    throw unsupported_interface(__FILE__, __LINE__, "fs::Plugin::readLink");
}
bool IPlugin::mkdir(std::string_view) {
    throw unsupported_interface(__FILE__, __LINE__, "fs::Plugin::mkdir");
}
string IPlugin::curdir() {
    throw unsupported_interface(__FILE__, __LINE__, "fs::Plugin::curdir");
}

// ---- Aliases ----

void AliasRegistry::set(std::string_view name, std::string_view target) {
    // A colon is the separator that expand() stops at, so a name containing one could never be
    // matched. An empty name could not be matched either, because expand() ignores a colon at
    // position 0. Both are rejected here rather than stored unused.
    if (name.empty() || name.find(':') != std::string_view::npos)
        throw invalid_argument(format("invalid alias name"), __FILE__, __LINE__,
                               "base::fs::AliasRegistry::set", string(name));
    WriteGuard guard(m_lock);
    // Setting an existing name replaces its target instead of failing.
    m_aliases.insert_or_assign(string(name), string(target));
}

bool AliasRegistry::remove(std::string_view name) {
    WriteGuard guard(m_lock);
    auto it = m_aliases.find(string(name));
    if (it == m_aliases.end())
        return false;
    m_aliases.erase(it);
    return true;
}

std::optional<string> AliasRegistry::find(std::string_view name) const {
    ReadGuard guard(m_lock);
    auto it = m_aliases.find(string(name));
    if (it == m_aliases.end())
        return std::nullopt;
    return it->second;
}

void AliasRegistry::clear() {
    WriteGuard guard(m_lock);
    m_aliases.clear();
}

// Replaces a leading "name:" prefix, colon included, with the alias target, then repeats on the
// result, so a target may itself start with an alias. With res -> "data:models/" and data ->
// "/srv/", "res:a.obj" becomes "data:models/a.obj" and then "/srv/models/a.obj", where no colon is
// left. With a -> "b:" and b -> "a:", "a:x" becomes "b:x", then "a:x", and stops there because a
// was already applied. An unknown prefix is left as it is, so "C:\x" passes through unless an
// alias named C exists.
string AliasRegistry::expand(std::string_view path) const {
    string result(path);
    ReadGuard guard(m_lock);
    if (m_aliases.empty())
        return result;
    // Keys are recorded by address. The addresses stay valid because the read lock keeps the map
    // from changing during the loop.
    vector<const string*> applied;
    for (;;) {
        std::size_t colon = result.find(':');
        if (colon == string::npos || colon == 0)
            break;
        auto it = m_aliases.find(result.substr(0, colon));
        if (it == m_aliases.end())
            break;
        // A second use of the same alias means the chain is a cycle.
        if (std::find(applied.begin(), applied.end(), &it->first) != applied.end())
            break;
        applied.push_back(&it->first);
        result.replace(0, colon + 1, it->second);
    }
    return result;
}

AliasRegistry& aliases() {
    // Never destroyed: paths may still be expanded during static destruction.
    static AliasRegistry* registry = new AliasRegistry();
    return *registry;
}

// ---- MasterFS ----

namespace {

class MasterDesc : public PluginDesc {
public:
    const char* name() const override { return "master"; }
    const char* description() const override { return "master file system"; }
    ref<IPlugin> create() const override { return ref<IPlugin>(new MasterFS()); }
};

// Folds ASCII case only: bytes outside A-Z compare exactly, and strings of different lengths never
// match.
bool sameAscii(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The extension of the path's last component, without the dot.
std::string_view extensionOf(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Only the leaf is searched, so "v1.2/model" has no extension, while a leaf such as ".obj"
    // yields "obj".
    std::size_t dot = leaf.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : leaf.substr(dot + 1);
}

// Walks a semicolon-separated list such as "gz;gzip" item by item, so "GZ" matches through
// sameAscii. The last item has no trailing semicolon and ends the loop.
bool listHasExtension(std::string_view list, std::string_view extension) {
    while (!list.empty()) {
        std::size_t end = list.find(';');
        if (sameAscii(list.substr(0, end), extension))
            return true;
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return false;
}

// Keeps the first occurrence of each name in the order seen. The linear search makes merging
// quadratic in the number of names.
void appendNew(vector<string>& into, vector<string>&& names) {
    for (string& name : names)
        if (std::find(into.begin(), into.end(), name) == into.end())
            into.push_back(std::move(name));
}

} // namespace

MasterFS::MasterFS() = default;

// Built once and never freed. The extra reference keeps any ref<> that later releases it from
// dropping the count to zero.
const PluginDesc& MasterFS::pluginDesc() const {
    static MasterDesc* desc = [] {
        auto* d = new MasterDesc();
        d->addRef();
        return d;
    }();
    return *desc;
}

// Returns a copy so that callers walk the list without the lock held. A plugin called from that
// walk may re-enter the master. Plugins attached in the meantime are not seen by that walk.
vector<MasterFS::Attached> MasterFS::attached() const {
    ReadGuard guard(m_lock);
    return m_attached;
}

// Only plugins attached with attachSymLinks are asked. The result is true if any of them permits
// links, and false when none is flagged.
bool MasterFS::symLinksPermitted() const {
    for (const Attached& a : attached())
        if ((a.flags & attachSymLinks) && a.plugin->symLinksPermitted())
            return true;
    return false;
}

// Plugins attached without attachSymLinks keep their own setting.
void MasterFS::setSymLinksPermitted(bool permitted) {
    for (const Attached& a : attached())
        if (a.flags & attachSymLinks)
            a.plugin->setSymLinksPermitted(permitted);
}

bool MasterFS::isArchive() const {
    for (const Attached& a : attached())
        if (a.plugin->isArchive())
            return true;
    return false;
}

bool MasterFS::isEncrypted() const {
    for (const Attached& a : attached())
        if (a.plugin->isEncrypted())
            return true;
    return false;
}

namespace {

// Whether one of 'list' answers 'probe' for the alias-expanded path. Probing
// is routine (assimp asks for optional files), so no call stack is captured,
// and a file system that cannot tell does not have the path.
bool anyHas(const vector<MasterFS::Attached>& list, std::string_view path,
            bool (IPlugin::*probe)(std::string_view)) {
    if (path.empty())
        return false;
    const string expanded = aliases().expand(path);
    ScopedStackCapture noCapture(false);
    for (const MasterFS::Attached& a : list) {
        try {
            if ((a.plugin.get()->*probe)(expanded))
                return true;
        } catch (const exception&) {
        }
    }
    return false;
}

} // namespace

bool MasterFS::exists(std::string_view path) {
    return anyHas(attached(), path, &IPlugin::exists);
}

bool MasterFS::isFolder(std::string_view path) {
    return anyHas(attached(), path, &IPlugin::isFolder);
}

// Expands aliases once, then tries the attached file systems in attachment order. The first
// non-empty stream is returned with streamOpened added to its flags.
Stream MasterFS::open(std::string_view path, std::uint32_t flags) {
    if (path.empty())
        BASE_THROW_IN(invalid_argument, "base::fs::MasterFS::open", "file name not provided");
    string expanded = aliases().expand(path);
    vector<Attached> list = attached();

    auto opened = [](Stream stream) {
        stream.setFlags(stream.flags() | streamOpened);
        return stream;
    };

    // A write with openByExtension goes only to the first file system whose descriptor lists the
    // path's extension. Writing "out.gz" reaches the plugin that lists gz even if native is
    // attached earlier. An empty stream from that plugin becomes file_not_found instead of a
    // reason to try the others.
    if ((flags & openWrite) && (flags & openByExtension)) {
        std::string_view extension = extensionOf(expanded);
        if (!extension.empty()) {
            for (const Attached& a : list) {
                if (!listHasExtension(a.plugin->pluginDesc().extensions(), extension))
                    continue;
                Stream stream = a.plugin->open(expanded, flags);
                if (!stream)
                    BASE_THROW_IN(file_not_found, "base::fs::MasterFS::open", "file '{}' not found",
                                  expanded);
                return opened(std::move(stream));
            }
        }
        // No file system claims the extension: any of them may take the path.
    }

    // This loop catches only file_not_found and wrong_password. Any other exception from a plugin
    // leaves open() at once.
    ScopedStackCapture noCapture(false);
    string notFound;
    std::optional<wrong_password> password;
    for (const Attached& a : list) {
        try {
            if (Stream stream = a.plugin->open(expanded, flags))
                return opened(std::move(stream));
        } catch (const file_not_found& e) {
            if (!e.message().empty()) {
                if (!notFound.empty())
                    notFound += "; ";
                notFound += e.message();
            }
        } catch (const wrong_password& e) {
            if (!password)
                password.emplace(e);
        }
    }
    // A password failure is reported only when no file system explained its miss. If one plugin
    // throws wrong_password and the rest return empty streams, wrong_password is rethrown. If any
    // plugin threw file_not_found with a message, the joined messages win instead. Only the first
    // wrong_password is kept.
    if (password && notFound.empty())
        throw wrong_password(*password);
    // No message was gathered, as when every plugin returned an empty stream or threw
    // file_not_found with an empty message, so a generic message names the expanded path.
    if (notFound.empty())
        BASE_THROW_IN(file_not_found, "base::fs::MasterFS::open", "file '{}' not found", expanded);
    throw file_not_found(std::move(notFound), __FILE__, __LINE__, "base::fs::MasterFS::open");
}

namespace {
// Asks each file system until one answers true; those lacking the operation
// are skipped.
template <class Op>
bool passOn(const vector<MasterFS::Attached>& list, Op op) {
    for (const MasterFS::Attached& a : list) {
        try {
            // Only unsupported_interface is swallowed. A plugin that implements the operation but
            // throws ends the whole call, and a plugin returning false lets the next one try.
            if (op(*a.plugin))
                return true;
        } catch (const unsupported_interface&) {
        }
    }
    return false;
}

// Concatenates each plugin's names in attachment order and drops duplicates, so a file visible
// through two file systems is listed once. Plugins without listing support add nothing.
template <class Op>
vector<string> mergeListings(const vector<MasterFS::Attached>& list, Op op) {
    vector<string> names;
    for (const MasterFS::Attached& a : list) {
        try {
            appendNew(names, op(*a.plugin));
        } catch (const unsupported_interface&) {
        }
    }
    return names;
}
} // namespace

vector<string> MasterFS::findFiles(std::string_view folder, std::string_view pattern) {
    string expanded = aliases().expand(folder);
    return mergeListings(attached(), [&](IPlugin& p) { return p.findFiles(expanded, pattern); });
}

vector<string> MasterFS::findFolders(std::string_view folder, std::string_view pattern) {
    string expanded = aliases().expand(folder);
    return mergeListings(attached(), [&](IPlugin& p) { return p.findFolders(expanded, pattern); });
}

// Each changing operation stops at the first plugin that reports success. False means every plugin
// declined or lacked the operation.
bool MasterFS::remove(std::string_view path) {
    string expanded = aliases().expand(path);
    return passOn(attached(), [&](IPlugin& p) { return p.remove(expanded); });
}

bool MasterFS::rename(std::string_view from, std::string_view to) {
    string a = aliases().expand(from), b = aliases().expand(to);
    return passOn(attached(), [&](IPlugin& p) { return p.rename(a, b); });
}

bool MasterFS::copy(std::string_view from, std::string_view to) {
    string a = aliases().expand(from), b = aliases().expand(to);
    return passOn(attached(), [&](IPlugin& p) { return p.copy(a, b); });
}

bool MasterFS::touch(std::string_view path) {
    string expanded = aliases().expand(path);
    return passOn(attached(), [&](IPlugin& p) { return p.touch(expanded); });
}

bool MasterFS::mkdir(std::string_view path) {
    string expanded = aliases().expand(path);
    return passOn(attached(), [&](IPlugin& p) { return p.mkdir(expanded); });
}

// The first plugin that reports a non-empty current folder wins. An empty string means none
// supplied one.
string MasterFS::curdir() {
    for (const Attached& a : attached()) {
        try {
            string dir = a.plugin->curdir();
            if (!dir.empty())
                return dir;
        } catch (const unsupported_interface&) {
        }
    }
    return {};
}

// Kind names stay unique. Registering a name again replaces the old descriptor in place, which
// changes what later attachFS calls create but not plugins already attached. A null descriptor is
// ignored.
void MasterFS::registerFS(ref<PluginDesc> desc) {
    if (!desc)
        return;
    WriteGuard guard(m_lock);
    for (ref<PluginDesc>& kind : m_kinds) {
        if (std::string_view(kind->name()) == desc->name()) {
            kind = std::move(desc);
            return;
        }
    }
    m_kinds.push_back(std::move(desc));
}

// Returns the plugin already attached under that name if there is one, so repeated calls are
// harmless. The lookup runs twice: under the read lock, and again under the write lock after
// creation. If another thread attached the same name in between, that plugin is returned and the
// one created here is dropped.
IPlugin& MasterFS::attachFS(std::string_view name, std::uint32_t flags) {
    auto findAttached = [&]() -> IPlugin* {
        for (const Attached& a : m_attached)
            if (a.plugin->pluginDesc().name() == name)
                return a.plugin.get();
        return nullptr;
    };
    ref<PluginDesc> kind;
    {
        ReadGuard guard(m_lock);
        if (IPlugin* present = findAttached())
            return *present;
        for (const ref<PluginDesc>& k : m_kinds)
            if (k->name() == name)
                kind = k;
    }
    // Created outside the lock: a file system may use the master while it sets up.
    ref<IPlugin> plugin = kind ? kind->create() : ref<IPlugin>();
    // Fails both for a name never registered and for a descriptor whose create() returned null.
    if (!plugin)
        throw invalid_argument(format("file system with name {} can't be found", name), __FILE__,
                               __LINE__, "base::fs::MasterFS::attachFS");
    WriteGuard guard(m_lock);
    if (IPlugin* present = findAttached())
        return *present;
    m_attached.push_back({plugin, flags});
    return *plugin;
}

// Unlike attachFS there is no duplicate check. The plugin goes last, so it is consulted after
// everything attached before it.
void MasterFS::attach(ref<IPlugin> plugin, std::uint32_t flags) {
    if (!plugin)
        return;
    WriteGuard guard(m_lock);
    m_attached.push_back({std::move(plugin), flags});
}

MasterFS& master() {
    // Never destroyed: streams and exists() may be used during static destruction.
    static MasterFS* fs = [] {
        auto* m = new MasterFS();
        m->addRef();
        // Native is registered and attached first, with attachSymLinks, so it answers before any
        // file system added by attachArchiveFileSystems.
        m->registerFS(ref<PluginDesc>(&nativeFileSystem()));
        m->attachFS("native", attachSymLinks);
        attachArchiveFileSystems(*m);
        return m;
    }();
    return *fs;
}

} // namespace base::fs
