// The read-only stream over a decoder, the member-path rules and the file
// system that presents single compressed files by their inner names.
#include "b_fs_decoded.h"

#include <scene_assimp/base/b_log.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include <fnmatch.h>

namespace base::fs {

namespace {
// Limit in bytes, 4 GiB by default, on what one stream may hold decoded. Each stream reads it once
// when created, so a change applies only to streams opened afterwards.
std::atomic<std::uint64_t> g_memoryLimit{std::uint64_t(4) << 30};
// Number of NestingGuard objects alive on this thread. It rises with each container opened inside
// another.
thread_local std::uint32_t t_nesting = 0;
// Set while a single-stream file system looks for its container, so that
// "a.gz" is never looked for as "a.gz.gz", "a.gz.lz4", ... in turn.
thread_local bool t_findingContainer = false;

// 64 KiB: the smallest first buffer, and the step used to skip forward through streamed content.
constexpr std::uint64_t chunk = std::uint64_t(1) << 16;

// A dot at the start of the leaf gives no extension, so a leaf of ".gz" alone is not a compressed
// name. "a.tar.gz" gives "gz".
std::string_view extensionOf(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = leaf.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : leaf.substr(dot + 1);
}

// Case folding applies only to the extension side: "GZ" matches the item "gz", but an upper-case
// item in the list never matches. An empty extension matches nothing.
bool inList(std::string_view list, std::string_view extension) {
    if (extension.empty())
        return false;
    while (!list.empty()) {
        const std::size_t end = list.find(';');
        const std::string_view item = list.substr(0, end);
        if (item.size() == extension.size() &&
            std::equal(item.begin(), item.end(), extension.begin(),
                       [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); }))
            return true;
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return false;
}

} // namespace

std::uint64_t archiveMemoryLimit() noexcept {
    return g_memoryLimit.load(std::memory_order_relaxed);
}

void setArchiveMemoryLimit(std::uint64_t bytes) noexcept {
    g_memoryLimit.store(bytes, std::memory_order_relaxed);
}

// Registers and attaches zip and then the single-file formats, with no flags, after whatever is
// already attached. This order sets which of them answers first.
void attachArchiveFileSystems(MasterFS& master) {
    for (PluginDesc* kind : {&zipFileSystem(), &gzipFileSystem(), &lz4FileSystem(),
                             &lzmaFileSystem(), &zstFileSystem()}) {
        master.registerFS(ref<PluginDesc>(kind));
        master.attachFS(kind->name());
    }
}

// Strips one compressed-file extension: "mesh.obj.gz" gives "mesh.obj", while "scene.zip" and
// "mesh.obj" come back unchanged. Callers detect a compressed name by comparing the result's size
// with the input's.
string innerName(std::string_view path) {
    const std::string_view extension = extensionOf(path);
    for (const PluginDesc* kind :
         {&gzipFileSystem(), &lz4FileSystem(), &lzmaFileSystem(), &zstFileSystem()}) {
        if (!inList(kind->extensions(), extension))
            continue;
        // Removes the extension and its dot: for "a.gz", 4 - 2 - 1 leaves "a".
        const std::string_view inner = path.substr(0, path.size() - extension.size() - 1);
        // "dir/.gz" has no inner name to present.
        if (!inner.empty() && inner.back() != '/' && inner.back() != '\\')
            return string(inner);
    }
    return string(path);
}

bool hasExtensionIn(std::string_view path, std::string_view list) {
    return inList(list, extensionOf(path));
}

bool isArchiveName(std::string_view path) {
    return inList(zipFileSystem().extensions(), extensionOf(path));
}

// Counts folder prefixes ended by a separator that name a zip archive or a compressed file; the
// last component never counts. For "a.zip/b/c.gz/d.obj" it checks "a.zip", "a.zip/b" and
// "a.zip/b/c.gz", and answers 2.
std::uint32_t archivesOnTheWay(std::string_view path) {
    std::uint32_t count = 0;
    for (std::size_t end = path.find_first_of("/\\"); end != std::string_view::npos;
         end = path.find_first_of("/\\", end + 1)) {
        const std::string_view folder = path.substr(0, end);
        if (isArchiveName(folder) || innerName(folder).size() != folder.size())
            ++count;
    }
    return count;
}

// Walks the folder depth-first through the master, using an explicit stack, so files inside
// archives and compressed files are included. The full paths are returned sorted, so the result
// does not depend on listing order. An empty folder argument yields names with no prefix.
vector<string> listFilesBelow(std::string_view folder) {
    vector<string> files;
    vector<std::pair<string, std::uint32_t>> pending{{string(folder), 0}};
    while (!pending.empty()) {
        auto [dir, depth] = std::move(pending.back());
        pending.pop_back();
        const string stem = dir.empty() || dir.back() == '/' ? dir : dir + '/';
        for (string& name : master().findFiles(dir, "*"))
            files.push_back(stem + name);
        // Bounded: a folder tree (or a link loop) deeper than this is not a model's.
        if (depth < 32)
            for (string& name : master().findFolders(dir, "*"))
                pending.push_back({stem + name, depth + 1});
    }
    std::sort(files.begin(), files.end());
    return files;
}

namespace archive {

[[noreturn]] void fail(const char* function, string message) {
    throw exception(std::move(message), __FILE__, __LINE__, function);
}

// Any of the write, create or truncate flags makes the open fail, whatever else is set.
void refuseWrite(std::uint32_t flags, const char* prefix, std::string_view path) {
    if (flags & (openWrite | openCreate | openTruncate))
        fail("base::fs::ArchivePlugin::open",
             format("{}'{}' is inside an archive and cannot be written", prefix, path));
}

// Joins the parts with '/', dropping empty and "." parts and letting ".." remove the part before
// it. "/a\./b/../c" gives "a/c". The answer is nullopt for a ".." with nothing left to remove, as
// in "a/../../x", and for any NUL byte. An empty path gives an empty string, not nullopt.
std::optional<string> normalise(std::string_view path) {
    vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t end = path.find_first_of("/\\");
        const std::string_view part = path.substr(0, end);
        if (part.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (part == "..") {
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (end == std::string_view::npos)
            break;
        path.remove_prefix(end + 1);
    }
    string joined;
    for (std::string_view part : parts) {
        if (!joined.empty())
            joined += '/';
        joined += part;
    }
    return joined;
}

// The guard counts itself, so tooDeep() is true once more than archiveMaxNesting guards are alive
// on the thread. The destructor undoes the count even while an exception unwinds.
NestingGuard::NestingGuard() {
    ++t_nesting;
}
NestingGuard::~NestingGuard() {
    --t_nesting;
}
bool NestingGuard::tooDeep() const noexcept {
    return t_nesting > archiveMaxNesting;
}

// Reads the source from offset start, which rewind() seeks back to.
SourceBuffer::SourceBuffer(Stream source, std::uint64_t start)
    : m_source(std::move(source)), m_start(start) {
    rewind();
}

// Reads only once the buffered bytes are used up, and allocates a 256 KiB block on first use.
// False means the source gave nothing more.
bool SourceBuffer::refill() {
    if (avail)
        return true;
    if (m_block.empty())
        m_block.resize(std::size_t(1) << 18);
    avail = std::size_t(m_source.read(m_block.data(), m_block.size()));
    next = m_block.data();
    return avail != 0;
}

// Drops any buffered input, so the next refill reads from the start offset again.
void SourceBuffer::rewind() {
    m_source.setPosition(std::int64_t(m_start));
    next = nullptr;
    avail = 0;
}

void failNotOfFormat(const char* prefix, std::string_view path) {
    fail("base::fs::ArchivePlugin::open", format("{}Can't open file! '{}'", prefix, path));
}
void failTruncated(const char* prefix, std::string_view path) {
    fail("base::fs::ArchivePlugin::read", format("{}'{}' is truncated", prefix, path));
}
void failCorrupt(const char* prefix, std::string_view path, std::string_view detail) {
    fail("base::fs::ArchivePlugin::read", format("{}'{}' is corrupt: {}", prefix, path, detail));
}

namespace {

// A read-only, seekable stream over a decoder, with two modes. When the declared size exceeds
// archiveStreamThreshold it streams: each read decodes straight into the caller's buffer, and a
// seek backward restarts the decoder. Otherwise the content is decoded into m_buffer only as far
// as reads need, up to the memory limit, and later reads and seeks are served from that buffer.
// Both modes check the decoded size against any declared size.
class DecodedWorker final : public StreamWorker {
public:
    DecodedWorker(std::string_view name, DecoderPtr decoder, const char* prefix)
        : StreamWorker(name, capRead | capSeek), m_decoder(std::move(decoder)), m_prefix(prefix),
          m_declared(m_decoder->declaredSize()), m_limit(archiveMemoryLimit()) {
        // A declared size over the limit fails before any byte is decoded.
        if (m_declared && *m_declared > m_limit)
            overLimit();
        m_streaming = m_declared && *m_declared > archiveStreamThreshold;
    }

    // In buffered mode, a 12-byte read at position 0 asks extractTo for 12 bytes, which decodes
    // one first block. If the content is only 8 bytes long, extraction completes, the size is 8,
    // and 8 bytes are copied. A read at or past the end returns 0.
    std::uint64_t read(void* buffer, std::uint64_t bytes) override {
        if (!(m_caps & capRead))
            return 0;
        return guarded([&] {
            // A small read at the start (a reader's look at the header) decodes
            // only that far, so probing a packed file does not expand it whole.
            std::uint64_t wanted;
            // Saturating makes a huge request decode the whole content instead of wrapping round
            // to a small target.
            if (__builtin_add_overflow(m_position, bytes, &wanted))
                wanted = std::numeric_limits<std::uint64_t>::max();
            const std::uint64_t size = m_streaming ? *m_declared : extractTo(wanted);
            const std::uint64_t n = m_position < size ? std::min(bytes, size - m_position) : 0;
            if (!n)
                return std::uint64_t(0);
            if (!m_streaming) {
                std::memcpy(buffer, m_buffer.data() + m_position, n);
            } else {
                moveDecoderTo(m_position);
                decodeExactly(static_cast<std::uint8_t*>(buffer), n);
            }
            m_position += n;
            return n;
        });
    }

    std::uint64_t write(const void*, std::uint64_t) override { return 0; }

    std::uint64_t setPosition(std::int64_t offset, std::uint32_t origin) override {
        if (!(m_caps & capRead))
            return m_position;
        return guarded([&] {
            // A move back into what is decoded already needs no size.
            if (origin == seekBegin && offset >= 0 && !m_streaming &&
                std::uint64_t(offset) <= m_have) {
                m_position = std::uint64_t(offset);
                return m_position;
            }
            // Other moves need the content size, which in buffered mode means decoding everything.
            // The result is clamped to 0..size: from position 5, seekCurrent with -10 lands at 0,
            // and seekEnd with a positive offset lands at the end.
            const std::uint64_t size = contentSize();
            const std::int64_t from = origin == seekBegin     ? 0
                                      : origin == seekCurrent ? std::int64_t(m_position)
                                                              : std::int64_t(size);
            std::int64_t target;
            // On overflow the target saturates in the direction of the offset.
            if (__builtin_add_overflow(from, offset, &target))
                target = offset < 0 ? 0 : std::numeric_limits<std::int64_t>::max();
            // Content cannot grow, so a move past its end stops there.
            m_position = std::min<std::uint64_t>(target < 0 ? 0 : std::uint64_t(target), size);
            return m_position;
        });
    }

    std::uint64_t getPosition() override { return m_position; }

    // In buffered mode the size is known only once the whole content is decoded, so this call
    // extracts all of it.
    std::uint64_t getSize() override {
        if (!(m_caps & capRead))
            return 0;
        return guarded([&] { return contentSize(); });
    }

    // A read-only stream has no size to change and nothing to flush.
    void setSize(std::uint64_t) override {}
    void flush(std::uint32_t) override {}

    // Releases the decoder and the decoded bytes at once, rather than waiting for destruction.
    void close() override {
        StreamWorker::close();
        m_decoder.reset();
        m_buffer = {};
    }

private:
    // After a failure the stream reads as ended: the failure was reported once.
    template <class F>
    std::uint64_t guarded(F&& work) {
        try {
            return work();
        } catch (...) {
            close();
            throw;
        }
    }

    std::uint64_t contentSize() {
        return m_streaming ? *m_declared : extractTo(std::numeric_limits<std::uint64_t>::max());
    }

    [[noreturn]] void overLimit() const {
        fail("base::fs::ArchivePlugin::read",
             format("{}'{}' expands to more than the memory limit of {} bytes", m_prefix, m_name,
                    m_limit));
    }
    [[noreturn]] void liesAboutSize(std::uint64_t actual) const {
        fail("base::fs::ArchivePlugin::read",
             format("{}'{}' does not hold the {} bytes it declares ({}{} bytes)", m_prefix, m_name,
                    *m_declared, actual > *m_declared ? "more than " : "", actual));
    }

    // Decodes into the buffer until it holds 'wanted' bytes or the content
    // is complete; answers the bytes held.
    std::uint64_t extractTo(std::uint64_t wanted) {
        if (m_extracted || m_have >= wanted)
            return m_have;
        // One byte over the declared size shows a member that holds more.
        // A hint is unchecked (a damaged trailer may claim gigabytes), so it
        // only sets the first block, never more than a streamed member's size.
        const std::uint64_t capacity =
            m_declared ? *m_declared + 1
                       : std::clamp<std::uint64_t>(m_decoder->sizeHint() + 1, chunk,
                                                   std::min(m_limit + 1, archiveStreamThreshold));
        for (;;) {
            if (m_have >= wanted)
                return m_have;
            // When the buffer is full it grows: first to a small block, then at least doubling,
            // but never past limit + 1 bytes. With 65536 bytes held, the next size is
            // max(capacity, 131072).
            if (m_have == m_buffer.size()) {
                // A full buffer already holding limit + 1 bytes proves the content exceeds the
                // limit.
                if (m_have > m_limit)
                    overLimit();
                // A look at the header takes a small first block.
                const std::uint64_t grown = m_buffer.empty()
                                                ? std::min(capacity, std::max(chunk, wanted))
                                                : std::max(capacity, m_have * 2);
                m_buffer.resize(std::size_t(std::min(grown, m_limit + 1)));
            }
            const std::uint64_t n =
                m_decoder->decode(m_buffer.data() + m_have, m_buffer.size() - m_have);
            // The decoder returns 0 once the content is complete.
            if (!n)
                break;
            m_have += n;
            if (m_declared && m_have > *m_declared)
                liesAboutSize(m_have);
        }
        if (m_have > m_limit)
            overLimit();
        // A declared size must be met exactly, so too few bytes also fail.
        if (m_declared && m_have != *m_declared)
            liesAboutSize(m_have);
        m_buffer.resize(std::size_t(m_have));
        // Gives back spare capacity when it exceeds an eighth of the content. 800000 bytes held in
        // a 1048576-byte buffer leave 248576 spare, which is over 100000, so the buffer shrinks.
        if (m_buffer.capacity() - m_have > m_have / 8)
            m_buffer.shrink_to_fit();
        // Once the content is complete, every later read is served from m_buffer. The decoder is
        // freed, and m_extracted makes further calls return at once.
        m_decoder.reset();
        m_extracted = true;
        return m_have;
    }

    // Streaming: the decoder continues from where it stopped, or starts again.
    void moveDecoderTo(std::uint64_t target) {
        // Any move backward decodes again from the start, so a backward seek in a streamed member
        // can cost the whole member. Forward gaps are decoded into a 64 KiB scratch buffer and
        // discarded.
        if (target < m_decoded) {
            m_decoder->restart();
            m_decoded = 0;
        }
        vector<std::uint8_t> scratch;
        while (m_decoded < target) {
            if (scratch.empty())
                scratch.resize(std::size_t(chunk));
            decodeExactly(scratch.data(), std::min(target - m_decoded, chunk));
        }
    }

    // Used only in streaming mode, where m_declared is always set. A decoder that stops early
    // means the content is shorter than declared. On reaching exactly the declared size it asks
    // for one more byte, and getting one means the member holds more than it declares.
    void decodeExactly(std::uint8_t* out, std::uint64_t bytes) {
        while (bytes) {
            const std::uint64_t n = m_decoder->decode(out, bytes);
            if (!n)
                liesAboutSize(m_decoded);
            out += n;
            bytes -= n;
            m_decoded += n;
        }
        if (m_decoded == *m_declared) {
            std::uint8_t extra;
            if (m_decoder->decode(&extra, 1))
                liesAboutSize(m_decoded + 1);
        }
    }

    DecoderPtr m_decoder;
    const char* m_prefix;
    // The size the container states for the content, if it states one. Both modes check the
    // decoded bytes against it.
    std::optional<std::uint64_t> m_declared;
    // Captured at construction, so later limit changes do not affect this stream.
    std::uint64_t m_limit;
    bool m_streaming = false;
    // Set once the whole content is in m_buffer and the decoder is gone.
    bool m_extracted = false;
    vector<std::uint8_t> m_buffer;
    // The bytes of m_buffer decoded so far.
    std::uint64_t m_have = 0;
    // The reader's offset in the content.
    std::uint64_t m_position = 0;
    // How far the decoder has got in streaming mode. It is compared with the reader's position to
    // choose between continuing and restarting.
    std::uint64_t m_decoded = 0;
};

// Presents "x.gz" as "x". Nothing is cached: each open reads the container
// anew through the master file system, so any container the master reaches
// (inside a zip, behind an alias) works.
class CompressedPlugin final : public IPlugin {
public:
    CompressedPlugin(const PluginDesc& desc, const CompressedFormat& format)
        : m_desc(desc), m_format(format) {}

    const PluginDesc& pluginDesc() const override { return m_desc; }
    bool isArchive() const override { return true; }

    // A path exists when a file named path plus one of this format's extensions exists, so "x"
    // exists when "x.gz" does.
    bool exists(std::string_view path) override { return !container(path).empty(); }
    // Only single compressed files are presented, never folders.
    bool isFolder(std::string_view) override { return false; }

    // An empty stream when no container is found lets the master try other file systems. A write
    // is refused only once a container exists, and the refusal names the presented path.
    Stream open(std::string_view path, std::uint32_t flags) override {
        const string found = container(path);
        if (found.empty())
            return {};
        refuseWrite(flags, m_format.prefix, path);
        return openContainer(m_format, found, path);
    }

    // The decoded content of the compressed file 'found', named 'path'.
    static Stream openContainer(const CompressedFormat& format, const string& found,
                                std::string_view path) {
        NestingGuard guard;
        Stream source;
        {
            // While the container itself is opened, compressed file systems on this thread answer
            // nothing, so "a.gz" is read as a plain file. The mark is lifted before the decoder is
            // created.
            Searching searching;
            source = master().open(found, openRead | openShareRead);
        }
        DecoderPtr decoder = format.open(std::move(source), found);
        // The stream carries the presented name, so its error messages name "x", not "x.gz".
        return Stream(decodedStream(path, std::move(decoder), format.prefix), streamOpened);
    }

    // Lists every file in the folder through the master and keeps those whose extension belongs to
    // this format. The pattern is matched against the inner name with fnmatch and no flags, so
    // "mesh.obj.gz" matches "*.obj" and is listed as "mesh.obj". An empty pattern means "*".
    // During a container search nothing is listed, and the search mark also keeps this listing
    // from recursing into other compressed file systems.
    vector<string> findFiles(std::string_view folder, std::string_view pattern) override {
        vector<string> names;
        if (t_findingContainer)
            return names;
        Searching searching;
        const string glob(pattern.empty() ? std::string_view("*") : pattern);
        for (string& name : master().findFiles(folder, "*")) {
            const string inner = innerName(name);
            if (inner.size() != name.size() && inList(m_format.extensions, extensionOf(name)) &&
                ::fnmatch(glob.c_str(), inner.c_str(), 0) == 0)
                names.push_back(inner);
        }
        return names;
    }
    vector<string> findFolders(std::string_view, std::string_view) override { return {}; }

private:
    // Marks the search for a container on this thread.
    struct Searching {
        // Restores the previous value, so a nested search does not clear an outer search's mark.
        bool previous = t_findingContainer;
        Searching() { t_findingContainer = true; }
        ~Searching() { t_findingContainer = previous; }
    };

    // The compressed file presented as 'path', or empty.
    string container(std::string_view path) {
        // Tries path plus each of the format's extensions in list order and returns the first that
        // exists; if the format lists "gz", "scene.obj" finds "scene.obj.gz". The answer is empty
        // for paths ending in a separator or holding a NUL, during a search already under way on
        // this thread, and past the nesting limit. The existence checks go back through the
        // master, where this plugin's own exists() answers false because of the search mark.
        if (t_findingContainer || path.empty() || path.back() == '/' || path.back() == '\\' ||
            path.find('\0') != std::string_view::npos)
            return {};
        NestingGuard guard;
        if (guard.tooDeep())
            return {};
        Searching searching;
        std::string_view list = m_format.extensions;
        while (!list.empty()) {
            const std::size_t end = list.find(';');
            string candidate = string(path) + '.' + string(list.substr(0, end));
            if (master().exists(candidate))
                return candidate;
            if (end == std::string_view::npos)
                break;
            list.remove_prefix(end + 1);
        }
        return {};
    }

    const PluginDesc& m_desc;
    const CompressedFormat& m_format;
};

// The format is held by reference, so it must outlive the descriptor and every plugin created from
// it. Each create() makes a new plugin that refers back to this descriptor.
class CompressedDesc final : public PluginDesc {
public:
    explicit CompressedDesc(const CompressedFormat& format) : m_format(format) {}
    const CompressedFormat& format() const noexcept { return m_format; }
    const char* name() const override { return m_format.name; }
    const char* description() const override { return m_format.description; }
    const char* extensions() const override { return m_format.extensions; }
    ref<IPlugin> create() const override {
        return ref<IPlugin>(new CompressedPlugin(*this, m_format));
    }

private:
    const CompressedFormat& m_format;
};

} // namespace

ref<StreamWorker> decodedStream(std::string_view name, DecoderPtr decoder, const char* prefix) {
    return ref<StreamWorker>(new DecodedWorker(name, std::move(decoder), prefix));
}

// Makes a new descriptor on each call and gives it an extra reference, so ref<> holders never free
// it.
PluginDesc& compressedFileSystem(const CompressedFormat& format) {
    auto* desc = new CompressedDesc(format);
    desc->addRef();
    return *desc;
}

} // namespace archive

// Opens a compressed file by its own name, unlike CompressedPlugin::open, which takes the inner
// name: "m.obj.gz" is decoded and presented as "m.obj". The path must end in an extension of one
// of the four single-file formats and must exist through the master; otherwise file_not_found is
// thrown. No container search or write check is done. The dynamic_cast skips any descriptor that
// is not a compressed one.
Stream openCompressedContent(std::string_view path) {
    const string inner = innerName(path);
    if (inner.size() != path.size()) {
        const std::string_view extension = extensionOf(path);
        for (const PluginDesc* kind :
             {&gzipFileSystem(), &lz4FileSystem(), &lzmaFileSystem(), &zstFileSystem()})
            if (const auto* desc = dynamic_cast<const archive::CompressedDesc*>(kind);
                desc && inList(kind->extensions(), extension) && master().exists(path))
                return archive::CompressedPlugin::openContainer(desc->format(), string(path),
                                                                inner);
    }
    throw file_not_found(format("'{}' is not a compressed file", path), __FILE__, __LINE__,
                         "base::fs::openCompressedContent");
}

} // namespace base::fs
