// The one fake stream of the tests: bytes in memory behind a worker that can
// neither seek nor tell its size, as a pipe or a decoder is. It can hand out
// a few bytes per read (so every token crosses buffer refills) and take only
// a limited number of bytes (a full disk).
#pragma once

#include <scene_assimp/base/stream/b_stream.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace base_tests {

struct PipeLimits {
    bool trickle = false; // 1 to 3 bytes per read
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
};

class PipeWorker final : public base::StreamWorker {
public:
    PipeWorker(const char* name, std::uint32_t caps, base::vector<std::uint8_t> bytes = {},
               PipeLimits limits = {})
        : StreamWorker(name, caps), m_bytes(std::move(bytes)), m_limits(limits) {}

    std::uint64_t read(void* buffer, std::uint64_t bytes) override {
        bytes = std::min<std::uint64_t>(bytes, m_bytes.size() - m_position);
        if (m_limits.trickle)
            bytes = std::min<std::uint64_t>(bytes, 1 + m_position % 3);
        if (bytes)
            std::memcpy(buffer, m_bytes.data() + m_position, bytes);
        m_position += bytes;
        return bytes;
    }
    std::uint64_t write(const void* buffer, std::uint64_t bytes) override {
        bytes = std::min(bytes, m_limits.room);
        m_limits.room -= bytes;
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        m_bytes.insert(m_bytes.end(), p, p + bytes);
        return bytes;
    }
    std::uint64_t setPosition(std::int64_t, std::uint32_t) override { return m_position; }
    std::uint64_t getPosition() override { return m_position; }
    std::uint64_t getSize() override { return 0; }
    void setSize(std::uint64_t) override {}
    void flush(std::uint32_t) override {}
    const base::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    base::vector<std::uint8_t> m_bytes;
    std::size_t m_position = 0;
    PipeLimits m_limits;
};

inline base::Stream pipeStream(const char* name, std::uint32_t caps,
                               base::vector<std::uint8_t> bytes = {}, PipeLimits limits = {},
                               std::uint32_t flags = 0) {
    return base::Stream(
        base::ref<base::StreamWorker>(new PipeWorker(name, caps, std::move(bytes), limits)), flags);
}

} // namespace base_tests
