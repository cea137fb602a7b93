// The host as its users see it: scene-import runs as a child process judged by
// its exit code, standard streams and the files it writes.
#include "child_run.h"
#include "command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string sample = std::string(SCENE_SAMPLES_DIR) + "/sample.gltf";

using hosttest::readText;

using HostRun = hosttest::CommandRun;

// 'text' split at blanks; '' stands for an empty word.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream split(text);
    for (std::string word; split >> word;)
        out.push_back(word == "''" ? std::string() : word);
    return out;
}

class HostTest : public hosttest::FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        fs::create_directories(m_dir / "folder.obj");
        std::ofstream(m_dir / "empty.obj").close();
        std::ofstream(m_dir / "noise.xyz") << "this is not a model of any kind\n";
        fs::create_symlink(m_dir / "noise.xyz", m_dir / "symlink.xyz");
        fs::create_symlink(m_dir / "noise.xyz", m_dir / "symlink.png");
        fs::create_hard_link(m_dir / "noise.xyz", m_dir / "hardlink.xyz");
    }

    // 'text' with the placeholders {tmp} (this test's folder) and {sample}
    // replaced.
    std::string expand(std::string text) const {
        for (const auto& [mark, path] : {std::pair<std::string, std::string>("{tmp}", m_dir),
                                         std::pair<std::string, std::string>("{sample}", sample)})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), path);
        return text;
    }

    // Runs scene-import with 'args', placeholders expanded.
    HostRun run(std::vector<std::string> args, const std::string& prefix = {},
                const std::string& suffix = {}) {
        for (std::string& a : args)
            a = expand(a);
        return hosttest::runHost(args, m_dir / "stderr", prefix, suffix);
    }

    HostRun run(const std::string& words) { return run(splitWords(words)); }

    // Every file and folder below this test's folder but the captured
    // standard error.
    std::set<fs::path> files() const {
        std::set<fs::path> out;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir))
            if (entry.path().filename() != "stderr")
                out.insert(entry.path());
        return out;
    }
};

// ---- Exit codes ----

struct ExitCase {
    const char* name;
    // The words after scene-import, split at blanks; '' stands for an empty
    // word. {tmp} and {sample} stand for the paths.
    std::string args;
    int code;
    // Standard error after "scene-import: ", whole (a usage error adds the
    // line that points at --help).
    std::string error;
    // A refusal of the command line itself is checked in-process; these run
    // the host too, to show that such a refusal prints and writes nothing else.
    bool throughHost = false;
};

constexpr bool throughHost = true;

// A value outside what its switch allows: the message names both.
ExitCase refused(const char* name, const std::string& option, const std::string& value,
                 const std::string& expected) {
    return {name, option + " " + value + " {sample}", 2,
            "Invalid value '" + value + "' for command line option '" + option + "'. Expected " +
                expected + "."};
}

const std::string wholeNumber = "a whole number from ";
const std::string needsBatch = " needs a batch: several models, --batch DIR or -o OUTDIR/";

