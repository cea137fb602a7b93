// Models read straight out of archives and compressed files: the scene must
// come out as from the unpacked files (paths apart), and bad archives must
// fail the import with their clear message.
#include "archive_maker.h"

#include "child_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace am = archive_maker;

const fs::path corpus = "/usr/share/assimp/models";

using ImportRun = hosttest::CommandRun;

ImportRun importModel(const fs::path& model, const fs::path& errFile,
                      std::vector<std::string> switches = {}) {
    switches.insert(switches.end(), {model.string(), "-o", "-"});
    return hosttest::runHost(switches, errFile);
}

// Makes the first member of a zip claim 'size' bytes of content, in its local
// header and in the central directory.
void claimSize(am::Bytes& zip, std::uint32_t size) {
    auto patch = [&](std::uint32_t signature, std::size_t offset) {
        for (std::size_t i = 0; i + offset + 4 <= zip.size(); ++i)
            if (zip[i] == (signature & 0xff) && zip[i + 1] == (signature >> 8 & 0xff) &&
                zip[i + 2] == (signature >> 16 & 0xff) && zip[i + 3] == signature >> 24) {
                for (int b = 0; b < 4; ++b)
                    zip[i + offset + b] = std::uint8_t(size >> (8 * b));
                return;
            }
    };
    patch(0x04034b50, 22);
    patch(0x02014b50, 24);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

class ArchiveImport : public hosttest::FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        fs::create_directories(m_dir / "plain");
    }

    // Copies corpus files into plain/<folder> and answers them as zip members.
    std::vector<am::Member> unpacked(const std::string& folder, const fs::path& from,
                                     const std::vector<std::string>& names) {
        std::vector<am::Member> members;
        fs::create_directories(m_dir / "plain" / folder);
        for (const std::string& name : names) {
            fs::copy_file(from / name, m_dir / "plain" / folder / name);
            members.push_back({folder + "/" + name, am::readFile((from / name).string())});
        }
        return members;
    }

    // Imports both and compares the documents with the folders made equal.
    void expectSameScene(const fs::path& plainModel, const fs::path& packedModel,
                         const std::string& plainFolder, const std::string& packedFolder) {
        const ImportRun plain = importModel(plainModel, m_dir / "plain.err");
        const ImportRun packed = importModel(packedModel, m_dir / "packed.err");
        ASSERT_EQ(plain.code, 0) << plain.err;
        ASSERT_EQ(packed.code, 0) << packed.err;
        ASSERT_GT(plain.out.size(), 100u);
        EXPECT_EQ(replaced(packed.out, packedFolder, "<folder>"),
                  replaced(plain.out, plainFolder, "<folder>"));
    }
};

