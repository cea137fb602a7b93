#include "batch.h"

#include "about.h"

#include "archive_input.h"
#include "batch_report.h"
#include "html_report.h"
#include "interrupts.h"
#include "model_view.h"
#include "output_file.h"
#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/stream/b_fs_archive.h>
#include <scene_assimp/scene/scene_importer.h>
#include <scene_assimp/scene/scene_interfaces.h>
#include <scene_assimp/scene/scene_module.h>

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
    return withImporterDescriptor(
        modulePath,
        [&](scene::IScenePluginDesc& importer) { extensions = importer.supportedExtensions(); },
        error);
}

// Creates the output folder and proves it takes files, before any import.
base::string prepareFolder(const base::string& folder) {
    std::error_code failure;
    fs::create_directories(fs::path(folder.c_str()), failure);
    if (failure)
        return base::format("cannot create the output folder '{}': {}", folder, failure.message());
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
    if (!::mkdtemp(folder.data())) {
        error = base::format("cannot create a temporary folder: {}", std::strerror(errno));
        return {};
    }
    return folder;
}

void silenceOutput() {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

// Turns how the child ended into its record's status and reason.
void judge(const ChildEnd& end, ImportRecord& record) {
    const base::string model = record.model;
    decodeRecord(end.record, record);
    record.model = model;
    record.seconds = end.seconds;
    record.peakKiB = end.peakKiB;
    switch (end.kind) {
    case ChildEnd::exited:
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
    if (!imported(record) && record.status != "invalid")
        record.output.clear();
}

} // namespace

bool readShardSwitches(const BatchSwitches& switches, BatchSettings& settings,
                       base::string& error) {
    const bool fromEnv = switches.shardFromEnv->isSet() && switches.shardFromEnv->value();
    if (fromEnv && switches.shard->isSet()) {
        error = "--shard and --shard-from-env exclude each other";
        return false;
    }
    std::uint32_t count = 0;
    if (switches.shardCount->isSet()) {
        const std::int64_t n = switches.shardCount->value();
        if (n < 1 || n > std::int64_t(UINT32_MAX) || !fromEnv) {
            error = fromEnv ? base::format("--shard-count wants a whole number above 0, not {}", n)
                            : base::string("--shard-count goes with --shard-from-env");
            return false;
        }
        count = std::uint32_t(n);
    }
    if (switches.shard->isSet() && !parseShard(switches.shard->value(), settings.shard, error))
        return false;
    if (fromEnv && !shardFromEnvironment(&std::getenv, count, settings.shard, error))
        return false;
    settings.skipExisting = switches.skipExisting->isSet() && switches.skipExisting->value();
    if (settings.skipExisting && settings.outputFolder.empty()) {
        error = "--skip-existing needs -o OUTDIR/";
        return false;
    }
    return true;
}

bool wantsBatch(const BatchSwitches& switches, std::size_t models, const base::string& output) {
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
        if (base::fs::master().isFolder(archive))
            members = base::fs::listFilesBelow(archive);
        else
            members.push_back(archive);
    } catch (const base::exception&) {
        members.assign(1, archive);
    }
    for (const base::string& member : members) {
        if (member == archive) {
            found.push_back({archive, name, {}});
        } else if (base::fs::hasExtensionIn(base::fs::innerName(member), extensions)) {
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
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                        failure);
    if (failure) {
        error = base::format("cannot read the folder '{}': {}", folder, failure.message());
        return false;
    }
    base::vector<BatchInput> found;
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
        if (!entry.is_regular_file(ignored))
            continue;
        const base::string name(entry.path().lexically_relative(root).string());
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
    std::sort(found.begin(), found.end(),
              [](const BatchInput& a, const BatchInput& b) { return a.name < b.name; });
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
        const base::string wanted = base::format("{}{}{}", prefix, input.name, extension);
        input.output = wanted;
        for (unsigned n = 2; !taken.insert(input.output).second; ++n)
            input.output = base::format("{}{}-{}{}", prefix, input.name, n, extension);
        if (input.output != wanted)
            notes.push_back(base::format("'{}' would also be written to '{}'; it goes to '{}'",
                                         input.model, wanted, input.output));
    }
    return notes;
}