const ExitCase exitCases[] = {
    {"MissingFile", "{tmp}/missing.obj", 1,
     "cannot open '{tmp}/missing.obj': No such file or directory"},
    {"Directory", "{tmp}/folder.obj", 1, "'{tmp}/folder.obj' is a directory"},
    {"EmptyFile", "{tmp}/empty.obj", 1, "'{tmp}/empty.obj' is empty"},
    // A failed import states its reason once, in the host's words.
    {"RejectedByAssimp", "{tmp}/noise.xyz", 1,
     "cannot import '{tmp}/noise.xyz': No suitable reader found for the file format of file "
     "\"{tmp}/noise.xyz\"."},
    {"RejectedInProcess", "--no-isolation {tmp}/noise.xyz", 1,
     "cannot import '{tmp}/noise.xyz': No suitable reader found for the file format of file "
     "\"{tmp}/noise.xyz\"."},
    {"ModuleMissing", "--plugin {tmp}/none.so {sample}", 1,
     "cannot load the importer module '{tmp}/none.so': {tmp}/none.so: cannot open shared object "
     "file: No such file or directory"},
    {"NoModel", "", 2, "no model given"},
    {"UnknownSwitch", "--frobnicate {sample}", 2, "Unknown command line option '--frobnicate'.",
     throughHost},
    {"OutputWithoutFile", "{sample} -o", 2, "Command line option '-o' needs 1 value(s)."},
    {"WordAfterVerbose", "-v abc {sample}", 2, "unexpected value 'abc' after -v"},
    {"WordAfterValidate", "{sample} --validate abc", 2, "unexpected value 'abc' after --validate"},
    {"BadListKind", "--list planets {sample}", 2,
     "--list takes cameras, lights, nodes, poses, meshes, tree (several separated by commas), "
     "not 'planets'"},
    // Switches given where they do nothing.
    {"ListInABatch", "--list nodes {sample} {sample}", 2, "--list takes a single model",
     throughHost},
    {"InProcessInABatch", "--no-isolation {sample} {sample}", 2,
     "--no-isolation takes a single model"},
    // An empty word is a model, not a switch without its name.
    {"EmptyArgument", "'' nothing --list nodes", 2, "--list takes a single model"},
    {"ViewInABatch", "{sample} {sample} --view {tmp}/v.html", 2, "--view takes a single model"},
    {"ExportInABatch", "{sample} {sample} --export {tmp}/x.glb", 2,
     "--export takes a single model"},
    {"ReportOfOneModel", "{sample} --report {tmp}/report.json", 2, "--report" + needsBatch},
    {"PageOfOneModel", "{sample} --report-html {tmp}/page.html", 2, "--report-html" + needsBatch},
    {"ShardOfOneModel", "--shard 1/2 {sample}", 2, "--shard" + needsBatch},
    {"SizeWithoutPreview", "{sample} --size 64", 2, "--size and --preview-camera need --preview"},
    {"CameraWithoutPreview", "{sample} --preview-camera", 2,
     "--size and --preview-camera need --preview"},
    {"ReadWithTimeout", "--read {tmp}/noise.xyz --timeout 5", 2,
     "--timeout does nothing with --read"},
    {"ReadWithABatchSwitch", "--read {tmp}/noise.xyz --report {tmp}/r.json", 2,
     "--report does nothing with --read"},
    {"ReadInProcess", "--read {tmp}/noise.xyz --no-isolation", 2,
     "--no-isolation does nothing with --read", throughHost},
    {"ReadWhileMerging", "--read {tmp}/noise.xyz --merge-reports {tmp}/m.json", 2,
     "--merge-reports does nothing with --read"},
    // Shards of a batch.
    {"ShardZero", "--batch {tmp} --shard 0/4", 2, "--shard names shard 0/4; it needs 1 <= K <= N"},
    {"ShardNotNumbers", "--batch {tmp} --shard two/four", 2,
     "--shard wants K/N (shard K of N, 1 <= K <= N), not 'two/four'"},
    {"ShardTwice", "--batch {tmp} --shard 1/4 --shard-from-env", 2,
     "--shard and --shard-from-env exclude each other"},
    {"ShardCountAlone", "--batch {tmp} --shard-count 4", 2,
     "--shard-count goes with --shard-from-env"},
    {"ShardWithoutScheduler", "--shard-from-env --shard-count 4 --batch {tmp}", 2,
     "--shard-from-env: neither SLURM_ARRAY_TASK_ID nor JOB_COMPLETION_INDEX is set"},
    {"SkipWithoutFolder", "--batch {tmp} --skip-existing", 2, "--skip-existing needs -o OUTDIR/"},
    // Outputs: the format asked for, the folder, and never an input or
    // another output of the run, whatever the spelling.
    {"TwoModelsIntoAFile", "{sample} {sample} -o {tmp}/noise.xyz", 2,
     "-o '{tmp}/noise.xyz' is not a folder; several models need one"},
    {"PreviewNotPng", "{sample} --preview {tmp}/p.JPG", 2,
     "--preview writes PNG images; '{tmp}/p.JPG' asks for another format (name it .png)"},
    {"PreviewWithoutName", "{sample} --preview ''", 2, "--preview needs a file name"},
    {"ExtensionAndFormatDisagree", "{sample} -o {tmp}/a.glb --format json", 2,
     "--format json does not match the output '{tmp}/a.glb'"},
    {"GltfToStandardOutput", "{sample} -o - --format gltf", 2,
     "a .gltf has side files and cannot go to standard output; use --format glb"},
    {"UnknownFormat", "{sample} -o - --format obj", 2,
     "--format 'obj' is not one of json, gltf, glb"},
    {"OutputFolderMissing", "{sample} -o {tmp}/no/such/out.json", 1,
     "cannot write '{tmp}/no/such/out.json': the folder '{tmp}/no/such' does not exist"},
    {"PreviewFolderMissing", "{sample} --summary false --preview {tmp}/no/p.png", 1,
     "cannot write '{tmp}/no/p.png': the folder '{tmp}/no' does not exist"},
    // Found before any child starts.
    {"PageIntoAMissingFolder", "{sample} {sample} --report-html {tmp}/no/such/page.html", 4,
     "cannot write '{tmp}/no/such/page.html': the folder '{tmp}/no/such' does not exist"},
    {"OutputIsAFolder", "{sample} -o {tmp}/folder.obj", 1,
     "cannot write '{tmp}/folder.obj': it is a folder"},
    {"OutputIsTheModel", "{tmp}/noise.xyz -o {tmp}/noise.xyz", 2,
     "the output '{tmp}/noise.xyz' of -o is the model itself"},
    {"OutputIsTheModelSpelledOtherwise", "{tmp}/noise.xyz -o {tmp}/folder.obj/.././noise.xyz", 2,
     "the output '{tmp}/folder.obj/.././noise.xyz' of -o is the model itself"},
    {"OutputIsASymlinkToTheModel", "{tmp}/noise.xyz -o {tmp}/symlink.xyz", 2,
     "the output '{tmp}/symlink.xyz' of -o is the model itself"},
    {"OutputIsAHardLinkToTheModel", "{tmp}/hardlink.xyz -o {tmp}/noise.xyz", 2,
     "the output '{tmp}/noise.xyz' of -o is the model itself"},
    {"PreviewIsTheModel", "{tmp}/noise.xyz --preview {tmp}/symlink.png", 2,
     "the output '{tmp}/symlink.png' of --preview is the model itself"},
    {"ExportIsTheModel", "{sample} -o {tmp}/a.json --export {sample}", 2,
     "the output '{sample}' of --export is the model itself"},
    {"OutputIsTheArchiveOfTheModel", "{tmp}/noise.xyz/inner.obj -o {tmp}/hardlink.xyz", 2,
     "the output '{tmp}/hardlink.xyz' of -o is the model itself"},
    {"PreviewAndOutputAreOneFile",
     "{sample} -o {tmp}/same.png --preview {tmp}/folder.obj/../same.png", 2,
     "-o and --preview would both write '{tmp}/same.png'"},
    {"ReportIsAModel", "{sample} {tmp}/noise.xyz --report {tmp}/hardlink.xyz", 2,
     "the output '{tmp}/hardlink.xyz' of --report is a model of the batch itself"},
    // Refused before the output folder and the page's views folder are made.
    {"ReportIsADocument",
     "{sample} {tmp}/noise.xyz -o {tmp}/out/ --report {tmp}/out/noise.xyz.json --report-html "
     "{tmp}/page.html",
     2, "--report and a document of the batch would both write '{tmp}/out/noise.xyz.json'"},
    {"ReportAndPageAreOneFile", "{sample} {sample} --report {tmp}/r --report-html {tmp}/./r", 2,
     "--report and --report-html would both write '{tmp}/r'"},
    {"MergedReportIsAReport", "--merge-reports {tmp}/noise.xyz {tmp}/symlink.xyz", 2,
     "the output '{tmp}/noise.xyz' of --merge-reports is a report to merge itself"},
    {"ReadViewIsTheDocument", "--read {tmp}/noise.xyz --view {tmp}/hardlink.xyz", 2,
     "the output '{tmp}/hardlink.xyz' of --view is the document itself"},
    {"ReadWritesTheDocument", "--read {tmp}/noise.xyz -o {tmp}/hardlink.xyz", 2,
     "the output '{tmp}/hardlink.xyz' of -o is the document itself"},
    // Values outside what a switch allows name the switch and the values.
    {"BadEnumValue", "-importNormals sometimes {sample}", 2,
     "Invalid value 'sometimes' for command line option '-importNormals'. Expected one of none, "
     "off, file, import, compute, generate, or a number.",
     throughHost},
    refused("NormalsNotAChoice", "-importNormals", "9",
            "one of none, off, file, import, compute, generate, or " + wholeNumber + "0 to 2"),
    refused("BadBoolValue", "-importCameras", "maybe", "true, false, 1, 0, on or off"),
    refused("UpAxisOutOfRange", "-upAxis", "300", "one of x, y, z, or " + wholeNumber + "0 to 2"),
    refused("LayoutNotAWord", "--json-layout", "tree", "keyed or list"),
    refused("TimeBeyondDouble", "--time", "1e999", "a finite number"),
    refused("NoFrames", "--frames", "0", wholeNumber + "1 to 100000"),
    refused("NegativeFrames", "--frames", "-1", wholeNumber + "1 to 100000"),
    refused("EndlessFrames", "--frames", "2147483647", wholeNumber + "1 to 100000"),
    refused("MemoryBelowAnImport", "--max-memory", "16",
            "0 (no limit) or at least 256 (what an import of the smallest model needs)"),
    refused("NegativeMemory", "--max-memory", "-1", wholeNumber + "0 to 1099511627776"),
    refused("TessellationBeyondFloat", "-importTessellation", "1e999", "a finite number above 0"),
    // One past the top of the range.
    refused("VerbosityTooHigh", "-v", "6", wholeNumber + "0 to 5"),
    {"PreviewTooSmall", "{sample} --preview {tmp}/p.png --size 15", 2,
     "--size must lie between 16 and 4096"},
    {"PreviewTooLarge", "{sample} --preview {tmp}/p.png --size 4097", 2,
     "--size must lie between 16 and 4096"},
};

