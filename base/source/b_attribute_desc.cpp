/*
 * Builds attribute class descriptors from XML and keeps them in a process-wide manager.
 * AttribMapDesc holds its attributes in insertion order with a name index, and tracks live map
 * instances under its own mutex. AttribDescManager maps class names to descriptors under a shared
 * mutex and keeps the first descriptor given for each class. A load reads a regular file or takes
 * a string, parses it with pugixml, and DescReader turns each Document/AttributeMap element into a
 * descriptor, with one AttribDesc per Attribute child; bad values are logged and skipped.
 * guardedLoad wraps every load so that exceptions become log lines and a count of zero.
 */
#include <scene_assimp/base/b_attribute_desc.h>

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

// Null and nameless attributes are rejected. The index records the position the attribute is about
// to take. If emplace fails on a repeated name, both containers stay untouched, so the first
// attribute with a name wins.
bool AttribMapDesc::addAttribute(ref<AttribDesc> attribute) {
    if (!attribute || attribute->name.empty())
        return false;
    if (!m_index.emplace(attribute->name, m_attributes.size()).second)
        return false;
    m_attributes.push_back(std::move(attribute));
    return true;
}

AttribDesc* AttribMapDesc::findAttribute(name_id name) const {
    auto it = m_index.find(name);
    // The index maps a name to a position in m_attributes, and the position stays valid because
    // attributes are only ever appended.
    return it == m_index.end() ? nullptr : m_attributes[it->second].get();
}

// A null instance is ignored. The set holds each pointer once, so registering twice and then
// unregistering once removes it entirely.
void AttribMapDesc::registerInstance(AttribMap* instance) {
    if (!instance)
        return;
    std::lock_guard lock(m_instanceMutex);
    m_instances.insert(instance);
}

void AttribMapDesc::unregisterInstance(AttribMap* instance) {
    std::lock_guard lock(m_instanceMutex);
    m_instances.erase(instance);
}

bool AttribMapDesc::hasInstance(const AttribMap* instance) const {
    std::lock_guard lock(m_instanceMutex);
    return m_instances.find(instance) != m_instances.end();
}

std::size_t AttribMapDesc::instanceCount() const {
    std::lock_guard lock(m_instanceMutex);
    return m_instances.size();
}

// Lookups share the lock with each other. An unknown class answers an empty ref.
ref<AttribMapDesc> AttribDescManager::find(name_id className) const {
    std::shared_lock lock(m_mutex);
    auto it = m_classes.find(className);
    return it == m_classes.end() ? ref<AttribMapDesc>() : it->second;
}

// Null and unnamed descriptors are rejected. The name is copied out before desc is moved into the
// map. Answers false when the class is already present, and the existing descriptor stays.
bool AttribDescManager::add(ref<AttribMapDesc> desc) {
    if (!desc || desc->className().empty())
        return false;
    const name_id className = desc->className();
    std::unique_lock lock(m_mutex);
    return m_classes.emplace(className, std::move(desc)).second;
}

std::size_t AttribDescManager::size() const {
    std::shared_lock lock(m_mutex);
    return m_classes.size();
}

namespace {

// Strips spaces, tabs, CR and LF from both ends, so "  true\n" becomes "true". An all-blank text
// answers empty.
std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Only the first argument is lowercased, so b must already be lowercase, and the lengths must
// match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
    });
}

// Accepts true, 1 or yes and false, 0 or no in any case after trimming. Anything else, including
// an empty text, answers nullopt.
std::optional<bool> parseBool(std::string_view text) {
    text = trim(text);
    for (std::string_view yes : {"true", "1", "yes"})
        if (equalsNoCase(text, yes))
            return true;
    for (std::string_view no : {"false", "0", "no"})
        if (equalsNoCase(text, no))
            return false;
    return std::nullopt;
}

