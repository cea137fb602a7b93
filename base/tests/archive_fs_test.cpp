// The archive file systems behind the master file system, over archives built
// in a temporary folder: addressing, reading and seeking, listings, and the
// bad inputs they must refuse cleanly.
#include "archive_maker.h"

#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/stream/b_fs_archive.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

using namespace base;
using archive_maker::Bytes;
namespace stdfs = std::filesystem;

namespace {

// Each run repeats one of 16 letters 1 to 8 times. The inner loop's i < size check cuts the last
// run short, so exactly size bytes are filled. The same seed always gives the same bytes.
Bytes sampleBytes(std::size_t size, unsigned seed = 7) {
    // Compressible but not trivial: short random runs of a small alphabet.
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t value = std::uint8_t('a' + random() % 16);
        for (std::size_t n = 1 + random() % 8; n-- && i < size;)
            bytes[i++] = value;
    }
    return bytes;
}

std::string str(std::string_view text) {
    return std::string(text);
}

// The buffer is sized from getSize and then trimmed to what read returned, so a short read yields
// a shorter result rather than trailing zeros. getSize itself may throw, for example at the
// archive memory limit.
Bytes readAll(Stream& s) {
    Bytes out(std::size_t(s.getSize()));
    out.resize(std::size_t(s.read(out.data(), out.size())));
    return out;
}

// The message of what opening and reading the whole path throws, or "".
std::string failureOf(const std::string& path) {
    // Only base exceptions are caught here. An exception of any other type propagates and fails
    // the test instead of being reported as a message.
    try {
        Stream s = fs::master().open(path, fs::openRead);
        readAll(s);
        return {};
    } catch (const exception& e) {
        return std::string(e.message());
    }
}