// Each failure names its reason on standard error, and writes nothing: no
// output file or folder, nothing on standard output.
TEST_F(HostTest, ExitCodeAndReason) {
    const std::set<fs::path> before = files();
    for (const ExitCase& c : exitCases) {
        SCOPED_TRACE(c.name);
        const std::string expected = "scene-import: " + expand(c.error) + "\n" +
                                     (c.code == 2 ? "Try 'scene-import --help'.\n" : "");
        // A host start under the sanitizers costs a fifth of a second of
        // CPU: the command line's own refusals are read here.
        std::vector<std::string> words = splitWords(c.args);
        std::vector<const char*> argv{SCENE_IMPORT_EXE};
        for (std::string& word : words)
            argv.push_back((word = expand(word)).c_str());
        host::CommandLine line;
        host::Command command;
        base::string error;
        if (!line.parse(int(argv.size()), argv.data(), error) ||
            !host::readCommand(line, command, error)) {
            EXPECT_EQ(c.code, 2);
            EXPECT_EQ("scene-import: " + std::string(error) + "\nTry 'scene-import --help'.\n",
                      expected);
            if (!c.throughHost)
                continue;
        }
        const HostRun r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err, expected);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(files(), before);
    }
}

// ---- Output ----

// What a user reaches for first, on a fresh import and on the document
// read back (the same scene, so the same answers). Standard error stays
// empty unless a row names what it holds.
TEST_F(HostTest, ListingsSummaryAndAboutText) {
    ASSERT_EQ(run({"-q", "{sample}", "--json-layout", "list", "-o", "{tmp}/doc.json"}).code, 0);
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> outHas;
        std::vector<std::string> outLacks = {};
        std::vector<std::string> errHas = {};
    };
    const std::string summary = "\nnode                           11\n"
                                "mesh                            2\n"
                                "skin                            1\n"
                                "scene                           1\n"
                                "animClip                        2\n"
                                "keyframeChannel                12\n"
                                "animLayer                       1\n"
                                "light                           1\n"
                                "camera                          1\n"
                                "meshes                          2\n"
                                "vertices                       36\n"
                                "faces                          32\n"
                                "joints                          2\n";
    const std::string tree = "node Root\n  node Pivot\n    node Box\n      mesh BoxMesh\n";
    const std::string meshes = "name\tpath\tvertices\tfaces\tmaterials\n"
                               "BoxMesh\tRoot/Pivot/Box\t24\t12\tChecker\n";
    // The sample's "Bend" animation lifts Pivot from y 0 to 0.5 and back over 1 s.
    const std::string nodesAtQuarter = "time 0.25\nRoot\t0\t0.5\t0\nPivot\t2\t0.75\t0\n";
    const std::string animation = "animation: 2 clips, 1 layers, 12 channels, 0 s to 1 s\n";
    // The camera sits on its node 0.5 above the root, tilted 10 degrees down
    // (sin 10 = 0.173648), with the file's yfov of 0.8 radians (45.84
    // degrees) and aspect 1.5: a lens of 12 / tan(0.4) on a 36 x 24 sensor.
    // The lamp sits on its own node.
    const std::string camera = "\ncamera\tCamera1\tRoot/CameraNode\tposition 0 2.5 8\tdirection 0 "
                               "-0.173648086 -0.984807769\tfocalLength 28.38267\tsensor 36 "
                               "24\tverticalFov 45.83663\n";
    const std::string light = "\nlight\tLight1\tRoot/LightNode\tposition 3 4.5 2\tdirection 0 0 "
                              "-1\ttype point\tcolor 20 18 16\n";
    const Row rows[] = {
        // The summary is off while listing, and with -o unless asked for.
        {{"--list", "cameras,lights", "{sample}"}, {camera + light.substr(1)}, {"meshes"}},
        {{"{sample}", "-o", "{tmp}/out.json", "--summary"}, {summary, "\ntime "}},
        {{"{sample}", "--list", "meshes,tree"}, {meshes, tree}},
        // Both the listing and, asked for, the summary (then on standard error).
        {{"{sample}", "--time", "0.5", "--list", "poses", "--summary"},
         {"\ntime 0.5\nname\ttx\tty\ttz\trw", "\nPivot\t2\t0.5\t0\t"},
         {"meshes"},
         {summary, animation}},
        // Repeated switches add their times; those outside the range get one warning.
        {{"{sample}", "--time", "0", "--time", "0.25", "3", "--time", "-1", "--list", "nodes",
          "--no-header"},
         {"\ntime 0\nRoot\t0\t0.5\t0\n", nodesAtQuarter, "\ntime -1\n"},
         {},
         {"[warn] --time 3, -1: outside the animation's range, 0 s to 1 s\n"}},
        // The features run on a document read as on an import.
        {{"--read", "{tmp}/doc.json", "--time", "0.25", "--list", "nodes,tree", "--no-header",
          "--preview", "{tmp}/read.png", "--size", "16", "--preview-camera"},
         {nodesAtQuarter, tree}},
        // Three frames at 0, 0.5 and 1 s of the animated nodes only, in world space.
        {{"-q", "{sample}", "--frames", "3"},
         {"\n  {\"time\": 0, ",
          "\n  {\"time\": 0.5, \"nodes\": {\n    \"Pivot\": [0.707106829, 0, 0.707106769, 0, 1, "
          "0, -0.707106769, 0, 0.707106829, 2, 1, 0],\n    \"Bone1\": [",
          "\n  {\"time\": 1, "},
         {"Box", "\"time\": 0.25"},
         {summary}},
        {{"{sample}"},
         {summary, "\nbounds               -2.5 ", " 2.5 0.683012694 (y up)\n", "\ntime ",
          animation}},
        {{"-upAxis", "z", "{sample}"}, {" (z up)\n"}},
        {{"--read", "{tmp}/doc.json"}, {"\nmeshes                          2\n", " (y up)\n"}},
        {{"--version"}, {"scene-import 1.", "\nassimp 5.", " formats, "}},
        {{"--formats"}, {"\nobj\tWavefront Object Importer\n", "\ngltf\t"}},
        {{"--validate", "{sample}"}, {"\nvalidate: 2 meshes checked, 0 failed\n"}},
        // Each group of switches: the scene library's options with their
        // choices, the host's own rows, the features, the memory cap every
        // isolated import gets unless told otherwise.
        {{"--help"},
         {"-importCameras", "Whether to import the mesh normals.", "compute",
          "-importFlipFaceWinding", "The assimp importer ignores this option.",
          "the geometry is not rotated", "--summary", "0 sets no limit", "--no-header"},
         // A session's switch means nothing here; the help's typo is mended.
         {"-keepInSync", "te fly"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args.back());
        const HostRun r = run(row.args);
        EXPECT_EQ(r.code, 0) << r.err;
        for (const std::string& text : row.outHas)
            EXPECT_NE(("\n" + r.out).find(text), std::string::npos) << text << " in\n" << r.out;
        for (const std::string& text : row.outLacks)
            EXPECT_EQ(r.out.find(text), std::string::npos) << text;
        for (const std::string& text : row.errHas)
            EXPECT_NE(("\n" + r.err).find(text), std::string::npos) << text << " in\n" << r.err;
        EXPECT_TRUE(!row.errHas.empty() || r.err.empty()) << r.err;
    }
    EXPECT_GT(fs::file_size(m_dir / "read.png"), 60u);
}

