/*
 * Connects assimp's file access to the host's master file system. AssimpIO resolves each path
 * assimp asks for: the model's inner name opens the model's decompressed content, and any other
 * path opens through the master file system. Every stream it opens is an AssimpStream that holds a
 * pointer to AssimpIO's m_failure, so AssimpIO must outlive its streams. Read, Seek and FileSize
 * store their first base::exception there, because assimp takes a failed read as the end of the
 * file. Every method catches its own exceptions and returns null, false, 0 or aiReturn_FAILURE
 * instead.
 */
#include "as_io.h"

#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/stream/b_fs.h>
#include <scene_assimp/base/stream/b_fs_archive.h>

#include <exception>
#include <limits>

namespace as {

namespace {

// The byte count of size × count elements, in 64 bits so that large requests
// are not cut short. False when it overflows: no buffer can be that big, so
// such a request is refused rather than served into memory it does not have.
bool byteCount(size_t size, size_t count, std::uint64_t& bytes) noexcept {
    // Widening before multiplying matters where size_t is 32 bits. For example, size 8 and count
    // 2^62 give 2^65, which overflows, so the result is false.
    return !__builtin_mul_overflow(std::uint64_t(size), std::uint64_t(count), &bytes);
}

// The logger can throw too, and the callers are catch blocks that must not throw again, so any
// such exception is swallowed here.
void logUnexpected(const char* operation, const char* name, const std::exception& e) noexcept {
    try {
        base::logFormatted(base::logIO, base::logError, "assimp io| {} of '{}' failed: {}",
                           operation, name, e.what());
    } catch (...) {
    }
}

} // namespace

// ---- AssimpIO -------------------------------------------------------------------

AssimpIO::AssimpIO(base::string model) : m_model(std::move(model)) {
    // innerName drops a compression suffix, so "a.ply.gz" gives "a.ply". Equal sizes mean nothing
    // was dropped, and m_inner stays empty, so every path goes to the master file system.
    base::string inner = base::fs::innerName(m_model);
    if (inner.size() != m_model.size())
        m_inner = std::move(inner);
}

bool AssimpIO::Exists(const char* path) const {
    try {
        // Only an exact match with the inner name maps to the model, so a plain file of that name
        // beside it is never consulted.
        if (path && !m_inner.empty() && m_inner == path)
            return base::fs::master().exists(m_model);
        return path && base::fs::master().exists(base::string(path));
    } catch (...) {
        return false;
    }
}

char AssimpIO::getOsSeparator() const {
    return '/';
}

std::uint32_t AssimpIO::openFlags(const char* mode) noexcept {
    if (mode && mode[0] == 'w')
        return base::fs::openWrite;
    // Any mode starting with 'w' opens for writing. "rb", an append mode and a null mode all open
    // for reading, and other openers may still read and write the file.
    return base::fs::openRead | base::fs::openShareRead | base::fs::openShareWrite;
}

Assimp::IOStream* AssimpIO::Open(const char* path, const char* mode) {
    const char* shown = path ? path : "";
    try {
        base::Stream stream = !m_inner.empty() && m_inner == shown
                                  ? base::fs::openCompressedContent(m_model)
                                  : base::fs::master().open(base::string(shown), openFlags(mode));
        // Passing &m_failure lets a damaged archive member surface through readFailure after
        // assimp has finished reading.
        return new AssimpStream(std::move(stream), &m_failure);
    } catch (const base::fs::file_not_found&) {
        return nullptr;
    } catch (const base::exception& e) {
        e.log(base::log());
        return nullptr;
    } catch (const std::exception& e) {
        // assimp's callers do not expect exceptions from here.
        logUnexpected("open", shown, e);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

void AssimpIO::Close(Assimp::IOStream* stream) {
    // This deletes the stream that Open allocated with new.
    delete stream;
}

// ---- AssimpStream -----------------------------------------------------------------

void AssimpStream::failed(const base::exception& e) const noexcept {
    // A stream without a failure sink logs the exception instead.
    if (!m_failure) {
        e.log(base::log());
        return;
    }
    try {
        // Only the first message is kept, and later failures leave it unchanged.
        if (m_failure->empty())
            *m_failure = e.message();
    } catch (...) {
    }
}

size_t AssimpStream::Read(void* buffer, size_t size, size_t count) {
    try {
        std::uint64_t asked = 0;
        // A size of 0 returns here, which keeps the division below from dividing by zero.
        if (size == 0 || !byteCount(size, count, asked))
            return 0;
        const std::uint64_t read = m_stream.read(buffer, asked);
        if (m_stream.strictRead() && read < asked) {
            base::exception e(base::format("stream '{}': trying to read {} bytes, read {} bytes",
                                           m_stream.name(), asked, read),
                              __FILE__, __LINE__, "base::Stream::read");
            e.log(base::log());
            return 0;
        }
        // A partial element is not counted. For example, size 4 with 10 bytes read returns 2.
        return size_t(read / size);
    } catch (const base::exception& e) {
        failed(e);
        return 0;
    } catch (...) {
        return 0;
    }
}

size_t AssimpStream::Write(const void* buffer, size_t size, size_t count) {
    try {
        std::uint64_t asked = 0;
        if (size == 0 || !byteCount(size, count, asked))
            return 0;
        const std::uint64_t written = m_stream.write(buffer, asked);
        if (m_stream.strictWrite() && written < asked) {
            // Thrown through assimp this would unwind code that does not
            // expect it; the short count tells the caller instead.
            base::exception e(
                base::format("stream '{}': trying to write {} bytes, written {} bytes",
                             m_stream.name(), asked, written),
                __FILE__, __LINE__, "base::Stream::write");
            e.log(base::log());
        }
        return size_t(written / size);
    } catch (const base::exception& e) {
        e.log(base::log());
        return 0;
    } catch (...) {
        return 0;
    }
}

aiReturn AssimpStream::Seek(size_t offset, aiOrigin origin) {
    try {
        // assimp passes backward moves as wrapped negative offsets.
        const std::int64_t delta = std::int64_t(offset);
        std::int64_t from = 0;
        if (origin == aiOrigin_CUR)
            from = std::int64_t(m_stream.getPosition());
        else if (origin != aiOrigin_SET)
            from = std::int64_t(m_stream.getSize());
        std::int64_t expected;
        if (__builtin_add_overflow(from, delta, &expected) || expected < 0)
            expected = -1; // a target before the start is never reached
        // Success needs the reached position to equal the computed target. For example, at
        // position 100, aiOrigin_CUR with -10 expects 90. A target before the start, which a
        // stream may clamp to 0, reports failure.
        const std::uint64_t reached = m_stream.setPosition(delta, std::uint32_t(origin));
        return expected >= 0 && reached == std::uint64_t(expected) ? aiReturn_SUCCESS
                                                                   : aiReturn_FAILURE;
    } catch (const base::exception& e) {
        failed(e);
        return aiReturn_FAILURE;
    } catch (...) {
        return aiReturn_FAILURE;
    }
}

size_t AssimpStream::Tell() const {
    try {
        // Failures of Tell, Write and Flush are only logged and never stored as the read failure.
        return size_t(m_stream.getPosition());
    } catch (const base::exception& e) {
        e.log(base::log());
        return 0;
    } catch (...) {
        return 0;
    }
}

size_t AssimpStream::FileSize() const {
    try {
        // A size that cannot be read is stored as the read failure, since assimp would otherwise
        // take 0 for an empty file.
        return size_t(m_stream.getSize());
    } catch (const base::exception& e) {
        failed(e);
        return 0;
    } catch (...) {
        return 0;
    }
}

void AssimpStream::Flush() {
    try {
        m_stream.flush(0);
    } catch (const base::exception& e) {
        e.log(base::log());
    } catch (...) {
    }
}

} // namespace as
