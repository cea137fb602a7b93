// Shards of a batch, resumed runs and merged reports, in-process; the bad
// shard switches through the host itself.
#include "batch/batch_report.h"
#include "batch/batch_shard.h"
#include "batch/report_merge.h"
#include "child_run.h"

#include <fcntl.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds 'count' names as prefix plus index. Every index divisible by 3 gets ".ply" and the rest
// get ".obj", so the hash sees more than one suffix. For example, names(4) gives dir/model0.ply,
// dir/model1.obj, dir/model2.obj and dir/model3.ply.
std::vector<std::string> names(std::size_t count, const char* prefix = "dir/model") {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(prefix + std::to_string(i) + (i % 3 ? ".obj" : ".ply"));
    return out;
}

// Each name in a shard of 1..N; no shard left empty by a weak hash; the
// value is fixed (FNV-1a, then MurmurHash3's finaliser, computed here apart),
// so machines and releases agree and a new file moves no other.
TEST(BatchShards, SpreadEvenlyAndFixed) {
    const std::vector<std::string> all = names(400);
    for (std::uint32_t n = 1; n <= 16; ++n) {
        SCOPED_TRACE(n);
        // Sized n + 1 so that a shard number indexes its set directly. Slot 0 stays empty because
        // shards are numbered from 1.
        std::vector<std::set<std::string>> shards(n + 1);
        for (const std::string& name : all) {
            const std::uint32_t k = host::shardOf(name, n);
            ASSERT_GE(k, 1u);
            ASSERT_LE(k, n);
            shards[k].insert(name);
        }
        // Each shard must get more than a third of a fair share, in integer arithmetic. For n =
        // 16, the share is 400 / 16 = 25 and 25 / 3 = 8, so every shard needs at least 9 names.
        for (std::uint32_t k = 1; k <= n; ++k)
            EXPECT_GT(shards[k].size(), all.size() / n / 3) << "shard " << k;
    }
    // Pins shardOf's answer for given names and counts, including a member path inside an archive.
    // Any change to the hash or to how it maps onto 1..count changes some of these and fails here.
    const std::tuple<const char*, std::uint32_t, std::uint32_t> fixed[] = {
        {"a", 7, 2},
        {"dir/model1.obj", 4, 4},
        {"dir/model2.obj", 4, 3},
        {"sub/a.zip/inner.ply", 16, 9},
        {"", 3, 3},
    };
    for (const auto& [name, count, shard] : fixed)
        EXPECT_EQ(host::shardOf(name, count), shard) << name << " of " << count;
}

// Only "k/n" with plain digits and 1 <= k <= n is accepted. Zero on either side, k above n, signs,
// spaces, letters, a missing half and trailing text are refused. Each case starts with a fresh
// error, so the second check shows that success leaves the error empty and refusal fills it.
TEST(BatchShards, ParsesKOfN) {
    const std::pair<const char*, bool> cases[] = {
        {"1/4", true},  {"4/4", true},   {"1/1", true},   {"0/4", false},  {"5/4", false},
        {"1/0", false}, {"0/0", false},  {"a/b", false},  {"1", false},    {"1/", false},
        {"/4", false},  {"1/4x", false}, {"-1/4", false}, {" 1/4", false}, {"", false},
    };
    for (const auto& [text, valid] : cases) {
        host::Shard shard;
        base::string error;
        EXPECT_EQ(host::parseShard(text, shard, error), valid) << text;
        EXPECT_EQ(error.empty(), valid) << text << ": " << error;
    }
    host::Shard shard;
    base::string error;
    ASSERT_TRUE(host::parseShard("3/16", shard, error));
    EXPECT_EQ(shard.index, 3u);
    EXPECT_EQ(shard.count, 16u);
}

// One scheduler environment as name-to-value pairs. 'count' is the shard count given by the
// caller, with 0 for none. 'index' and 'shards' are the expected result, read only when 'valid'.
struct EnvCase {
    const char* name;
    std::map<std::string, std::string> env;
    std::uint32_t count;
    bool valid;
    std::uint32_t index, shards;
};