// Each test gets its own fresh folder. mkdtemp replaces the XXXXXX in place, which is why it is
// given the string's writable data.
class ArchiveFS : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (stdfs::temp_directory_path() / "archive_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // Some tests lower the archive memory limit. TearDown puts it back to 4 GiB (4 << 30) so
        // that later tests are not affected.
        fs::setArchiveMemoryLimit(std::uint64_t(4) << 30);
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        stdfs::remove_all(m_dir, ignored);
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

TEST_F(ArchiveFS, SingleCompressedFilesReadSeekAndRefuseWrites) {
    const Bytes content = sampleBytes(300000);
    // Each pass writes scan_<ext>.ply.<ext> and then opens it only by the inner name
    // scan_<ext>.ply, which the master file system must resolve to the compressed file.
    for (const char* ext : {"gz", "lz4", "lzma", "zst"}) {
        SCOPED_TRACE(ext);
        const std::string inner = path(std::string("scan_") + ext + ".ply");
        archive_maker::writeFile(inner + "." + ext, archive_maker::compress(ext, content));
        EXPECT_EQ(str(fs::innerName(inner + "." + ext)), inner);
        EXPECT_TRUE(fs::master().exists(inner));
        EXPECT_FALSE(fs::master().exists(inner + ".missing"));

        Stream s = fs::master().open(inner, fs::openRead);
        EXPECT_EQ(s.caps() & capWrite, 0u);
        EXPECT_EQ(s.getSize(), content.size());
        EXPECT_EQ(readAll(s), content);
        // Backwards, from the end and past the end.
        std::uint8_t byte = 0;
        // Seeking must work backwards after reading to the end. A target 10 bytes past the end
        // clamps to the size, and reading there yields 0 bytes.
        EXPECT_EQ(s.setPosition(1000), 1000u);
        ASSERT_EQ(s.read(&byte, 1), 1u);
        EXPECT_EQ(byte, content[1000]);
        EXPECT_EQ(s.setPosition(-1, seekEnd), content.size() - 1);
        ASSERT_EQ(s.read(&byte, 1), 1u);
        EXPECT_EQ(byte, content.back());
        EXPECT_EQ(s.setPosition(10, seekEnd), content.size());
        EXPECT_EQ(s.read(&byte, 1), 0u);
        EXPECT_EQ(s.write("x", 1), 0u);

        // Compressed content is read-only, so asking for write access fails at open rather than at
        // the first write.
        EXPECT_THROW(fs::master().open(inner, fs::openRead | fs::openWrite), exception);
    }
    // A plain file of the inner name is found first.
    archive_maker::writeFile(path("scan_gz.ply"), archive_maker::textBytes("plain"));
    Stream s = fs::master().open(path("scan_gz.ply"), fs::openRead);
    EXPECT_EQ(readAll(s), archive_maker::textBytes("plain"));
    // ".gz" with nothing before it in the last path part is not treated as a suffix. Names with no
    // compression suffix pass through unchanged.
    EXPECT_EQ(str(fs::innerName("dir/.gz")), "dir/.gz");
    EXPECT_EQ(str(fs::innerName("model.obj")), "model.obj");
}

TEST_F(ArchiveFS, ZipMembersAreAddressedAsFilesOfAFolder) {
    const Bytes big = sampleBytes(200000);
    archive_maker::writeZip(path("car.zip"), {{"car/scene.gltf", archive_maker::textBytes("gltf")},
                                              {"car/tex/a.png", big, true},
                                              {"readme.txt", archive_maker::textBytes("hi")}});
    CaptureLog capture;
    ScopedLog scoped(capture);
    const std::string zip = path("car.zip");
    // Backslashes and the . and .. segments inside the archive part must all normalize to the same
    // member.
    for (const std::string& p :
         {zip + "/car/scene.gltf", zip + "\\car\\scene.gltf", zip + "/car/./tex/../scene.gltf"}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(fs::master().exists(p));
        Stream s = fs::master().open(p, fs::openRead | fs::openShareRead);
        EXPECT_EQ(readAll(s), archive_maker::textBytes("gltf"));
    }
    Stream stored = fs::master().open(zip + "/car/tex/a.png", fs::openRead);
    EXPECT_EQ(readAll(stored), big);
    // Two members read in turn through one cached archive.
    Stream a = fs::master().open(zip + "/car/tex/a.png", fs::openRead);
    Stream b = fs::master().open(zip + "/readme.txt", fs::openRead);
    Bytes half(100);
    ASSERT_EQ(a.read(half.data(), 100), 100u);
    EXPECT_EQ(readAll(b), archive_maker::textBytes("hi"));
    ASSERT_EQ(a.read(half.data(), 100), 100u);
    EXPECT_TRUE(std::equal(half.begin(), half.end(), big.begin() + 100));
    // The log line appears once, showing that the zip is added to the file system on first use and
    // reused by every later open in this test.
    EXPECT_EQ(capture.count("zip fs| '" + zip + "' added to the file system."), 1u);

    // The zip itself and a folder implied only by member names both count as folders. findFiles
    // lists direct members only, so the top level holds just readme.txt. listFilesBelow recurses
    // and returns full paths.
    EXPECT_TRUE(fs::master().isFolder(zip));
    EXPECT_TRUE(fs::master().isFolder(zip + "/car"));
    EXPECT_FALSE(fs::master().isFolder(zip + "/nothing"));
    EXPECT_EQ(fs::master().findFiles(zip, "*"), (vector<string>{"readme.txt"}));
    EXPECT_EQ(fs::master().findFolders(zip + "/car", "*"), (vector<string>{"tex"}));
    EXPECT_EQ(fs::listFilesBelow(zip),
              (vector<string>{string(zip) + "/car/scene.gltf", string(zip) + "/car/tex/a.png",
                              string(zip) + "/readme.txt"}));

    // The not-found case must raise the specific file_not_found type, and its message must carry
    // the full path including the zip.
    try {
        fs::master().open(zip + "/car/missing.bin", fs::openRead);
        FAIL() << "opened a missing member";
    } catch (const fs::file_not_found& e) {
        EXPECT_EQ(str(e.message()), "zip fs| '" + zip + "/car/missing.bin' path not found!");
    }
    // Members can be neither opened for writing nor removed; remove reports failure by returning
    // false.
    EXPECT_THROW(fs::master().open(zip + "/readme.txt", fs::openWrite), exception);
    EXPECT_FALSE(fs::master().remove(zip + "/readme.txt"));
}

TEST_F(ArchiveFS, ArchivesInsideArchivesAndCompressedArchives) {
    const std::string inner = path("inner.zip");
    archive_maker::writeZip(inner, {{"m.obj", archive_maker::textBytes("o")}});
    archive_maker::writeZip(path("outer.zip"), {{"in/inner.zip", archive_maker::readFile(inner)}});
    archive_maker::writeFile(path("packed.zip.gz"),
                             archive_maker::gzip(archive_maker::readFile(inner)));
    archive_maker::writeZip(path("gz.zip"),
                            {{"a.ply.zst", archive_maker::zstd(archive_maker::textBytes("ply"))}});
    // The three routes are a zip inside a zip, a gzip-compressed zip addressed as packed.zip, and
    // a zstd member addressed without its .zst suffix.
    for (auto [p, want] :
         {std::pair{path("outer.zip/in/inner.zip/m.obj"), "o"},
          std::pair{path("packed.zip/m.obj"), "o"}, std::pair{path("gz.zip/a.ply"), "ply"}}) {
        SCOPED_TRACE(p);
        Stream s = fs::master().open(p, fs::openRead);
        EXPECT_EQ(readAll(s), archive_maker::textBytes(want));
    }
}

TEST_F(ArchiveFS, LargeMembersStreamAndSeekBackByDecodingAgain) {
    // The size is 4096 bytes over archiveStreamThreshold, so the member is large enough for the
    // streaming path.
    Bytes large = sampleBytes(std::size_t(fs::archiveStreamThreshold) + 4096, 3);
    // Stored: deflating 64 MiB would take most of the test's time.
    archive_maker::writeZip(path("large.zip"), {{"big.bin", large, true}});
    // Peak heap is measured relative to the live bytes at this point, so allocations made earlier
    // in the test do not count.
    resetHeapPeak();
    const std::size_t before = heapStats().liveBytes;
    Stream s = fs::master().open(path("large.zip/big.bin"), fs::openRead);
    EXPECT_EQ(s.getSize(), large.size());
    Bytes piece(4096);
    EXPECT_EQ(s.setPosition(std::int64_t(large.size() - piece.size())),
              large.size() - piece.size());
    ASSERT_EQ(s.read(piece.data(), piece.size()), piece.size());
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), large.end() - 4096));
    // Going from the last 4096 bytes back to offset 5 is the backward seek that, as the test name
    // says, is served by decoding again.
    EXPECT_EQ(s.setPosition(5), 5u);
    ASSERT_EQ(s.read(piece.data(), piece.size()), piece.size());
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), large.begin() + 5));
    // Decoded as it is read: never a buffer of the member's size.
    EXPECT_LT(heapStats().peakBytes - before, std::size_t(8) << 20);
}

