// The file access of assimp: every path assimp opens, the model and the files
// it refers to, is resolved through the host's master file system, so imports
// see the host's aliases, archives and virtual files.
#pragma once

#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/stream/b_stream.h>

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>

#include <cstdint>

namespace as {

// Both classes are allocated with plain new: their assimp bases bring
// assimp's heap operators, and assimp deletes them there.
class AssimpIO final : public Assimp::IOSystem {
public:
    // 'model' is the path of the model being imported. A compressed model is
    // handed to assimp by its inner name ("a.ply" for "a.ply.gz"); that exact
    // name then opens this file's content and nothing else, never a plain
    // "a.ply" or an "a.ply.lz4" beside it.
    explicit AssimpIO(base::string model = {});

    bool Exists(const char* path) const override;
    char getOsSeparator() const override;
    // Null, without a log line, for a file no file system has: assimp probes
    // for optional files this way.
    Assimp::IOStream* Open(const char* path, const char* mode = "rb") override;
    void Close(Assimp::IOStream* stream) override;

    // The master file system's open flags for an assimp mode ("rb", "wb", ...).
    static std::uint32_t openFlags(const char* mode) noexcept;

    // The first failure of a stream opened here (a damaged archive member),
    // empty when none failed. assimp sees a failed read as the end of the
    // file, so the import asks this after reading and fails with it.
    const base::string& readFailure() const noexcept { return m_failure; }

private:
    base::string m_model;
    base::string m_inner;
    base::string m_failure;
};

class AssimpStream final : public Assimp::IOStream {
public:
    // 'failure' (may be null) receives the message of the first exception
    // of this stream, which is not logged here then.
    explicit AssimpStream(base::Stream stream, base::string* failure = nullptr)
        : m_stream(std::move(stream)), m_failure(failure) {}

    // Whole elements; 0 on a short read of a strict stream (logged).
    size_t Read(void* buffer, size_t size, size_t count) override;
    // Whole elements; a short write of a strict stream is logged.
    size_t Write(const void* buffer, size_t size, size_t count) override;
    aiReturn Seek(size_t offset, aiOrigin origin) override;
    size_t Tell() const override;
    size_t FileSize() const override;
    void Flush() override;

private:
    void failed(const base::exception& e) const noexcept;

    base::Stream m_stream;
    base::string* m_failure;
};

} // namespace as