// How often 'text' appears in 'document'.
std::size_t countOf(const std::string& document, const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = document.find(text, at)) != std::string::npos; at += text.size())
        ++count;
    return count;
}

// Normals follow -importNormals; texture coordinates flip only when asked;
// the scene carries the up axis. Each option's effect is the module's to
// test: here they only have to reach it, given by name or by number. The
// importer object is the host's tool, not part of the scene.
TEST_F(HostTest, OptionsReachTheDocument) {
    struct Row {
        std::vector<std::string> args;
        bool normals;
        double firstV; // of the first mesh's first texture coordinate
        char upAxis;
    };
    const Row rows[] = {
        {{}, true, 0, '1'},
        {{"-importNormals", "none", "-importFlipTextureCoordinates", "true", "-upAxis", "2"},
         false,
         1,
         '2'}};
    for (auto [args, normals, firstV, upAxis] : rows) {
        SCOPED_TRACE(args.empty() ? "default" : "changed");
        args.insert(args.end(), {"{sample}", "--json-layout", "keyed", "-o", "-"});
        const HostRun r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(countOf(r.out, "AssimpImporter"), 0u);
        EXPECT_EQ(countOf(r.out, "\"upAxis^uint8\": " + std::string(1, upAxis) + "\n"), 1u);
        EXPECT_EQ(countOf(r.out, "\n\t\"mesh\": {"), 2u);
        EXPECT_EQ(countOf(r.out, "\"normals^"), normals ? 2u : 0u);
        const std::size_t uv = r.out.find("\"UV^vec2f[]\": [");
        ASSERT_NE(uv, std::string::npos) << "no texture coordinates in the document";
        double u = -1, v = -1;
        EXPECT_EQ(std::sscanf(r.out.c_str() + r.out.find('[', uv + 15), "[%lf,%lf]", &u, &v), 2);
        EXPECT_EQ(v, firstV);
    }
}

