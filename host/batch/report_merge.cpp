/*
 * Merges the JSON reports of a sharded batch into one document, and reads any such report back as
 * import records. mergeReportFiles reads each file whole and passes the texts to mergeReports.
 * That feeds them in order to readReport, which refuses deep nesting, parses, checks the shard
 * claim with readShard and copies each record into the shared Merge state. missingShards then
 * turns gaps in the claimed indices into problems, and the totals, problems and records are
 * written as indented JSON that recordsOfReport parses again for the optional HTML page. The first
 * unreadable report stops the whole merge; duplicates and gaps only add problem lines.
 */
#include "report_merge.h"

#include "html_report.h"
#include "output_file.h"
#include <scene_assimp/base/b_format.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace host {

namespace {

// Gives the member only when it holds an unsigned 32-bit integer; a missing key, a negative
// number, a fraction such as 2.5 or a string all give 'fallback'.
std::uint32_t member(const rapidjson::Value& object, const char* key, std::uint32_t fallback) {
    const auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsUint() ? it->value.GetUint() : fallback;
}

// The length is passed along, so a string with embedded zero bytes is kept whole; a missing or
// non-string member gives an empty string, which callers cannot tell from an empty value.
base::string text(const rapidjson::Value& object, const char* key) {
    const auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsString()
               ? base::string(it->value.GetString(), it->value.GetStringLength())
               : base::string();
}

// Reports are flat: a record holds a few objects. Deeper nesting is refused
// before parsing, since the parsers and copies of values recurse.
constexpr std::uint32_t maxNesting = 64;
// More shards than any cluster runs; a larger count is a damaged report.
constexpr std::uint32_t maxShards = 1000000;

// Counts open brackets outside quoted strings and answers true at the first one past maxNesting,
// without parsing; brackets inside a string such as "[[[" do not count. Unbalanced or otherwise
// broken JSON passes here and is left to the parser.
bool nestsTooDeep(std::string_view json) {
    std::uint32_t depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (quoted) {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxNesting)
                return true;
        } else if ((c == '}' || c == ']') && depth) {
            --depth;
        }
    }
    return false;
}

} // namespace