TEST_F(ArchiveImport, ZippedModelsWithTheirSideFilesMatchTheUnpackedOnes) {
    struct Case {
        const char* folder;
        fs::path from;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"box",
         corpus / "glTF2/BoxTextured-glTF",
         {"BoxTextured.gltf", "BoxTextured0.bin", "CesiumLogoFlat.png"}},
        {"spider", corpus / "OBJ", {"spider.obj", "spider.mtl", "SpiderTex.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::vector<am::Member> members = unpacked(c.folder, c.from, c.files);
        const fs::path zip = m_dir / (std::string(c.folder) + ".zip");
        am::writeZip(zip.string(), members);
        const std::string plainFolder = (m_dir / "plain").string() + "/" + c.folder;
        const std::string packedFolder = zip.string() + "/" + c.folder;
        expectSameScene(plainFolder + "/" + c.files[0], packedFolder + "/" + c.files[0],
                        plainFolder, packedFolder);
        // The archive alone: its one model is imported.
        const ImportRun whole = importModel(zip, m_dir / "whole.err");
        EXPECT_EQ(whole.code, 0) << whole.err;
        EXPECT_GT(whole.out.size(), 100u);
    }
}

TEST_F(ArchiveImport, ArchivesThatCannotBeImported) {
    const am::Bytes obj = am::readFile((corpus / "OBJ/box.obj").string());
    am::writeZip((m_dir / "two.zip").string(), {{"a/box.obj", obj}, {"b/box.obj", obj}});
    am::writeZip((m_dir / "locked.zip").string(), {{"box.obj", obj, false, "secret"}});
    am::writeZip((m_dir / "cut.zip").string(), {{"box.obj", obj}});
    am::Bytes cut = am::readFile((m_dir / "cut.zip").string());
    cut.erase(cut.end() - 10, cut.end());
    am::writeFile((m_dir / "cut.zip").string(), cut);
    const am::Bytes mebibyte = am::gzip(am::Bytes(std::size_t(1) << 20, std::uint8_t(0)));
    am::Bytes bomb;
    for (int i = 0; i < 300; ++i)
        bomb.insert(bomb.end(), mebibyte.begin(), mebibyte.end());
    am::writeFile((m_dir / "bomb.ply.gz").string(), bomb);
    am::Bytes cutGz = am::gzip(obj);
    cutGz.resize(cutGz.size() / 2);
    am::writeFile((m_dir / "cut.obj.gz").string(), cutGz);
    // A member whose stored size lies: deflated box.obj claiming 100 MB.
    am::writeZip((m_dir / "lie.zip").string(), {{"box.obj", obj}});
    am::Bytes lie = am::readFile((m_dir / "lie.zip").string());
    claimSize(lie, 100000000);
    am::writeFile((m_dir / "lie.zip").string(), lie);
    // A read that fails is the import's failure with the archive's reason,
    // never an empty success. Content beyond --max-memory is refused while it
    // is decoded (in-process here: the address-space cap of an isolated child
    // does not mix with the sanitizers' shadow memory); 300 gzip members of
    // 1 MiB of zeros read as one content of 300 MiB.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"two.zip", "holds 2 models; name one of them:", false},
        {"locked.zip", "zip fs| Unsupported encryption in '", false},
        {"cut.zip/box.obj", "zip fs| Can't find the central dir record of '", false},
        {"bomb.ply.gz", "expands to more than the memory limit of 268435456 bytes", true},
        {"cut.obj.gz", "cut.obj.gz' is truncated", true},
        {"lie.zip/box.obj", "does not hold the 100000000 bytes it declares", true},
    };
    for (const auto& [model, message, readFails] : cases) {
        SCOPED_TRACE(model);
        const ImportRun run =
            importModel(m_dir / model, m_dir / "err", {"--no-isolation", "--max-memory", "256"});
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        if (readFails) {
            EXPECT_NE(run.err.find("scene-import: cannot import"), std::string::npos) << run.err;
        }
    }
    const ImportRun chosen = importModel(m_dir / "two.zip/b/box.obj", m_dir / "err");
    EXPECT_EQ(chosen.code, 0) << chosen.err;
}

// A compressed model is read as the plain one, from itself, whatever lies
// beside it (each format's decoding is the file system's to test).
TEST_F(ArchiveImport, CompressedModelIsReadFromItselfOnly) {
    const am::Bytes cube = am::readFile((corpus / "PLY/cube.ply").string());
    const am::Bytes wuson = am::readFile((corpus / "PLY/Wuson.ply").string());
    am::writeFile((m_dir / "c.ply.gz").string(), am::gzip(cube));
    am::writeFile((m_dir / "c.ply.zst").string(), am::zstd(wuson));
    am::writeFile((m_dir / "d.ply").string(), am::textBytes("not a model\n"));
    am::writeFile((m_dir / "d.ply.gz").string(), am::gzip(wuson));
    fs::copy_file(corpus / "PLY/Wuson.ply", m_dir / "plain/c.ply");
    fs::copy_file(corpus / "PLY/Wuson.ply", m_dir / "plain/d.ply");
    for (const char* model : {"c.ply.zst", "d.ply.gz"}) {
        SCOPED_TRACE(model);
        const std::string name(model);
        expectSameScene(m_dir / "plain" / name.substr(0, name.rfind('.')), m_dir / model,
                        (m_dir / "plain").string(), m_dir.string());
    }
}

} // namespace