// A document is written whole or not at all; a write that fails part-way is
// an error: at a file-size limit it leaves the previous file and no temporary
// one, into a pipe that closes early it is no death by SIGPIPE. An output
// that is a symbolic link replaces the file it leads to (in that file's
// folder); a FIFO is written through. Neither is replaced by a regular file.
TEST_F(HostTest, OutputsWholeThroughLinksAndPipes) {
    fs::create_directories(m_dir / "real");
    std::ofstream(m_dir / "real/doc.json") << "previous";
    fs::create_symlink(m_dir / "real/doc.json", m_dir / "link.json");
    fs::create_symlink("real/dangling.png", m_dir / "dangling.png");
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    for (const char* words :
         {"{sample} -o {tmp}/link.json", "{sample} -o {tmp}/link.json --no-isolation"}) {
        SCOPED_TRACE(words);
        const HostRun r = run(splitWords(words), "prlimit --fsize=4096 ");
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        EXPECT_EQ(readText(m_dir / "real/doc.json"), "previous");
    }
    // The model's document outgrows any pipe buffer; the status is the
    // host's own, not head's.
    const HostRun closed = run({"/usr/share/assimp/models/PLY/Wuson.ply", "-o", "-"}, "{ ",
                               "; echo $? >'" + (m_dir / "status").string() + "'; } | head -c 100");
    EXPECT_EQ(readText(m_dir / "status"), "1\n");
    EXPECT_NE(closed.err.find("Broken pipe"), std::string::npos) << closed.err;

    const HostRun r = run({"{sample}", "-o", "{tmp}/link.json", "--preview", "{tmp}/dangling.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.json"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "dangling.png"));
    EXPECT_EQ(readText(m_dir / "real/doc.json").front(), '[');
    EXPECT_EQ(readText(m_dir / "real/dangling.png").substr(1, 3), "PNG");
    // The reader of the FIFO runs beside the host.
    const HostRun piped =
        run({"{sample}", "-o", "{tmp}/fifo"},
            "cat '" + (m_dir / "fifo").string() + "' >'" + (m_dir / "from-fifo").string() + "' & ",
            "; code=$?; wait; exit $code");
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_TRUE(fs::is_fifo(m_dir / "fifo"));
    EXPECT_EQ(readText(m_dir / "from-fifo").front(), '[');
    for (const auto& entry : fs::recursive_directory_iterator(m_dir))
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
}