namespace {

// What the reports read so far add up to. Records are keyed by file, so the
// merged records come in one order whatever the shards' order; the records
// themselves are copied whole.
struct Merge {
    // Owns the allocator of every copied record, so the records outlive the per-report documents
    // they came from.
    rapidjson::Document out{rapidjson::kObjectType};
    // Sorted by the record's "file" text; a record without one is keyed by the empty string, so a
    // second such record counts as a duplicate.
    std::map<base::string, rapidjson::Value> records;
    // Each claimed shard index with the name of the first report that claimed it; begin() is the
    // lowest index read so far.
    std::map<std::uint32_t, base::string> shards;
    // Zero until the first report passes readShard; afterwards every report must claim this same
    // count.
    std::uint32_t count = 0;
    // The reports' "seconds" summed, e.g. shards of 10.5 and 4 seconds give 14.5.
    double seconds = 0;
};

// The shard a report claims, checked against those read before; false with
// 'error' when it cannot be one of them.
bool readShard(const ReportText& report, const rapidjson::Document& doc, Merge& merge,
               MergedReport& merged, base::string& error) {
    // A report without a "shard" object, or with non-integer members, reads as shard 1/1, which is
    // how an already merged report is taken in again.
    std::uint32_t index = 1, of = 1;
    if (const auto shard = doc.FindMember("shard");
        shard != doc.MemberEnd() && shard->value.IsObject()) {
        index = member(shard->value, "index", 1);
        of = member(shard->value, "count", 1);
    }
    // Refuses, e.g., 0/5, 3/2 and 1/0 before any state changes, so a refused report leaves the
    // merge as it was.
    if (of == 0 || of > maxShards || index == 0 || index > of) {
        error = base::format("'{}' claims to be shard {}/{}; shards run from 1 to a count of "
                             "at most {}",
                             report.name, index, of, maxShards);
        return false;
    }
    // merge.count is set only after a report passes, so the shards map is not empty here and
    // begin() names a report already read.
    if (merge.count && of != merge.count) {
        error = base::format("'{}' is shard {}/{}, but '{}' splits the batch into {}", report.name,
                             index, of, merge.shards.begin()->second, merge.count);
        return false;
    }
    merge.count = of;
    // A repeated index is a problem, not an error: the first name stays in the map and the second
    // report's records are still read, each doubled file then being flagged in readReport.
    if (const auto [it, added] = merge.shards.emplace(index, report.name); !added)
        merged.problems.push_back(base::format("shard {}/{} is given twice: '{}' and '{}'", index,
                                               of, it->second, report.name));
    return true;
}

bool readReport(const ReportText& report, Merge& merge, MergedReport& merged, base::string& error) {
    if (nestsTooDeep(report.text)) {
        error = base::format("'{}' nests deeper than {} levels; a batch report is flat",
                             report.name, maxNesting);
        return false;
    }
    rapidjson::Document doc;
    doc.Parse(report.text.data(), report.text.size());
    // FindMember is only called on an object; otherwise a default iterator stands in, and the
    // IsObject test below rejects the document before it is compared with MemberEnd.
    const auto list =
        doc.IsObject() ? doc.FindMember("records") : rapidjson::Value::MemberIterator();
    if (doc.HasParseError() || !doc.IsObject() || list == doc.MemberEnd() ||
        !list->value.IsArray()) {
        error = base::format("'{}' is not a batch report", report.name);
        return false;
    }
    // The shard is checked before any record is copied, so a refused report adds no records.
    if (!readShard(report, doc, merge, merged, error))
        return false;
    // A missing or non-numeric "seconds" adds nothing.
    if (const auto time = doc.FindMember("seconds");
        time != doc.MemberEnd() && time->value.IsNumber())
        merge.seconds += time->value.GetDouble();
    for (rapidjson::Value& record : list->value.GetArray()) {
        // Array entries that are not objects are dropped without a problem line.
        if (!record.IsObject())
            continue;
        const base::string file = text(record, "file");
        // The first report to give a file keeps its record; later ones are only named in the
        // problem.
        if (merge.records.contains(file)) {
            merged.problems.push_back(base::format(
                "'{}' has a record in more than one report ('{}')", file, report.name));
            continue;
        }
        // Deep copy into the merged document's allocator, because 'doc' and its values are freed
        // when this function returns.
        merge.records.emplace(file, rapidjson::Value(record, merge.out.GetAllocator()));
    }
    return true;
}

// Runs of missing shards as [first, last], one entry and one line each.
rapidjson::Value missingShards(Merge& merge, MergedReport& merged) {
    auto& alloc = merge.out.GetAllocator();
    rapidjson::Value missing(rapidjson::kArrayType);
    auto missingRun = [&](std::uint32_t first, std::uint32_t last) {
        rapidjson::Value run(rapidjson::kArrayType);
        run.PushBack(first, alloc).PushBack(last, alloc);
        missing.PushBack(run, alloc);
        merged.problems.push_back(
            first == last
                ? base::format("shard {}/{} has no report", first, merge.count)
                : base::format("shards {} to {} of {} have no report", first, last, merge.count));
    };
    // Walks the sorted indices, emitting each gap before the next index and then the tail up to
    // the count. With count 5 and shards {2, 5} this yields [1, 1] and [3, 4] and the lines "shard
    // 1/5 has no report" and "shards 3 to 4 of 5 have no report".
    std::uint32_t from = 1;
    for (const auto& shard : merge.shards) {
        if (shard.first > from)
            missingRun(from, shard.first - 1);
        from = shard.first + 1;
    }
    // With no report read the count is 0 and nothing is missing.
    if (merge.count && from <= merge.count)
        missingRun(from, merge.count);
    return missing;
}

} // namespace

bool mergeReports(std::span<const ReportText> reports, MergedReport& merged, base::string& error) {
    Merge merge;
    for (const ReportText& report : reports)
        if (!readReport(report, merge, merged, error))
            return false;
    rapidjson::Document& out = merge.out;
    auto& alloc = out.GetAllocator();
    // Called before the problems array is built, so missing shards appear in the document's list
    // as well as among the lines told to the user.
    rapidjson::Value missing = missingShards(merge, merged);
    std::uint64_t imported = 0, skipped = 0;
    rapidjson::Value list(rapidjson::kArrayType);
    // rapidjson's PushBack moves each value, leaving the map's entries null; the map is not read
    // again after this loop. Records come out ordered by file.
    for (auto& [file, record] : merge.records) {
        const base::string status = text(record, "status");
        // Only the exact texts "imported" and "skipped" count; any other status, or none, lands in
        // "failed" below.
        imported += status == "imported" ? 1 : 0;
        skipped += status == "skipped" ? 1 : 0;
        list.PushBack(record, alloc);
    }
    rapidjson::Value problems(rapidjson::kArrayType);
    for (const base::string& problem : merged.problems)
        problems.PushBack(rapidjson::Value(problem.c_str(), alloc), alloc);
    const std::uint64_t files = list.Size();
    out.AddMember("files", files, alloc);
    out.AddMember("imported", imported, alloc);
    out.AddMember("skipped", skipped, alloc);
    // E.g. 10 records with 7 imported and 2 skipped give 1 failed; each record adds to at most one
    // of the two counts, so the subtraction cannot wrap.
    out.AddMember("failed", files - imported - skipped, alloc);
    out.AddMember("seconds", merge.seconds, alloc);
    // No "shard": the merge covers all of them (read as 1/1 if merged again).
    out.AddMember("shards", merge.count, alloc);
    out.AddMember("missingShards", missing, alloc);
    out.AddMember("problems", problems, alloc);
    out.AddMember("records", list, alloc);

    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    out.Accept(writer);
    merged.json.assign(buffer.GetString(), buffer.GetSize());
    // The document ends with a newline, as a text file does.
    merged.json += '\n';
    return true;
}