// Writes a bad input into the folder and answers the path to open.
struct BadInput {
    const char* name;
    std::function<std::string(const std::string& dir)> make;
    const char* message; // a part of the expected failure; "" for not found
};

// Compresses 100000 sample bytes, damages them and writes d.<ext>. It returns dir/d, so the
// damaged file is reached by its inner name.
std::string corrupt(const std::string& dir, const char* ext, std::function<void(Bytes&)> damage) {
    Bytes packed = archive_maker::compress(ext, sampleBytes(100000));
    damage(packed);
    archive_maker::writeFile(dir + "/d." + ext, packed);
    return dir + "/d";
}

// Keeps the first size / 2 bytes; for example, 10 bytes become 5.
void halve(Bytes& b) {
    b.erase(b.begin() + std::ptrdiff_t(b.size() / 2), b.end());
}

// The damage is applied to the finished zip file. The returned path addresses the first member by
// its stored name, even when that name is hostile.
std::string zipWith(const std::string& dir, std::vector<archive_maker::Member> members,
                    std::function<void(Bytes&)> damage = {}) {
    archive_maker::writeZip(dir + "/bad.zip", members);
    if (damage) {
        Bytes bytes = archive_maker::readFile(dir + "/bad.zip");
        damage(bytes);
        archive_maker::writeFile(dir + "/bad.zip", bytes);
    }
    return dir + "/bad.zip/" + members.front().name;
}

