// scene-import: the stand-alone host. Reads the command (command.h) and
// dispatches on its kind: one model imported (in an isolated child process
// unless --no-isolation) and handed to the features the switches ask for, a
// document read back, a batch, reports merged. Each feature lives in its own
// file under host/ and is one function called with the imported scene
// (import_run.h); adding one is a row in the switch table (host_options.cpp)
// and a line in sceneFeatures.
//
// Exit codes: 0 imported, 1 the model (or the module, or the output) failed,
// 2 usage error, 3 a mesh failed validation. A batch: 0, 1 some files
// failed, 2, 4 the run failed (batch.h).
#include "about.h"
#include "archive_input.h"
#include "batch/html_report.h"
#include "batch/report_merge.h"
#include "command.h"
#include "host_log.h"
#include "host_options.h"
#include "import_run.h"
#include "interrupts.h"
#include "isolation.h"
#include "model_view.h"
#include "output_file.h"
#include "read_back.h"
#include "scene_features.h"
#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/stream/b_fs_archive.h>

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

// Why the preview cannot be written, found before the import: exit 1.
int previewFailure(const host::Command& command) {
    if (const base::string& path = command.requests.preview.path; !path.empty())
        if (const base::string problem = host::outputProblem(path); !problem.empty())
            return failure(problem);
    return exitImported;
}

// The scene read is the scene imported: the same features run on it (the
// document itself is written by readBack, after them).
int readDocument(const host::CommandLine& line, const host::Command& command, host::HostLog& log) {
    if (const int code = previewFailure(command))
        return code;
    const host::Switches& switches = line.switches();
    const bool reports = command.requests.reports;
    const base::vector<host::SceneFeature> features =
        host::sceneFeatures(switches, command.requests, {}, command.summary && reports);
    return host::readBack(command.source, command.output, command.summary && !reports, log,
                          host::jsonLayout(switches.host), command.requests.format, features,
                          &line.options(), host::isOn(switches.host.plainIndices));
}

// Several models: each child imports one with the features a batch allows
// (--time, --validate, the document).
int convertBatch(const host::CommandLine& line, host::Command& command, host::HostLog& log) {
    host::BatchSettings& settings = command.batch;
    settings.limits = isolationLimits(line.switches().host, settings.jobs);
    return host::runBatch(
        settings, [&](const host::ImportSettings& one, host::ImportRecord& record) {
            base::vector<host::SceneFeature> features =
                host::sceneFeatures(line.switches(), command.requests, one.output, false);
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
            return host::importScene(one, line.options(), log, features, record);
        });
}

int importModel(const host::CommandLine& line, const host::Command& command, host::HostLog& log) {
    if (const int code = previewFailure(command))
        return code;
    const host::ImportSettings settings{command.source, command.output, command.modulePath, {}, {}};
    // A member of an archive is checked when the archive is opened.
    if (!host::insideArchive(settings.model))
        if (const base::string problem = host::modelProblem(settings.model); !problem.empty())
            return failure(problem);
    if (!settings.output.empty() && settings.output != "-")
        if (const base::string problem = host::outputProblem(settings.output); !problem.empty())
            return failure(problem);
    const host::Switches& switches = line.switches();
    const base::vector<host::SceneFeature> features =
        host::sceneFeatures(switches, command.requests, settings.output, command.summary);
    if (host::isOn(switches.host.noIsolation)) {
        host::ImportRecord record;
        return host::importScene(settings, line.options(), log, features, record);
    }
    return importIsolated(settings, line.options(), log, features,
                          isolationLimits(switches.host, 1), command.requests.preview.path);
}

// How much the host logs, and what an archive member may expand to: that
// follows the memory cap, so a decompression bomb fails at the cap the user
// gave.
void applyHostSwitches(const host::HostSwitches& switches, host::HostLog& log) {
    if (switches.verbose->isSet())
        log.setShownLevel(switches.verbose->values().empty() ? int(base::logInfo)
                                                             : switches.verbose->value());
    else if (host::isOn(switches.quiet))
        log.setShownLevel(base::logError);
    if (switches.maxMemory->isSet() && switches.maxMemory->value() > 0)
        base::fs::setArchiveMemoryLimit(std::uint64_t(switches.maxMemory->value()) << 20);
}

int run(int argc, char** argv, host::HostLog& log) {
    host::CommandLine line;
    host::Command command;
    base::string error;
    if (!line.parse(argc, argv, error) || !host::readCommand(line, command, error))
        return usageError(error);
    applyHostSwitches(line.switches().host, log);
    switch (command.kind) {
    case host::CommandKind::help: {
        printUsage(stdout);
        const base::string help = line.helpText();
        std::fputc('\n', stdout);
        std::fwrite(help.data(), 1, help.size(), stdout);
        return exitImported;
    }
    case host::CommandKind::version:
        return host::printVersion(command.modulePath);
    case host::CommandKind::formats:
        return host::printFormats(command.modulePath);
    case host::CommandKind::read:
        return readDocument(line, command, log);
    case host::CommandKind::mergeReports:
        return host::mergeReportFiles(command.source, line.positional(),
                                      host::valueOr(line.switches().batch.reportHtml));
    case host::CommandKind::batch:
        return convertBatch(line, command, log);
    case host::CommandKind::import:
        break;
    }
    return importModel(line, command, log);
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