TEST(BatchShards, FromSchedulerVariables) {
    // The four array variables a SLURM array task sees, given as text.
    auto slurm = [](const char* id, const char* first, const char* last, const char* count) {
        return std::map<std::string, std::string>{{"SLURM_ARRAY_TASK_ID", id},
                                                  {"SLURM_ARRAY_TASK_MIN", first},
                                                  {"SLURM_ARRAY_TASK_MAX", last},
                                                  {"SLURM_ARRAY_TASK_COUNT", count}};
    };
    // A SLURM id is offset by the array's minimum into a 1-based index. Id 0 of 0..3 gives 1, and
    // id 4 of 1..4 gives 4. Its count comes from TASK_COUNT unless a count is passed: id 2 of 1..4
    // with 8 given gives 2 of 8. The range 0..6 holding only 4 tasks implies a step and is
    // refused. JOB_COMPLETION_INDEX is 0-based, needs the passed count, and refuses 4 of 4.
    const EnvCase cases[] = {
        {"slurm from 0", slurm("0", "0", "3", "4"), 0, true, 1, 4},
        {"slurm from 0, last", slurm("3", "0", "3", "4"), 0, true, 4, 4},
        {"slurm from 1", slurm("1", "1", "4", "4"), 0, true, 1, 4},
        {"slurm from 1, last", slurm("4", "1", "4", "4"), 0, true, 4, 4},
        {"slurm with a step", slurm("2", "0", "6", "4"), 0, false, 0, 0},
        {"slurm count given", slurm("2", "1", "4", "4"), 8, true, 2, 8},
        {"slurm without its range", {{"SLURM_ARRAY_TASK_ID", "1"}}, 0, false, 0, 0},
        {"slurm id not a number", slurm("x", "0", "3", "4"), 0, false, 0, 0},
        {"indexed job", {{"JOB_COMPLETION_INDEX", "0"}}, 4, true, 1, 4},
        {"indexed job, last", {{"JOB_COMPLETION_INDEX", "3"}}, 4, true, 4, 4},
        {"indexed job beyond its count", {{"JOB_COMPLETION_INDEX", "4"}}, 4, false, 0, 0},
        {"indexed job without a count", {{"JOB_COMPLETION_INDEX", "0"}}, 0, false, 0, 0},
        {"no scheduler", {}, 4, false, 0, 0},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.name);
        host::Shard shard;
        base::string error;
        // The environment is read through a lookup that answers from c.env, with null for a name
        // that is absent, as getenv does.
        const bool valid = host::shardFromEnvironment(
            [&](const char* name) {
                const auto it = c.env.find(name);
                return it == c.env.end() ? nullptr : it->second.c_str();
            },
            c.count, shard, error);
        // The error is printed so that an unexpected refusal shows its reason.
        ASSERT_EQ(valid, c.valid) << error;
        if (valid) {
            EXPECT_EQ(shard.index, c.index);
            EXPECT_EQ(shard.count, c.shards);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

// Files in the folder m_dir that FolderTest provides. path() joins a name onto it, write()
// replaces a file's bytes, and touch() sets a file's times.
class BatchFiles : public hosttest::FolderTest {
protected:
    base::string path(const char* name) const { return (m_dir / name).string().c_str(); }
    void write(const char* name, const std::string& text) const {
        std::ofstream(m_dir / name, std::ios::binary) << text;
    }
    void touch(const char* name, long seconds, long nanoseconds = 0) const {
        // utimensat takes the access time first and the modification time second. Both are set
        // alike, and flags 0 follow symbolic links.
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
    }
};

// upToDate answers true only when the document exists and its modification time is strictly later
// than the model's, down to nanoseconds. Equal times rerun the model.
TEST_F(BatchFiles, SkipsOnlyDocumentsNewerThanTheirModel) {
    write("m.ply", "x");
    EXPECT_FALSE(host::upToDate(path("m.ply"), path("m.ply.json"))) << "no document yet";
    write("m.ply.json", "{}");
    // Each row gives the model's and the document's seconds and nanoseconds and whether the model
    // is skipped. The last two rows differ only in nanoseconds.
    const struct {
        long model, modelNs, document, documentNs;
        bool skip;
    } cases[] = {
        {1000, 0, 2000, 0, true}, {2000, 0, 1000, 0, false}, {1000, 0, 1000, 0, false},
        {1000, 5, 1000, 6, true}, {1000, 6, 1000, 5, false},
    };
    for (const auto& c : cases) {
        touch("m.ply", c.model, c.modelNs);
        touch("m.ply.json", c.document, c.documentNs);
        EXPECT_EQ(host::upToDate(path("m.ply"), path("m.ply.json")), c.skip)
            << c.model << "." << c.modelNs << " vs " << c.document << "." << c.documentNs;
        // A member of an archive goes by the archive's time.
        EXPECT_EQ(host::upToDate(path("m.ply") + "/inner/a.obj", path("m.ply.json")), c.skip);
    }
}

// The vertex count is set to the length of the file name, so every record carries a number that a
// merge must keep unchanged. Only a "failed" record gets a reason.
host::ImportRecord record(const std::string& file, const char* status) {
    host::ImportRecord r;
    r.model = file.c_str();
    r.status = status;
    r.vertices = file.size();
    if (std::string(status) == "failed")
        r.reason = "cannot import";
    return r;
}

// A text that is not a JSON object fails the current test, but the document is still returned so
// that the caller's later checks report too.
rapidjson::Document parse(const base::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    EXPECT_TRUE(doc.IsObject());
    return doc;
}

// file -> the record as text, so equality ignores order only.
std::map<std::string, std::string> recordsOf(const rapidjson::Document& doc) {
    // Each record becomes "name=value;" pairs in member order, covering string and unsigned
    // members only. Keyed by "file", so two records of the same file keep only the later one.
    std::map<std::string, std::string> out;
    for (const auto& r : doc["records"].GetArray()) {
        std::string fields;
        for (const auto& m : r.GetObject())
            if (m.value.IsString())
                fields += std::string(m.name.GetString()) + "=" + m.value.GetString() + ";";
            else if (m.value.IsUint64())
                fields += std::string(m.name.GetString()) + "=" +
                          std::to_string(m.value.GetUint64()) + ";";
        out[r["file"].GetString()] = fields;
    }
    return out;
}

// 40 records of every status, and their reports as 4 shards.
class MergedReports : public ::testing::Test {
protected:
    // The five statuses cycle, with "imported" twice, so the 40 records are 16 imported and 8 each
    // failed, skipped and crashed. Shard k's report holds the records that shardOf places in k of
    // 4. It is named "r1" to "r4", given 1.0 seconds, and marked as shard {k, 4}.
    void SetUp() override {
        const char* statuses[] = {"imported", "failed", "skipped", "crashed", "imported"};
        for (std::size_t i = 0; i < 40; ++i)
            all.push_back(record("in/m" + std::to_string(i) + ".obj", statuses[i % 5]));
        for (std::uint32_t k = 1; k <= 4; ++k) {
            std::vector<host::ImportRecord> part;
            for (const host::ImportRecord& r : all)
                if (host::shardOf(r.model, 4) == k)
                    part.push_back(r);
            shards.push_back({base::string("r") + std::to_string(k).c_str(),
                              host::reportJson(part, 1.0, {k, 4})});
        }
    }
    // 'shard' is a 0-based position in 'shards', not a shard number: recordCount(1) counts shard
    // 2/4.
    std::size_t recordCount(std::size_t shard) const {
        return parse(shards[shard].text)["records"].Size();
    }

    std::vector<host::ImportRecord> all;
    std::vector<host::ReportText> shards;
    host::MergedReport merged;
    base::string error;
};

TEST_F(MergedReports, EqualTheSingleRun) {
    // Four complete, distinct shards must merge without a single problem.
    ASSERT_TRUE(host::mergeReports(shards, merged, error)) << error;
    EXPECT_TRUE(merged.problems.empty());
    // The single run is given 3.0 seconds, and seconds are not part of the compared totals. The
    // merged time is checked below as the sum of the four shards' 1.0 each.
    const rapidjson::Document one = parse(host::reportJson(all, 3.0)), joined = parse(merged.json);
    EXPECT_EQ(recordsOf(one), recordsOf(joined));
    for (const char* total : {"files", "imported", "skipped", "failed"})
        EXPECT_EQ(one[total].GetUint64(), joined[total].GetUint64()) << total;
    EXPECT_EQ(joined["files"].GetUint64(), 40u);
    // 40 records with every fifth one skipped gives 8.
    EXPECT_EQ(joined["skipped"].GetUint64(), 8u);
    EXPECT_DOUBLE_EQ(joined["seconds"].GetDouble(), 4.0);
    // A merged report is no one shard; merged again, it counts as a whole batch.
    EXPECT_FALSE(joined.HasMember("shard"));
    EXPECT_EQ(joined["shards"].GetUint(), 4u);
}

// A shard missing (the last), another given twice: both named, records kept once.
TEST_F(MergedReports, NameMissingAndRepeatedShards) {
    // Shard 2/4 is given twice and shard 4/4 not at all.
    const std::vector<host::ReportText> broken = {shards[0], shards[1], shards[1], shards[2]};
    ASSERT_TRUE(host::mergeReports(broken, merged, error)) << error;
    const rapidjson::Document doc = parse(merged.json);
    // Each missing entry is a [first, last] pair. Here the single missing shard gives the range
    // [4, 4].
    ASSERT_EQ(doc["missingShards"].Size(), 1u);
    EXPECT_EQ(doc["missingShards"][0][0].GetUint(), 4u);
    EXPECT_EQ(doc["missingShards"][0][1].GetUint(), 4u);
    const auto& problems = merged.problems;
    EXPECT_NE(std::find(problems.begin(), problems.end(), "shard 4/4 has no report"),
              problems.end());
    EXPECT_EQ(doc["problems"].Size(), problems.size());
    // The repeat itself is one "given twice" problem, and each of its records adds one "more than
    // one report" problem. Those records still count once in the merged records.
    std::size_t twice = 0, duplicates = 0;
    for (const base::string& p : problems) {
        twice += p.find("given twice") != base::string::npos;
        duplicates += p.find("more than one report") != base::string::npos;
    }
    EXPECT_EQ(twice, 1u);
    EXPECT_EQ(duplicates, recordCount(1));
    EXPECT_EQ(doc["records"].Size(), recordCount(0) + recordCount(1) + recordCount(2));

    // The largest split: the missing shards are two ranges, not a million entries.
    const std::vector<host::ReportText> middle = {
        {"m", R"({"shard":{"index":500,"count":1000000},"records":[]})"}};
    host::MergedReport sparse;
    ASSERT_TRUE(host::mergeReports(middle, sparse, error)) << error;
    ASSERT_EQ(sparse.problems.size(), 2u);
    EXPECT_EQ(sparse.problems[0], "shards 1 to 499 of 1000000 have no report");
    EXPECT_EQ(parse(sparse.json)["missingShards"].Size(), 2u);
}

// Reports of different splits, and documents that are no report: hostile
// ones are refused before they cost memory, time or stack.
TEST_F(MergedReports, RefuseOtherSplitsAndHostileDocuments) {
    // A shard of a 4-way split next to a report of a 2-way split must be refused, with the error
    // naming the 4-way split.
    const std::vector<host::ReportText> mixed = {shards[0],
                                                 {"other", host::reportJson(all, 1, {1, 2})}};
    EXPECT_FALSE(host::mergeReports(mixed, merged, error));
    EXPECT_NE(error.find("splits the batch into 4"), base::string::npos) << error;
    // 100000 nested arrays, far beyond the 64-level limit that the expected message names.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Each row pairs a document with text its error must contain. The rows cover a truncated
    // array, deep nesting, counts above the 1000000 limit (up to the largest 32-bit value), index
    // 0, and an index beyond its count.
    const std::pair<std::string, const char*> hostile[] = {
        {"[1,2", "'junk' is not a batch report"},
        {deep, "'junk' nests deeper than 64 levels"},
        {R"({"shard":{"index":1,"count":20000000},"records":[]})", "claims to be shard 1/20000000"},
        {R"({"shard":{"index":1,"count":4294967295},"records":[]})", "at most 1000000"},
        {R"({"shard":{"index":0,"count":4},"records":[]})", "claims to be shard 0/4"},
        {R"({"shard":{"index":5,"count":4},"records":[]})", "claims to be shard 5/4"},
    };
    for (const auto& [text, message] : hostile) {
        const std::vector<host::ReportText> junk = {{"junk", base::string(text)}};
        EXPECT_FALSE(host::mergeReports(junk, merged, error));
        EXPECT_NE(error.find(message), base::string::npos) << error;
    }
}

} // namespace