// Decimal, or hexadecimal after "0x". No sign, nothing after the digits, and
// nothing beyond 32 bits: a "-1" must not turn into 4294967295.
std::optional<std::uint32_t> parseUInt32(std::string_view text, bool allowHex) {
    // With allowHex, "0x1F" drops its prefix and parses as 31 in base 16. A bare "0x" is not
    // longer than 2, so it stays decimal, parses only the "0", and fails the ptr check. from_chars
    // rejects a leading '-' for an unsigned type and reports "4294967296" as out of range, and ptr
    // != end catches trailing text such as "12abc".
    text = trim(text);
    int base = 10;
    if (allowHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// Files write "quat" for the float quaternion.
string typeLabel(std::string_view text) {
    // A trailing "[]" is set aside so the alias also applies to arrays: "quat[]" becomes
    // "quatf[]", and other texts pass through trimmed.
    text = trim(text);
    const bool isArray = text.ends_with("[]");
    if (isArray)
        text.remove_suffix(2);
    string label(text == "quat" ? std::string_view("quatf") : text);
    if (isArray)
        label += "[]";
    return label;
}

// Pairs an XML attribute name with the AttribDesc member it fills as plain text. readAttribute
// walks this table, so each field needs no code of its own.
struct TextField {
    const char* xml;
    string AttribDesc::*member;
};
const TextField attribTextFields[] = {
    {"label", &AttribDesc::label},
    {"control", &AttribDesc::control},
    {"initialisator", &AttribDesc::initialisator},
    {"action", &AttribDesc::action},
    {"default", &AttribDesc::defaultValue},
    {"soft_min", &AttribDesc::softMin},
    {"soft_max", &AttribDesc::softMax},
    {"units", &AttribDesc::units},
    {"enum", &AttribDesc::enumValues},
    {"help", &AttribDesc::help},
    {"precision", &AttribDesc::precision},
};

struct FlagField {
    const char* xml;
    AttribDesc::Flag flag;
};
// Each boolean XML attribute here sets or clears one flag bit.
const FlagField attribFlagFields[] = {
    {"visible", AttribDesc::visible},   {"resource", AttribDesc::resource},
    {"optional", AttribDesc::optional}, {"read-only", AttribDesc::readOnly},
    {"cmdline", AttribDesc::cmdline},   {"state", AttribDesc::state},
    {"keyable", AttribDesc::keyable},
};

struct MapTextField {
    const char* xml;
    string AttribMapDesc::*member;
};
// Class-level text fields, copied from the AttributeMap element as they are written.
const MapTextField mapTextFields[] = {
    {"friend", &AttribMapDesc::friendClasses},
    {"namespace", &AttribMapDesc::nameSpace},
    {"destination", &AttribMapDesc::destination},
    {"constructor", &AttribMapDesc::constructor},
    {"customDescriptor", &AttribMapDesc::customDescriptor},
};

struct MapBoolField {
    const char* xml;
    bool AttribMapDesc::*member;
};
// Class-level booleans. These change only when the XML attribute is present and parses.
const MapBoolField mapBoolFields[] = {
    {"abstract", &AttribMapDesc::abstract},
    {"singleInstance", &AttribMapDesc::singleInstance},
};

// Turns one parsed document into descriptors. Bad values are logged and the
// rest of the document is still read.
class DescReader {
public:
    // Keeps only a view of the origin, so the text it refers to must outlive the reader.
    explicit DescReader(std::string_view origin) : m_origin(origin) {}

    // Only direct AttributeMap children are read. A map that readMap rejects is left out of the
    // result.
    vector<ref<AttribMapDesc>> read(pugi::xml_node document) {
        vector<ref<AttribMapDesc>> classes;
        for (pugi::xml_node node : document.children("AttributeMap"))
            if (ref<AttribMapDesc> desc = readMap(node))
                classes.push_back(std::move(desc));
        return classes;
    }

private:
    ref<AttribMapDesc> readMap(pugi::xml_node node) {
        // pugixml answers an empty string for a missing attribute, so an absent class and an empty
        // class are both skipped.
        const char* className = node.attribute("class").value();
        if (!*className) {
            logFormatted(logSystem, logWarning,
                         "attribute descriptors| Skipping an AttributeMap without a class in '{}'.",
                         m_origin);
            return {};
        }
        ref<AttribMapDesc> desc(new AttribMapDesc(name_id(className)));
        const string where = format("class '{}' in '{}'", className, m_origin);

        if (const char* inherit = node.attribute("inherit").value(); *inherit)
            desc->inherit = name_id(inherit);
        // Text fields are assigned even when the XML attribute is absent, which leaves them empty.
        for (const MapTextField& field : mapTextFields)
            (*desc).*field.member = node.attribute(field.xml).value();
        for (const MapBoolField& field : mapBoolFields)
            if (pugi::xml_attribute a = node.attribute(field.xml))
                if (std::optional<bool> value = readBool(a, where))
                    (*desc).*field.member = *value;
        // flags accepts hexadecimal, so flags="0x10" sets 16. A value that does not parse is
        // logged and leaves flags as constructed.
        if (pugi::xml_attribute a = node.attribute("flags")) {
            if (std::optional<std::uint32_t> value = parseUInt32(a.value(), true))
                desc->flags = *value;
            else
                logFormatted(logSystem, logWarning,
                             "attribute descriptors| Ignoring flags=\"{}\" ({}): not a number.",
                             a.value(), where);
        }

        // Attributes are added in document order, and that order is the one AttribMapDesc keeps.
        for (pugi::xml_node child : node.children("Attribute"))
            readAttribute(*desc, child, where);
        return desc;
    }

    void readAttribute(AttribMapDesc& desc, pugi::xml_node node, const string& mapWhere) {
        const char* name = node.attribute("name").value();
        if (!*name) {
            logFormatted(
                logSystem, logWarning,
                "attribute descriptors| Skipping an Attribute without a name (class '{}' in '{}').",
                desc.className(), m_origin);
            return;
        }
        const name_id id(name);
        if (desc.findAttribute(id)) {
            // The first one stays, as for classes.
            logFormatted(logSystem, logWarning,
                         "attribute descriptors| Skipping a second attribute '{}' (class '{}' in "
                         "'{}').",
                         id, desc.className(), m_origin);
            return;
        }
        const string where = format("attribute '{}' of {}", id, mapWhere);

        ref<AttribDesc> attribute(new AttribDesc());
        attribute->name = id;
        attribute->type = readType(node);
        for (const TextField& field : attribTextFields)
            (*attribute).*field.member = node.attribute(field.xml).value();
        // A control-lines value that is present but does not parse becomes 6. When the attribute
        // is absent, the constructed value stays.
        if (pugi::xml_attribute a = node.attribute("control-lines"))
            attribute->controlLines = parseUInt32(a.value(), false).value_or(6);
        // A present flag sets or clears its bit, so an explicit false clears a bit already set. A
        // value that does not parse is logged and leaves the bit as it was.
        for (const FlagField& field : attribFlagFields) {
            if (pugi::xml_attribute a = node.attribute(field.xml)) {
                if (std::optional<bool> value = readBool(a, where)) {
                    if (*value)
                        attribute->flags |= field.flag;
                    else
                        attribute->flags &= ~std::uint32_t(field.flag);
                }
            }
        }
        desc.addAttribute(std::move(attribute));
    }

    // "arrayof" names the item type (arrayof="vec3f"); a boolean arrayof marks
    // the "type" given beside it as the item type instead. An item name wins
    // over "type".
    name_id readType(pugi::xml_node node) const {
        // For example: type="quat" gives quatf; type="float" with arrayof="yes" gives float[];
        // arrayof="vec3f" gives vec3f[] whatever type says; arrayof="0" leaves type as it is. A
        // boolean arrayof with an empty type stays empty, and an empty label gives a default
        // name_id.
        const std::string_view type = trim(node.attribute("type").value());
        const std::string_view arrayOf = trim(node.attribute("arrayof").value());
        string label;
        if (arrayOf.empty()) {
            label = typeLabel(type);
        } else if (std::optional<bool> isArray = parseBool(arrayOf)) {
            label = typeLabel(type);
            if (*isArray && !label.empty() && !label.ends_with("[]"))
                label += "[]";
        } else {
            label = typeLabel(arrayOf);
            if (!label.ends_with("[]"))
                label += "[]";
        }
        return label.empty() ? name_id() : name_id(label);
    }

    // The warning names the XML attribute, its text and the context, and the caller then leaves
    // the field unchanged.
    std::optional<bool> readBool(pugi::xml_attribute a, const string& where) const {
        std::optional<bool> value = parseBool(a.value());
        if (!value)
            logFormatted(logSystem, logWarning,
                         "attribute descriptors| Ignoring {}=\"{}\" ({}): not a boolean.", a.name(),
                         a.value(), where);
        return value;
    }

    std::string_view m_origin;
};

std::size_t addParsed(AttribDescManager& manager, const pugi::xml_document& xml,
                      std::string_view origin) {
    // The root must be Document with at least one AttributeMap child. A missing root makes child()
    // answer an empty node, so both cases log the same error and add nothing.
    pugi::xml_node document = xml.child("Document");
    if (!document.child("AttributeMap")) {
        logFormatted(logSystem, logError,
                     "attribute descriptors| No Document/AttributeMap element in '{}'.", origin);
        return 0;
    }
    std::size_t added = 0;
    // Counts only the classes that are new to the manager. A class already described, in this
    // document or an earlier one, is logged and dropped.
    for (ref<AttribMapDesc>& desc : DescReader(origin).read(document)) {
        const name_id className = desc->className();
        if (manager.add(std::move(desc)))
            ++added;
        else
            logFormatted(logSystem, logWarning,
                         "attribute descriptors| Class '{}' is already described; ignoring the "
                         "one in '{}'.",
                         className, origin);
    }
    return added;
}

std::size_t parseAndAdd(AttribDescManager& manager, std::string_view text,
                        std::string_view origin) {
    pugi::xml_document xml;
    // load_buffer copies the text, so the caller's buffer is not needed once parsing returns.
    const pugi::xml_parse_result result = xml.load_buffer(text.data(), text.size());
    if (!result) {
        logFormatted(logSystem, logError,
                     "attribute descriptors| Unable to load '{}': {} at offset {}.", origin,
                     result.description(), std::int64_t(result.offset));
        return 0;
    }
    return addParsed(manager, xml, origin);
}

// Reads a whole file; answers null, or why it could not. Only regular files
// are read: pugixml's own file reader sizes its buffer with ftell, which
// answers nonsense for a directory, and a FIFO would block the caller.
const char* readFile(std::string_view path, string& text) {
    if (path.find('\0') != std::string_view::npos)
        return "The path contains a NUL character"; // open() would stop at the NUL
    const string nativePath(path);
    // O_NONBLOCK keeps open() from waiting on a FIFO with no writer before the type check below
    // rejects it. O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? "File was not found" : std::strerror(errno);
    // Closes the descriptor on every return path below, whether the read succeeds or fails.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return std::strerror(errno);
    if (!S_ISREG(info.st_mode))
        return "Not a regular file";
    // Reserves the size reported by fstat. Reading still continues until end of file, so the whole
    // file is taken even if its size changed in between.
    text.reserve(std::size_t(info.st_size));
    char chunk[65536];
    for (;;) {
        // Reads in 64 KiB chunks until read answers 0 at end of file. EINTR retries the read, and
        // any other error answers its text.
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n == 0)
            return nullptr;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::strerror(errno);
        }
        text.append(chunk, std::size_t(n));
    }
}

