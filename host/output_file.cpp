/*
 * Writes the host's output files and checks output paths before an import. FdWorker adapts a file
 * descriptor to a write-only base::Stream, and writeThrough runs a caller's writer on it, turning
 * an exception or a write error into a message. writeAtomically follows the target's chain of
 * symbolic links, writes into a temporary beside the final file, syncs it and renames it over that
 * file, while devices and pipes are written directly. noteTemporary is given the temporary while
 * it exists, so an interrupted run can remove it. outputProblem, sameFile and outputClash check
 * paths without writing anything.
 */
#include "output_file.h"

#include "interrupts.h"
#include <scene_assimp/base/b_format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

namespace host {

namespace {

// A write-only stream over a descriptor it does not own. Reads give 0 bytes, seeking is ignored,
// and both size and position are the number of bytes written so far.
class FdWorker final : public base::StreamWorker {
public:
    FdWorker(int fd, std::string_view name) : StreamWorker(name, base::capWrite), m_fd(fd) {}

    std::uint64_t read(void*, std::uint64_t) override { return 0; }
    // Loops over short writes; an error ends the count early, which the
    // writer reports as a failed document.
    std::uint64_t write(const void* buffer, std::uint64_t bytes) override {
        const char* cursor = static_cast<const char*>(buffer);
        std::uint64_t done = 0;
        while (done < bytes) {
            const ssize_t n = ::write(m_fd, cursor + done, bytes - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write that returns 0 makes no progress and counts as an I/O error, which ends
                // the loop.
                m_error = n < 0 ? errno : EIO;
                break;
            }
            done += std::uint64_t(n);
        }
        m_position += done;
        return done;
    }
    std::uint64_t setPosition(std::int64_t, std::uint32_t) override { return m_position; }
    std::uint64_t getPosition() override { return m_position; }
    std::uint64_t getSize() override { return m_position; }
    void setSize(std::uint64_t) override {}
    void flush(std::uint32_t) override {}