// Leaves 'records' and 'seconds' untouched when the text is not a report, since both are set only
// after the checks pass.
bool recordsOfReport(std::string_view json, base::vector<ImportRecord>& records, double& seconds) {
    if (nestsTooDeep(json))
        return false;
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject())
        return false;
    const auto list = doc.FindMember("records");
    if (list == doc.MemberEnd() || !list->value.IsArray())
        return false;
    const auto total = doc.FindMember("seconds");
    // A missing or non-numeric total gives 0.
    seconds = total != doc.MemberEnd() && total->value.IsNumber() ? total->value.GetDouble() : 0;
    // Any JSON number is read as a double and a missing one gives 0; the casts below truncate, so
    // 12.9 vertices becomes 12.
    auto number = [](const rapidjson::Value& object, const char* key) -> double {
        const auto found = object.FindMember(key);
        return found != object.MemberEnd() && found->value.IsNumber() ? found->value.GetDouble()
                                                                      : 0;
    };
    // Records from an earlier call are replaced, not appended to.
    records.clear();
    for (const rapidjson::Value& item : list->value.GetArray()) {
        if (!item.IsObject())
            continue;
        ImportRecord& r = records.emplace_back();
        r.model = text(item, "file");
        r.status = text(item, "status");
        r.reason = text(item, "reason");
        // Type counts keep the object's member order; entries whose value is not an unsigned
        // integer are dropped.
        if (const auto types = item.FindMember("types");
            types != item.MemberEnd() && types->value.IsObject())
            for (const auto& type : types->value.GetObject())
                if (type.value.IsUint())
                    r.types.emplace_back(base::string(type.name.GetString()), type.value.GetUint());
        r.vertices = std::uint64_t(number(item, "vertices"));
        r.faces = std::uint64_t(number(item, "faces"));
        r.seconds = number(item, "seconds");
        r.peakKiB = std::uint64_t(number(item, "peakMemoryKiB"));
        r.warnings = std::uint32_t(number(item, "warnings"));
        r.errors = std::uint32_t(number(item, "errors"));
        r.firstWarning = text(item, "firstWarning");
        r.output = text(item, "output");
    }
    return true;
}

// Exit codes: 2 when no report is named; 1 when a report cannot be read or merged, an output
// cannot be written or the merge found problems; else 0.
int mergeReportFiles(const base::string& output, std::span<const base::string> reports,
                     const base::string& page) {
    // Prints with the program's prefix and hands back the code, so each failure is a single return
    // statement.
    auto say = [](const base::string& message, int code) {
        std::fprintf(stderr, "scene-import: %s\n", message.c_str());
        return code;
    };
    if (reports.empty())
        return say("--merge-reports needs the reports to merge", 2);
    // The output path is checked before any report is read.
    if (const base::string problem = outputProblem(output); !problem.empty())
        return say(problem, 1);
    base::vector<ReportText> texts;
    for (const base::string& name : reports) {
        std::ifstream in(name.c_str(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        // A report that cannot be opened leaves the input stream failed and stops the run before
        // anything is merged.
        if (!in)
            return say(base::format("cannot read the report '{}'", name), 1);
        texts.push_back({name, base::string(content.str())});
    }
    MergedReport merged;
    base::string error;
    if (!mergeReports(texts, merged, error))
        return say(error, 1);
    // The merged document is written before any problem is printed; a write failure returns 1
    // without printing them.
    if (!writeAtomically(
            output,
            [&](base::Stream& stream) {
                return stream.write(merged.json.data(), merged.json.size()) == merged.json.size();
            },
            error))
        return say(error, 1);
    for (const base::string& problem : merged.problems)
        say(problem, 0);
    // Problems still give exit code 1 although the merged document was written.
    int code = merged.problems.empty() ? 0 : 1;
    if (!page.empty()) {
        base::vector<ImportRecord> records;
        double seconds = 0;
        // The page is built from the merged text just written, so it shows exactly the records and
        // seconds the document holds.
        recordsOfReport(merged.json, records, seconds);
        base::vector<base::string> names;
        for (const ImportRecord& record : records)
            names.push_back(record.model);
        // One empty picture per record, so every card is drawn without a thumbnail.
        const base::vector<base::vector<std::uint8_t>> pictures(records.size());
        const base::string html = reportHtml(records, names, pictures, seconds);
        if (!writeAtomically(
                page,
                [&](base::Stream& stream) {
                    return stream.write(html.data(), html.size()) == html.size();
                },
                error))
            code = say(error, 1);
    }
    return code;
}

} // namespace host
