/*
 * Turns finished import records into what the user sees: a progress display on a stream while the
 * batch runs, a table at the end and a JSON report. imported() decides success everywhere, so
 * skipped records count as successes in the progress, the table and the report totals.
 * failuresFirst() gives the table its order. printable() escapes every file name and message
 * before it reaches a terminal. BatchProgress expects finished() once per record and tick() in
 * between, with clear() before anything else is printed over the live line.
 */
#include "batch_report.h"

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_json.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

namespace host {

namespace {

// Rounds to whole seconds, with a negative time becoming 0, and shows minutes and seconds, with
// hours in front from one hour on. For example, 3725 s gives hours 1, minutes 2 and seconds 5, and
// 59.6 s rounds to 60, shown as minute 1, second 0.
base::string clock(double seconds) {
    const auto whole = std::uint64_t(std::max(0.0, seconds) + 0.5);
    if (whole >= 3600)
        return base::format("{}:{,2:u0}:{,2:u0}", whole / 3600, whole / 60 % 60, whole % 60);
    return base::format("{}:{,2:u0}", whole / 60, whole % 60);
}

// The column count of the terminal behind 'to', or 80 when the stream is not a terminal or reports
// zero columns.
std::size_t terminalWidth(std::FILE* to) {
    winsize size{};
    if (::ioctl(::fileno(to), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// What the last column shows: a failure's reason, a success's first warning.
const base::string& note(const ImportRecord& record) {
    return imported(record) ? record.firstWarning : record.reason;
}

} // namespace

// Bytes from 0x20 up, except DEL, pass unchanged, so UTF-8 names stay readable. Newline, tab and
// carriage return get their C escapes and every other control byte a hex escape, so an escape
// sequence inside a name is shown rather than acted on by the terminal.
base::string printable(std::string_view text) {
    base::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            out += c;
            continue;
        }
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += base::format("\\x{,2:x0}", unsigned(u));
        }
    }
    return out;
}

bool imported(const ImportRecord& record) noexcept {
    return record.status == "imported" || record.status == "skipped";
}

base::vector<std::size_t> failuresFirst(std::span<const ImportRecord> records) {
    base::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // The comparator only says that a failure comes before a success, and stable_sort keeps input
    // order inside each group: statuses imported, failed, skipped, failed give the order 1, 3, 0,
    // 2.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return !imported(records[a]) && imported(records[b]);
    });
    return order;
}

BatchProgress::BatchProgress(std::FILE* to, Mode mode, std::size_t total)
    : m_to(to), m_mode(mode), m_total(total), m_started(std::chrono::steady_clock::now()) {}

BatchProgress::Mode BatchProgress::modeFor(bool quiet) {
    if (quiet)
        return off;
    return ::isatty(STDERR_FILENO) ? live : lines;
}

// The counts are kept in every mode so the live line can show them. Only lines mode prints here,
// one line per file, flushed at once so that a log being followed sees it.
void BatchProgress::finished(const base::string& name, const ImportRecord& record) {
    ++m_done;
    if (!imported(record))
        ++m_failed;
    if (m_mode != lines)
        return;
    const base::string line =
        imported(record) ? base::format("[{}/{}] {} {} ({:f2} s)\n", m_done, m_total, record.status,
                                        printable(name), record.seconds)
                         : base::format("[{}/{}] {} {}: {}\n", m_done, m_total, record.status,
                                        printable(name), printable(record.reason));
    std::fputs(line.c_str(), m_to);
    std::fflush(m_to);
}

void BatchProgress::tick(const base::string& reading) {
    if (m_mode != live)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw, and the first after clear(), happens at once; later ones wait 250 ms since
    // the last, so a fast batch does not flood the terminal.
    if (m_shown && now - m_drawn < std::chrono::milliseconds(250))
        return;
    m_drawn = now;
    draw(reading);
}

void BatchProgress::draw(const base::string& reading) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    base::string line = base::format("{}/{} done, {} failed, {} elapsed", m_done, m_total, m_failed,
                                     clock(elapsed));
    // Time left assumes the remaining files take the average so far: 10 of 50 done in 20 s gives 2
    // s each, so 80 s are left. It is left out until one file is done, which also avoids dividing
    // by zero.
    if (m_done > 0)
        line +=
            base::format(", ~{} left", clock(elapsed / double(m_done) * double(m_total - m_done)));
    if (!reading.empty())
        line += base::format(", reading {}", printable(reading));
    // A line that wraps cannot be redrawn in place.
    const std::size_t width = terminalWidth(m_to);
    if (line.size() >= width)
        line.resize(width - 1);
    // A carriage return and then the erase-to-end-of-line sequence make the new text replace the
    // old line. No newline is written, so the cursor stays on that line for the next redraw.
    std::fprintf(m_to, "\r\033[K%s", line.c_str());
    std::fflush(m_to);
    m_shown = true;
}

// Erases the live line before the table or other output is printed. It resets m_shown so that the
// next tick draws immediately.
void BatchProgress::clear() {
    if (m_mode == live && m_shown) {
        std::fputs("\r\033[K", m_to);
        std::fflush(m_to);
    }
    m_shown = false;
}

