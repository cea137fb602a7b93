// Call-stack capture for exceptions; private to base1. Users switch capture
// with setCallStackCapture() (b_exception.h).
#pragma once

#include <scene_assimp/base/b_memory.h>

#include <atomic>

namespace base {

class StackWalker : NonCopyable {
public:
    // Appends the calling thread's stack, one demangled frame a line, skipping
    // 'skip' innermost frames. Appends nothing while capture is off.
    void appendCallStack(string& out, int skip = 0) const;

    bool captureEnabled() const noexcept { return m_enabled.load(std::memory_order_relaxed); }
    // Answers the previous setting.
    bool setCaptureEnabled(bool enabled) noexcept { return m_enabled.exchange(enabled); }

private:
    std::atomic<bool> m_enabled{true};
};

StackWalker& stackWalker();

} // namespace base
