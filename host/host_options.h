// The host's command line: one table holds every switch (the host's own, the
// importer options of the scene library, those of the host's features and of
// a batch) with its value type, what values it allows, its help and where it
// applies. Registration, the checks of the values, --help and the rules of a
// single import and a batch all read that table, so a switch is added in one
// row.
#pragma once

#include "animation_view.h"
#include "batch/batch.h"
#include "preview_switches.h"
#include "scene_export.h"
#include "texture_extract.h"
#include <scene_assimp/base/b_cmdline.h>
#include <scene_assimp/base/b_json.h>
#include <scene_assimp/base/b_memory.h>

#include <cstdint>
#include <optional>
#include <variant>

namespace host {

struct HostSwitches {
    base::CmdLineValue<bool>* help = nullptr;
    base::CmdLineValue<bool>* version = nullptr;
    base::CmdLineValue<bool>* formats = nullptr;
    base::CmdLineValue<base::string>* output = nullptr;
    base::CmdLineValue<base::string>* plugin = nullptr;
    base::CmdLineValue<bool>* summary = nullptr;
    base::CmdLineValue<bool>* validate = nullptr;
    base::CmdLineValue<int>* verbose = nullptr;
    base::CmdLineValue<bool>* quiet = nullptr;
    base::CmdLineValue<bool>* flipTextureCoordinates = nullptr;
    base::CmdLineValue<bool>* flipFaceWinding = nullptr;
    base::CmdLineValue<std::int64_t>* timeout = nullptr;
    base::CmdLineValue<bool>* noIsolation = nullptr;
    base::CmdLineValue<std::int64_t>* maxMemory = nullptr;
    base::CmdLineValue<base::string>* jsonLayout = nullptr;
    base::CmdLineValue<bool>* plainIndices = nullptr;
};

// The switches of what runs on an imported (or read) scene.
struct FeatureSwitches {
    base::CmdLineValue<base::string>* read = nullptr;
    base::CmdLineValue<base::string>* list = nullptr;
    base::CmdLineValue<bool>* noHeader = nullptr;
    base::CmdLineValue<base::string>* view = nullptr;
    AnimationSwitches animation;
    preview::PreviewSwitches preview;
    ExtractSwitches extractTextures;
    ExportSwitches exporting;
};

struct Switches {
    HostSwitches host;
    FeatureSwitches features;
    BatchSwitches batch;
};

// Where a switch applies; a switch given where it does not is a usage error.
enum class Where : std::uint8_t {
    anywhere,
    oneModel,  // not in a batch: "--list takes a single model"
    batchOnly, // only in a batch: "--report needs a batch: ..."; not with --read either
    importing, // when importing models, one or a batch: "--timeout does nothing with --read"
    oneImport, // one model imported: not in a batch, nothing with --read
    merging,   // merging reports: nothing with --read
};

// How many values a switch takes.
enum class Values : std::uint8_t {
    one,
    // None or one: a word after it that neither converts nor names a file is
    // a mistake ("-v abc model.obj"), not a second model.
    optional,
    // One or more; repeated switches add theirs ("--time 0 --time 1.5").
    several,
};

// What numeric values a switch allows beyond what its type holds. An
// enumeration's number must name one of its values; counts are not negative.
struct Range {
    double min, max;
    bool whole;
};

// The slot a row's option is kept in decides its value type. The scene
// library registers its importer options itself (a row with a function);
// a row without a slot amends one of them (a range, a note, hidden).
using SwitchSlot =
    std::variant<std::monostate, void (*)(base::CmdLineOptions&), base::CmdLineValue<bool>**,
                 base::CmdLineValue<int>**, base::CmdLineValue<std::int64_t>**,
                 base::CmdLineValue<double>**, base::CmdLineValue<base::string>**>;

struct SwitchRow {
    std::string_view name;
    std::string_view altName;
    SwitchSlot slot;
    // The help; for an option of the scene library, what is added to its own.
    base::string help;
    Values values = Values::one;
    std::optional<Range> range = std::nullopt;
    Where where = Where::anywhere;
    // The words a text value must be one of; empty: any text.
    base::vector<std::string_view> words = {};
    // Still parsed (scripts that pass it keep working) but not in --help.
    bool hidden = false;
};

// The smallest --max-memory (MiB) with which an import of a small model
// still loads the module and reads it.
inline constexpr std::uint64_t minimalImportMiB = 256;

// The parsed command line: the options in table order and their typed slots.
class CommandLine {
public:
    CommandLine();

    // Parses 'argv' and checks every value against what its row allows. False
    // with a message for the user in 'error'.
    bool parse(int argc, const char* const* argv, base::string& error);

    const Switches& switches() const noexcept { return m_switches; }
    const base::CmdLineOptions& options() const noexcept { return m_options; }
    const base::vector<base::string>& positional() const noexcept { return m_positional; }

    // The first switch given whose row applies only 'where'; null when none is.
    const base::CmdLineOption* givenOnly(Where where) const noexcept;

    // The --help text of the switches, wrapped to 100 columns.
    base::string helpText() const;

private:
    base::CmdLineOptions m_options;
    Switches m_switches;
    base::vector<SwitchRow> m_rows;
    base::vector<base::string> m_positional;
};

// The address-space cap of an isolated import when --max-memory is not
// given: 3/4 of the physical memory shared by 'jobs' imports at once (0, no
// cap, in a build with the address sanitizer).
std::uint64_t defaultMemoryCapMiB(unsigned jobs) noexcept;

// Whether a bool switch was given and not switched off ("--validate false").
bool isOn(const base::CmdLineValue<bool>* option) noexcept;

// The layout --json-layout asks for (checked by CommandLine::parse).
base::JSONLayout jsonLayout(const HostSwitches& switches) noexcept;

// The value of a switch, or "" when it was not given.
base::string valueOr(const base::CmdLineValue<base::string>* option);

} // namespace host