// The central directory entry of the first member (signature PK\1\2).
std::size_t centralEntry(const Bytes& zip) {
    // The scan runs backwards; the first index tested is size - 5, and index 0 is the last. It
    // therefore finds the last PK\1\2 signature, which in a one-member zip is that member's entry.
    // It returns 0 if no signature is found.
    for (std::size_t i = zip.size() - 4; i-- > 0;)
        if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2)
            return i;
    return 0;
}

// Each row builds one broken input in its own folder. The expected text must appear in the failure
// message; an empty text means the path must count as missing.
const BadInput badInputs[] = {
    {"TruncatedGzip", [](auto& d) { return corrupt(d, "gz", halve); }, "gzip fs| '"},
    {"TruncatedLz4", [](auto& d) { return corrupt(d, "lz4", halve); }, "is truncated"},
    {"TruncatedLzma", [](auto& d) { return corrupt(d, "lzma", halve); }, "lzma fs| '"},
    {"TruncatedZst", [](auto& d) { return corrupt(d, "zst", halve); }, "is truncated"},
    {"GzipBadCrc", [](auto& d) { return corrupt(d, "gz", [](Bytes& b) { b[b.size() - 6] ^= 1; }); },
     "is corrupt"},
    {"Lz4BadChecksum",
     [](auto& d) { return corrupt(d, "lz4", [](Bytes& b) { b[b.size() - 2] ^= 1; }); },
     "is corrupt"},
    {"NotGzip", [](auto& d) { return corrupt(d, "gz", [](Bytes& b) { b[0] = 'X'; }); },
     "gzip fs| Can't open file!"},
    {"ZipTruncatedCentralDirectory",
     [](auto& d) {
         // Cutting the last 30 bytes removes the end record that the reader looks for, giving the
         // central-directory error.
         return zipWith(d, {{"a.obj", sampleBytes(5000)}},
                        [](Bytes& b) { b.erase(b.end() - 30, b.end()); });
     },
     "zip fs| Can't find the central dir record of '"},
    {"ZipBadCrc",
     [](auto& d) {
         // The member is stored uncompressed, so byte 100 lies inside its plain data, past the
         // 30-byte local header and the 5-byte name. Only the CRC check can notice the flipped
         // bits.
         return zipWith(d, {{"a.obj", sampleBytes(5000), true}}, [](Bytes& b) { b[100] ^= 0x55; });
     },
     "zip fs| '"},
    {"ZipMemberLiesAboutItsSize",
     [](auto& d) {
         // Uncompressed size: +22 in the local header, +24 in the central one.
         return zipWith(d, {{"a.obj", sampleBytes(5000)}}, [](Bytes& b) {
             // Only the low two bytes of each 4-byte size field are overwritten. 5000 is
             // 0x00001388, so both headers now agree on 0x10 = 16 bytes while the data still
             // decodes to 5000.
             for (std::size_t at : {std::size_t(22), centralEntry(b) + 24}) {
                 b[at] = 0x10;
                 b[at + 1] = 0;
             }
         });
     },
     "zip fs| '"},
    {"ZipEncrypted",
     [](auto& d) {
         // The fourth field gives the member a password, which the reader must refuse with the
         // encryption message.
         return zipWith(d, {{"a.obj", sampleBytes(500), false, "secret"}});
     },
     "zip fs| Unsupported encryption in '"},
    {"ZipMemberClimbsOut",
     [](auto& d) {
         // A stored name that climbs out of the archive must leave no member reachable under that
         // name.
         return zipWith(d, {{"../evil.obj", archive_maker::textBytes("x")}});
     },
     ""},
    // A '..' in a stored name is refused even where the name comes back in:
    // tools that unpack by the stored name would follow it.
    {"ZipMemberClimbsOutAndBack",
     [](auto& d) {
         // The returned path is where the stored name would land once a/.. is resolved. A reader
         // that normalized stored names would wrongly find it there.
         zipWith(d, {{"a/../evil.obj", archive_maker::textBytes("x")}});
         return d + "/bad.zip/evil.obj";
     },
     ""},
    {"ZipMemberIsAbsolute",
     [](auto& d) {
         return zipWith(d, {{"/etc/evil.obj", archive_maker::textBytes("x")}});
     },
     ""},
    {"PathClimbsOutOfTheArchive",
     [](auto& d) {
         zipWith(d, {{"a.obj", archive_maker::textBytes("x")}});
         archive_maker::writeFile(d + "/outside.obj", archive_maker::textBytes("secret"));
         // After the .. the path leaves bad.zip and names a real file next to it. Through the
         // archive path, it must still count as missing.
         return d + "/bad.zip/../outside.obj";
     },
     ""},
    {"PathHoldsNul",
     [](auto& d) {
         zipWith(d, {{"a.obj", archive_maker::textBytes("x")}});
         // The path holds a NUL right after a.obj. A lookup that stopped at the NUL would open
         // a.obj instead of failing.
         return d + "/bad.zip/a.obj" + std::string(1, '\0') + "x";
     },
     ""},
    {"NestedTenDeep",
     [](auto& d) {
         Bytes level = archive_maker::textBytes("deep");
         std::string name = "m.obj", inside = name;
         // Each pass wraps the previous zip as the only member of a new level.zip. After 10
         // passes, inside reads l9.zip/l8.zip/.../l0.zip/m.obj.
         for (int i = 0; i < 10; ++i) {
             archive_maker::writeZip(d + "/level.zip", {{name, level}});
             level = archive_maker::readFile(d + "/level.zip");
             name = "l" + std::to_string(i) + ".zip";
             inside = name + "/" + inside;
         }
         stdfs::rename(d + "/level.zip", d + "/top.zip");
         // The leading l9.zip is dropped, because top.zip is that archive. The remaining path,
         // top.zip/l8.zip/.../l0.zip/m.obj, goes through 10 zip levels.
         return d + "/top.zip/" + inside.substr(inside.find('/') + 1);
     },
     "zip fs| Archives are nested too deeply in '"},
};

