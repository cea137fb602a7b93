// The master file system, aliases and the native file system, over real
// temporary files.
#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/stream/b_fs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using namespace base;
namespace stdfs = std::filesystem;

namespace {

// Gives each test its own new directory under the system temporary path and removes it with
// everything in it afterwards.
class FsTemp : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created
        // directory's path. A null result means creation failed, and it stops the test.
        std::string pattern = (stdfs::temp_directory_path() / "fs_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps TearDown from throwing when removal fails.
        std::error_code ignored;
        stdfs::remove_all(m_dir, ignored);
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // Creates any missing parent folders, writes content in binary mode, replacing an existing
    // file, and returns the full path.
    std::string make(const std::string& name, const std::string& content) const {
        stdfs::create_directories(stdfs::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }
    // Reads the file through the standard library rather than Stream, so disk checks do not depend
    // on the code under test.
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_dir;
};

class FsNative : public FsTemp {};
class FsMasterFiles : public FsTemp {};
class FsAliasFiles : public FsTemp {};

// Sizes the buffer from getSize, then shrinks it to the count read returned.
std::string readAll(Stream& s) {
    std::string out(std::size_t(s.getSize()), '\0');
    out.resize(std::size_t(s.read(out.data(), out.size())));
    return out;
}

// A file system that records how it is asked and answers as told.
enum class Act { stream, nothing, notFound, notFoundMessage, password, failure };

// exists and open count their calls and record whether stack capture was on at that moment, then
// answer as the Act says. Act::stream gives a one-byte memory stream, Act::nothing an empty
// Stream, and the other acts throw from either call.
class FakeFS : public fs::IPlugin {
public:
    // Descriptor with a settable extension list; create returns an empty ref, since these tests
    // attach instances directly.
    struct Desc : fs::PluginDesc {
        const char* ext = "";
        const char* name() const override { return "fake"; }
        const char* extensions() const override { return ext; }
        ref<fs::IPlugin> create() const override { return {}; }
    };

    explicit FakeFS(Act act, const char* extensions = "") : m_act(act) { m_desc.ext = extensions; }

    const fs::PluginDesc& pluginDesc() const override { return m_desc; }
    bool exists(std::string_view) override {
        ++calls;
        act();
        return m_act == Act::stream;
    }
    Stream open(std::string_view, std::uint32_t) override {
        ++calls;
        act();
        return m_act == Act::stream ? memoryStream("fake", {'x'}) : Stream();
    }

    int calls = 0;
    // Starts true, so a false value proves the plugin was called while capture was switched off.
    bool captureSeen = true;

private:
    void act() {
        // The capture state is recorded before any throw, so it is kept for every Act.
        captureSeen = callStackCaptureEnabled();
        switch (m_act) {
        case Act::notFound:
            // An empty message; the probe table expects MasterFS to supply text naming the path
            // instead.
            throw fs::file_not_found("", __FILE__, __LINE__, "fake");
        case Act::notFoundMessage:
            throw fs::file_not_found("fake fs| path not found!", __FILE__, __LINE__, "fake");
        case Act::password:
            throw fs::wrong_password("fake fs| wrong password", __FILE__, __LINE__, "fake");
        case Act::failure:
            throw api_exception("fake failure", EIO, __FILE__, __LINE__, "fake");
        default:
            break;
        }
    }

    Desc m_desc;
    Act m_act;
};

} // namespace

// ---- Native open and streams ----

TEST_F(FsNative, SharedReadsBothSucceed) {
    // Two opens of one file at the same time, both readable; each stream's name is the path as
    // given.
    std::string file = make("a.txt", "shared");
    Stream first = fs::master().open(file, 13);
    Stream second = fs::master().open(file, 13);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(readAll(first), "shared");
    EXPECT_EQ(readAll(second), "shared");
    EXPECT_TRUE(first.flags() & streamOpened);
    EXPECT_STREQ(first.name(), file.c_str());
}

// Each access value is paired with the capability mask the stream must report. Whether a two-byte
// write and a one-byte read succeed follows from capWrite and capRead in that mask, and the file
// content after close shows whether the write reached disk.
TEST_F(FsNative, AccessBitsDecideCapabilitiesAndTransfers) {
    const struct {
        std::uint32_t flags, caps;
    } cases[] = {{0, 652}, {1, 653}, {13, 653}, {2, 670}, {3, 671}, {3 | 12, 671}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Rewritten every round, so one case's write cannot carry into the next.
        std::string file = make("c.bin", "0123");
        Stream s = fs::master().open(file, c.flags);
        EXPECT_EQ(s.caps(), c.caps);
        bool writable = c.caps & capWrite;
        EXPECT_EQ(s.write("zz", 2), writable ? 2u : 0u);
        s.setPosition(0);
        char ch = 0;
        EXPECT_EQ(s.read(&ch, 1), (c.caps & capRead) ? 1u : 0u);
        s.close();
        EXPECT_EQ(s.caps(), 0u);
        EXPECT_EQ(contents(file), writable ? "zz23" : "0123");
    }
}

// A missing file is made by write-only access or by adding 32. Read, read-write, and read-write
// with 64 throw file_not_found instead and leave no file behind. On a present file, 64 empties it
// and the others keep all 10 bytes.
TEST_F(FsNative, CreationAndEmptyingFollowCreateAndTruncate) {
    const struct {
        const char* label;
        bool present;
        std::uint32_t flags;
        int sizeAfter; // -1: the open fails with file_not_found
    } cases[] = {{"writeKeeps", true, 2, 10},        {"readWriteKeeps", true, 3, 10},
                 {"writeEmpties", true, 2 | 64, 0},  {"createNewEmpties", true, 3 | 32 | 64, 0},
                 {"writeCreates", false, 2, 0},      {"createCreates", false, 3 | 32, 0},
                 {"readMissing", false, 1, -1},      {"readWriteMissing", false, 3, -1},
                 {"emptyMissing", false, 3 | 64, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string file = c.present ? make(c.label, "0123456789") : path(c.label);
        if (c.sizeAfter < 0) {
            EXPECT_THROW(fs::master().open(file, c.flags), fs::file_not_found);
            EXPECT_FALSE(stdfs::exists(file));
            continue;
        }
        Stream s = fs::master().open(file, c.flags);
        EXPECT_EQ(s.getSize(), std::uint64_t(c.sizeAfter));
        if (c.present && c.sizeAfter == 10) {
            // Writing over the start keeps the old tail until the size is set.
            EXPECT_EQ(s.write("ab", 2), 2u);
            EXPECT_EQ(s.getSize(), 10u);
            EXPECT_EQ(contents(file), "ab23456789");
            s.setSize(2);
            EXPECT_EQ(contents(file), "ab");
        }
    }
}

// Asking to empty a file opened for reading only is refused with invalid_argument, and the content
// stays untouched.
TEST_F(FsNative, EmptyingWithoutWriteAccessIsRefused) {
    std::string file = make("e.txt", "keep");
    EXPECT_THROW(fs::master().open(file, 1 | 64), invalid_argument);
    EXPECT_EQ(contents(file), "keep");
}

// reopen gives a new worker on the same file. Its size stays 5, so the emptying asked for in the
// first open is not applied again, and its caps equal those the access table expects for 3.
TEST_F(FsNative, ReopenDoesNotEmptyTheFile) {
    std::string file = path("r.txt");
    Stream s = fs::master().open(file, 3 | 32 | 64);
    ASSERT_EQ(s.write("hello", 5), 5u);
    ref<StreamWorker> again = s.worker()->reopen();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getSize(), 5u);
    EXPECT_EQ(again->caps(), 671u);
}

// From the start, 3 gives 3, and the read moves on to 4. Then +2 gives 6, and the read moves to 7.
// Next, -4 from the end of 10 gives 6, then 7. Origin 7 with -1 lands on 9, then 10, and 0 from
// the current position stays at the end, where nothing is read.
TEST_F(FsNative, SeeksFromEveryOrigin) {
    Stream s = fs::master().open(make("p.txt", "0123456789"), 13);
    struct Step {
        std::int64_t offset;
        std::uint32_t origin;
        std::uint64_t reached; // the read of one byte then moves one further
    };
    for (Step step :
         {Step{3, 0, 3}, Step{2, 1, 6}, Step{-4, 2, 6}, Step{-1, 7, 9}, Step{0, 1, 10}}) {
        EXPECT_EQ(s.setPosition(step.offset, step.origin), step.reached);
        EXPECT_EQ(s.getPosition(), step.reached);
        char c = 0;
        if (step.reached < 10) {
            ASSERT_EQ(s.read(&c, 1), 1u);
            EXPECT_EQ(c, char('0' + step.reached));
        }
    }
    EXPECT_TRUE(s.atEnd());
    // A short count at the end is no error.
    char buffer[20];
    EXPECT_EQ(s.setPosition(5, seekBegin), 5u);
    EXPECT_EQ(s.read(buffer, 20), 5u);
}

// Seeking before the start and truncating a read-only stream must each throw api_exception naming
// the failing function, with errno EINVAL or EBADF. The file keeps its 3 bytes afterwards.
TEST_F(FsNative, FailingCallsThrowApiExceptionWithErrno) {
    Stream s = fs::master().open(make("f.txt", "abc"), 13);
    struct Case {
        std::function<void()> call;
        const char* function;
    };
    for (const Case& c :
         {Case{[&] { s.setPosition(-1, seekBegin); }, "base::fs::NativePlugin::setFilePosition"},
          Case{[&] { s.setSize(0); }, "base::fs::NativePlugin::fileTrunc"}}) {
        try {
            c.call();
            ADD_FAILURE() << c.function << " did not throw";
        } catch (const api_exception& e) {
            EXPECT_EQ(e.function(), c.function);
            EXPECT_TRUE(e.code() == EINVAL || e.code() == EBADF) << e.code();
        }
    }
    EXPECT_EQ(s.getSize(), 3u);
}

// ---- Paths ----

TEST_F(FsNative, BackslashIsASeparatorUnlessANameHoldsIt) {
    // While no name holds a backslash, the backslash spelling reaches dir/sub/b.txt for exists,
    // isFolder and open alike.
    make("dir/sub/b.txt", "back");
    std::string windowsStyle = m_dir + "\\dir\\sub\\b.txt";
    EXPECT_TRUE(fs::master().exists(windowsStyle));
    EXPECT_TRUE(fs::master().isFolder(m_dir + "/dir\\sub"));
    Stream s = fs::master().open(windowsStyle, 13);
    EXPECT_EQ(readAll(s), "back");
    // A name that holds a backslash is itself first; the separator reading
    // is the fallback for names no file has.
    make("dir\\sub\\b.txt", "literal");
    Stream literal = fs::master().open(m_dir + "/dir\\sub\\b.txt", 13);
    EXPECT_EQ(readAll(literal), "literal");
    // No file in dir is named "sub\b.txt", so this mixed spelling falls back to the separator
    // reading and gets the first file.
    Stream other = fs::master().open(m_dir + "/dir/sub\\b.txt", 13);
    EXPECT_EQ(readAll(other), "back");
}

// exists is true only for files and isFolder only for folders; a path running through a file and
// the empty path are neither. Opening a folder throws file_not_found for read and write access
// alike.
TEST_F(FsMasterFiles, FilesAndFoldersAreTold) {
    make("dir/x.txt", "x");
    struct Case {
        std::string path;
        bool exists, folder;
    };
    for (const Case& c : {Case{path("dir/x.txt"), true, false}, Case{path("dir"), false, true},
                          Case{path("missing.txt"), false, false},
                          Case{path("dir/x.txt/y"), false, false}, Case{"", false, false}}) {
        EXPECT_EQ(fs::master().exists(c.path), c.exists) << c.path;
        EXPECT_EQ(fs::master().isFolder(c.path), c.folder) << c.path;
    }
    EXPECT_THROW(fs::master().open(path("dir"), 13), fs::file_not_found);
    EXPECT_THROW(fs::master().open(path("dir"), 2), fs::file_not_found);
}

// An alias prefix "name:" is replaced by its value, and a value starting with another alias is
// expanded in turn, while unknown prefixes, plain paths and an empty name stay as they are. A
// self-reference expands once, giving "self:x/e", the ping and pong cycle comes back unchanged,
// and a name holding ':' is refused.
TEST(FsAliases, ExpansionReplacesKnownPrefixesAndStopsOnCycles) {
    fs::AliasRegistry r;
    r.set("data", "/srv/data/");
    r.set("models", "data:models/");
    r.set("self", "self:x/");
    r.set("ping", "pong:");
    r.set("pong", "ping:");
    struct Case {
        const char* in;
        const char* out;
    };
    for (Case c :
         {Case{"data:a.obj", "/srv/data/a.obj"}, Case{"models:b.obj", "/srv/data/models/b.obj"},
          Case{"other:c.obj", "other:c.obj"}, Case{"/abs/d.obj", "/abs/d.obj"},
          Case{"self:e", "self:x/e"}, Case{"ping:f", "ping:f"}, Case{":g", ":g"}})
        EXPECT_EQ(r.expand(c.in), c.out) << c.in;
    EXPECT_THROW(r.set("a:b", "x"), invalid_argument);
}

// Aliases set on the global registry apply to fs::master(), and a backslash after the alias still
// separates folders. Once the alias is removed, the same path is no longer found.
TEST_F(FsAliasFiles, ReachTheNativeFiles) {
    make("m/a.txt", "alias");
    fs::aliases().set("fstestdata", m_dir + "/");
    EXPECT_TRUE(fs::master().exists("fstestdata:m/a.txt"));
    Stream s = fs::master().open("fstestdata:m\\a.txt", 13);
    EXPECT_EQ(readAll(s), "alias");
    fs::aliases().remove("fstestdata");
    EXPECT_FALSE(fs::master().exists("fstestdata:m/a.txt"));
}

// ---- Master rules ----

TEST(FsMaster, EmptyPathIsRefusedBeforeAnyFileSystemIsAsked) {
    fs::MasterFS m;
    ref<FakeFS> fake(new FakeFS(Act::stream));
    m.attach(fake);
    try {
        m.open("", 13);
        FAIL() << "an empty path must throw";
    } catch (const invalid_argument& e) {
        EXPECT_EQ(e.message(), "file name not provided");
        EXPECT_EQ(e.function(), "base::fs::MasterFS::open");
    }
    EXPECT_FALSE(m.exists(""));
    EXPECT_EQ(fake->calls, 0);
}

// Plugins are asked in attach order, a then b. A not-found or wrong-password answer does not end
// the search, but an api_exception passes out at once. When no plugin has the file, a not-found
// carrying its own message is reported even over an earlier wrong-password; a wrong-password alone
// is reported as such; otherwise the generated text naming the path is used.
TEST(FsMaster, ProbesAnswerByTheRulesAndRestoreCapture) {
    const struct {
        const char* label;
        Act first, second;
        const char* outcome; // "stream", "notFound", "password", "api"
        const char* message; // of the not-found exception, when checked
    } cases[] = {
        {"secondOpens", Act::nothing, Act::stream, "stream", nullptr},
        {"afterNotFound", Act::notFound, Act::stream, "stream", nullptr},
        {"afterPassword", Act::password, Act::stream, "stream", nullptr},
        {"noneHasIt", Act::nothing, Act::notFound, "notFound", "file 'some/file' not found"},
        {"messageKept", Act::notFoundMessage, Act::nothing, "notFound", "fake fs| path not found!"},
        {"passwordOnly", Act::password, Act::nothing, "password", nullptr},
        {"messageBeatsPassword", Act::password, Act::notFoundMessage, "notFound",
         "fake fs| path not found!"},
        {"failurePassesOut", Act::failure, Act::stream, "api", nullptr}};
    for (const auto& c : cases) {
        for (bool capture : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (capture ? " capture on" : " capture off"));
            fs::MasterFS m;
            ref<FakeFS> a(new FakeFS(c.first)), b(new FakeFS(c.second));
            m.attach(a);
            m.attach(b);
            ScopedStackCapture setting(capture);

            // exists() never throws: a failing file system counts as not having the file.
            EXPECT_EQ(m.exists("some/file"), c.first == Act::stream || c.second == Act::stream);
            // Whatever the plugins answered, the capture setting is back to its earlier value,
            // while a, always asked first, saw it switched off.
            EXPECT_EQ(callStackCaptureEnabled(), capture);
            EXPECT_FALSE(a->captureSeen);

            std::string outcome = "stream";
            try {
                Stream s = m.open("some/file", 13);
                EXPECT_TRUE(s.flags() & streamOpened);
            } catch (const fs::file_not_found& e) {
                outcome = "notFound";
                if (c.message) {
                    EXPECT_EQ(e.message(), c.message);
                }
            } catch (const fs::wrong_password&) {
                outcome = "password";
            } catch (const api_exception&) {
                outcome = "api";
            }
            EXPECT_EQ(outcome, c.outcome);
            EXPECT_EQ(callStackCaptureEnabled(), capture);
            EXPECT_FALSE(a->captureSeen);
        }
    }
}

