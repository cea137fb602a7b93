// --read: a scene document read back into a fresh factory with the scene
// types registered (references by name resolved, forward ones included) and,
// with -o, written again. Import, write, read and write give the same bytes,
// which is how the document is shown to be lossless.
#pragma once

#include "host_log.h"
#include "scene_export.h"
#include "import_run.h"
#include <scene_assimp/base/b_json.h>
#include <scene_assimp/base/b_memory.h>

#include <span>

namespace host {

// Reads 'document' (either layout, indices coded or plain), decodes its
// indices when 'plainIndices' says so, runs 'features' on the scene read as on
// an imported one (played at --time, listed, previewed, ...; 'options' are
// the command line they see), then writes it to 'output' ("-" standard
// output, empty for none) in 'layout'; prints the summary when asked.
// Problems of the document are logged with their lines; what can be read is
// read and written. Exit 0 when it read without problems and was written,
// else the first non-zero code of a feature, else 1.
int readBack(const base::string& document, const base::string& output, bool summary, HostLog& log,
             base::JSONLayout layout = base::JSONLayout::list,
             OutputFormat format = OutputFormat::json, std::span<const SceneFeature> features = {},
             const base::CmdLineOptions* options = nullptr, bool plainIndices = false);

} // namespace host
