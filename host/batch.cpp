/*
 * Runs a batch import: each model from the command line or from a folder is imported in its own
 * isolated child process, several at once. The results become a table on stdout plus optional JSON
 * and HTML reports. registerBatchSwitches declares the options and readShardSwitches checks the
 * sharding ones. runBatch then prepares the output locations, collects inputs (expanding archives
 * into their members), names outputs before sharding, and loops starting children up to the job
 * limit while waiting on them. Each child's record comes back over a descriptor, judge turns its
 * end into a status, and an interrupt stops everything but still writes the reports.
 */
#include "batch.h"

#include "about.h"

#include "archive_input.h"
#include "batch_report.h"
#include "html_report.h"
#include "interrupts.h"
#include "model_view.h"
#include "module_loader.h"
#include "output_file.h"
#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/stream/b_fs_archive.h>
#include <scene_assimp/scene/scene_importer.h>
#include <scene_assimp/scene/scene_interfaces.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

namespace host {

namespace fs = std::filesystem;

namespace {

// The extensions the importer's descriptor lists, read in the host itself.
bool importerExtensions(const base::string& modulePath, base::string& extensions,
                        base::string& error) {
    // The descriptor's supportedExtensions string is what collectModels matches file names
    // against.
    return withImporterDescriptor(
        modulePath,
        [&](scene::IScenePluginDesc& importer) { extensions = importer.supportedExtensions(); },
        error);
}

// Creates the output folder and proves it takes files, before any import.
base::string prepareFolder(const base::string& folder) {
    std::error_code failure;
    // An existing folder is not an error for create_directories; only a failure to create one is.
    fs::create_directories(fs::path(folder.c_str()), failure);
    if (failure)
        return base::format("cannot create the output folder '{}': {}", folder, failure.message());
    // mkstemp fills in the trailing XXXXXX in place, so the probe needs a writable buffer. The
    // file is closed and removed at once, leaving the folder as it was.
    base::string probe = base::format("{}/.scene-import-XXXXXX", folder);
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return base::format("cannot write into the output folder '{}': {}", folder,
                            std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// A private folder below $TMPDIR (or /tmp); empty with 'error' when none can be made.
base::string temporaryFolder(base::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    base::string folder =
        base::format("{}/scene-import-XXXXXX", tmp && *tmp ? base::string(tmp) : "/tmp");
    // mkdtemp creates the folder with owner-only permissions and fills in the XXXXXX.
    if (!::mkdtemp(folder.data())) {
        error = base::format("cannot create a temporary folder: {}", std::strerror(errno));
        return {};
    }
    return folder;
}

void silenceOutput() {
    // After this, the child's stdout and stderr go to /dev/null, while the record still travels
    // over its own descriptor. If /dev/null cannot be opened, output is left alone.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

// Turns how the child ended into its record's status and reason.
void judge(const ChildEnd& end, ImportRecord& record) {
    // decodeRecord may overwrite the model, so the parent's model path is kept and put back. Time
    // and peak memory come from the ChildEnd.
    const base::string model = record.model;
    decodeRecord(end.record, record);
    record.model = model;
    record.seconds = end.seconds;
    record.peakKiB = end.peakKiB;
    switch (end.kind) {
    case ChildEnd::exited:
        // A zero exit with no imported record means the child sent none. Codes 1 to 3 keep
        // whatever status the child's record gave.
        if (end.code == 0 && !imported(record)) {
            record.status = "failed";
            record.reason = "the import gave no record";
        } else if (end.code > 3) {
            // A code the import never answers (a sanitizer's report).
            record.status = "failed";
            record.reason = base::format("the import ended with code {}", end.code);
        }
        break;
    case ChildEnd::signalled:
        record.status = "crashed";
        record.reason = base::format("assimp crashed reading it ({})", signalText(end.code));
        break;
    case ChildEnd::timedOut:
        record.status = "timeout";
        record.reason = base::format("gave up {}", timeoutText(end));
        break;
    case ChildEnd::notStarted:
        record.status = "failed";
        record.reason = end.failure;
        break;
    }
    // Records that did not import, other than invalid ones, list no output.
    if (!imported(record) && record.status != "invalid")
        record.output.clear();
}

} // namespace

// Each addValue returns an option pointer kept in BatchSwitches; the parser fills them, and later
// code reads isSet and value through these pointers.
BatchSwitches registerBatchSwitches(base::CmdLineOptions& options) {
    BatchSwitches s;
    s.folder = options.addValue<base::string>(
        "--batch", {},
        "Import every model file below this folder (with -o OUTDIR/, each to "
        "OUTDIR/<relative path>.json).");
    s.jobs = options.addValue<std::int64_t>(
        "-j", "--jobs", "Run this many imports at once in a batch (default: the number of cores).");
    s.report = options.addValue<base::string>(
        "--report", {}, "Write the batch's per-file records as JSON to this file.");
    s.reportHtml = options.addValue<base::string>(
        "--report-html", {},
        "Write one HTML page showing every file of the batch (thumbnail, status, counts).");
    s.shard = options.addValue<base::string>(
        "--shard", {},
        "Convert only shard K of N (K/N) of the batch's models, chosen by a hash of each "
        "model's path below the batch folder.");
    s.shardFromEnv = options.addValue<bool>(
        "--shard-from-env", {},
        "Take the shard from a Slurm array (SLURM_ARRAY_TASK_ID, _MIN, _MAX, _COUNT) or an "
        "indexed job (JOB_COMPLETION_INDEX with --shard-count).",
        0, 1);
    s.shardCount = options.addValue<std::int64_t>("--shard-count", {},
                                                  "The number of shards for --shard-from-env.");
    s.skipExisting = options.addValue<bool>(
        "--skip-existing", {},
        "Leave each model whose output document exists and is newer than the model.", 0, 1);
    s.mergeReports = options.addValue<base::string>(
        "--merge-reports", {},
        "Combine the --report documents given as arguments (one per shard) into this file.");
    return s;
}

bool readShardSwitches(const BatchSwitches& switches, BatchSettings& settings,
                       base::string& error) {
    // --shard-from-env only counts when it is both set and true.
    const bool fromEnv = switches.shardFromEnv->isSet() && switches.shardFromEnv->value();
    if (fromEnv && switches.shard->isSet()) {
        error = "--shard and --shard-from-env exclude each other";
        return false;
    }
    std::uint32_t count = 0;
    if (switches.shardCount->isSet()) {
        const std::int64_t n = switches.shardCount->value();
        // A count outside 1 to UINT32_MAX and a count without --shard-from-env are both rejected,
        // and the message says which.
        if (n < 1 || n > std::int64_t(UINT32_MAX) || !fromEnv) {
            error = fromEnv ? base::format("--shard-count wants a whole number above 0, not {}", n)
                            : base::string("--shard-count goes with --shard-from-env");
            return false;
        }
        count = std::uint32_t(n);
    }
    // An explicit --shard is parsed straight into settings.shard; combining it with the
    // environment was rejected above.
    if (switches.shard->isSet() && !parseShard(switches.shard->value(), settings.shard, error))
        return false;
    // std::getenv is passed in as the lookup, and 'count' is still 0 unless --shard-count was
    // given.
    if (fromEnv && !shardFromEnvironment(&std::getenv, count, settings.shard, error))
        return false;
    settings.skipExisting = switches.skipExisting->isSet() && switches.skipExisting->value();
    // Skipping compares against output documents, and those exist only with an output folder.
    if (settings.skipExisting && settings.outputFolder.empty()) {
        error = "--skip-existing needs -o OUTDIR/";
        return false;
    }
    return true;
}

// Returns the name of the first batch-only switch that was set, in the order listed, or null when
// none is set.
const char* batchOnlySwitch(const BatchSwitches& switches) noexcept {
    for (const base::CmdLineOption* option :
         {static_cast<const base::CmdLineOption*>(switches.report),
          static_cast<const base::CmdLineOption*>(switches.reportHtml),
          static_cast<const base::CmdLineOption*>(switches.shard),
          static_cast<const base::CmdLineOption*>(switches.shardFromEnv),
          static_cast<const base::CmdLineOption*>(switches.shardCount),
          static_cast<const base::CmdLineOption*>(switches.skipExisting)})
        if (option->isSet())
            return option->name().c_str();
    return nullptr;
}

bool wantsBatch(const BatchSwitches& switches, std::size_t models, const base::string& output) {
    // Any one of these turns on batch mode: a --batch folder, more than one model, or an output
    // ending in '/', such as "-o out/".
    return switches.folder->isSet() || models > 1 || (!output.empty() && output.back() == '/');
}

namespace {

// An archive in a batch folder is a folder too: each model inside is an
// input, named below the archive's name. One that cannot be listed stays an
// input itself, so its failure gets a record.
void addArchiveMembers(const base::string& archive, const base::string& name,
                       std::string_view extensions, base::vector<BatchInput>& found) {
    base::vector<base::string> members;
    try {
        // An archive that the archive file system opens as a folder gives its files; otherwise, or
        // on an exception, the archive itself is the one input.
        if (base::fs::master().isFolder(archive))
            members = base::fs::listFilesBelow(archive);
        else
            members.push_back(archive);
    } catch (const base::exception&) {
        members.assign(1, archive);
    }
    for (const base::string& member : members) {
        if (member == archive) {
            // The archive as its own entry keeps its relative name unchanged.
            found.push_back({archive, name, {}});
        } else if (base::fs::hasExtensionIn(base::fs::innerName(member), extensions)) {
            // A member's name is the archive's relative name followed by the member's path after
            // the archive: "sub/a.zip" and ".../a.zip/m.obj" give "sub/a.zip/m.obj". Members whose
            // inner name has no listed extension are skipped.
            found.push_back({member, name + member.substr(archive.size()), {}});
        }
    }
}

} // namespace

bool collectModels(const base::string& folder, std::string_view extensions,
                   const base::string& skip, base::vector<BatchInput>& inputs,
                   base::string& error) {
    const fs::path root(folder.c_str());
    std::error_code failure;
    // Unreadable subfolders are skipped instead of ending the walk.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                        failure);
    if (failure) {
        error = base::format("cannot read the folder '{}': {}", folder, failure.message());
        return false;
    }
    base::vector<BatchInput> found;
    // increment reports errors through 'failure' instead of throwing. The loop breaks on the first
    // error, and the check after the loop turns it into the returned error.
    for (; it != fs::recursive_directory_iterator(); it.increment(failure)) {
        if (failure)
            break;
        const fs::directory_entry& entry = *it;
        std::error_code ignored;
        const base::string path(entry.path().string());
        if (entry.is_directory(ignored)) {
            // Documents written into a folder inside the input are not inputs.
            if (!skip.empty() && sameFile(path, skip))
                it.disable_recursion_pending();
            continue;
        }
        // Anything that is neither a folder nor a regular file is skipped.
        if (!entry.is_regular_file(ignored))
            continue;
        const base::string name(entry.path().lexically_relative(root).string());
        // Archives are tested before extensions, so an archive is expanded even when its own name
        // would match a listed extension.
        if (base::fs::isArchiveName(path)) {
            addArchiveMembers(path, name, extensions, found);
            continue;
        }
        if (base::fs::hasExtensionIn(base::fs::innerName(path), extensions))
            found.push_back({path, name, {}});
    }
    if (failure) {
        error = base::format("cannot read the folder '{}': {}", folder, failure.message());
        return false;
    }
    // Directory iteration order is unspecified, so sorting by relative name makes the order, and
    // the "-2" suffixes given later, the same on every run.
    std::sort(found.begin(), found.end(),
              [](const BatchInput& a, const BatchInput& b) { return a.name < b.name; });
    // Found models are appended after the command-line models already in 'inputs', which keep
    // their order.
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

base::vector<base::string> assignOutputs(base::vector<BatchInput>& inputs,
                                         const base::string& folder, std::string_view extension) {
    base::vector<base::string> notes;
    std::set<base::string> taken;
    base::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/')
        prefix += '/';
    for (BatchInput& input : inputs) {
        // The output is prefix, relative name and extension joined: "out/", "sub/a.obj" and
        // ".json" give "out/sub/a.obj.json".
        const base::string wanted = base::format("{}{}{}", prefix, input.name, extension);
        input.output = wanted;
        // On a clash the name gets -2, -3 and so on until unused, so a second "a.obj" goes to
        // "out/a.obj-2.json".
        for (unsigned n = 2; !taken.insert(input.output).second; ++n)
            input.output = base::format("{}{}-{}{}", prefix, input.name, n, extension);
        if (input.output != wanted)
            notes.push_back(base::format("'{}' would also be written to '{}'; it goes to '{}'",
                                         input.model, wanted, input.output));
    }
    return notes;
}

int runBatch(const BatchSettings& settings, const BatchImport& import) {
    // Ctrl-C stops the children and still writes the report of what finished.
    const DeferInterrupts deferred;
    base::string error;
    // The run itself failed: apart from 1, a finished run with failed files.
    auto fail = [](const base::string& message) {
        std::fprintf(stderr, "scene-import: %s\n", message.c_str());
        return 4;
    };
    if (!settings.outputFolder.empty())
        if (const base::string problem = prepareFolder(settings.outputFolder); !problem.empty())
            return fail(problem);
    for (const base::string* report : {&settings.report, &settings.reportHtml})
        if (!report->empty())
            if (const base::string problem = outputProblem(*report); !problem.empty())
                return fail(problem);
    // The children leave their thumbnails here; removed when the batch ends.
    base::string thumbnails;
    if (!settings.reportHtml.empty()) {
        thumbnails = temporaryFolder(error);
        if (thumbnails.empty())
            return fail(error);
    }
    // The deleter removes the thumbnail folder on every return from here on, including the early
    // failures below.
    const std::unique_ptr<const base::string, void (*)(const base::string*)> removeThumbnails(
        &thumbnails, [](const base::string* folder) {
            std::error_code ignored;
            if (!folder->empty())
                fs::remove_all(fs::path(folder->c_str()), ignored);
        });

    // The cards' 3D views: pages in a folder beside the report, made by the
    // children; none when the viewer script is not built.
    base::string views;
    if (!settings.reportHtml.empty() && !viewerScriptPath().empty()) {
        views = viewsFolder(settings.reportHtml);
        std::error_code failure;
        if (fs::create_directories(fs::path(views.c_str()), failure); failure)
            return fail(base::format("cannot create '{}': {}", views, failure.message()));
    }

    base::vector<BatchInput> inputs;
    for (const base::string& model : settings.models)
        inputs.push_back({model, base::string(fs::path(model.c_str()).filename().string()), {}});
    if (!settings.folder.empty()) {
        base::string extensions;
        // The extensions are read from the module before the walk, and the output folder is passed
        // so that it is not searched.
        if (!importerExtensions(settings.modulePath, extensions, error) ||
            !collectModels(settings.folder, extensions, settings.outputFolder, inputs, error))
            return fail(error);
        // Command-line models also count here, so this fails only when there are none at all.
        if (inputs.empty())
            return fail(base::format("'{}' holds no model the importer reads", settings.folder));
    }
    if (!settings.outputFolder.empty())
        for (const base::string& note :
             assignOutputs(inputs, settings.outputFolder, settings.extension))
            if (!settings.quiet)
                std::fprintf(stderr, "scene-import: %s\n", note.c_str());
    // A report must not replace a model or a document of the batch, nor the
    // other report.
    {
        base::vector<RunFile> models;
        for (const BatchInput& input : inputs)
            models.push_back({"a model of the batch", fileOfModel(input.model)});
        const RunFile reports[] = {{"--report", settings.report},
                                   {"--report-html", settings.reportHtml}};
        // First the reports are checked against each other and the models, then each report
        // against every output document, stopping at the first clash.
        base::string clash = outputClash(reports, models);
        for (const RunFile& report : reports)
            for (std::size_t i = 0; clash.empty() && !report.path.empty() && i < inputs.size();
                 ++i) {
                const RunFile pair[] = {report, {"a document of the batch", inputs[i].output}};
                clash = outputClash(pair, {});
            }
        if (!clash.empty()) {
            std::fprintf(stderr, "scene-import: %s\nTry 'scene-import --help'.\n", clash.c_str());
            // A clash is a usage error and ends the run with code 2.
            return 2;
        }
    }
    // After the outputs are named, so that a collision's "-2" does not
    // depend on which shard runs.
    if (settings.shard.count > 1)
        std::erase_if(inputs, [&](const BatchInput& input) {
            return shardOf(input.name, settings.shard.count) != settings.shard.index;
        });

    const auto started = std::chrono::steady_clock::now();
    base::vector<ImportRecord> records(inputs.size());
    base::vector<base::string> names(inputs.size());
    base::vector<base::vector<std::uint8_t>> pictures(inputs.size());
    // Per-input files are named by index, so no two children share a thumbnail or view; the name
    // is empty when the feature is off.
    auto thumbnailOf = [&](std::size_t i) {
        return thumbnails.empty() ? base::string() : base::format("{}/{}.png", thumbnails, i);
    };
    base::vector<base::string> viewLinks(inputs.size());
    auto viewOf = [&](std::size_t i) {
        return views.empty() ? base::string() : base::format("{}/{}.html", views, i);
    };
    BatchProgress progress(stderr, BatchProgress::modeFor(settings.quiet), inputs.size());

    struct Running {
        std::size_t index;
        std::unique_ptr<IsolatedChild> child;
    };
    base::vector<Running> running;
    std::size_t next = 0;
    // Starts the child for input i. An input that is skipped or has a problem is recorded at once,
    // without a child, and reported to the progress line here.
    auto start = [&](std::size_t i) {
        const BatchInput& input = inputs[i];
        ImportRecord& record = records[i];
        record.model = input.model;
        names[i] = input.name;
        // A member of an archive is checked when the archive is opened.
        base::string problem =
            insideArchive(input.model) ? base::string() : modelProblem(input.model);
        std::error_code failure;
        if (problem.empty() && !input.output.empty())
            if (fs::create_directories(fs::path(input.output.c_str()).parent_path(), failure);
                failure)
                problem = base::format("cannot create the folder of '{}': {}", input.output,
                                       failure.message());
        if (problem.empty() && settings.skipExisting && upToDate(input.model, input.output)) {
            record.status = "skipped";
            record.output = input.output;
            progress.finished(input.name, record);
            return;
        }
        // The problem becomes the record's reason, and no child starts for this input.
        if (!problem.empty()) {
            record.reason = std::move(problem);
            progress.finished(input.name, record);
            return;
        }
        if (!views.empty())
            ::unlink(viewOf(i).c_str());
        const ImportSettings one{input.model, input.output, settings.modulePath, thumbnailOf(i),
                                 viewOf(i)};
        // 'one' is captured by value because it is local to this call; settings and import are
        // taken by reference.
        const ChildJob job = [&, one](int recordFd) {
            // Unless child messages are wanted, the child's output is silenced before importing.
            if (!settings.childMessages)
                silenceOutput();
            ImportRecord own;
            const int code = import(one, own);
            // The record is sent back whatever code the import returned.
            sendRecord(recordFd, own);
            return code;
        };
        running.push_back({i, std::make_unique<IsolatedChild>(settings.limits, job)});
    };
    auto fill = [&] {
        // At most 'jobs' children run at once, and at least one even when jobs is 0.
        while (next < inputs.size() && running.size() < std::max(1u, settings.jobs))
            start(next++);
    };
    fill();
    while (!running.empty()) {
        // Checked once per round of the loop, whose wait below lasts up to 100 ms.
        if (interruption()) {
            // What ran is stopped and its partial files removed; what did not
            // finish is recorded as interrupted.
            auto interrupted = [&](std::size_t i) {
                records[i] = {};
                records[i].model = inputs[i].model;
                records[i].status = "interrupted";
                records[i].reason = "the batch was interrupted before it ended";
                names[i] = inputs[i].name;
            };
            for (Running& r : running) {
                r.child->stop();
                if (!inputs[r.index].output.empty())
                    ::unlink(temporaryPath(inputs[r.index].output, r.child->pid()).c_str());
                interrupted(r.index);
            }
            running.clear();
            // Inputs never started are recorded as interrupted as well, so the report covers every
            // input.
            for (; next < inputs.size(); ++next)
                interrupted(next);
            break;
        }
        base::vector<IsolatedChild*> children;
        for (const Running& r : running)
            children.push_back(r.child.get());
        // Waits up to 100 ms for a child to end, so interrupts and the progress line are still
        // served while children run.
        IsolatedChild::waitAny(children, std::chrono::milliseconds(100));
        for (auto it = running.begin(); it != running.end();) {
            // A child the user's Ctrl-C ended is interrupted, not crashed.
            if (!it->child->done() ||
                (interruption() && it->child->end().kind != ChildEnd::exited)) {
                ++it;
                continue;
            }
            const ChildEnd& end = it->child->end();
            ImportRecord& record = records[it->index];
            judge(end, record);
            // A child that died may have left half a file.
            if (!thumbnails.empty())
                if (base::vector<std::uint8_t> png = takeThumbnail(thumbnailOf(it->index));
                    end.kind == ChildEnd::exited)
                    pictures[it->index] = std::move(png);
            if (!views.empty() && end.kind == ChildEnd::exited &&
                ::access(viewOf(it->index).c_str(), R_OK) == 0)
                viewLinks[it->index] = viewLink(settings.reportHtml, it->index);
            // The partial document of a child that died.
            if (end.kind != ChildEnd::exited && !inputs[it->index].output.empty())
                ::unlink(temporaryPath(inputs[it->index].output, end.pid).c_str());
            progress.finished(names[it->index], record);
            // erase returns the next element, so the loop does not advance the iterator again.
            it = running.erase(it);
        }
        // The next files start before the line names what is being read.
        fill();
        // The progress line names the first input still running, or nothing when none is left.
        progress.tick(running.empty() ? base::string() : names[running.front().index]);
    }
    progress.clear();

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const base::string table = formatTable(records, names, seconds);
    std::fwrite(table.data(), 1, table.size(), stdout);
    std::fflush(stdout);
    // The code is 0 only when every record imported, 1 otherwise, and an interrupt replaces either
    // with the signal's exit code.
    int code = std::all_of(records.begin(), records.end(), imported) ? 0 : 1;
    if (const int signal = interruption())
        code = exitCodeFor(signal);
    auto write = [&](const base::string& path, const base::string& text) {
        if (!writeAtomically(
                path,
                [&](base::Stream& stream) {
                    return stream.write(text.data(), text.size()) == text.size();
                },
                error))
            code = code > 1 ? code : fail(error);
    };
    if (!settings.report.empty())
        write(settings.report, reportJson(records, seconds, settings.shard));
    if (!settings.reportHtml.empty())
        write(settings.reportHtml, reportHtml(records, names, pictures, seconds, viewLinks));
    return code;
}

unsigned defaultJobs() {
    // hardware_concurrency may return 0 when the count is unknown, and max keeps at least one job.
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace host