// The native file system is attached before the fake one, yet a write-mode open with 128 of a name
// ending in .PAK goes to the fake, which claims pak, so extension matching ignores case.
TEST_F(FsMasterFiles, RoutesWritesByExtension) {
    fs::MasterFS m;
    m.registerFS(ref<fs::PluginDesc>(&fs::nativeFileSystem()));
    m.attachFS("native");
    ref<FakeFS> archive(new FakeFS(Act::stream, "zip;pak"));
    m.attach(archive);

    Stream routed = m.open(path("out.PAK"), 2 | 128);
    EXPECT_EQ(archive->calls, 1);
    EXPECT_STREQ(routed.name(), "fake");
    // Without bit 7, or for an extension nobody claims, the native one answers.
    EXPECT_STREQ(m.open(path("plain.pak"), 2).name(), path("plain.pak").c_str());
    EXPECT_STREQ(m.open(path("out.txt"), 2 | 128).name(), path("out.txt").c_str());
    EXPECT_EQ(archive->calls, 1);
}

// attachFS finds a registered kind by name and returns the already attached instance on a second
// call, so the list stays at one, and the option given first permits symbolic links. An unknown
// name throws invalid_argument naming it, the master describes itself as "master", and readLink is
// unsupported.
TEST(FsMaster, AttachFSFindsKindsByNameOnce) {
    fs::MasterFS m;
    m.registerFS(ref<fs::PluginDesc>(&fs::nativeFileSystem()));
    fs::IPlugin& native = m.attachFS("native", fs::attachSymLinks);
    EXPECT_EQ(&m.attachFS("native"), &native);
    EXPECT_EQ(m.attached().size(), 1u);
    EXPECT_TRUE(m.symLinksPermitted());
    try {
        m.attachFS("nope");
        FAIL() << "an unknown file system must throw";
    } catch (const invalid_argument& e) {
        EXPECT_EQ(e.message(), "file system with name nope can't be found");
        EXPECT_EQ(e.function(), "base::fs::MasterFS::attachFS");
    }
    EXPECT_STREQ(m.pluginDesc().name(), "master");
    EXPECT_THROW(m.readLink("x"), unsupported_interface);
}