    // errno of the first failed write, or 0 when no write has failed.
    int error() const noexcept { return m_error; }

private:
    int m_fd;
    std::uint64_t m_position = 0;
    int m_error = 0;
};

} // namespace

base::Stream fdStream(int fd, std::string_view name) {
    return base::Stream(base::ref<base::StreamWorker>(new FdWorker(fd, name)));
}

int fdStreamError(const base::Stream& stream) noexcept {
    // Streams over any other worker report 0, that is, no descriptor error.
    const auto* worker = dynamic_cast<const FdWorker*>(stream.worker());
    return worker ? worker->error() : 0;
}

namespace {

bool writeThrough(int fd, const base::string& target,
                  const std::function<bool(base::Stream&)>& write, base::string& error) {
    bool written = false;
    int failure = 0;
    {
        base::Stream stream = fdStream(fd, target);
        try {
            written = write(stream);
        } catch (...) {
            written = false;
        }
        failure = fdStreamError(stream);
    }
    // A descriptor error gives its system reason; otherwise the writer itself returned false.
    if (!written)
        error = failure ? base::format("cannot write '{}': {}", target, std::strerror(failure))
                        : base::format("writing '{}' failed", target);
    return written;
}

// What a write to 'target' replaces: the file at the end of its chain of
// symbolic links (a dangling link's target is created). False with errno
// for a loop.
bool finalTarget(const base::string& target, base::string& path) {
    path = target;
    struct stat info {};
    // Stops at the first path that is not a link, or that does not exist: a dangling link yields
    // its missing target. More than 40 hops fail with ELOOP.
    for (int hops = 0; ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode); ++hops) {
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        // A link's size can be reported as 0, so PATH_MAX bytes are read in that case.
        base::string link(std::size_t(info.st_size > 0 ? info.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0)
            return false;
        link.resize(std::size_t(n));
        const std::size_t slash = path.rfind('/');
        // A relative link is resolved against the folder of the path holding it: "out/a.json"
        // linking to "b.json" gives "out/b.json".
        path = link.starts_with('/') || slash == base::string::npos
                   ? link
                   : path.substr(0, slash + 1) + link;
    }
    return true;
}

// The temporary name beside 'path' itself.
base::string temporaryBeside(const base::string& path, pid_t pid) {
    const std::size_t slash = path.rfind('/');
    const std::size_t name = slash == base::string::npos ? 0 : slash + 1;
    // Example: "out/a.json" with pid 123 gives "out/a.json.123.tmp", in the same folder so the
    // rename stays on one file system.
    return base::format("{}.{}.{}.tmp", path.substr(0, name), path.substr(name), int(pid));
}

} // namespace

// The temporary name that writeAtomically in process 'pid' uses for 'target'; main.cpp passes a
// child's pid to remove what the child left. If the links cannot be resolved, the name is placed
// beside 'target' itself.
base::string temporaryPath(const base::string& target, pid_t pid) {
    base::string path;
    if (!finalTarget(target, path))
        path = target;
    return temporaryBeside(path, pid);
}

int createNew(const base::string& path) noexcept {
    // Fails if the name exists or is a symbolic link. The mode is further limited by the umask,
    // and the descriptor is not inherited by started programs.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool writeAtomically(const base::string& target, const std::function<bool(base::Stream&)>& write,
                     base::string& error) {
    base::string path;
    if (!finalTarget(target, path)) {
        error = base::format("cannot write '{}': {}", target, std::strerror(errno));
        return false;
    }
    struct stat info {};
    // stat follows links, so this sees the final file. A missing file goes on to be created; a
    // folder, socket or other non-regular file is refused.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (!S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) {
            error = base::format("cannot write '{}': it is not a regular file", target);
            return false;
        }
        // A device or a pipe takes the bytes as they come; there is nothing to replace.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            error = base::format("cannot write '{}': {}", target, std::strerror(errno));
            return false;
        }
        const bool written = writeThrough(fd, target, write, error);
        ::close(fd);
        return written;
    }
    // The rename replaces the final file, so a symbolic link pointing at it stays a link.
    const base::string temporary = temporaryBeside(path, ::getpid());
    // Exclusively: a link planted under the temporary name is not followed.
    int fd = createNew(temporary);
    // A leftover temporary from an earlier process with the same pid is removed once, and the
    // create is retried.
    if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0)
        fd = createNew(temporary);
    if (fd < 0) {
        error = base::format("cannot write '{}': {}", target, std::strerror(errno));
        return false;
    }
    noteTemporary(temporary.c_str());
    bool written = writeThrough(fd, target, write, error);
    int failure = 0;
    // The data is synced, the close checked and only then the file renamed, so the target is never
    // replaced by a short or unsynced file.
    if (written && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && written && !failure)
        failure = errno;
    if (written && !failure && ::rename(temporary.c_str(), path.c_str()) != 0)
        failure = errno;
    // On any failure the temporary is removed and the target is left as it was; a message from
    // writeThrough is kept unless a later step set its own.
    if (!written || failure) {
        ::unlink(temporary.c_str());
        if (failure)
            error = base::format("cannot write '{}': {}", target, std::strerror(failure));
        written = false;
    }
    noteTemporary(nullptr);
    return written;
}

// Never replaces an existing file. On failure errno holds the reason for the caller: open's own
// value, or EIO once writing started. On success errno is 0.
bool writeNewFile(const base::string& path, std::string_view bytes, base::string& error) {
    const int fd = createNew(path);
    if (fd < 0) {
        const int failure = errno;
        error = base::format("cannot write '{}': {}", path, std::strerror(failure));
        errno = failure;
        return false;
    }
    // Half a file is removed, also when the process is interrupted.
    noteTemporary(path.c_str());
    bool written = writeThrough(
        fd, path,
        [&](base::Stream& stream) {
            return stream.write(bytes.data(), bytes.size()) == bytes.size();
        },
        error);
    if (::close(fd) != 0 && written) {
        error = base::format("cannot write '{}': {}", path, std::strerror(errno));
        written = false;
    }
    if (!written)
        ::unlink(path.c_str());
    noteTemporary(nullptr);
    errno = written ? 0 : EIO;
    return written;
}

