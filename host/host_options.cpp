/*
 * Defines every switch of scene-import as a table of rows and checks the parsed values beyond what
 * the option library checks. Each row's slot is a variant: a pointer to the typed value the row's
 * option is stored in, a function that registers the scene library's own options, or a monostate
 * that amends an option already registered. The constructor walks the rows in order through
 * std::visit, so the scene options exist before the rows that amend them. parse runs the library
 * parser, then each row's range and word checks, the memory floor, and a scan for words stranded
 * after switches whose value is optional. Small helpers read options null-safely and size the
 * default memory cap.
 */
#include "host_options.h"

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/scene/scene_cmdline.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace host {

namespace {

// Paired with whole = false, so such ranges only demand a finite number.
constexpr double anyNumber = std::numeric_limits<double>::max();
// Whole numbers 0, 1 or 2.
constexpr Range enumeration2 = {0, 2, true};
constexpr Range byteNumber = {0, 255, true};
// Appended to the help of scene options this host's importer does not act on.
constexpr char ignored[] = "The assimp importer ignores this option.";
// The slot of a row that amends an option the scene library registers.
constexpr std::monostate sceneOption;

// Puts the scene library's importer and scene options into the table so that later rows can find
// them by name.
void registerSceneOptions(base::CmdLineOptions& options) {
    scene::register_importer_options(options);
    scene::register_scene_options(options);
}

// The switches of the host itself.
base::vector<SwitchRow> hostRows(HostSwitches& s) {
    // The help shows the cap for one job; the real default divides by -j.
    const std::uint64_t cap = defaultMemoryCapMiB(1);
    // Each row gives the name, the other name, the slot and the help text, then optionally how
    // many values it takes, a range, where the switch applies, the allowed words and whether it is
    // hidden.
    return {
        {"--help", "-h", &s.help, "Print this help and exit.", Values::optional},
        {"--version", "", &s.version,
         "Print the version of scene-import and of assimp, and how many formats it reads, and "
         "exit.",
         Values::optional},
        {"--formats", "", &s.formats,
         "Print every file extension the importer reads with its format's name, one per line, "
         "and exit.",
         Values::optional},
        {"-o", "--output", &s.output,
         "Write the imported scene as JSON to this file; '-' writes it to standard output."},
        {"--plugin", "", &s.plugin,
         "Load the importer module from this file instead of scene_assimp.so beside the "
         "executable."},
        {"--summary", "", &s.summary,
         "Print the object count per type, the vertices, faces and joints and the time taken. "
         "On by default when no -o is given.",
         Values::optional, std::nullopt, Where::oneModel},
        {"--validate", "", &s.validate,
         "Validate every imported mesh, print the findings and exit with 3 when one has an "
         "error.",
         Values::optional},
        {"-v", "--verbose", &s.verbose, "Log more: information, or the level given (0 to 5).",
         Values::optional, Range{0, 5, true}},
        {"-q", "--quiet", &s.quiet, "Log errors only.", Values::optional},
        {"--timeout", "", &s.timeout,
         "Give up an import after this many seconds (default 600; 0 waits for ever).", Values::one,
         Range{0, 7 * 24 * 3600, true}, Where::importing},
        {"--no-isolation", "", &s.noIsolation,
         "Import in the host's own process instead of a child process (for debugging: a crash "
         "of the reader then ends the host).",
         Values::optional, std::nullopt, Where::oneImport},
        // The lower bound beyond 0 is checked apart (checkMemoryCap).
        {"--max-memory", "", &s.maxMemory,
         base::format("Limit the address space of each import process to this many MiB; a file "
                      "that needs more fails to import. 0 sets no limit. The default is 3/4 of "
                      "the physical memory divided by -j ({}).",
                      cap ? base::format("{} MiB for one import here", cap)
                          : base::string("none in this sanitizer build")),
         Values::one, Range{0, double(1ull << 40), true}},
        {"--json-layout",
         "",
         &s.jsonLayout,
         "How scene documents are written: 'list' (the default: an array of {\"type\", "
         "\"attributes\"} objects, strict JSON that general JSON tools read whole) or 'keyed' "
         "(one member per object, keyed by its type, so keys repeat). --read takes both.",
         Values::one,
         std::nullopt,
         Where::anywhere,
         {"keyed", "list"}},
        {"--plain-indices", "", &s.plainIndices,
         "Write mesh indices decoded (each face's vertex numbers as they are) instead of "
         "delta-coded. --read takes both.",
         Values::optional},
    };
}

base::vector<SwitchRow> sceneOptionRows(HostSwitches& s) {
    // The first row registers the scene library's options; every later row with sceneOption finds
    // one of them by name, so that row must stay first.
    return {
        // The importer options of the scene library; what this host's
        // importer does not act on says so.
        {"", "", &registerSceneOptions, ""},
        // A live session's link to its source file: every run reads the file anew.
        {"-keepInSync", "", sceneOption, "", Values::one, std::nullopt, Where::anywhere, {}, true},
        {"-importSurfaces", "", sceneOption, ignored},
        {"-importTriangulateSurfaces", "", sceneOption, ignored},
        {"-importSubdivision", "", sceneOption, ignored},
        {"-importTessellation", "", sceneOption, ignored, Values::one,
         Range{std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), false}},
        {"-importMultiIndex", "", sceneOption, ignored, Values::one, enumeration2},
        {"-importNormals", "", sceneOption, "", Values::one, enumeration2},
        {"-computeNormalsMethod", "", sceneOption, ignored, Values::one, byteNumber},
        {"-flipNormals", "", sceneOption, ignored},
        {"-importTangents", "", sceneOption, "", Values::one, enumeration2},
        {"-computeTangentsMethod", "", sceneOption, ignored, Values::one, byteNumber},
        {"-importVelocities", "", sceneOption, ignored},
        {"-importEdges", "", sceneOption, ignored},
        {"-importBakedAnimations", "", sceneOption, ignored},
        {"-importPoints", "", sceneOption, ignored},
        {"-upAxis", "", sceneOption,
         "Sets the scene's \"upAxis\" label, which says which axis of the file points up; the "
         "geometry is not rotated. The preview looks at the scene with this axis up, and the "
         "glTF export turns the scene so that it becomes glTF's +Y.",
         Values::one, enumeration2},
        {"-importFlipTextureCoordinates", "", &s.flipTextureCoordinates,
         "Whether to flip the texture coordinates vertically (v becomes 1 - v)."},
        {"-importFlipFaceWinding", "", &s.flipFaceWinding,
         "Whether to reverse the vertex order of every face."},
    };
}

// The switches of what runs on a scene.
base::vector<SwitchRow> featureRows(FeatureSwitches& f) {
    // --time is the only row here whose values accumulate, and any finite number passes, negative
    // times included.
    return {
        {"--read", "", &f.read,
         "Read a scene document written by this program (instead of importing a model) and, "
         "with -o, write it again. --list, --time, --frames, --preview, --extract-textures, "
         "--validate and --export work on the scene read as on an imported one."},
        {"--list", "", &f.list,
         "Print one line per object of the kinds given, separated by commas: cameras and lights "
         "(name, node path, world position and view direction, lens or light values), nodes "
         "(world position of every node), poses (local translate, rotate and scale), meshes "
         "(name, node path, vertices, faces, materials), tree (the node tree, indented). Fields "
         "are separated by tabs; nodes, poses and meshes start with a header line.",
         Values::one, std::nullopt, Where::oneModel},
        {"--no-header", "", &f.noHeader, "Leave out the header lines of --list's tables.",
         Values::optional},
        // A batch's views are the cards' of --report-html; one page for many
        // models would keep whichever child wrote last.
        {"--view", "", &f.view,
         "Write a page that shows the model in 3D (orbit controls, the animation's clips, "
         "wireframe); it holds everything it needs and opens from a file with no network.",
         Values::one, std::nullopt, Where::oneModel},
        {"--time", "", &f.animation.time,
         "Play the scene's animation at this time in seconds before writing it (the first time "
         "given). --list prints at each time, after a line \"time T\"; repeated --time switches "
         "add their times.",
         Values::several, Range{-anyNumber, anyNumber, false}},
        // About an hour at 30 frames a second; each frame lists every node.
        {"--frames", "", &f.animation.frames,
         "Print this many evenly spaced samples of every animated node's world transform over "
         "the scene's time range, as one JSON document.",
         Values::one, Range{1, 100000, true}, Where::oneModel},
        {"--preview", "", &f.preview.output,
         "Render the imported scene to this PNG file (.png or no extension).", Values::one,
         std::nullopt, Where::oneModel},
        {"--size", "", &f.preview.size,
         base::format("Width and height of the preview in pixels ({} to {}, default {}).",
                      preview::minPreviewSize, preview::maxPreviewSize,
                      preview::PreviewOptions{}.size)},
        {"--preview-camera", "", &f.preview.camera,
         "Look through the scene's first camera instead of framing the whole scene.",
         Values::optional},
        {"--extract-textures", "", &f.extractTextures.folder,
         "Write every image the model carries inside itself to this folder: compressed images "
         "as they are, raw texels as PNG. A name a file already has gets \"-1\", \"-2\"...",
         Values::one, std::nullopt, Where::oneModel},
        {"--force", "", &f.extractTextures.force,
         "With --extract-textures, replace the files an earlier run wrote instead of choosing "
         "new names (symbolic links are never written through).",
         Values::optional, std::nullopt, Where::oneModel},
        {"--format", "", &f.exporting.format,
         "The output's format where its name does not say it (-o -, or a batch's output "
         "folder): json (the scene document), gltf (glTF with its buffer and images beside it) "
         "or glb (one glTF file). An output named .json, .gltf or .glb is written in that "
         "format."},
        {"--export", "", &f.exporting.also,
         "Also write the imported scene to this file, in the format its extension names "
         "(.json, .gltf, .glb).",
         Values::one, std::nullopt, Where::oneModel},
    };
}

base::vector<SwitchRow> batchRows(BatchSwitches& b) {
    // The batch-only rows are refused outside a batch by the import reader, which tests
    // Where::batchOnly.
    return {
        {"--batch", "", &b.folder,
         "Import every model file below this folder (with -o OUTDIR/, each to "
         "OUTDIR/<relative path>.json).",
         Values::one, std::nullopt, Where::importing},
        {"-j", "--jobs", &b.jobs,
         "Run this many imports at once in a batch (default: the number of cores).", Values::one,
         Range{1, 256, true}, Where::importing},
        {"--report", "", &b.report, "Write the batch's per-file records as JSON to this file.",
         Values::one, std::nullopt, Where::batchOnly},
        {"--report-html", "", &b.reportHtml,
         "Write one HTML page showing every file of the batch (thumbnail, status, counts).",
         Values::one, std::nullopt, Where::batchOnly},
        {"--shard", "", &b.shard,
         "Convert only shard K of N (K/N) of the batch's models, chosen by a hash of each "
         "model's path below the batch folder.",
         Values::one, std::nullopt, Where::batchOnly},
        {"--shard-from-env", "", &b.shardFromEnv,
         "Take the shard from a Slurm array (SLURM_ARRAY_TASK_ID, _MIN, _MAX, _COUNT) or an "
         "indexed job (JOB_COMPLETION_INDEX with --shard-count).",
         Values::optional, std::nullopt, Where::batchOnly},
        {"--shard-count", "", &b.shardCount, "The number of shards for --shard-from-env.",
         Values::one, std::nullopt, Where::batchOnly},
        {"--skip-existing", "", &b.skipExisting,
         "Leave each model whose output document exists and is newer than the model.",
         Values::optional, std::nullopt, Where::batchOnly},
        {"--merge-reports", "", &b.mergeReports,
         "Combine the --report documents given as arguments (one per shard) into this file.",
         Values::one, std::nullopt, Where::merging},
    };
}

// Every switch, in --help order.
base::vector<SwitchRow> switchTable(Switches& all) {
    // The groups are concatenated in --help order; the rows point into 'all', so they are only
    // usable while 'all' lives.
    base::vector<SwitchRow> rows;
    for (const auto& group : {hostRows(all.host), sceneOptionRows(all.host),
                              featureRows(all.features), batchRows(all.batch)})
        rows.insert(rows.end(), group.begin(), group.end());
    return rows;
}

template <class T>
void addRow(base::CmdLineOptions& options, const SwitchRow& row, base::CmdLineValue<T>** slot) {
    // An optional switch takes zero or one value, a several switch up to 1000 that accumulate
    // across repeats, any other exactly one.
    const std::uint32_t min = row.values == Values::optional ? 0 : 1;
    const std::uint32_t max = row.values == Values::several ? 1000 : 1;
    *slot = options.addValue<T>(row.name, row.altName, row.help, min, max);
    // addValue may give back null, so the slot is tested before use.
    if (*slot && row.values == Values::several)
        (*slot)->setAccumulates(true);
}

void addRow(base::CmdLineOptions& options, const SwitchRow&, void (*add)(base::CmdLineOptions&)) {
    // The registration row has no option of its own.
    add(options);
}

// A row that amends an option of the scene library.
void addRow(base::CmdLineOptions& options, const SwitchRow& row, std::monostate) {
    // A row whose option the library did not register is skipped silently.
    base::CmdLineOption* option = options.find(row.name);
    if (!option)
        return;
    option->setHidden(row.hidden);
    // The host's note follows the library's own help after a space; an empty note, as for
    // -importNormals, keeps the library's help alone.
    if (!row.help.empty())
        option->setHelp(base::format("{} {}", option->help(), row.help));
}

bool checkWords(const base::CmdLineOption& option, const SwitchRow& row, base::string& error) {
    // Every text given must be one of the row's words.
    for (const base::string& text : option.texts())
        if (std::find(row.words.begin(), row.words.end(), text) == row.words.end()) {
            base::string allowed;
            // Builds the allowed list with commas and a final "or": {"keyed", "list"} gives "keyed
            // or list", three words give "a, b or c".
            for (std::size_t i = 0; i < row.words.size(); ++i)
                allowed += base::format("{}{}",
                                        i == 0                      ? ""
                                        : i + 1 == row.words.size() ? " or "
                                                                    : ", ",
                                        row.words[i]);
            error = option.invalidValueMessage(text, allowed);
            return false;
        }
    return true;
}

base::string expected(const base::CmdLineOption& option, const Range& range) {
    base::string out;
    // Named choices come first, as in "one of X, Y, or a whole number from 0 to 2".
    if (!option.choices().empty()) {
        out = "one of ";
        for (const auto& c : option.choices())
            out += base::format("{}, ", c.text);
        out += "or ";
    }
    // Whole ranges print their bounds as integers; other ranges only say finite, or above 0 when
    // the minimum is positive, as for -importTessellation.
    if (range.whole)
        out += base::format("a whole number from {} to {}", std::int64_t(range.min),
                            std::int64_t(range.max));
    else
        out += range.min > 0 ? "a finite number above 0" : "a finite number";
    return out;
}

bool checkRange(const base::CmdLineOption& option, const Range& range, base::string& error) {
    for (const base::string& text : option.texts()) {
        double value = 0;
        // A named choice is checked by its number.
        if (const auto choice = option.choice(text)) {
            value = double(*choice);
        } else {
            const char* end = text.data() + text.size();
            // from_chars reports overflow for text such as "1e999", which becomes infinity and
            // then fails the finiteness test.
            const auto [stop, failure] = std::from_chars(text.data(), end, value);
            // Out of the double range ("1e999") is out of any range here.
            if (failure == std::errc::result_out_of_range)
                value = std::numeric_limits<double>::infinity();
            else if (failure != std::errc() || stop != end)
                continue; // not a number: the value's own conversion reports it
        }
        // E.g. "-j 2.5" fails the whole-number test and "--timeout -1" the minimum; "inf" and
        // "nan" parse but are not finite.
        if (!std::isfinite(value) || value < range.min || value > range.max ||
            (range.whole && value != std::floor(value))) {
            error = option.invalidValueMessage(text, expected(option, range));
            return false;
        }
    }
    return true;
}

// A cap below this cannot even load the importer module in the child.
bool checkMemoryCap(const base::CmdLineOption& option, base::string& error) {
    for (const base::string& text : option.texts()) {
        std::int64_t value = 0;
        const auto [stop, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Only values from 1 to minimalImportMiB - 1 are refused; 0 means no limit and larger
        // values pass; text that does not parse as an integer is left to the other checks.
        if (failure == std::errc() && value > 0 && value < std::int64_t(minimalImportMiB)) {
            error = option.invalidValueMessage(
                text, base::format("0 (no limit) or at least {} (what an import of the smallest "
                                   "model needs)",
                                   minimalImportMiB));
            return false;
        }
    }
    return true;
}

bool exists(std::string_view path) {
    struct stat info {};
    // The path is copied so that it ends in a zero byte for stat.
    return ::stat(base::string(path).c_str(), &info) == 0;
}

} // namespace

// Each row's slot points into m_switches, so registering stores the library's option objects
// there.
CommandLine::CommandLine() : m_rows(switchTable(m_switches)) {
    for (const SwitchRow& row : m_rows)
        std::visit([&](auto slot) { addRow(m_options, row, slot); }, row.slot);
}

bool CommandLine::parse(int argc, const char* const* argv, base::string& error) {
    // The library fills m_positional with the arguments that are not switches.
    if (!m_options.parse(argc, argv, error, &m_positional))
        return false;
    for (const SwitchRow& row : m_rows) {
        // The registration row has no name and is skipped.
        const base::CmdLineOption* option = row.name.empty() ? nullptr : m_options.find(row.name);
        if (!option || !option->isSet())
            continue;
        // The checks only see switches that were given.
        if ((row.range && !checkRange(*option, *row.range, error)) ||
            (!row.words.empty() && !checkWords(*option, row, error)))
            return false;
    }
    // Runs after the range check, so a whole number from 0 to 2^40 reaches it.
    if (m_switches.host.maxMemory->isSet() && !checkMemoryCap(*m_switches.host.maxMemory, error))
        return false;
    // With two or more positional arguments, one may be a word meant as the value of a switch
    // whose value is optional. E.g. "scene-import -v loud a.fbx": "loud" does not start with '-',
    // is not a file and -v does not accept it, so the run stops with "unexpected value 'loud'
    // after -v" instead of taking "loud" for a second model.
    if (m_positional.size() > 1)
        for (int i = 1; i + 1 < argc; ++i) {
            const std::string_view arg = argv[i], next = argv[i + 1];
            // Arguments after "--" are not switches, so the scan stops there.
            if (arg == "--")
                break;
            // Both names of a switch are matched.
            for (const SwitchRow& row : m_rows)
                if (row.values == Values::optional &&
                    (arg == row.name || (!row.altName.empty() && arg == row.altName)) &&
                    !next.starts_with('-') && !exists(next) &&
                    !m_options.find(arg)->accepts(next)) {
                    error = base::format("unexpected value '{}' after {}", next, arg);
                    return false;
                }
        }
    return true;
}

const base::CmdLineOption* CommandLine::givenOnly(Where where) const noexcept {
    // Gives the first switch of that kind that was set, in table order, so the usage message names
    // that one.
    for (const SwitchRow& row : m_rows)
        if (row.where == where)
            if (const base::CmdLineOption* option = m_options.find(row.name); option->isSet())
                return option;
    return nullptr;
}

base::string CommandLine::helpText() const {
    return m_options.helpText(100);
}

std::uint64_t defaultMemoryCapMiB(unsigned jobs) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory is a huge mapping that no address-space
    // cap admits.
    (void)jobs;
    return 0;
#else
    // sysconf gives -1 on failure; any non-positive answer gives 0, meaning no limit.
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0)
        return 0;
    // Physical memory in MiB; e.g. 16 GiB gives 16384, and with 4 jobs the cap is 16384 * 3 / 4 /
    // 4 = 3072 MiB.
    const std::uint64_t mib = std::uint64_t(pages) * std::uint64_t(size) >> 20;
    // 0 jobs counts as 1, and the result never falls below minimalImportMiB.
    return std::max<std::uint64_t>(mib * 3 / 4 / std::max(1u, jobs), minimalImportMiB);
#endif
}

bool isOn(const base::CmdLineValue<bool>* option) noexcept {
    // A null or unset switch is off.
    return option && option->isSet() && option->value();
}

base::string valueOr(const base::CmdLineValue<base::string>* option) {
    // An unset switch reads as an empty string, the same as one given empty, so callers that must
    // tell them apart also test isSet.
    return option && option->isSet() ? option->value() : base::string();
}

base::JSONLayout jsonLayout(const HostSwitches& switches) noexcept {
    const auto* option = switches.jsonLayout;
    // Only the exact word "keyed" selects the keyed layout; anything else, including no switch,
    // gives the list layout.
    return option && option->isSet() && option->value() == "keyed" ? base::JSONLayout::keyed
                                                                   : base::JSONLayout::list;
}

} // namespace host