namespace {

// The run itself failed: apart from 1, a finished run with failed files.
int runFailed(const base::string& message) {
    std::fprintf(stderr, "scene-import: %s\n", message.c_str());
    return 4;
}

// The folders a batch writes beside its documents: the children leave
// their thumbnails in a private folder, removed when the batch ends, and the
// cards' 3D views in a folder beside the page (none when the viewer script
// is not built).
struct SideFolders {
    base::string thumbnails, views;

    SideFolders() = default;
    SideFolders(const SideFolders&) = delete;
    ~SideFolders() {
        std::error_code ignored;
        if (!thumbnails.empty())
            fs::remove_all(fs::path(thumbnails.c_str()), ignored);
    }

    base::string thumbnailOf(std::size_t i) const {
        return thumbnails.empty() ? base::string() : base::format("{}/{}.png", thumbnails, i);
    }
    base::string viewOf(std::size_t i) const {
        return views.empty() ? base::string() : base::format("{}/{}.html", views, i);
    }
};

// The output folder takes files, the reports can be written and the side
// folders exist; a message when not.
base::string prepareOutputs(const BatchSettings& settings, SideFolders& side) {
    if (!settings.outputFolder.empty())
        if (base::string problem = prepareFolder(settings.outputFolder); !problem.empty())
            return problem;
    for (const base::string* report : {&settings.report, &settings.reportHtml})
        if (!report->empty())
            if (base::string problem = outputProblem(*report); !problem.empty())
                return problem;
    if (settings.reportHtml.empty())
        return {};
    base::string error;
    side.thumbnails = temporaryFolder(error);
    if (side.thumbnails.empty())
        return error;
    if (!viewerScriptPath().empty()) {
        side.views = viewsFolder(settings.reportHtml);
        std::error_code failure;
        if (fs::create_directories(fs::path(side.views.c_str()), failure); failure)
            return base::format("cannot create '{}': {}", side.views, failure.message());
    }
    return {};
}

// The models named and those found below the folder, with their outputs
// named; false with 'error' when the folder cannot be read or holds none.
bool gatherInputs(const BatchSettings& settings, base::vector<BatchInput>& inputs,
                  base::string& error) {
    for (const base::string& model : settings.models)
        inputs.push_back({model, base::string(fs::path(model.c_str()).filename().string()), {}});
    if (!settings.folder.empty()) {
        base::string extensions;
        if (!importerExtensions(settings.modulePath, extensions, error) ||
            !collectModels(settings.folder, extensions, settings.outputFolder, inputs, error))
            return false;
        if (inputs.empty()) {
            error = base::format("'{}' holds no model the importer reads", settings.folder);
            return false;
        }
    }
    if (!settings.outputFolder.empty())
        for (const base::string& note :
             assignOutputs(inputs, settings.outputFolder, settings.extension))
            if (!settings.quiet)
                std::fprintf(stderr, "scene-import: %s\n", note.c_str());
    return true;
}

// A report must not replace a model or a document of the batch, nor the
// other report: the clash, or empty.
base::string reportClash(const BatchSettings& settings, const base::vector<BatchInput>& inputs) {
    base::vector<RunFile> models;
    for (const BatchInput& input : inputs)
        models.push_back({"a model of the batch", fileOfModel(input.model)});
    const RunFile reports[] = {{"--report", settings.report},
                               {"--report-html", settings.reportHtml}};
    base::string clash = outputClash(reports, models);
    for (const RunFile& report : reports)
        for (std::size_t i = 0; clash.empty() && !report.path.empty() && i < inputs.size(); ++i) {
            const RunFile pair[] = {report, {"a document of the batch", inputs[i].output}};
            clash = outputClash(pair, {});
        }
    return clash;
}

// The children of a batch, at most -j at once, and what each one left.
class BatchRun {
public:
    BatchRun(const BatchSettings& settings, const BatchImport& import, const SideFolders& side,
             base::vector<BatchInput> inputs)
        : m_settings(settings), m_import(import), m_side(side), m_inputs(std::move(inputs)),
          m_records(m_inputs.size()), m_names(m_inputs.size()), m_pictures(m_inputs.size()),
          m_viewLinks(m_inputs.size()),
          m_progress(stderr, BatchProgress::modeFor(settings.quiet), m_inputs.size()) {
        for (std::size_t i = 0; i < m_inputs.size(); ++i)
            m_names[i] = m_inputs[i].name;
    }

