/*
 * Forwards every assimp message to the host log while folding repeats. forward keeps a copy of the
 * last message and folds a run of identical lines into one line plus a "Skipping" note. seenBefore
 * remembers up to maxRemembered distinct messages, so a message that returns after a different one
 * is held back and marked interleaved. The destructor then writes one count line for each such
 * message in first-seen order. OnError can instead collect lines in m_held between holdErrors and
 * releaseErrors.
 */
#include "as_logger.h"

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace as {

AssimpLogger::AssimpLogger() : Assimp::Logger(Assimp::Logger::NORMAL) {}

AssimpLogger::~AssimpLogger() {
    try {
        // m_order points at keys of m_seen, which stay valid because map nodes never move. repeats
        // counts consecutive and interleaved returns alike, and level is the lowest level seen.
        for (const base::string* text : m_order) {
            const Seen& seen = m_seen.find(*text)->second;
            if (seen.interleaved)
                base::logFormatted(base::logScene, seen.level, "assimp| {} (repeated {} more {})",
                                   *text, seen.repeats, seen.repeats == 1 ? "time" : "times");
        }
    } catch (...) {
    }
}

bool AssimpLogger::attachStream(Assimp::LogStream*, unsigned int) {
    // Returning false tells assimp that no stream was attached, so all output goes through the On*
    // methods.
    return false;
}

bool AssimpLogger::detachStream(Assimp::LogStream*, unsigned int) {
    return false;
}

void AssimpLogger::OnDebug(const char* message) {
    forward(message, base::logDebug);
}

void AssimpLogger::OnVerboseDebug(const char* message) {
    forward(message, base::logDebug);
}

void AssimpLogger::OnInfo(const char* message) {
    forward(message, base::logInfo);
}

void AssimpLogger::OnWarn(const char* message) {
    forward(message, base::logWarning);
}

void AssimpLogger::OnError(const char* message) {
    if (!m_holding) {
        forward(message, base::logError);
        return;
    }
    try {
        m_held.emplace_back(message ? message : "");
    } catch (...) {
        // As a line the host log could not take: lost rather than unwinding.
    }
}

void AssimpLogger::holdErrors() {
    m_holding = true;
}

void AssimpLogger::releaseErrors(int level, std::string_view note) {
    // Swapping empties m_held before forwarding, and the note is appended only for a level above
    // logError.
    m_holding = false;
    base::vector<base::string> held;
    held.swap(m_held);
    for (base::string& message : held) {
        if (level > base::logError)
            message.append(note.data(), note.size());
        forward(message.c_str(), level);
    }
}

bool AssimpLogger::seenBefore(const char* message, int level) {
    // The std::less<> comparator lets a string_view look up the map without building a string.
    const auto found = m_seen.find(std::string_view(message));
    if (found == m_seen.end()) {
        // Past the cap a new message is not stored, so it always reports false and is forwarded
        // every time.
        if (m_seen.size() < maxRemembered) {
            const auto added = m_seen.emplace(base::string(message), Seen{0, level, false});
            m_order.push_back(&added.first->first);
        }
        return false;
    }
    Seen& seen = found->second;
    ++seen.repeats;
    seen.level = std::min(seen.level, level);
    return true;
}

void AssimpLogger::forward(const char* message, int level) try {
    if (!message)
        message = "";
    // Compared in full, but only the first 1023 characters are kept, so a
    // longer message never counts as a repeat of itself.
    if (std::strcmp(message, m_lastMessage) != 0) {
        std::size_t length = std::strlen(message);
        if (length >= lastMessageSize)
            length = lastMessageSize - 1;
        std::memcpy(m_lastMessage, message, length);
        m_lastMessage[length] = '\0';
        m_repeatReported = false;
        // A different message that was forwarded earlier is held back here, and marking it
        // interleaved gets it a count line at destruction.
        m_lastSuppressed = seenBefore(message, level);
        if (m_lastSuppressed) {
            m_seen.find(std::string_view(message))->second.interleaved = true;
            return;
        }
        base::logFormatted(base::logScene, level, "assimp| {}", message);
        return;
    }
    // A repeat in a run is still counted. The note is logged once per run, and only for a run
    // whose first line was forwarded.
    seenBefore(message, level);
    if (!m_repeatReported && !m_lastSuppressed) {
        m_repeatReported = true;
        base::logFormatted(base::logScene, base::logInfo,
                           "Skipping one or more lines with the same contents...");
    }
} catch (...) {
    // assimp calls this from code that does not expect exceptions; a line
    // the host log could not take is lost rather than unwinding through it.
}

} // namespace as
