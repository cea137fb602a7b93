// assimp's answer for where cameras, lights and animated nodes sit, for the
// corpus sweep's assimp-reference (which reads the model).
//
// Given the host's listing of cameras and lights (scene-import --list
// cameras,lights), checkCamerasAndLights checks that each camera and light
// of assimp's scene is listed, in order, at the world position and view
// direction assimp's scene implies: the global transform of the node named
// like the object applied to its local frame (the root's transform for an
// object without a node), to 1e-4 relative. A glTF camera whose position
// repeats its node's translation, and a 3DS camera or light on a keyframer
// node, count from the node's origin, as the importer takes them. Each
// camera's focal length and sensor must be those of assimp's angle read as
// the full horizontal field of view (glTF: the vertical one, the angle
// divided by the aspect), to 1e-3 relative.
//
// playbackTimes gives five times spread over each animation, ends included.
// Given the host's "--time T... --list poses,cameras,lights" output for those
// times, checkPoses checks that every animated node (with a name that is
// unique in the tree) has the translation, rotation and scale that linear
// interpolation and slerp of assimp's keys give, and that every camera and
// light below an animated node sits where those played nodes put its frame,
// to 1e-4.
//
// Both answer 0 when everything matches and 6 otherwise, printing one line.
#pragma once

#include <assimp/scene.h>

#include <vector>

int checkCamerasAndLights(const char* model, const char* listingPath, const aiScene& scene);
std::vector<double> playbackTimes(const aiScene& scene);
int checkPoses(const char* model, const char* path, const aiScene& scene);