    // Runs every input to its end, or until the user interrupts.
    void run() {
        fill();
        while (!m_running.empty()) {
            if (interruption()) {
                interrupt();
                break;
            }
            base::vector<IsolatedChild*> children;
            for (const Running& r : m_running)
                children.push_back(r.child.get());
            IsolatedChild::waitAny(children, std::chrono::milliseconds(100));
            collectFinished();
            // The next files start before the line names what is being read.
            fill();
            m_progress.tick(m_running.empty() ? base::string() : m_names[m_running.front().index]);
        }
        m_progress.clear();
    }

    // The table on standard output and the reports; the batch's exit code.
    int report(double seconds) {
        const base::string table = formatTable(m_records, m_names, seconds);
        std::fwrite(table.data(), 1, table.size(), stdout);
        std::fflush(stdout);
        int code = std::all_of(m_records.begin(), m_records.end(), imported) ? 0 : 1;
        if (const int signal = interruption())
            code = exitCodeFor(signal);
        auto write = [&](const base::string& path, const base::string& text) {
            base::string error;
            if (!writeAtomically(
                    path,
                    [&](base::Stream& stream) {
                        return stream.write(text.data(), text.size()) == text.size();
                    },
                    error))
                code = code > 1 ? code : runFailed(error);
        };
        if (!m_settings.report.empty())
            write(m_settings.report, reportJson(m_records, seconds, m_settings.shard));
        if (!m_settings.reportHtml.empty())
            write(m_settings.reportHtml,
                  reportHtml(m_records, m_names, m_pictures, seconds, m_viewLinks));
        return code;
    }

private:
    struct Running {
        std::size_t index;
        std::unique_ptr<IsolatedChild> child;
    };

    void fill() {
        while (m_next < m_inputs.size() && m_running.size() < std::max(1u, m_settings.jobs))
            start(m_next++);
    }

    // Why input 'i' is not imported (skipped or a problem found before): its
    // record is final then.
    bool settledBeforeStart(std::size_t i) {
        const BatchInput& input = m_inputs[i];
        ImportRecord& record = m_records[i];
        // A member of an archive is checked when the archive is opened.
        base::string problem =
            insideArchive(input.model) ? base::string() : modelProblem(input.model);
        std::error_code failure;
        if (problem.empty() && !input.output.empty())
            if (fs::create_directories(fs::path(input.output.c_str()).parent_path(), failure);
                failure)
                problem = base::format("cannot create the folder of '{}': {}", input.output,
                                       failure.message());
        if (problem.empty() && m_settings.skipExisting && upToDate(input.model, input.output)) {
            record.status = "skipped";
            record.output = input.output;
        } else if (problem.empty()) {
            return false;
        } else {
            record.reason = std::move(problem);
        }
        m_progress.finished(input.name, record);
        return true;
    }

    void start(std::size_t i) {
        const BatchInput& input = m_inputs[i];
        m_records[i].model = input.model;
        if (settledBeforeStart(i))
            return;
        if (!m_side.views.empty())
            ::unlink(m_side.viewOf(i).c_str());
        const ImportSettings one{input.model, input.output, m_settings.modulePath,
                                 m_side.thumbnailOf(i), m_side.viewOf(i)};
        const ChildJob job = [this, one](int recordFd) {
            if (!m_settings.childMessages)
                silenceOutput();
            ImportRecord own;
            const int code = m_import(one, own);
            sendRecord(recordFd, own);
            return code;
        };
        m_running.push_back({i, std::make_unique<IsolatedChild>(m_settings.limits, job)});
    }

