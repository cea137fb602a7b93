/*
 * Handles models named by paths that reach into archives: insideArchive asks the archive file
 * system whether a path goes through one, and fileOfModel finds the file on disk that holds it.
 */
#include "archive_input.h"

#include <scene_assimp/base/stream/b_fs_archive.h>

#include <sys/stat.h>

namespace host {

bool insideArchive(const base::string& path) {
    return base::fs::innerName(path) != path || base::fs::archivesOnTheWay(path) > 0;
}

base::string fileOfModel(const base::string& path) {
    struct stat info {};
    // Tries each prefix ending before a '/', shortest first, so "a.zip/dir/m.obj" returns "a.zip"
    // when that is a regular file. With no such prefix the whole path comes back.
    for (std::size_t end = path.find('/', 1); end != base::string::npos;
         end = path.find('/', end + 1)) {
        const base::string prefix = path.substr(0, end);
        if (::stat(prefix.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return prefix;
    }
    return path;
}

} // namespace host
