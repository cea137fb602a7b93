// What the command line asks for, as one value: the command line parsed
// (host_options.h), then sorted into one kind of run and checked as far as
// it can be before any file is read, so that every usage error comes before
// work starts. main.cpp only dispatches on the kind.
#pragma once

#include "batch/batch.h"
#include "host_options.h"
#include "listing.h"
#include "preview_switches.h"
#include "scene_export.h"
#include <scene_assimp/base/b_memory.h>

#include <cstdint>

namespace host {

enum class CommandKind : std::uint8_t {
    help,
    version,
    formats,
    read,         // a scene document read back (--read)
    mergeReports, // shards' reports merged (--merge-reports)
    batch,        // several models, --batch DIR or -o OUTDIR/
    import,       // one model
};

// What the feature switches ask of a run on one scene.
struct FeatureRequests {
    base::vector<ListKind> listed;
    preview::PreviewRequest preview;
    // --list or --frames print on standard output; the summary moves aside.
    bool reports = false;
    // The format of -o, and the second output of --export with its own.
    OutputFormat format = OutputFormat::json;
    base::string also;
    OutputFormat alsoFormat = OutputFormat::json;
};

struct Command {
    CommandKind kind = CommandKind::import;
    // The model (import), the document (read) or the merged report's path.
    base::string source;
    // -o as given: the document, or a batch's output folder; empty when none.
    base::string output;
    base::string modulePath;
    FeatureRequests requests;
    // The summary is printed (import, read).
    bool summary = false;
    // A batch's settings but its limits, which the run sets.
    BatchSettings batch;
};

// Sorts the parsed command line into a command and checks it; false with a
// usage message in 'error'.
bool readCommand(const CommandLine& line, Command& command, base::string& error);

} // namespace host