    void collectFinished() {
        for (auto it = m_running.begin(); it != m_running.end();) {
            // A child the user's Ctrl-C ended is interrupted, not crashed.
            if (!it->child->done() ||
                (interruption() && it->child->end().kind != ChildEnd::exited)) {
                ++it;
                continue;
            }
            finish(it->index, it->child->end());
            it = m_running.erase(it);
        }
    }

    void finish(std::size_t i, const ChildEnd& end) {
        ImportRecord& record = m_records[i];
        judge(end, record);
        // A child that died may have left half a file.
        if (!m_side.thumbnails.empty())
            if (base::vector<std::uint8_t> png = takeThumbnail(m_side.thumbnailOf(i));
                end.kind == ChildEnd::exited)
                m_pictures[i] = std::move(png);
        if (!m_side.views.empty() && end.kind == ChildEnd::exited &&
            ::access(m_side.viewOf(i).c_str(), R_OK) == 0)
            m_viewLinks[i] = viewLink(m_settings.reportHtml, i);
        // The partial document of a child that died.
        if (end.kind != ChildEnd::exited && !m_inputs[i].output.empty())
            ::unlink(temporaryPath(m_inputs[i].output, end.pid).c_str());
        m_progress.finished(m_names[i], record);
    }

    // What ran is stopped and its partial files removed; what did not finish
    // is recorded as interrupted.
    void interrupt() {
        auto interrupted = [&](std::size_t i) {
            m_records[i] = {};
            m_records[i].model = m_inputs[i].model;
            m_records[i].status = "interrupted";
            m_records[i].reason = "the batch was interrupted before it ended";
        };
        for (Running& r : m_running) {
            r.child->stop();
            if (!m_inputs[r.index].output.empty())
                ::unlink(temporaryPath(m_inputs[r.index].output, r.child->pid()).c_str());
            interrupted(r.index);
        }
        m_running.clear();
        for (; m_next < m_inputs.size(); ++m_next)
            interrupted(m_next);
    }

    const BatchSettings& m_settings;
    const BatchImport& m_import;
    const SideFolders& m_side;
    const base::vector<BatchInput> m_inputs;
    base::vector<ImportRecord> m_records;
    base::vector<base::string> m_names;
    base::vector<base::vector<std::uint8_t>> m_pictures;
    base::vector<base::string> m_viewLinks;
    BatchProgress m_progress;
    base::vector<Running> m_running;
    std::size_t m_next = 0;
};

} // namespace

int runBatch(const BatchSettings& settings, const BatchImport& import) {
    // Ctrl-C stops the children and still writes the report of what finished.
    const DeferInterrupts deferred;
    // A refused batch leaves nothing behind: the clashes are found before
    // any folder is made.
    base::vector<BatchInput> inputs;
    base::string error;
    if (!gatherInputs(settings, inputs, error))
        return runFailed(error);
    if (const base::string clash = reportClash(settings, inputs); !clash.empty()) {
        std::fprintf(stderr, "scene-import: %s\nTry 'scene-import --help'.\n", clash.c_str());
        return 2;
    }
    SideFolders side;
    if (const base::string problem = prepareOutputs(settings, side); !problem.empty())
        return runFailed(problem);
    // After the outputs are named, so that a collision's "-2" does not
    // depend on which shard runs.
    if (settings.shard.count > 1)
        std::erase_if(inputs, [&](const BatchInput& input) {
            return shardOf(input.name, settings.shard.count) != settings.shard.index;
        });
    const auto started = std::chrono::steady_clock::now();
    BatchRun batch(settings, import, side, std::move(inputs));
    batch.run();
    return batch.report(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

unsigned defaultJobs() {
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace host
