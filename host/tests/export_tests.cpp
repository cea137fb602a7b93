// Writer selection of scene-import: the output's extension or --format picks
// JSON, .gltf (with its side files) or .glb; mismatches, a .gltf on standard
// output and an --export over the model are usage errors; --read exports a
// document. One table of command lines, run as child processes.
#include "child_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct ExportCase {
    const char* name;
    const char* arguments; // after the host; {s} is the sample model, {o} the output folder
    int code;
    std::vector<const char*> files; // expected in the output folder
    const char* starts;             // the first bytes of the first file ("" for no check)
};

const ExportCase exportCases[] = {
    {"GlbByExtension", "{s} -o {o}/a.glb", 0, {"a.glb"}, "glTF"},
    {"GltfWithSideFiles", "{s} -o {o}/a.gltf", 0, {"a.gltf", "a.bin", "a_0.png"}, "{"},
    {"JsonByExtension", "{s} -o {o}/a.json", 0, {"a.json"}, "["},
    {"FormatForStandardOutput", "{s} -o - --format glb > {o}/piped", 0, {"piped"}, "glTF"},
    {"ExportBesideDocument", "{s} -o {o}/a.json --export {o}/b.glb", 0, {"a.json", "b.glb"}, "["},
    {"ExtensionAndFormatDisagree", "{s} -o {o}/a.glb --format json", 2, {}, ""},
    {"GltfToStandardOutput", "{s} -o - --format gltf", 2, {}, ""},
    {"UnknownFormat", "{s} -o - --format obj", 2, {}, ""},
    {"ExportOverTheModel", "{s} -o {o}/a.json --export {s}", 2, {}, ""},
    {"BatchFormat",
     "{s} {s} -o {o}/ --format glb",
     0,
     {"sample.gltf.glb", "sample.gltf-2.glb"},
     "glTF"},
};

class WriterSelection : public ::testing::TestWithParam<ExportCase> {};

std::string expand(std::string text, const std::string& sample, const std::string& out) {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{s}", sample}, {"{o}", out}})
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

TEST_P(WriterSelection, PicksTheWriter) {
    const ExportCase& c = GetParam();
    const fs::path out = fs::temp_directory_path() /
                         ("export_" + std::string(c.name) + "_" + std::to_string(::getpid()));
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string sample = std::string(SCENE_SAMPLES_DIR) + "/sample.gltf";
    const auto run = hosttest::runCommand(std::string(SCENE_IMPORT_EXE) + " -q " +
                                          expand(c.arguments, sample, out.string()) + " 2>" +
                                          (out / "err").string());
    EXPECT_EQ(run.code, c.code) << hosttest::readText(out / "err");
    for (const char* file : c.files)
        EXPECT_TRUE(fs::exists(out / file)) << file;
    if (!c.files.empty() && *c.starts) {
        const std::string first = hosttest::readText(out / c.files.front());
        EXPECT_EQ(first.substr(0, std::string(c.starts).size()), c.starts);
    }
    if (c.code != 0) { // nothing but the error text
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    }
    fs::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterSelection, ::testing::ValuesIn(exportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A document read back exports like the import it came from.
TEST(WriterSelection, ReadDocumentExportsGlb) {
    const fs::path out = fs::temp_directory_path() / ("export_read_" + std::to_string(::getpid()));
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string host = std::string(SCENE_IMPORT_EXE) + " -q ";
    const std::string sample = std::string(SCENE_SAMPLES_DIR) + "/sample.gltf";
    ASSERT_EQ(hosttest::runCommand(host + sample + " -o " + (out / "a.json").string() +
                                   " --export " + (out / "direct.glb").string())
                  .code,
              0);
    // The document names the texture as the model does: relative to the model's folder.
    fs::copy_file(fs::path(SCENE_SAMPLES_DIR) / "checker.png", out / "checker.png");
    ASSERT_EQ(hosttest::runCommand(host + "--read " + (out / "a.json").string() + " -o " +
                                   (out / "read.glb").string())
                  .code,
              0);
    EXPECT_EQ(hosttest::readText(out / "read.glb"), hosttest::readText(out / "direct.glb"));
    fs::remove_all(out);
}

} // namespace