// The output's extension or --format picks the writer; a .gltf brings its
// side files. Each JSON layout reads back into the other, byte for byte (both
// readers and both writers keep the whole scene), and a document read back
// exports like the import it came from.
TEST_F(HostTest, WritesTheFormatAskedForAndReadsItBack) {
    struct Row {
        std::string args;
        std::vector<std::string> files; // none: standard output
        std::string starts;             // the first bytes of the first
    };
    const Row rows[] = {
        {"{sample} -o {tmp}/a.glb", {"a.glb"}, "glTF"},
        {"{sample} -o {tmp}/a.gltf", {"a.gltf", "a.bin", "a_0.png"}, "{"},
        {"{sample} -o {tmp}/list.json", {"list.json"}, "["},
        {"{sample} -o {tmp}/keyed.json --json-layout keyed", {"keyed.json"}, "{"},
        {"{sample} -o - --format glb", {}, "glTF"},
        {"{sample} -o {tmp}/b.json --export {tmp}/b.glb", {"b.json", "b.glb"}, "["},
        {"-q {sample} {sample} -o {tmp}/out/ --format glb",
         {"out/sample.gltf.glb", "out/sample.gltf-2.glb"},
         "glTF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        const HostRun r = run(row.args);
        EXPECT_EQ(r.code, 0) << r.err;
        // No summary beside a file unless asked for (a batch prints its table).
        EXPECT_TRUE(row.files.size() != 1 || r.out.empty()) << r.out;
        for (const std::string& file : row.files)
            EXPECT_TRUE(fs::exists(m_dir / file)) << file;
        const std::string first = row.files.empty() ? r.out : readText(m_dir / row.files[0]);
        EXPECT_EQ(first.substr(0, row.starts.size()), row.starts);
    }
    ASSERT_EQ(run("--read {tmp}/keyed.json -o {tmp}/c.json").code, 0);
    ASSERT_EQ(run("--read {tmp}/list.json --json-layout keyed -o {tmp}/d.json").code, 0);
    EXPECT_TRUE(readText(m_dir / "c.json") == readText(m_dir / "list.json"));
    EXPECT_TRUE(readText(m_dir / "d.json") == readText(m_dir / "keyed.json"));
    // The document names the texture as the model does: relative to the model's folder.
    fs::copy_file(fs::path(SCENE_SAMPLES_DIR) / "checker.png", m_dir / "checker.png");
    ASSERT_EQ(run("--read {tmp}/b.json -o {tmp}/read.glb").code, 0);
    EXPECT_TRUE(readText(m_dir / "read.glb") == readText(m_dir / "b.glb"));

    // The default list layout is what a general JSON tool reads whole:
    // Python's json module, refusing NaN tokens, keeps every key. Each list
    // entry stands for one key of the keyed document ("type" plus
    // "attributes" or "value").
    std::ofstream(m_dir / "count.py") << R"(import json, sys
def count(path, strict):
    seen = {'pairs': 0, 'lost': 0, 'attributes': 0, 'value': 0}
    def hook(pairs):
        seen['pairs'] += len(pairs)
        seen['lost'] += len(pairs) - len(dict(pairs))
        for k, _ in pairs:
            if k in ('attributes', 'value'):
                seen[k] += 1
        return dict(pairs)
    def refuse(token):
        raise ValueError(token)
    with open(path, encoding='utf-8') as f:
        json.load(f, object_pairs_hook=hook, parse_constant=refuse if strict else None)
    return seen
k, l = count(sys.argv[1], False), count(sys.argv[2], True)
assert l['lost'] == 0 and l['attributes'] > 10, l
assert l['pairs'] - l['attributes'] - l['value'] == k['pairs'], (k, l)
)";
    const HostRun counted = hosttest::runCommand(
        "python3 '" + (m_dir / "count.py").string() + "' '" + (m_dir / "keyed.json").string() +
            "' '" + (m_dir / "list.json").string() + "' 2>'" + (m_dir / "count.err").string() + "'",
        m_dir / "count.err");
    EXPECT_EQ(counted.code, 0) << counted.err;
}

