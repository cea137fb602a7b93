#include "interrupts.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <limits.h>

namespace host {

namespace {

volatile std::sig_atomic_t g_signal = 0;
std::atomic<bool> g_deferred{false};
// Written outside the handler only while g_hasTemporary is false.
char g_temporary[PATH_MAX + 64];
volatile std::sig_atomic_t g_hasTemporary = 0;

extern "C" void onInterrupt(int signal) {
    g_signal = signal;
    if (g_deferred.load(std::memory_order_relaxed))
        return;
    if (g_hasTemporary)
        ::unlink(g_temporary);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait of the host returns at once to look at the flag.
    // A signal ignored by whoever started the host (nohup, a background job
    // of a script) stays ignored.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
}

int interruption() noexcept {
    return g_signal;
}

int exitCodeFor(int signal) noexcept {
    return 128 + signal;
}

DeferInterrupts::DeferInterrupts() : m_previous(g_deferred.exchange(true)) {}

DeferInterrupts::~DeferInterrupts() {
    g_deferred = m_previous;
}

void dieOnInterrupts() noexcept {
    g_deferred = false;
}

void noteTemporary(const char* path) noexcept {
    g_hasTemporary = 0;
    if (!path || !*path || std::strlen(path) >= sizeof g_temporary)
        return;
    std::strcpy(g_temporary, path);
    g_hasTemporary = 1;
}

} // namespace host
