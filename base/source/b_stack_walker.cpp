/*
 * Captures the current call stack with backtrace, turns each frame into a function name, demangled
 * through the C++ ABI when the symbol line holds one, and appends one line per frame. Capture is
 * switched through one process-wide walker.
 */
#include "b_stack_walker.h"

#include <scene_assimp/base/b_exception.h>

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>

namespace base {

namespace {
// A backtrace_symbols line reads "module(mangled+0x12) [0xaddr]"; keep the
// function, demangled when possible, else the whole line.
void appendFrame(string& out, const char* line) {
    const char* open = std::strchr(line, '(');
    const char* plus = open ? std::strchr(open, '+') : nullptr;
    // The check plus > open + 1 rejects "(+0x12)", where no symbol name sits between the
    // parenthesis and the plus.
    if (open && plus && plus > open + 1) {
        string mangled(open + 1, plus);
        int status = 0;
        // The demangler allocates its result with malloc, and std::free also accepts a null
        // pointer from a failed demangle.
        char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        out += status == 0 && demangled ? demangled : mangled.c_str();
        std::free(demangled);
    } else {
        out += line;
    }
    out += '\n';
}
} // namespace

void StackWalker::appendCallStack(string& out, int skip) const {
    if (!captureEnabled())
        return;
    void* frames[64];
    int count = backtrace(frames, 64);
    char** lines = backtrace_symbols(frames, count);
    if (!lines)
        return;
    // Frame 0 is this function, so output starts at its caller, and skip drops that many more
    // frames; stacks deeper than 64 are cut.
    for (int i = 1 + skip; i < count; ++i)
        appendFrame(out, lines[i]);
    std::free(lines);
}

bool setCallStackCapture(bool enabled) noexcept {
    return stackWalker().setCaptureEnabled(enabled);
}

bool callStackCaptureEnabled() noexcept {
    return stackWalker().captureEnabled();
}

StackWalker& stackWalker() {
    // Never destroyed, so it stays usable until the process exits.
    static StackWalker* walker = new StackWalker();
    return *walker;
}

} // namespace base
