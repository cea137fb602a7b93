// scene-import: the stand-alone host. Parses the command line and dispatches:
// one model imported (in an isolated child process unless --no-isolation)
// and handed to the features the switches ask for. Each feature lives in its
// own file under host/ and is one function called with the imported scene
// (scene_import.h); adding one is a switch in registerFeatureSwitches and a
// line in sceneFeatures.
//
// Exit codes: 0 imported, 1 the model (or the module, or the output) failed,
// 2 usage error, 3 a mesh failed validation. A batch: 0, 1 some files
// failed, 2, 4 the run failed (batch.h).
#include "about.h"
#include "animation_view.h"
#include "archive_input.h"
#include "batch.h"
#include "host_log.h"
#include "host_options.h"
#include "html_report.h"
#include "interrupts.h"
#include "isolation.h"
#include "listing.h"
#include "model_view.h"
#include "module_loader.h"
#include "output_file.h"
#include "preview_switches.h"
#include "read_back.h"
#include "report_merge.h"
#include "scene_export.h"
#include "scene_features.h"
#include "scene_import.h"
#include "texture_extract.h"
#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/stream/b_fs_archive.h>
#include <scene_assimp/scene/scene_cmdline.h>
#include <scene_assimp/scene/scene_interfaces.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>

namespace {

enum ExitCode : int { exitImported = 0, exitFailed = 1, exitUsage = 2, exitInvalid = 3 };

void printUsage(std::FILE* to) {
    std::fputs("usage: scene-import [switches] MODEL [-o OUT.json]\n"
               "       scene-import [switches] MODEL... [-o OUTDIR/]\n"
               "       scene-import [switches] --batch DIR [-o OUTDIR/]\n"
               "Imports MODEL with the assimp importer module and writes the scene as JSON\n"
               "(-o - writes it to standard output). Several models, or --batch, convert\n"
               "each one in its own process and print a table of the results.\n",
               to);
}

int usageError(std::string_view message) {
    std::fprintf(stderr, "scene-import: %.*s\nTry 'scene-import --help'.\n", int(message.size()),
                 message.data());
    return exitUsage;
}

int failure(std::string_view message) {
    std::fprintf(stderr, "scene-import: %.*s\n", int(message.size()), message.data());
    return exitFailed;
}

// Switches of the features beyond the host's own.
struct FeatureSwitches {
    base::CmdLineValue<base::string>* read = nullptr;
    base::CmdLineValue<base::string>* list = nullptr;
    base::CmdLineValue<bool>* noHeader = nullptr;
    base::CmdLineValue<base::string>* view = nullptr;
    host::AnimationSwitches animation;
    host::preview::PreviewSwitches preview;
    host::ExtractSwitches extractTextures;
    host::ExportSwitches exporting;
};

FeatureSwitches registerFeatureSwitches(base::CmdLineOptions& options) {
    FeatureSwitches s;
    s.read = options.addValue<base::string>(
        "--read", {},
        "Read a scene document written by this program (instead of importing a model) and, "
        "with -o, write it again. --list, --time, --frames, --preview, --extract-textures, "
        "--validate and --export work on the scene read as on an imported one.");
    s.list = options.addValue<base::string>(
        "--list", {},
        "Print one line per object of the kinds given, separated by commas: cameras and lights "
        "(name, node path, world position and view direction, lens or light values), nodes "
        "(world position of every node), poses (local translate, rotate and scale), meshes "
        "(name, node path, vertices, faces, materials), tree (the node tree, indented). Fields "
        "are separated by tabs; nodes, poses and meshes start with a header line.");
    s.noHeader = options.addValue<bool>("--no-header", {},
                                        "Leave out the header lines of --list's tables.", 0, 1);
    s.view = options.addValue<base::string>(
        "--view", {},
        "Write a page that shows the model in 3D (orbit controls, the animation's clips, "
        "wireframe); it holds everything it needs and opens from a file with no network.");
    s.animation = host::registerAnimationSwitches(options);
    s.preview = host::preview::registerSwitches(options);
    s.extractTextures = host::registerExtractTextures(options);
    s.exporting = host::registerExportSwitches(options);
    return s;
}

// What the feature switches ask for, checked before anything is imported.
struct FeatureRequests {
    base::vector<host::ListKind> listed;
    host::preview::PreviewRequest preview;
    // --list or --frames print on standard output; the summary moves aside.
    bool reports = false;
    // The format of -o, and the second output of --export with its own.
    host::OutputFormat format = host::OutputFormat::json;
    base::string also;
    host::OutputFormat alsoFormat = host::OutputFormat::json;
};

// The formats of -o (OUTDIR/ in a batch) and --export; false with a usage message.
bool readOutputFormats(const FeatureSwitches& more, const base::string& output,
                       FeatureRequests& requests, base::string& error) {
    if (!host::outputFormat(more.exporting, output, requests.format, error))
        return false;
    if (!more.exporting.also->isSet())
        return true;
    requests.also = more.exporting.also->value();
    if (requests.also.empty() || requests.also == "-") {
        error = "--export needs a file name";
        return false;
    }
    host::ExportSwitches byName; // the extension alone decides
    return host::outputFormat(byName, requests.also, requests.alsoFormat, error);
}

// What the feature switches ask of a run on 'source' (a model or a document
// read) writing 'output'; false with a usage message.
bool readFeatureRequests(const FeatureSwitches& more, const base::string& source,
                         const base::string& output, FeatureRequests& requests,
                         base::string& error) {
    if (!host::preview::readSwitches(more.preview, source, requests.preview, error))
        return false;
    requests.preview.write = host::writeBytes;
    if (!readOutputFormats(more, output, requests, error))
        return false;
    if (more.list->isSet() && !host::parseListKinds(more.list->value(), requests.listed, error))
        return false;
    requests.reports = !requests.listed.empty() || more.animation.frames->isSet();
    return true;
}

// The features the switches ask for, in the order they run: play the
// animation at --time, validate, write the document, then the reports.
base::vector<host::SceneFeature> sceneFeatures(const host::HostSwitches& switches,
                                               const FeatureSwitches& more,
                                               const FeatureRequests& requests,
                                               const base::string& output, bool wantSummary) {
    base::vector<host::SceneFeature> features;
    // Each feature tells the host what it does, for a run out of time.
    auto add = [&](const char* phase, host::SceneFeature feature) {
        features.emplace_back([phase, feature = std::move(feature)](host::ImportedScene& scene) {
            host::notePhase(phase);
            return feature(scene);
        });
    };
    if (more.animation.time->isSet())
        add("playing the animation",
            [times = more.animation.time->values()](host::ImportedScene& scene) {
                host::warnTimesOutOfRange(scene.factory, times);
                host::playAt(scene.factory, times.front());
                return 0;
            });
    if (host::isOn(switches.validate))
        add("validating the meshes", host::validateMeshes);
    if (host::isOn(switches.plainIndices))
        add("decoding the indices", [](host::ImportedScene& scene) {
            host::decodeIndices(scene.factory);
            return 0;
        });
    for (const auto& [path, format] :
         {std::pair(output, requests.format), std::pair(requests.also, requests.alsoFormat)})
        if (!path.empty())
            add("writing the document",
                [path, format, layout = host::jsonLayout(switches),
                 snapshot = more.animation.time->isSet()](host::ImportedScene& scene) {
                    return host::writeSceneFeature(scene, path, format, layout, snapshot);
                });
    if (more.view->isSet())
        add("writing the 3D view", [path = more.view->value()](host::ImportedScene& scene) {
            return host::viewFeature(scene.factory, scene.model, path);
        });
    if (!requests.preview.path.empty())
        add("drawing the preview", [preview = requests.preview](host::ImportedScene& scene) {
            return host::preview::previewFeature(scene.factory, preview);
        });
    if (requests.reports)
        add("listing the scene and sampling its frames",
            [animation = more.animation, listed = requests.listed,
             headers = !host::isOn(more.noHeader)](host::ImportedScene& scene) {
                const base::string report =
                    host::animationReport(scene.factory, animation, listed, headers);
                std::fwrite(report.data(), 1, report.size(), scene.text);
                return 0;
            });
    if (more.extractTextures.folder->isSet())
        add("extracting the textures",
            [extract = more.extractTextures](host::ImportedScene& scene) {
                return host::runExtractTextures(extract, scene.factory, scene.text) ? 1 : 0;
            });
    if (wantSummary)
        add("printing the summary", [reports = requests.reports](host::ImportedScene& scene) {
            // Beside a report on standard output, the summary goes to standard error.
            if (reports)
                scene.text = stderr;
            return host::printSummary(scene);
        });
    return features;
}

// The limits of the isolated imports; what a packed model may expand to
// follows the memory cap, so a decompression bomb fails at that cap.
host::IsolationLimits isolationLimits(const host::HostSwitches& switches, unsigned jobs) {
    host::IsolationLimits limits;
    if (switches.timeout->isSet())
        limits.timeoutSeconds = std::uint32_t(switches.timeout->value());
    limits.maxMemoryMiB = switches.maxMemory->isSet() ? std::uint64_t(switches.maxMemory->value())
                                                      : host::defaultMemoryCapMiB(jobs);
    if (limits.maxMemoryMiB)
        base::fs::setArchiveMemoryLimit(limits.maxMemoryMiB << 20);
    return limits;
}

// One model, isolated: the child imports and runs the features; the host
// reports a child that crashed or ran out of time, and removes what it left.
int importIsolated(const host::ImportSettings& settings, const base::CmdLineOptions& options,
                   host::HostLog& log, std::span<const host::SceneFeature> features,
                   const host::IsolationLimits& limits, const base::string& preview) {
    const host::DeferInterrupts deferred;
    const host::ChildEnd end = host::runIsolated(limits, [&](int recordFd) {
        host::ImportRecord record;
        const int code = host::importScene(settings, options, log, features, record);
        host::sendRecord(recordFd, record);
        return code;
    });
    if (end.kind == host::ChildEnd::exited && end.code <= exitInvalid && !host::interruption())
        return end.code;
    if (end.kind == host::ChildEnd::notStarted)
        return failure(end.failure);
    // The child's partial files, if it got that far.
    for (const base::string* written : {&settings.output, &preview})
        if (!written->empty() && *written != "-")
            ::unlink(host::temporaryPath(*written, end.pid).c_str());
    if (const int signal = host::interruption())
        return host::exitCodeFor(signal);
    switch (end.kind) {
    case host::ChildEnd::signalled:
        return failure(base::format("assimp crashed reading '{}' ({})", settings.model,
                                    host::signalText(end.code)));
    case host::ChildEnd::timedOut:
        return failure(base::format("gave up on '{}' {}", settings.model, host::timeoutText(end)));
    default:
        // A code the host never answers (a sanitizer's report): passed on.
        std::fprintf(stderr, "scene-import: the import of '%s' ended with code %d\n",
                     settings.model.c_str(), end.code);
        return end.code;
    }
}

// Option values that do not fit their attribute are usage errors; find them
// before the import rather than after it.
bool optionsFit(const base::CmdLineOptions& options, base::string& error) {
    base::AttribMap probe;
    return scene::apply_command_line(options, probe, scene::scene_schema::type(), error) &&
           scene::apply_command_line(options, probe, scene::sceneImporter_schema::type(), error);
}

// Several models: each child imports one with the features a batch allows
// (--time, --validate, the document).
int runBatch(const host::HostSwitches& switches, const FeatureSwitches& more,
             const host::BatchSwitches& batch, const base::CmdLineOptions& options,
             const base::vector<base::string>& positional, host::HostLog& hostLog) {
    for (const base::CmdLineOption* single :
         {static_cast<const base::CmdLineOption*>(more.list),
          static_cast<const base::CmdLineOption*>(more.animation.frames),
          static_cast<const base::CmdLineOption*>(more.preview.output),
          static_cast<const base::CmdLineOption*>(more.extractTextures.folder),
          static_cast<const base::CmdLineOption*>(more.extractTextures.force),
          static_cast<const base::CmdLineOption*>(switches.summary),
          static_cast<const base::CmdLineOption*>(switches.noIsolation)})
        if (single->isSet())
            return usageError(base::format("{} takes a single model", single->name()));
    host::BatchSettings settings;
    settings.models = positional;
    if (batch.folder->isSet())
        settings.folder = batch.folder->value();
    if (switches.output->isSet()) {
        settings.outputFolder = switches.output->values().front();
        if (settings.outputFolder.empty() || settings.outputFolder == "-")
            return usageError("-o names a folder when converting several models");
        struct stat info {};
        if (::stat(settings.outputFolder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
            return usageError(base::format("-o '{}' is not a folder; several models need one",
                                           settings.outputFolder));
    }
    if (batch.report->isSet())
        settings.report = batch.report->value();
    if (settings.report.empty() && batch.report->isSet())
        return usageError("--report needs a file name");
    if (batch.reportHtml->isSet())
        settings.reportHtml = batch.reportHtml->value();
    if (settings.reportHtml.empty() && batch.reportHtml->isSet())
        return usageError("--report-html needs a file name");
    settings.modulePath =
        switches.plugin->isSet() ? switches.plugin->value() : host::ModuleLoader::defaultPath();
    settings.jobs = batch.jobs->isSet() ? unsigned(batch.jobs->value()) : host::defaultJobs();
    settings.limits = isolationLimits(switches, settings.jobs);
    settings.quiet = host::isOn(switches.quiet);
    settings.childMessages = switches.verbose->isSet();
    base::string error;
    if (!host::readShardSwitches(batch, settings, error))
        return usageError(error);
    FeatureRequests requests;
    if (!readOutputFormats(more, settings.outputFolder, requests, error))
        return usageError(error);
    if (!requests.also.empty())
        return usageError("--export takes a single model");
    settings.extension = host::extensionOf(requests.format);
    return host::runBatch(
        settings, [&](const host::ImportSettings& one, host::ImportRecord& record) {
            base::vector<host::SceneFeature> features =
                sceneFeatures(switches, more, requests, one.output, false);
            if (!one.view.empty())
                features.emplace_back([&one](host::ImportedScene& scene) {
                    host::notePhase("writing the 3D view");
                    host::viewFeature(scene.factory, one.model, one.view);
                    return 0; // a card without a view still imported
                });
            if (!one.thumbnail.empty())
                features.emplace_back([&one](host::ImportedScene& scene) {
                    host::notePhase("drawing the thumbnail");
                    return host::thumbnailFeature(scene.factory, one.model, one.thumbnail);
                });
            return host::importScene(one, options, hostLog, features, record);
        });
}

int run(int argc, char** argv, host::HostLog& hostLog) {
    base::CmdLineOptions options;
    const host::HostSwitches switches = host::registerHostSwitches(options);
    const FeatureSwitches more = registerFeatureSwitches(options);
    const host::BatchSwitches batch = host::registerBatchSwitches(options);
    base::string error;
    base::vector<base::string> positional;
    if (!host::parseCommandLine(options, argc, argv, positional, error))
        return usageError(error);
    if (host::isOn(switches.help)) {
        printUsage(stdout);
        std::fputs("\n", stdout);
        const base::string help = options.helpText(100);
        std::fwrite(help.data(), 1, help.size(), stdout);
        return exitImported;
    }
    if (host::isOn(switches.version) || host::isOn(switches.formats)) {
        const base::string module =
            switches.plugin->isSet() ? switches.plugin->value() : host::ModuleLoader::defaultPath();
        return host::isOn(switches.version) ? host::printVersion(module)
                                            : host::printFormats(module);
    }
    if (switches.verbose->isSet())
        hostLog.setShownLevel(switches.verbose->values().empty() ? int(base::logInfo)
                                                                 : switches.verbose->value());
    else if (host::isOn(switches.quiet))
        hostLog.setShownLevel(base::logError);
    // What an archive member may expand to follows the memory cap, so a
    // decompression bomb fails at the cap the user gave.
    if (switches.maxMemory->isSet() && switches.maxMemory->value() > 0)
        base::fs::setArchiveMemoryLimit(std::uint64_t(switches.maxMemory->value()) << 20);

    if (const auto* read = more.read; read->isSet()) {
        if (!positional.empty())
            return usageError("--read takes no model");
        const base::string output =
            switches.output->isSet() ? switches.output->values().front() : base::string();
        FeatureRequests requests;
        if (!readFeatureRequests(more, read->value(), output, requests, error))
            return usageError(error);
        const host::RunFile outputs[] = {
            {"-o", output}, {"--preview", requests.preview.path}, {"--export", requests.also}};
        const host::RunFile inputs[] = {{"the document", read->value()}};
        if (const base::string clash = host::outputClash(outputs, inputs); !clash.empty())
            return usageError(clash);
        if (!requests.preview.path.empty())
            if (const base::string problem = host::outputProblem(requests.preview.path);
                !problem.empty())
                return failure(problem);
        // The scene read is the scene imported: the same features run on it
        // (the document itself is written by readBack, after them).
        const bool summary = switches.summary->isSet() ? switches.summary->value()
                                                       : output.empty() && requests.listed.empty();
        const base::vector<host::SceneFeature> features =
            sceneFeatures(switches, more, requests, {}, summary && requests.reports);
        return host::readBack(read->value(), output, summary && !requests.reports, hostLog,
                              host::jsonLayout(switches), requests.format, features, &options,
                              host::isOn(switches.plainIndices));
    }
    if (batch.mergeReports->isSet()) {
        const base::string page =
            batch.reportHtml->isSet() ? batch.reportHtml->value() : base::string();
        const host::RunFile outputs[] = {{"--merge-reports", batch.mergeReports->value()},
                                         {"--report-html", page}};
        base::vector<host::RunFile> inputs;
        for (const base::string& report : positional)
            inputs.push_back({"a report to merge", report});
        if (const base::string clash = host::outputClash(outputs, inputs); !clash.empty())
            return usageError(clash);
        return host::mergeReportFiles(batch.mergeReports->value(), positional, page);
    }
    if (host::wantsBatch(batch, positional.size(),
                         switches.output->isSet() ? switches.output->values().front()
                                                  : base::string())) {
        if (!optionsFit(options, error))
            return usageError(error);
        return runBatch(switches, more, batch, options, positional, hostLog);
    }
    // A report lists the files of a batch; with one model and -o FILE the
    // document's path would be taken for a folder.
    if (const char* only = host::batchOnlySwitch(batch))
        return usageError(
            base::format("{} needs a batch: several models, --batch DIR or -o OUTDIR/", only));
    if (positional.empty())
        return usageError("no model given");

    host::ImportSettings settings;
    settings.model = positional.front();
    settings.modulePath =
        switches.plugin->isSet() ? switches.plugin->value() : host::ModuleLoader::defaultPath();
    if (switches.output->isSet()) {
        settings.output = switches.output->values().front();
        if (settings.output.empty())
            return usageError("-o needs a file name or '-'");
    }
    const bool toFile = !settings.output.empty() && settings.output != "-";

    if (!optionsFit(options, error))
        return usageError(error);

    FeatureRequests requests;
    if (!readFeatureRequests(more, settings.model, settings.output, requests, error))
        return usageError(error);
    {
        const host::RunFile outputs[] = {
            {"-o", settings.output},
            {"--preview", requests.preview.path},
            {"--view", more.view->isSet() ? more.view->value() : base::string()},
            {"--export", requests.also}};
        const host::RunFile inputs[] = {{"the model", host::fileOfModel(settings.model)}};
        if (const base::string clash = host::outputClash(outputs, inputs); !clash.empty())
            return usageError(clash);
    }
    if (!requests.preview.path.empty())
        if (const base::string problem = host::outputProblem(requests.preview.path);
            !problem.empty())
            return failure(problem);

    // A member of an archive is checked when the archive is opened.
    if (!host::insideArchive(settings.model))
        if (const base::string problem = host::modelProblem(settings.model); !problem.empty())
            return failure(problem);
    if (toFile)
        if (const base::string problem = host::outputProblem(settings.output); !problem.empty())
            return failure(problem);

    // Listing stands in for the summary unless --summary asks for both.
    const bool wantSummary = switches.summary->isSet()
                                 ? switches.summary->value()
                                 : settings.output.empty() && requests.listed.empty();
    const base::vector<host::SceneFeature> features =
        sceneFeatures(switches, more, requests, settings.output, wantSummary);
    if (host::isOn(switches.noIsolation)) {
        host::ImportRecord record;
        return host::importScene(settings, options, hostLog, features, record);
    }
    return importIsolated(settings, options, hostLog, features, isolationLimits(switches, 1),
                          requests.preview.path);
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // A closed pipe or a file-size limit ends a write with an error the host
    // reports, instead of killing it.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    host::catchInterrupts();
    host::HostLog hostLog;
    base::ScopedLog scoped(hostLog);
    try {
        return run(argc, argv, hostLog);
    } catch (const base::exception& e) {
        return failure(e.message());
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("unknown failure");
    }
}