TEST_F(ArchiveFS, BadInputsFailWithAClearError) {
    CaptureLog capture;
    ScopedLog scoped(capture);
    // Every case writes into its own subfolder named after the case, so no two cases share a file
    // path.
    for (const BadInput& input : badInputs) {
        SCOPED_TRACE(input.name);
        const std::string dir = path(input.name);
        stdfs::create_directories(dir);
        const std::string target = input.make(dir);
        const std::string message = failureOf(target);
        // For missing-path cases, the two checks below together require a non-empty message that
        // contains "not found".
        if (*input.message) {
            EXPECT_NE(message.find(input.message), std::string::npos) << message;
        } else {
            EXPECT_FALSE(fs::master().exists(target));
            EXPECT_TRUE(message.empty() || message.find("not found") != std::string::npos)
                << message;
            EXPECT_FALSE(message.empty());
        }
    }
}

TEST_F(ArchiveFS, DecompressionBombsStopAtTheMemoryLimit) {
    // 48 MiB of zeros (50331648 bytes) compresses to very little. With the limit then set to 8
    // MiB, each route must stop decoding.
    const Bytes zeros(std::size_t(48) << 20, 0);
    archive_maker::writeZip(path("bomb.zip"), {{"bomb.ply", zeros}});
    archive_maker::writeFile(path("bomb.ply.gz"), archive_maker::gzip(zeros));
    archive_maker::writeFile(path("bomb.ply.zst"), archive_maker::zstd(zeros));
    // The zstd file goes into its own folder, so z/bomb.ply can only resolve to the .zst and not
    // to bomb.ply.gz in the main folder.
    stdfs::create_directory(path("z"));
    stdfs::rename(path("bomb.ply.zst"), path("z/bomb.ply.zst"));
    fs::setArchiveMemoryLimit(std::uint64_t(8) << 20);
    resetHeapPeak();
    const std::size_t before = heapStats().liveBytes;
    for (const std::string& p : {path("bomb.zip/bomb.ply"), path("bomb.ply"), path("z/bomb.ply")}) {
        SCOPED_TRACE(p);
        // failureOf runs a second time only to print the message when the check fails.
        EXPECT_NE(failureOf(p).find("expands to more than the memory limit of 8388608 bytes"),
                  std::string::npos)
            << failureOf(p);
    }
    // A 10 MiB bound, only 2 MiB above the limit, shows that decoding stopped near the limit
    // instead of holding the full 48 MiB.
    EXPECT_LT(heapStats().peakBytes - before, std::size_t(10) << 20);

    // A reader's look at the header decodes only that far: probing a bomb
    // (as assimp's format checks do, each with its own open) costs little,
    // and only the size, or reading on, meets the limit.
    for (const std::string& p : {path("bomb.ply"), path("z/bomb.ply")}) {
        SCOPED_TRACE(p);
        resetHeapPeak();
        const std::size_t start = heapStats().liveBytes;
        Stream s = fs::master().open(p, fs::openRead);
        // header[0] starts as 1, so the check that follows proves the read really stored the
        // decoded zero.
        std::uint8_t header[200] = {1};
        EXPECT_EQ(s.read(header, sizeof header), sizeof header);
        EXPECT_EQ(header[0], 0);
        EXPECT_EQ(s.setPosition(0), 0u);
        EXPECT_LT(heapStats().peakBytes - start, std::size_t(5) << 20);
        // Answering getSize means decoding the whole content, so it hits the limit and throws.
        EXPECT_THROW(s.getSize(), exception);
    }
}

