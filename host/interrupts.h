// Ctrl-C, SIGTERM and SIGHUP leave nothing behind. The host catches them once
// at start-up. Where it waits for children (one isolated import, a batch) it
// defers them: the loop sees interruption(), stops its children, removes what
// they left, finishes its report and ends with exitCodeFor(). Everywhere else
// (an import in the host's own process, a child) the handler removes the
// temporary file being written, if any, and the process dies of the signal.
#pragma once

namespace host {

void catchInterrupts();

// The signal that came (SIGINT, SIGTERM or SIGHUP), 0 while none did.
int interruption() noexcept;

// 128 + the signal, as a shell reports a death by it.
int exitCodeFor(int signal) noexcept;

// While one lives, a signal only sets interruption(); a forked child calls
// dieOnInterrupts() so that it dies of them again.
class DeferInterrupts {
public:
    DeferInterrupts();
    ~DeferInterrupts();
    DeferInterrupts(const DeferInterrupts&) = delete;
    DeferInterrupts& operator=(const DeferInterrupts&) = delete;

private:
    bool m_previous;
};
void dieOnInterrupts() noexcept;

// The temporary file this process is writing, removed by the handler before
// the process dies (one at a time; empty 'path' forgets it).
void noteTemporary(const char* path) noexcept;

} // namespace host