bool writeBytes(const base::string& target, std::string_view bytes, base::string& error) {
    return writeAtomically(
        target,
        [&](base::Stream& stream) {
            return stream.write(bytes.data(), bytes.size()) == bytes.size();
        },
        error);
}

// Standard output cannot be replaced atomically, so "-" is written in place; an exception from the
// writer counts as a failure.
bool writeOutput(const base::string& output, const std::function<bool(base::Stream&)>& write,
                 base::string& error) {
    if (output != "-")
        return writeAtomically(output, write, error);
    base::Stream stream = fdStream(STDOUT_FILENO, "<stdout>");
    bool written = false;
    try {
        written = write(stream);
    } catch (...) {
    }
    if (!written) {
        const int failure = fdStreamError(stream);
        error = failure
                    ? base::format("cannot write to standard output: {}", std::strerror(failure))
                    : base::string("writing to standard output failed");
    }
    return written;
}

// Only checks that the path is not a folder and that its parent folder exists; permissions are not
// tested. A bare name such as "out.json" is checked against ".".
base::string outputProblem(const base::string& output) {
    struct stat info {};
    if (::stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return base::format("cannot write '{}': it is a folder", output);
    std::filesystem::path folder = std::filesystem::path(output.c_str()).parent_path();
    if (folder.empty())
        folder = ".";
    if (::stat(folder.c_str(), &info) != 0)
        return base::format("cannot write '{}': the folder '{}' does not exist", output,
                            folder.string());
    if (!S_ISDIR(info.st_mode))
        return base::format("cannot write '{}': '{}' is not a folder", output, folder.string());
    return {};
}

// Same device and inode; false when either path does not exist.
bool sameFile(const base::string& a, const base::string& b) noexcept {
    struct stat x {
    }, y{};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

namespace {

// One file, or the same name in one folder for files not made yet; a folder
// not made yet either (a batch's output folder) is compared by its path.
bool sameTarget(const base::string& a, const base::string& b) {
    namespace fs = std::filesystem;
    // Different file names can only clash as one existing file, for example through a link.
    const fs::path x(a.c_str()), y(b.c_str());
    if (x.filename() != y.filename() || x.filename().empty())
        return sameFile(a, b);
    auto folder = [](const fs::path& p) { return p.has_parent_path() ? p.parent_path() : "."; };
    auto resolved = [](const fs::path& p) {
        std::error_code failure;
        fs::path path = fs::weakly_canonical(p, failure);
        return failure ? fs::path() : path;
    };
    // The same name in one folder: the folders match by inode when they exist, or by
    // weakly_canonical path when they do not, so "a/x.json" and "./a/x.json" clash before either
    // exists.
    const fs::path xFolder = folder(x), yFolder = folder(y), xPath = resolved(xFolder);
    return sameFile(a, b) || sameFile(xFolder.c_str(), yFolder.c_str()) ||
           (!xPath.empty() && xPath == resolved(yFolder));
}

} // namespace

// Empty paths and "-" are skipped. Each output is tested against every input and every later
// output, and the first clash found is the message; an empty string means no clash.
base::string outputClash(std::span<const RunFile> outputs, std::span<const RunFile> inputs) {
    auto skipped = [](const RunFile& file) { return file.path.empty() || file.path == "-"; };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const RunFile& out = outputs[i];
        if (skipped(out))
            continue;
        for (const RunFile& in : inputs)
            if (!skipped(in) && sameFile(out.path, in.path))
                return base::format("the output '{}' of {} is {} itself", out.path, out.role,
                                    in.role);
        for (std::size_t j = i + 1; j < outputs.size(); ++j)
            if (!skipped(outputs[j]) && sameTarget(out.path, outputs[j].path))
                return base::format("{} and {} would both write '{}'", out.role, outputs[j].role,
                                    out.path);
    }
    return {};
}

} // namespace host
