/*
 * Turns the parsed command line into one Command and checks it before any file is touched.
 * readCommand fills the output and module paths for every kind, then picks the kind by precedence:
 * help, version or formats, --read, --merge-reports, a batch, and last a single import. Each
 * kind's reader refuses switches that belong to other kinds through givenOnly, copies the values
 * it needs into the Command and, where outputs exist, makes sure none names an input or another
 * output. The feature helpers are shared by --read and a single import, and readOutputFormats by
 * batches too.
 */
#include "command.h"

#include "archive_input.h"
#include "output_file.h"
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/scene/scene_cmdline.h>
#include <scene_assimp/scene/scene_module.h>
#include <scene_assimp/scene/scene_schema.h>

#include <sys/stat.h>

namespace host {

namespace {

// The formats of -o (OUTDIR/ in a batch) and --export; false with a usage message.
bool readOutputFormats(const FeatureSwitches& features, const base::string& output,
                       FeatureRequests& requests, base::string& error) {
    // -o's format comes from its name or from --format.
    if (!outputFormat(features.exporting, output, requests.format, error))
        return false;
    if (!features.exporting.also->isSet())
        return true;
    requests.also = features.exporting.also->value();
    // Standard output is only for -o, so "-" is refused as well as an empty name.
    if (requests.also.empty() || requests.also == "-") {
        error = "--export needs a file name";
        return false;
    }
    // A default-constructed ExportSwitches carries no --format, so --format never changes the
    // format of --export: "--format glb --export a.gltf" still writes glTF.
    ExportSwitches byName; // the extension alone decides
    return outputFormat(byName, requests.also, requests.alsoFormat, error);
}

// What the feature switches ask of a run on 'source' (a model or a document
// read); false with a usage message.
bool readFeatureRequests(const Switches& s, const base::string& source, Command& command,
                         base::string& error) {
    FeatureRequests& requests = command.requests;
    const FeatureSwitches& features = s.features;
    if (!preview::readSwitches(features.preview, source, requests.preview, error))
        return false;
    // The preview writes its file through writeBytes.
    requests.preview.write = writeBytes;
    if (!readOutputFormats(features, command.output, requests, error))
        return false;
    if (features.list->isSet() && !parseListKinds(features.list->value(), requests.listed, error))
        return false;
    // Set when --list or --frames will print on standard output.
    requests.reports = !requests.listed.empty() || features.animation.frames->isSet();
    // Listing stands in for the summary unless --summary asks for both.
    command.summary = s.host.summary->isSet() ? s.host.summary->value()
                                              : command.output.empty() && requests.listed.empty();
    return true;
}

// What a run on one scene writes must be neither its input nor another of
// its outputs; false with a usage message.
bool checkOutputs(const Command& command, const Switches& s, const RunFile& input,
                  base::string& error) {
    // Switches not given contribute empty paths.
    const RunFile outputs[] = {{"-o", command.output},
                               {"--preview", command.requests.preview.path},
                               {"--view", valueOr(s.features.view)},
                               {"--export", command.requests.also}};
    // One input: the model or document being read.
    error = outputClash(outputs, std::span(&input, 1));
    return error.empty();
}

// Option values that do not fit their attribute are usage errors; find them
// before the import rather than after it.
bool optionsFit(const base::CmdLineOptions& options, base::string& error) {
    // The options are applied to a throwaway attribute map under both schemas, the importer's only
    // when the scene's succeeds, so a bad value is reported before the import begins.
    base::AttribMap probe;
    return scene::apply_command_line(options, probe, scene::scene_schema::type(), error) &&
           scene::apply_command_line(options, probe, scene::sceneImporter_schema::type(), error);
}

bool readDocumentCommand(const CommandLine& line, Command& command, base::string& error) {
    const Switches& s = line.switches();
    // A positional argument here would be taken for a model that is never imported.
    if (!line.positional().empty()) {
        error = "--read takes no model";
        return false;
    }
    // A document is read in-process, alone: what only imports and batches
    // use would be silently dropped.
    for (const Where where : {Where::batchOnly, Where::importing, Where::oneImport, Where::merging})
        if (const base::CmdLineOption* unused = line.givenOnly(where)) {
            error = base::format("{} does nothing with --read", unused->name());
            return false;
        }
    // The document is both the source and the input the outputs are checked against.
    command.source = s.features.read->value();
    return readFeatureRequests(s, command.source, command, error) &&
           checkOutputs(command, s, {"the document", command.source}, error);
}

bool mergeCommand(const CommandLine& line, Command& command, base::string& error) {
    const BatchSwitches& batch = line.switches().batch;
    // For a merge 'source' is the merged report's path, an output; the positional reports are the
    // inputs neither output may name.
    command.source = batch.mergeReports->value();
    const RunFile outputs[] = {{"--merge-reports", command.source},
                               {"--report-html", valueOr(batch.reportHtml)}};
    base::vector<RunFile> inputs;
    for (const base::string& report : line.positional())
        inputs.push_back({"a report to merge", report});
    error = outputClash(outputs, inputs);
    return error.empty();
}

// A batch's report switch given empty is a mistake, not "no report".
bool readReportName(const base::CmdLineValue<base::string>* option, base::string& path,
                    base::string& error) {
    // An unset switch gives an empty path and no error.
    path = valueOr(option);
    if (path.empty() && option->isSet())
        error = base::format("{} needs a file name", option->name());
    return error.empty();
}

bool batchCommand(const CommandLine& line, Command& command, base::string& error) {
    const Switches& s = line.switches();
    // Scene option values are checked once here, before any child runs.
    if (!optionsFit(line.options(), error))
        return false;
    for (const Where where : {Where::oneModel, Where::oneImport})
        if (const base::CmdLineOption* single = line.givenOnly(where)) {
            error = base::format("{} takes a single model", single->name());
            return false;
        }
    BatchSettings& settings = command.batch;
    // Every positional argument is a model of the batch.
    settings.models = line.positional();
    settings.folder = valueOr(s.batch.folder);
    if (s.host.output->isSet()) {
        settings.outputFolder = command.output;
        // "-" is refused because several documents cannot share standard output.
        if (settings.outputFolder.empty() || settings.outputFolder == "-") {
            error = "-o names a folder when converting several models";
            return false;
        }
        struct stat info {};
        // A path that does not exist yet passes; one that exists must be a directory, so -o naming
        // an existing file is refused.
        if (::stat(settings.outputFolder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            error = base::format("-o '{}' is not a folder; several models need one",
                                 settings.outputFolder);
            return false;
        }
    }
    if (!readReportName(s.batch.report, settings.report, error) ||
        !readReportName(s.batch.reportHtml, settings.reportHtml, error))
        return false;
    settings.modulePath = command.modulePath;
    // --jobs is already held to 1..256 by the parser; without it defaultJobs() decides.
    settings.jobs = s.batch.jobs->isSet() ? unsigned(s.batch.jobs->value()) : defaultJobs();
    settings.quiet = isOn(s.host.quiet);
    // Children's messages are passed on whenever -v is given, at any level.
    settings.childMessages = s.host.verbose->isSet();
    if (!readShardSwitches(s.batch, settings, error) ||
        !readOutputFormats(s.features, settings.outputFolder, command.requests, error))
        return false;
    // The extension of every batch output follows the format chosen through -o and --format.
    settings.extension = extensionOf(command.requests.format);
    return true;
}

bool importCommand(const CommandLine& line, Command& command, base::string& error) {
    const Switches& s = line.switches();
    // A report lists the files of a batch; with one model and -o FILE the
    // document's path would be taken for a folder.
    if (const base::CmdLineOption* only = line.givenOnly(Where::batchOnly)) {
        error = base::format("{} needs a batch: several models, --batch DIR or -o OUTDIR/",
                             only->name());
        return false;
    }
    // Only the first positional argument is used; whether more of them make a batch is decided by
    // wantsBatch before this runs.
    if (line.positional().empty()) {
        error = "no model given";
        return false;
    }
    command.source = line.positional().front();
    // -o given with an empty value is refused, while "-" means standard output.
    if (s.host.output->isSet() && command.output.empty()) {
        error = "-o needs a file name or '-'";
        return false;
    }
    return optionsFit(line.options(), error) &&
           readFeatureRequests(s, command.source, command, error) &&
           checkOutputs(command, s, {"the model", fileOfModel(command.source)}, error);
}

} // namespace

bool readCommand(const CommandLine& line, Command& command, base::string& error) {
    const Switches& s = line.switches();
    // Set before the kind is known, since several kinds read them.
    command.output = valueOr(s.host.output);
    command.modulePath =
        s.host.plugin->isSet() ? s.host.plugin->value() : scene::ModuleLoader::defaultPath();
    // Help, version and formats return true without checking any other switch.
    if (isOn(s.host.help)) {
        command.kind = CommandKind::help;
    } else if (isOn(s.host.version) || isOn(s.host.formats)) {
        // With both --version and --formats, the version wins.
        command.kind = isOn(s.host.version) ? CommandKind::version : CommandKind::formats;
    } else if (s.features.read->isSet()) {
        command.kind = CommandKind::read;
        return readDocumentCommand(line, command, error);
    } else if (s.batch.mergeReports->isSet()) {
        command.kind = CommandKind::mergeReports;
        return mergeCommand(line, command, error);
    } else if (wantsBatch(s.batch, line.positional().size(), command.output)) {
        command.kind = CommandKind::batch;
        return batchCommand(line, command, error);
    } else {
        command.kind = CommandKind::import;
        return importCommand(line, command, error);
    }
    return true;
}

} // namespace host