// Nothing may escape a load: the host calls it while starting up.
template <class Load>
std::size_t guardedLoad(std::string_view origin, Load&& load) {
    // Any exception, derived from std::exception or not, is logged with the origin and turned into
    // zero classes added.
    try {
        return load();
    } catch (const std::exception& e) {
        logFormatted(logSystem, logError, "attribute descriptors| Unable to load '{}': {}.", origin,
                     e.what());
    } catch (...) {
        logFormatted(logSystem, logError,
                     "attribute descriptors| Unable to load '{}': unknown exception.", origin);
    }
    return 0;
}

} // namespace

std::size_t AttribDescManager::load(std::string_view path) {
    // A file that cannot be read is logged with its reason and counts as zero classes.
    return guardedLoad(path, [&]() -> std::size_t {
        string text;
        if (const char* failure = readFile(path, text)) {
            logFormatted(logSystem, logError, "attribute descriptors| Unable to load '{}': {}.",
                         path, failure);
            return 0;
        }
        return parseAndAdd(*this, text, path);
    });
}

std::size_t AttribDescManager::loadFromString(std::string_view text, std::string_view origin) {
    // origin only labels the log lines; the text itself is parsed as given.
    return guardedLoad(origin, [&] { return parseAndAdd(*this, text, origin); });
}

// Initialising a function-local static is thread-safe, so concurrent first calls share one
// manager.
AttribDescManager& attribDescManager() {
    // Never destroyed: descriptors are looked up while other libraries tear
    // down their statics.
    static AttribDescManager* manager = new AttribDescManager();
    return *manager;
}

} // namespace base
