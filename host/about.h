// --version and --formats: what this build of the host and its importer
// module are, asked of the module itself so that the answer is the one the
// imports get.
#pragma once

#include "b_memory.h"

namespace host {

// "scene-import VERSION", the reading library's version and the number of
// formats and extensions the module reads. 0, or 1 with the reason when the
// module does not load.
int printVersion(const base::string& modulePath);

// Every extension the module reads with the format's name, tab-separated,
// one per line and sorted. 0, or 1 with the reason.
int printFormats(const base::string& modulePath);

} // namespace host
