// Where the host's files go. A file is written atomically: into a temporary
// file beside the target, flushed to disk, then renamed over it, so a failed
// or interrupted write leaves the previous file (or none) and never a partial
// document. A symbolic link is followed, and its target replaced in its own
// folder; a character device or a FIFO is written through, as standard
// output is; other special files are refused. Standard output is written
// through the same stream type, with write errors (a closed pipe) reported,
// not fatal. Every switch that writes a file checks it here first, with one
// rule: no output is one of the run's inputs, no two outputs are one file.
#pragma once

#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/stream/b_stream.h>

#include <functional>
#include <span>
#include <string_view>
#include <sys/types.h>

namespace host {

// A write-only stream over a file descriptor it does not own. Its worker
// remembers the errno of a failed write for the message.
base::Stream fdStream(int fd, std::string_view name);
// The errno of the last failed write of a stream made by fdStream (0 if none).
int fdStreamError(const base::Stream& stream) noexcept;

// The temporary file a process with id 'pid' writes before renaming it to
// 'target': hidden, in the folder of the file the target's links lead to. The parent of an isolated
// import removes it when the child dies.
base::string temporaryPath(const base::string& target, pid_t pid);

// Writes 'target' through 'write' as described above. False with a one-line
// reason in 'error' when the file cannot be made, 'write' answers false or
// a write fails; the temporary file is removed then.
bool writeAtomically(const base::string& target, const std::function<bool(base::Stream&)>& write,
                     base::string& error);
// The same for bytes at hand.
bool writeBytes(const base::string& target, std::string_view bytes, base::string& error);

// Writes 'bytes' to 'path' only as a new file: false with errno EEXIST when
// a file or a link of that name exists (nothing is written through a link or
// over a file); a failed write leaves no file.
bool writeNewFile(const base::string& path, std::string_view bytes, base::string& error);

// Creates 'path' as a new file, never through a symbolic link and never over
// an existing file (errno EEXIST then): a descriptor, or -1 with errno.
int createNew(const base::string& path) noexcept;

// Writes a document to 'output': "-" is standard output, anything else a
// file written atomically. False with the reason in 'error'.
bool writeOutput(const base::string& output, const std::function<bool(base::Stream&)>& write,
                 base::string& error);

// Why 'output' cannot receive a document, checked before anything is read:
// its folder is missing or it is a folder itself. Empty when it can.
base::string outputProblem(const base::string& output);

// Whether 'a' and 'b' name the same existing file (device and inode), through
// any spelling, symbolic or hard link.
bool sameFile(const base::string& a, const base::string& b) noexcept;

// A file a run reads or writes, named for messages by its switch ("-o",
// "--preview") or its role ("the model").
struct RunFile {
    std::string_view role;
    base::string path;
};

// The first clash among a run's files, checked before anything is read: an
// output that is one of the inputs, or two outputs that are one file (also
// when neither exists yet: the same name in the same folder). "-" (standard
// output) and empty paths take no part. Empty when there is none.
base::string outputClash(std::span<const RunFile> outputs, std::span<const RunFile> inputs);

} // namespace host
