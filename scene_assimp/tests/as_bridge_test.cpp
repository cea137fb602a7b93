// The log and file bridges as assimp sees them.
#include "as_io.h"
#include "as_logger.h"
#include "test_streams.h"
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/stream/b_fs.h>
#include <scene_assimp/base/stream/b_stream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

namespace {

using base::CaptureLog;
using base::ScopedLog;

// Each log entry counts at most once, however often the text appears in it, because the comparison
// result is added as 0 or 1.
std::size_t countWith(const CaptureLog& log, std::string_view text) {
    std::size_t n = 0;
    for (const auto& e : log.entries())
        n += std::string_view(e.message).find(text) != std::string_view::npos;
    return n;
}

// ---- Log bridge ----

constexpr const char* skipping = "Skipping one or more lines with the same contents...";

// Each call is a pointer to a member of AssimpLogger that takes one message. Calls are made in
// order on a fresh logger. The expected pairs are level and message, read after the logger is
// deleted.
struct LoggerCase {
    const char* label;
    std::vector<std::pair<void (as::AssimpLogger::*)(const char*), const char*>> calls;
    std::vector<std::pair<int, std::string>> expected; // level, message
};

TEST(AssimpLogger, FoldsRunsOfEqualMessages) {
    using L = as::AssimpLogger;
    // In the "runs" case, three equal warnings come out as one level-3 line and one skipping
    // notice. Two equal errors come out as one level-2 line and another notice. An empty first
    // message yields only the notice.
    const LoggerCase cases[] = {
        {"runs",
         {{&L::OnWarn, "same"},
          {&L::OnWarn, "same"},
          {&L::OnWarn, "same"},
          {&L::OnError, "other"},
          {&L::OnError, "other"}},
         {{3, "assimp| same"}, {4, skipping}, {2, "assimp| other"}, {4, skipping}}},
        // A message that comes back after others is counted, and its count
        // (at its most severe level) closes the import.
        {"interleaved",
         {{&L::OnInfo, "a"},
          {&L::OnDebug, "b"},
          {&L::OnWarn, "a"},
          {&L::OnWarn, "a"},
          {&L::OnDebug, "b"},
          {&L::OnInfo, "c"},
          {&L::OnInfo, "a"}},
         {{4, "assimp| a"},
          {5, "assimp| b"},
          {4, "assimp| c"},
          {3, "assimp| a (repeated 3 more times)"},
          {5, "assimp| b (repeated 1 more time)"}}},
        {"emptyFirst", {{&L::OnError, ""}, {&L::OnError, ""}}, {{4, skipping}}},
    };
    for (const LoggerCase& c : cases) {
        SCOPED_TRACE(c.label);
        CaptureLog capture;
        ScopedLog scoped(capture);
        // Entries are gathered only after the delete, so the "repeated N more times" lines that
        // close the "interleaved" case are part of what is compared.
        auto* logger = new as::AssimpLogger();
        for (const auto& [call, message] : c.calls)
            (logger->*call)(message);
        // Both stream hooks must answer false, even with a null stream and zero severity.
        EXPECT_FALSE(logger->attachStream(nullptr, 0));
        EXPECT_FALSE(logger->detachStream(nullptr, 0));
        delete logger;
        std::vector<std::pair<int, std::string>> got;
        for (const auto& e : capture.entries()) {
            // Every line the bridge writes must be on the scene channel, whatever its level.
            EXPECT_EQ(e.channel, base::logScene);
            got.emplace_back(e.level, std::string(e.message));
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Errors held through a read the importer may recover from come out after
// it: as warnings with a note when it recovered, as errors when not.
TEST(AssimpLogger, HeldErrorsComeOutAsTheRecoveryDecides) {
    // The same sequence runs twice: the held error is released once as a warning and once as an
    // error.
    for (const int level : {base::logWarning, base::logError}) {
        CaptureLog capture;
        ScopedLog scoped(capture);
        auto* logger = new as::AssimpLogger();
        // While holding, the warning passes straight through and only the error is kept. After
        // stopHolding, "second read" is logged at once, so it precedes the released "checked".
        logger->holdErrors();
        logger->OnError("checked");
        logger->OnWarn("warned");
        logger->stopHolding();
        logger->OnError("second read");
        // The note is appended only when releasing as a warning; released as an error, the message
        // is "assimp| checked" with no suffix.
        logger->releaseErrors(level, " (recovered)");
        logger->OnError("after");
        delete logger;
        std::vector<std::pair<int, std::string>> got;
        for (const auto& e : capture.entries())
            got.emplace_back(e.level, std::string(e.message));
        const std::vector<std::pair<int, std::string>> expected = {
            {base::logWarning, "assimp| warned"},
            {base::logError, "assimp| second read"},
            {level, level == base::logWarning ? "assimp| checked (recovered)" : "assimp| checked"},
            {base::logError, "assimp| after"}};
        EXPECT_EQ(got, expected);
    }
}

// ---- File bridge ----

// A file system that holds 30-byte ".bin" files under one prefix and records
// the flags of every open; attached once, after the native one.
class VirtualFS final : public base::fs::IPlugin {
public:
    // Only paths under this prefix are served. open answers an empty stream for any other path
    // without touching lastFlags.
    static constexpr std::string_view prefix = "/as-bridge-virtual/";

    static VirtualFS& instance() {
        // Initialized once per process: the first call creates the plugin and hands it to the
        // master file system as a ref. Later calls reuse the same instance and never attach it
        // again.
        static VirtualFS* fs = [] {
            auto* created = new VirtualFS();
            base::fs::master().attach(base::ref<base::fs::IPlugin>(created));
            return created;
        }();
        return *fs;
    }
    const base::fs::PluginDesc& pluginDesc() const override {
        static Desc desc;
        return desc;
    }
    bool exists(std::string_view path) override {
        // For example, ".../data.bin" exists but ".../missing.mtl" does not.
        return path.starts_with(prefix) && path.ends_with(".bin");
    }
    base::Stream open(std::string_view path, std::uint32_t flags) override {
        if (!path.starts_with(prefix))
            return {};
        // Flags are recorded before the existence check, so a missing file under the prefix still
        // updates lastFlags.
        lastFlags = flags;
        // Every existing file holds 30 bytes of value 7, which is why FileSize must report 30.
        return exists(path) ? base::memoryStream(path, base::vector<std::uint8_t>(30, 7))
                            : base::Stream();
    }

    // Reset to 0 before each open, so a stale value cannot pass the check.
    std::uint32_t lastFlags = 0;

private:
    struct Desc final : base::fs::PluginDesc {
        const char* name() const override { return "as-bridge-virtual"; }
        base::ref<base::fs::IPlugin> create() const override { return {}; }
    };
};

TEST(AssimpIO, OpensThroughTheMasterFileSystem) {
    VirtualFS& fs = VirtualFS::instance();
    CaptureLog capture;
    ScopedLog scoped(capture);
    as::AssimpIO io;
    const std::string path = std::string(VirtualFS::prefix) + "data.bin";
    EXPECT_TRUE(io.Exists(path.c_str()));
    EXPECT_EQ(io.getOsSeparator(), '/');
    // Read modes, with or without 'b' or 't', must all reach the plugin with flags 13. Write
    // modes, binary or text, must reach it with 2.
    const std::pair<const char*, std::uint32_t> modes[] = {
        {"rb", 13}, {"rt", 13}, {"r", 13}, {"wb", 2}, {"wt", 2}};
    for (const auto& [mode, flags] : modes) {
        fs.lastFlags = 0;
        Assimp::IOStream* stream = io.Open(path.c_str(), mode);
        ASSERT_NE(stream, nullptr) << mode;
        EXPECT_EQ(fs.lastFlags, flags) << mode;
        EXPECT_EQ(stream->FileSize(), 30u);
        io.Close(stream);
    }
    // Closing a null stream is exercised and must not fail.
    io.Close(nullptr);

    // A missing file answers null without a log line; other failures are logged.
    const std::string virtualMissing = std::string(VirtualFS::prefix) + "missing.mtl";
    EXPECT_FALSE(io.Exists(virtualMissing.c_str()));
    EXPECT_EQ(io.Open(virtualMissing.c_str(), "rb"), nullptr);
    // A missing native path behaves like a missing virtual one: null and no log line.
    EXPECT_EQ(io.Open("/no/such/folder/model.obj", "rb"), nullptr);
    EXPECT_TRUE(capture.entries().empty());
    // Only an empty name is logged, exactly once.
    EXPECT_EQ(io.Open("", "rb"), nullptr);
    EXPECT_EQ(countWith(capture, "file name not provided"), 1u);
}

// A worker that accepts at most 'limit' bytes per write.
as::AssimpStream* memoryAssimpStream(std::size_t bytes, std::uint32_t flags = 0) {
    // The bytes run 0, 1, 2 and on, so a read after seeking to 10 must start with the value 10.
    base::vector<std::uint8_t> data(bytes);
    std::iota(data.begin(), data.end(), std::uint8_t(0));
    return new as::AssimpStream(base::memoryStream("mem", std::move(data), flags));
}

TEST(AssimpStream, ReadAnswersWholeElements) {
    struct Row {
        std::uint32_t flags;
        std::size_t size, count, expected, logged;
    };
    // 30 bytes left in every row. A request whose byte count overflows is
    // refused before the stream is touched: no buffer can hold it.
    const Row rows[] = {{0, 4, 10, 7, 0},
                        {base::streamStrictRead, 4, 10, 0, 1},
                        {base::streamStrictRead, 3, 10, 10, 0},
                        {0, 0, 10, 0, 0},
                        {0, 1, 0, 0, 0},
                        {0, SIZE_MAX / 2, 4, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.flags << " " << row.size << "x" << row.count);
        CaptureLog capture;
        ScopedLog scoped(capture);
        as::AssimpStream* stream = memoryAssimpStream(40, row.flags);
        ASSERT_EQ(stream->Seek(10, aiOrigin_SET), aiReturn_SUCCESS);
        // At 64 bytes the buffer exceeds the whole stream, so no row can write past it.
        unsigned char buffer[64] = {};
        EXPECT_EQ(stream->Read(buffer, row.size, row.count), row.expected);
        EXPECT_EQ(countWith(capture, "stream 'mem': trying to read 40 bytes, read 30 bytes"),
                  row.logged);
        if (row.expected == 7) {
            EXPECT_EQ(buffer[0], 10);
        }
        // SIZE_MAX/2 times 4 overflows size_t; the position must stay at 10, showing nothing was
        // read.
        if (row.size == SIZE_MAX / 2) {
            EXPECT_EQ(stream->Tell(), 10u);
        }
        delete stream;
    }
}

TEST(AssimpStream, ShortWriteAnswersWholeElementsStrictIsLoggedNotThrown) {
    const char data[16] = {};
    for (std::uint32_t flags : {std::uint32_t(base::streamStrictWrite), std::uint32_t(0)}) {
        CaptureLog capture;
        ScopedLog scoped(capture);
        as::AssimpStream stream(
            base_tests::pipeStream("short", base::capWrite, {}, {.room = 10}, flags));
        // Starting from 99, a throw that skips the assignment fails the next check instead of
        // passing silently.
        size_t written = 99;
        EXPECT_NO_THROW(written = stream.Write(data, 4, 4));
        // 4x4 asks 16 bytes and the pipe takes 10, so 10/4 = 2 whole elements are reported. Strict
        // mode only adds a log line.
        EXPECT_EQ(written, 2u);
        EXPECT_EQ(stream.Write(data, 0, 4), 0u);
        EXPECT_EQ(countWith(capture, "stream 'short': trying to write 16 bytes, written 10 bytes"),
                  flags ? 1u : 0u);
    }
}

TEST(AssimpStream, SeekReportsWhetherTheImpliedPositionWasReached) {
    struct Row {
        std::int64_t offset;
        aiOrigin origin;
        aiReturn expected;
        std::size_t position;
    };
    // Applied in order to one 100-byte stream. Before the start the host clamps
    // to 0, which is not where we asked to go.
    const Row rows[] = {
        {10, aiOrigin_SET, aiReturn_SUCCESS, 10},  {5, aiOrigin_CUR, aiReturn_SUCCESS, 15},
        {-10, aiOrigin_END, aiReturn_SUCCESS, 90}, {-5, aiOrigin_CUR, aiReturn_SUCCESS, 85},
        {0, aiOrigin_END, aiReturn_SUCCESS, 100},  {0, aiOrigin_SET, aiReturn_SUCCESS, 0},
        {-200, aiOrigin_CUR, aiReturn_FAILURE, 0}, {-5, aiOrigin_SET, aiReturn_FAILURE, 0},
        {120, aiOrigin_SET, aiReturn_SUCCESS, 120}};
    as::AssimpStream* stream = memoryAssimpStream(100);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.offset << " from " << int(row.origin));
        // Negative offsets pass through size_t as wrapped values. For example, -10 becomes
        // SIZE_MAX - 9, and the bridge must read it back as a signed step.
        EXPECT_EQ(stream->Seek(size_t(row.offset), row.origin), row.expected);
        EXPECT_EQ(stream->Tell(), row.position);
    }
    delete stream;
}

} // namespace
