// scene-import --extract-textures DIR: writes the images an imported model
// carries inside itself, so an artist can look at them. A compressed image
// (a "fileTexture" with "embeddedFile") is written as it came, under its
// "file" name; raw texels (an "embeddedTexture") become a PNG named after the
// texture. An image that several textures show is written once.
#pragma once

#include <scene_assimp/base/b_cmdline.h>
#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/b_plugin_factory.h>

#include <cstdint>
#include <cstdio>

namespace host {

struct ExtractResult {
    std::uint32_t written = 0;
    // Images whose data does not match their size, or that could not be written.
    std::uint32_t failed = 0;
    base::vector<base::string> files;
    base::string error;
};

// Creates 'folder' when needed and writes the images into it. A file is
// only ever created: a name that exists (a file of an earlier run, a
// symbolic link) is passed over for the next "-N" name, unless 'force' lets
// a regular file be replaced.
ExtractResult extractTextures(const base::PluginFactory& factory, const base::string& folder,
                              bool force = false);

struct ExtractSwitches {
    base::CmdLineValue<base::string>* folder = nullptr;
    base::CmdLineValue<bool>* force = nullptr;
};

// The run of "--extract-textures" and "--force": does nothing (answers 0)
// when the folder was not given, else extracts, prints one line to 'report'
// and answers 1 when an image failed.
int runExtractTextures(const ExtractSwitches& switches, const base::PluginFactory& factory,
                       std::FILE* report);

} // namespace host