// ---- Read-back ----

// Broken documents: a clear error naming the document and its line (the
// messages themselves are the reader's), exit 1, what can be read is read and
// written.
TEST_F(HostTest, ReadBackOfBrokenDocuments) {
    struct Row {
        const char* name;
        const char* text;
        std::string error; // the first line of standard error
        bool written = true;
    };
    const Row rows[] = {
        {"truncated", "{\n\"node\": {\n\t\"name^string\": \"a\",\n",
         "[erro] json parser {tmp}/doc.json(33)| Missing a name for object member."},
        {"unknown type", "{\n\"node\": {\"name^string\": \"a\"},\n\"frob\": {}\n}\n",
         "[erro] plugin factory {tmp}/| Unable to create plugin of type frob! Creating a general "
         "plugin with limited functionality..."},
        {"missing reference", "{\n\"scene\": {\n\t\"root^plugin\": \"nowhere\"\n}\n}\n",
         "[warn] json parser {tmp}/doc.json(3)| Unable to find plugin with name 'nowhere'!"},
        {"wrong value type", "{\n\"node\": {\n\t\"visible^bool\": \"yes\"\n}\n}\n",
         "[warn] json parser {tmp}/doc.json| Unable to read the value of attribute "
         "'node::visible' with type 'bool' at line 3!"},
        // A hierarchy that loops is no scene: refused, nothing written.
        {"own child", "{\n\"node\": {\"name^string\": \"a\", \"children^plugin[]\": [\"a\"]}\n}\n",
         "scene-import: '{tmp}/doc.json' is not a tree: 'a' is among its own children, directly "
         "or further down",
         false},
        {"cycle",
         "{\n\"node\": {\"name^string\": \"a\", \"children^plugin[]\": [\"b\"]},\n"
         "\"node\": {\"name^string\": \"b\", \"children^plugin[]\": [\"a\"]}\n}\n",
         "scene-import: '{tmp}/doc.json' is not a tree: 'a' is among its own children, directly "
         "or further down",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(m_dir / "doc.json") << row.text;
        fs::remove(m_dir / "out.json");
        const HostRun r = run({"--read", "{tmp}/doc.json", "-o", "{tmp}/out.json"});
        EXPECT_EQ(r.code, 1) << r.err;
        const std::string kept = "scene-import: '{tmp}/doc.json' has problems (see above); what "
                                 "could be read is kept\n";
        EXPECT_EQ(r.err, expand(row.error + "\n" + (row.written ? kept : "")));
        EXPECT_EQ(fs::exists(m_dir / "out.json"), row.written);
    }
}

} // namespace