base::string formatTable(std::span<const ImportRecord> records, std::span<const base::string> names,
                         double seconds) {
    const base::vector<std::size_t> order = failuresFirst(records);
    // Names come from the file system and may hold any byte but '/' and NUL.
    base::vector<base::string> shown(records.size());
    // The starting widths are the lengths of the headers "file" and "status". The file column is
    // sized on the escaped names, because escaping makes them longer.
    std::size_t fileWidth = 4, statusWidth = 6;
    for (std::size_t i = 0; i < records.size(); ++i) {
        shown[i] = printable(names[i]);
        fileWidth = std::max(fileWidth, shown[i].size());
        statusWidth = std::max(statusWidth, records[i].status.size());
    }
    const int fw = -int(fileWidth), sw = -int(statusWidth);
    // The width placeholders take arguments 0 and 1, so the texts follow them.
    base::string out =
        base::format("{2,*0}  {3,*1}  {4,9}  {5,10}  {6,10}  {7,8}  {8}\n", fw, sw, "file",
                     "status", "objects", "vertices", "faces", "seconds", "first warning / reason");
    std::size_t failed = 0;
    for (std::size_t i : order) {
        const ImportRecord& r = records[i];
        failed += imported(r) ? 0 : 1;
        out +=
            base::format("{2,*0}  {3,*1}  {4,9}  {5,10}  {6,10}  {7,8:f2}  {8}\n", fw, sw, shown[i],
                         r.status, r.objects(), r.vertices, r.faces, r.seconds, printable(note(r)));
    }
    const auto skipped =
        std::size_t(std::count_if(records.begin(), records.end(),
                                  [](const ImportRecord& r) { return r.status == "skipped"; }));
    // imported() counts skipped records as successes, so they are taken out here: 10 records with
    // 2 failed and 3 skipped show 5 imported.
    out +=
        base::format("{} files: {} imported, ", records.size(), records.size() - failed - skipped);
    if (skipped)
        out += base::format("{} skipped, ", skipped);
    out += base::format("{} failed, {:f1} s\n", failed, seconds);
    return out;
}

namespace {

// Writes the report's members in the order readers have always seen them.
class ReportWriter {
public:
    // m_json writes into m_buffer, which is declared first and so is built before the writer that
    // refers to it.
    ReportWriter() : m_json(m_buffer) { m_json.SetIndent(' ', 2); }

    // Skipped records count as neither imported nor failed, matching the table's total line.
    void totals(std::span<const ImportRecord> records, double seconds, const Shard& shard) {
        std::size_t failed = 0, skipped = 0;
        for (const ImportRecord& r : records) {
            failed += imported(r) ? 0 : 1;
            skipped += r.status == "skipped" ? 1 : 0;
        }
        count("files", records.size());
        count("imported", records.size() - failed - skipped);
        count("skipped", skipped);
        count("failed", failed);
        m_json.Key("shard");
        m_json.StartObject();
        count("index", shard.index);
        count("count", shard.count);
        m_json.EndObject();
        m_json.Key("seconds");
        m_json.Double(seconds);
    }

    void record(const ImportRecord& r) {
        m_json.StartObject();
        text("file", r.model);
        text("status", r.status);
        text("reason", r.reason);
        m_json.Key("types");
        m_json.StartObject();
        for (const auto& [type, n] : r.types) {
            // The key is passed with its length rather than relying on a terminating NUL.
            m_json.Key(type.data(), rapidjson::SizeType(type.size()));
            m_json.Uint(n);
        }
        m_json.EndObject();
        count("objects", r.objects());
        count("vertices", r.vertices);
        count("faces", r.faces);
        m_json.Key("seconds");
        m_json.Double(r.seconds);
        count("peakMemoryKiB", r.peakKiB);
        count("warnings", r.warnings);
        count("errors", r.errors);
        text("firstWarning", r.firstWarning);
        text("output", r.output);
        m_json.EndObject();
    }

    rapidjson::PrettyWriter<rapidjson::StringBuffer>& json() { return m_json; }
    base::string finish() const {
        base::string out(m_buffer.GetString(), m_buffer.GetSize());
        out += '\n';
        return out;
    }

private:
    void count(const char* key, std::uint64_t value) {
        m_json.Key(key);
        m_json.Uint64(value);
    }
    // Strict JSON whatever bytes a file name holds.
    void text(const char* key, const base::string& value) {
        m_json.Key(key);
        const base::string quoted = base::jsonQuoted(value);
        // RawValue inserts the already quoted text as a string value without the writer escaping
        // it a second time.
        m_json.RawValue(quoted.data(), quoted.size(), rapidjson::kStringType);
    }

    rapidjson::StringBuffer m_buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> m_json;
};

} // namespace

// The top-level object holds the totals and the shard first, then "records" in input order, not
// failures first.
base::string reportJson(std::span<const ImportRecord> records, double seconds, const Shard& shard) {
    ReportWriter writer;
    writer.json().StartObject();
    writer.totals(records, seconds, shard);
    writer.json().Key("records");
    writer.json().StartArray();
    for (const ImportRecord& r : records)
        writer.record(r);
    writer.json().EndArray();
    writer.json().EndObject();
    return writer.finish();
}

} // namespace host
