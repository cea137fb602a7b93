/*
 * Provides the log back ends and a process-wide current log. StdErrLog prints each message as one
 * stderr line behind a level marker. CaptureLog keeps its entries in memory to be inspected, and
 * every access to them holds its mutex. log() returns whatever setLog installed and falls back to
 * a stderr log that is created on first use and never destroyed.
 */
#include <scene_assimp/base/b_log.h>

#include <atomic>
#include <cstdio>

namespace base {

const name_id logAll("all");
const name_id logIO("io");
const name_id logScene("scene");
const name_id logSystem("system");

const char* levelMarker(int level) noexcept {
    switch (level) {
    case logCritical:
        return "[crit]";
    case logError:
        return "[erro]";
    case logWarning:
        return "[warn]";
    case logInfo:
        return "[info]";
    case logDebug:
        return "[debg]";
    default:
        return "";
    }
}

void StdErrLog::log(name_id, int level, std::string_view message) {
    std::lock_guard lock(m_mutex);
    const char* marker = levelMarker(level);
    // An unknown level gets no marker and no separating space.
    std::fprintf(stderr, "%s%s%.*s\n", marker, *marker ? " " : "", int(message.size()),
                 message.data());
}

void CaptureLog::log(name_id channel, int level, std::string_view message) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back({channel, level, string(message)});
}

vector<CaptureLog::Entry> CaptureLog::entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

vector<string> CaptureLog::messages() const {
    std::lock_guard lock(m_mutex);
    vector<string> out;
    out.reserve(m_entries.size());
    for (const auto& e : m_entries)
        out.push_back(e.message);
    return out;
}

std::size_t CaptureLog::count(std::string_view message) const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& e : m_entries)
        n += e.message == message;
    return n;
}

void CaptureLog::clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

namespace {
StdErrLog& stdErrLog() {
    // The log is heap-allocated and never deleted, so no destructor runs at exit and the fallback
    // stays usable to the end.
    static StdErrLog* log = new StdErrLog();
    return *log;
}
std::atomic<ILog*> g_log{nullptr};
} // namespace

ILog& log() {
    ILog* l = g_log.load(std::memory_order_acquire);
    return l ? *l : stdErrLog();
}

ILog* setLog(ILog* log) {
    // Returns the stderr log instead of null when nothing was installed, so passing the result
    // back to setLog restores the same behaviour.
    ILog* previous = g_log.exchange(log, std::memory_order_acq_rel);
    return previous ? previous : &stdErrLog();
}

} // namespace base