// The content of exactly the compressed file named, never a neighbour's.
TEST_F(ArchiveFS, CompressedContentOfTheFileNamedOnly) {
    // The plain, gzip and zstd files sit side by side with different contents, so reading the
    // wrong one would give different bytes.
    archive_maker::writeFile(path("c.ply"), archive_maker::textBytes("plain"));
    archive_maker::writeFile(path("c.ply.gz"), archive_maker::gzip(archive_maker::textBytes("gz")));
    archive_maker::writeFile(path("c.ply.zst"),
                             archive_maker::zstd(archive_maker::textBytes("zst")));
    for (const char* ext : {"gz", "zst"}) {
        Stream s = fs::openCompressedContent(path(std::string("c.ply.") + ext));
        EXPECT_EQ(readAll(s), archive_maker::textBytes(ext));
        // The stream is named after the inner path, without the compression suffix.
        EXPECT_EQ(std::string(s.name()), path("c.ply"));
    }
    // c.ply.lz4 and none.gz do not exist, and c.ply exists only as a plain file. Each of them
    // gives file_not_found.
    for (const char* missing : {"c.ply.lz4", "c.ply", "none.gz"})
        EXPECT_THROW(fs::openCompressedContent(path(missing)), fs::file_not_found) << missing;
}

} // namespace
