// Cameras, lights and played poses against assimp's scene; see the header.
#include "reference_frames.h"

#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// ---- Cameras and lights ----

struct Listed {
    std::string kind, name, path;
    double position[3] = {}, direction[3] = {};
    double focalLength = NAN, sensor[2] = {NAN, NAN};
    bool placed = false;
};

// One line of the listing: kind, name, path, then labelled number fields.
bool parseListed(const std::string& line, Listed& entry) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
        fields.push_back(field);
    if (fields.size() < 3 || (fields[0] != "camera" && fields[0] != "light"))
        return false;
    entry = Listed{fields[0], fields[1], fields[2]};
    for (std::size_t i = 3; i < fields.size(); ++i) {
        std::istringstream values(fields[i]);
        std::string label;
        values >> label;
        if (label == "focalLength")
            values >> entry.focalLength;
        else if (label == "sensor")
            values >> entry.sensor[0] >> entry.sensor[1];
        double* target = label == "position"    ? entry.position
                         : label == "direction" ? entry.direction
                                                : nullptr;
        if (target && values >> target[0] >> target[1] >> target[2])
            entry.placed = true;
    }
    return true;
}

// The listed cameras and the listed lights, each kind in its source order.
struct Listing {
    std::vector<Listed> cameras, lights;

    void add(const Listed& entry) { (entry.kind == "camera" ? cameras : lights).push_back(entry); }
    const Listed* at(bool camera, std::size_t i) const {
        const std::vector<Listed>& list = camera ? cameras : lights;
        return i < list.size() ? &list[i] : nullptr;
    }
};

// A camera or light of assimp's scene; 'index' counts its kind in order.
struct SceneObject {
    const char* kind;
    std::size_t index;
    const aiString& name;
    aiVector3D position, direction;
    const aiCamera* camera; // null for a light
};

template <class Visit>
void forEachObject(const aiScene& scene, Visit visit) {
    std::size_t count = 0;
    for (unsigned i = 0; scene.mCameras && i < scene.mNumCameras; ++i)
        if (const aiCamera* c = scene.mCameras[i])
            visit(SceneObject{"camera", count++, c->mName, c->mPosition, c->mLookAt, c});
    count = 0;
    for (unsigned i = 0; scene.mLights && i < scene.mNumLights; ++i)
        if (const aiLight* l = scene.mLights[i])
            visit(SceneObject{"light", count++, l->mName, l->mPosition, l->mDirection, nullptr});
}

// Each channel of each animation that drives a node of the tree, in order.
template <class Visit>
void forEachChannel(const aiScene& scene, Visit visit) {
    for (unsigned a = 0; scene.mAnimations && a < scene.mNumAnimations; ++a)
        if (const aiAnimation* anim = scene.mAnimations[a])
            for (unsigned c = 0; anim->mChannels && c < anim->mNumChannels; ++c)
                if (const aiNodeAnim* ch = anim->mChannels[c];
                    ch && scene.mRootNode->FindNode(ch->mNodeName))
                    visit(*anim, *ch);
}

const aiNode* nodeNamed(const aiScene& scene, const aiString& name) {
    return name.length ? scene.mRootNode->FindNode(name) : nullptr;
}

aiMatrix4x4 globalTransform(const aiScene& scene, const aiString& name) {
    const aiNode* node = nodeNamed(scene, name);
    if (!node)
        return scene.mRootNode->mTransformation;
    aiMatrix4x4 global;
    for (int depth = 0; node && depth < 10000; node = node->mParent, ++depth)
        global = node->mTransformation * global;
    return global;
}

bool hasExtension(std::string path, std::initializer_list<const char*> extensions) {
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* extension : extensions)
        if (path.ends_with(extension))
            return true;
    return false;
}

// The object's position in its node's space as the importer takes it: the
// glTF reader repeats a camera node's translation in the camera, and the
// 3DS reader gives cameras and lights their world position, which a node of
// the keyframer (never the identity) holds as well.
aiVector3D ownPosition(const char* model, const aiScene& scene, const SceneObject& object) {
    const aiNode* node = nodeNamed(scene, object.name);
    if (!node)
        return object.position;
    const aiMatrix4x4& m = node->mTransformation;
    if (object.camera && hasExtension(model, {".gltf", ".glb"}) &&
        object.position == aiVector3D(m.a4, m.b4, m.c4))
        return {};
    if (hasExtension(model, {".3ds", ".prj"}) && !(m == aiMatrix4x4()))
        return {};
    return object.position;
}

bool finite(const aiVector3D& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Within 1e-4 of the expected vector's length (at least 1e-4 absolute).
bool near(const double (&found)[3], const aiVector3D& expected) {
    const double tolerance = 1e-4 * std::max(1.0, double(expected.Length()));
    return std::fabs(found[0] - expected.x) <= tolerance &&
           std::fabs(found[1] - expected.y) <= tolerance &&
           std::fabs(found[2] - expected.z) <= tolerance;
}

// Objects whose node or an ancestor of it an animation channel drives.
std::size_t animatedFrames = 0;

bool animated(const aiScene& scene, const aiString& name) {
    std::set<std::string> driven;
    forEachChannel(scene, [&](const aiAnimation&, const aiNodeAnim& ch) {
        driven.emplace(ch.mNodeName.data, ch.mNodeName.length);
    });
    const aiNode* node = nodeNamed(scene, name);
    for (int depth = 0; node && depth < 10000; node = node->mParent, ++depth)
        if (driven.contains(std::string(node->mName.data, node->mName.length)))
            return true;
    return false;
}

// Appends "; LABEL WHAT (found), assimp (expected)" to 'problems'.
void differs(std::string& problems, const std::string& label, const char* what,
             const double (&found)[3], const aiVector3D& expected) {
    char text[200];
    std::snprintf(text, sizeof text, "; %s %s (%g, %g, %g), assimp (%g, %g, %g)", label.c_str(),
                  what, found[0], found[1], found[2], expected.x, expected.y, expected.z);
    problems += text;
}

// Compares the listed place of one object with 'global' applied to its
// frame; appends what differs to 'problems'.
void compareFrame(const Listed& listed, const std::string& label, const aiMatrix4x4& global,
                  const aiVector3D& position, const aiVector3D& direction, std::string& problems) {
    if (const aiVector3D p = global * position; finite(position) && !near(listed.position, p))
        differs(problems, label, "at", listed.position, p);
    aiVector3D d = aiMatrix3x3(global) * direction;
    // A point light has no direction; a degenerate node none either.
    if (finite(d) && d.Length() > 1e-12f) {
        d.Normalize();
        if (!near(listed.direction, d))
            differs(problems, label, "looks", listed.direction, d);
    }
}

std::string labelOf(const SceneObject& object) {
    return std::string(object.kind) + " '" + object.name.C_Str() + "'";
}

// Compares one object at rest; appends what differs to 'problems'.
void checkFrame(const char* model, const aiScene& scene, const Listed* listed,
                const SceneObject& object, std::string& problems) {
    const std::string label = labelOf(object);
    if (!listed || listed->kind != object.kind) {
        problems += "; " + label + " not listed";
        return;
    }
    if (!listed->placed) {
        problems += "; " + label + " not in the scene";
        return;
    }
    // Under an animated node the scene stands at its played pose, not at the
    // nodes' rest transforms: the playback check judges those.
    if (animated(scene, object.name)) {
        ++animatedFrames;
        return;
    }
    compareFrame(*listed, label, globalTransform(scene, object.name),
                 ownPosition(model, scene, object), object.direction, problems);
}

// The lens from assimp's angle, which its readers store as the full
// horizontal field of view (glTF: the vertical one times the aspect); the
// schema's default 50 for an orthographic camera or an angle no lens has.
double expectedFocalLength(bool gltf, const aiCamera& camera, double sensorWidth,
                           double sensorHeight) {
    if (camera.mOrthographicWidth > 0 && camera.mHorizontalFOV == 0)
        return 50;
    double angle = camera.mHorizontalFOV, width = sensorWidth;
    if (gltf) {
        if (camera.mAspect > 0 && std::isfinite(camera.mAspect))
            angle /= camera.mAspect;
        width = sensorHeight;
    }
    if (!(angle > 0 && angle < std::numbers::pi))
        return 50;
    return 0.5 * width / std::tan(angle / 2);
}

void checkLens(bool gltf, const aiCamera& camera, const Listed* listed, std::string& problems) {
    if (!listed || listed->kind != "camera")
        return;
    const double aspect = camera.mAspect;
    const double width = 36, height = aspect > 0 && std::isfinite(aspect) ? 36 / aspect : 24;
    const double focal = expectedFocalLength(gltf, camera, width, height);
    auto off = [](double found, double expected) {
        return !(std::fabs(found - expected) <= 1e-3 * std::fabs(expected));
    };
    if (off(listed->focalLength, focal) || off(listed->sensor[0], width) ||
        off(listed->sensor[1], height)) {
        char text[200];
        std::snprintf(text, sizeof text, " lens %g sensor (%g, %g), assimp %g (%g, %g)",
                      listed->focalLength, listed->sensor[0], listed->sensor[1], focal, width,
                      height);
        problems += "; camera '" + std::string(camera.mName.C_Str()) + "'" + text;
    }
}

// ---- Playback ----

constexpr double ticksPerSecond = 46186158000.0;

double rateOf(const aiAnimation& a) {
    return a.mTicksPerSecond > 0 && std::isfinite(a.mTicksPerSecond) ? a.mTicksPerSecond : 25.0;
}

std::int64_t sceneTicks(double ticks, double rate) {
    const double t = ticks / rate * ticksPerSecond;
    if (t >= 9223372036854775807.0)
        return INT64_MAX;
    if (!(t > -9223372036854775807.0))
        return INT64_MIN;
    return std::int64_t(t);
}

// One animated attribute: key times in scene ticks and values (x, y, z or
// w, x, y, z), sorted by time, keys at non-finite times left out.
struct Track {
    std::vector<std::int64_t> times;
    std::vector<std::array<double, 4>> values;
    bool rotation = false;
};

template <class Key>
Track trackOf(const Key* keys, unsigned count, double rate, bool rotation) {
    std::vector<const Key*> sorted;
    for (unsigned k = 0; keys && k < count; ++k)
        if (std::isfinite(keys[k].mTime))
            sorted.push_back(&keys[k]);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Key* a, const Key* b) { return a->mTime < b->mTime; });
    Track track;
    track.rotation = rotation;
    for (const Key* k : sorted) {
        track.times.push_back(sceneTicks(k->mTime, rate));
        if constexpr (std::is_same_v<Key, aiQuatKey>)
            track.values.push_back({k->mValue.w, k->mValue.x, k->mValue.y, k->mValue.z});
        else
            track.values.push_back({k->mValue.x, k->mValue.y, k->mValue.z, 0});
    }
    return track;
}

// The tracks of each (node, attribute 0/1/2: translation, rotation, scale);
// the last animation's track wins.
using Tracks = std::map<std::pair<std::string, int>, Track>;

Tracks animatedTracks(const aiScene& scene) {
    Tracks tracks;
    forEachChannel(scene, [&](const aiAnimation& anim, const aiNodeAnim& ch) {
        const std::string name(ch.mNodeName.C_Str());
        const double rate = rateOf(anim);
        Track lists[3] = {trackOf(ch.mPositionKeys, ch.mNumPositionKeys, rate, false),
                          trackOf(ch.mRotationKeys, ch.mNumRotationKeys, rate, true),
                          trackOf(ch.mScalingKeys, ch.mNumScalingKeys, rate, false)};
        for (int i = 0; i < 3; ++i)
            if (!lists[i].times.empty())
                tracks[{name, i}] = std::move(lists[i]);
    });
    return tracks;
}

// The value a track plays at 'ticks': constant before and after its keys,
// a key's own value within a microsecond after it, otherwise linear (slerp
// along the shorter arc for rotations) between the keys around the time.
std::array<double, 4> play(const Track& track, std::int64_t ticks) {
    const auto& t = track.times;
    const std::size_t k = std::size_t(std::upper_bound(t.begin(), t.end(), ticks) - t.begin());
    if (k == 0)
        return track.values.front();
    const std::size_t s = k - 1;
    if (k == t.size() || double(ticks) - double(t[s]) <= 46186)
        return track.values[s];
    const double u = (double(ticks) - double(t[s])) / (double(t[k]) - double(t[s]));
    std::array<double, 4> a = track.values[s], b = track.values[k], out{};
    double ka = 1 - u, kb = u;
    if (track.rotation) {
        double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
        if (dot < 0) {
            dot = -dot;
            for (double& x : b)
                x = -x;
        }
        if (dot < 1) {
            const double angle = std::acos(dot), sine = std::sin(angle);
            if (sine > 1e-6) {
                ka = std::sin((1 - u) * angle) / sine;
                kb = std::sin(u * angle) / sine;
            }
        }
    }
    for (int i = 0; i < 4; ++i)
        out[i] = a[i] * ka + b[i] * kb;
    return out;
}

bool close(const std::array<double, 4>& expected, const double* found, int n, bool rotation) {
    std::array<double, 4> e = expected, f{};
    std::copy(found, found + n, f.begin());
    if (rotation) {
        double le = 0, lf = 0, dot = 0;
        for (int i = 0; i < 4; ++i)
            le += e[i] * e[i], lf += f[i] * f[i], dot += e[i] * f[i];
        if (!(le > 0) || !(lf > 0))
            return le == lf;
        for (int i = 0; i < 4; ++i)
            e[i] /= std::sqrt(le), f[i] /= std::sqrt(lf) * (dot < 0 ? -1 : 1);
    }
    for (int i = 0; i < n; ++i)
        if (!(std::abs(e[i] - f[i]) <= 1e-4 * std::max(1.0, std::abs(e[i]))))
            return std::isnan(e[i]) && std::isnan(f[i]);
    return true;
}

// The world transform of the node named 'name' at 'ticks': the nodes that
// tracks drive at their played values (rotation, scale and translation
// taken apart from the node's matrix, the played ones replaced), the others
// at their matrices. False when a driven node shares its name with another.

bool playedGlobal(const aiScene& scene, const Tracks& tracks,
                  const std::map<std::string, int>& nameCount, const aiString& name,
                  std::int64_t ticks, aiMatrix4x4& global) {
    global = aiMatrix4x4();
    const aiNode* node = scene.mRootNode->FindNode(name);
    for (int depth = 0; node && depth < 10000; node = node->mParent, ++depth) {
        const std::string at = node->mName.C_Str();
        const Track* driven[3] = {};
        for (int i = 0; i < 3; ++i)
            if (const auto found = tracks.find({at, i}); found != tracks.end())
                driven[i] = &found->second;
        aiMatrix4x4 local = node->mTransformation;
        if (driven[0] || driven[1] || driven[2]) {
            if (const auto count = nameCount.find(at);
                count == nameCount.end() || count->second != 1)
                return false;
            aiVector3D scaling, translation;
            aiQuaternion rotation;
            local.Decompose(scaling, rotation, translation);
            auto vector = [&](const Track* track, aiVector3D rest) {
                if (!track)
                    return rest;
                const auto v = play(*track, ticks);
                return aiVector3D(ai_real(v[0]), ai_real(v[1]), ai_real(v[2]));
            };
            if (driven[1]) {
                const auto q = play(*driven[1], ticks);
                rotation = aiQuaternion(ai_real(q[0]), ai_real(q[1]), ai_real(q[2]), ai_real(q[3]));
                rotation.Normalize();
            }
            local =
                aiMatrix4x4(vector(driven[2], scaling), rotation, vector(driven[0], translation));
        }
        global = local * global;
    }
    return true;
}

// Names that more than one source node carries cannot be told apart.
std::map<std::string, int> nameCounts(const aiScene& scene) {
    std::map<std::string, int> count;
    std::vector<const aiNode*> pending{scene.mRootNode};
    for (std::size_t i = 0; i < pending.size() && pending.size() < 1000000; ++i) {
        ++count[pending[i]->mName.C_Str()];
        for (unsigned c = 0; pending[i]->mChildren && c < pending[i]->mNumChildren; ++c)
            if (pending[i]->mChildren[c])
                pending.push_back(pending[i]->mChildren[c]);
    }
    return count;
}

// What the host listed at one time.
struct Played {
    std::int64_t ticks = 0;
    std::map<std::string, std::array<double, 10>> poses;
    Listing objects;
};

// The host's "time T" blocks: pose lines "NAME<tab>TX<tab>..." (names may
// hold blanks; the header names the columns) and cameras and lights. A name
// listed twice (made unique by the host) is counted twice in 'nameCount'.
std::vector<Played> readPlayed(const char* path, std::map<std::string, int>& nameCount) {
    std::vector<Played> out;
    std::ifstream in(path);
    Listed object;
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (line.rfind("time ", 0) == 0)
            out.emplace_back().ticks = std::llround(std::stod(line.substr(5)) * ticksPerSecond);
        else if (out.empty())
            continue;
        else if (parseListed(line, object))
            out.back().objects.add(object);
        else if (tab != std::string::npos && line.compare(0, tab + 3, "name\ttx") != 0) {
            std::array<double, 10> values{};
            std::istringstream numbers(line.substr(tab + 1));
            for (double& v : values)
                numbers >> v;
            if (!out.back().poses.emplace(line.substr(0, tab), values).second)
                nameCount[line.substr(0, tab)] = 2;
        }
    }
    return out;
}

struct PoseCounts {
    std::size_t checked = 0, failed = 0, objectsChecked = 0, objectsFailed = 0;
};

// Every animated node with a unique name against its played tracks.
void judgeNodes(const Tracks& tracks, const std::map<std::string, int>& nameCount, const Played& at,
                PoseCounts& counts) {
    for (const auto& [key, track] : tracks) {
        const auto& [name, attribute] = key;
        const auto pose = at.poses.find(name);
        const auto named = nameCount.find(name);
        if (name.empty() || named == nameCount.end() || named->second != 1 ||
            pose == at.poses.end())
            continue;
        static const int offset[] = {0, 3, 7}, width[] = {3, 4, 3};
        ++counts.checked;
        if (!close(play(track, at.ticks), pose->second.data() + offset[attribute], width[attribute],
                   track.rotation) &&
            ++counts.failed <= 5)
            std::printf("playback: %s attribute %d differs at %.9g s\n", name.c_str(), attribute,
                        double(at.ticks) / ticksPerSecond);
    }
}

// Every camera and light below an animated node, where the played nodes and
// its own frame put it.
void judgeObjects(const char* model, const aiScene& scene, const Tracks& tracks,
                  const std::map<std::string, int>& nameCount, const Played& at,
                  PoseCounts& counts) {
    forEachObject(scene, [&](const SceneObject& object) {
        aiMatrix4x4 global;
        if (!animated(scene, object.name) ||
            !playedGlobal(scene, tracks, nameCount, object.name, at.ticks, global))
            return;
        ++counts.objectsChecked;
        std::string problems;
        const std::string label = labelOf(object);
        const Listed* listed = at.objects.at(object.camera, object.index);
        if (!listed || !listed->placed)
            problems = "; " + label + " not placed";
        else
            compareFrame(*listed, label, global, ownPosition(model, scene, object),
                         object.direction, problems);
        if (!problems.empty() && ++counts.objectsFailed <= 5)
            std::printf("playback%s at %.9g s\n", problems.c_str(),
                        double(at.ticks) / ticksPerSecond);
    });
}

} // namespace

int checkCamerasAndLights(const char* model, const char* listingPath, const aiScene& scene) {
    Listing listing;
    std::ifstream in(listingPath);
    Listed entry;
    for (std::string line; std::getline(in, line);)
        if (parseListed(line, entry))
            listing.add(entry);
    std::string problems;
    std::size_t counts[2] = {}; // lights, cameras
    const bool gltf = hasExtension(model, {".gltf", ".glb"});
    forEachObject(scene, [&](const SceneObject& object) {
        const Listed* listed = listing.at(object.camera, object.index);
        ++counts[object.camera ? 1 : 0];
        checkFrame(model, scene, listed, object, problems);
        if (object.camera)
            checkLens(gltf, *object.camera, listed, problems);
    });
    if (listing.cameras.size() + listing.lights.size() != counts[0] + counts[1])
        problems += "; " + std::to_string(listing.cameras.size()) + " cameras and " +
                    std::to_string(listing.lights.size()) + " lights listed";
    std::printf("frames: cameras %zu lights %zu (%zu on animated nodes)%s\n", counts[1], counts[0],
                animatedFrames, problems.empty() ? " match" : problems.c_str());
    return problems.empty() ? 0 : 6;
}

std::vector<double> playbackTimes(const aiScene& scene) {
    // Each animation's first and last key time.
    std::map<const aiAnimation*, std::pair<double, double>> spans;
    forEachChannel(scene, [&](const aiAnimation& anim, const aiNodeAnim& ch) {
        auto& [lo, hi] = spans.try_emplace(&anim, INFINITY, -INFINITY).first->second;
        auto widen = [&](const auto* keys, unsigned n) {
            for (unsigned k = 0; keys && k < n; ++k)
                if (std::isfinite(keys[k].mTime)) {
                    lo = std::min(lo, keys[k].mTime);
                    hi = std::max(hi, keys[k].mTime);
                }
        };
        widen(ch.mPositionKeys, ch.mNumPositionKeys);
        widen(ch.mRotationKeys, ch.mNumRotationKeys);
        widen(ch.mScalingKeys, ch.mNumScalingKeys);
    });
    std::set<double> times;
    for (const auto& [anim, span] : spans) {
        const auto [lo, hi] = span;
        if (lo > hi)
            continue;
        // The host's switch parser would read a negative time as a switch.
        for (int i = 0; i < 5; ++i)
            if (const double t = (lo + (hi - lo) * i / 4) / rateOf(*anim); t >= 0)
                times.insert(t);
    }
    // Enough to cover many animations without one file dominating the sweep.
    std::vector<double> all(times.begin(), times.end());
    if (all.size() > 40) {
        std::vector<double> picked;
        for (std::size_t i = 0; i < 40; ++i)
            picked.push_back(all[i * (all.size() - 1) / 39]);
        all = picked;
    }
    return all;
}

int checkPoses(const char* model, const char* path, const aiScene& scene) {
    std::map<std::string, int> nameCount = nameCounts(scene);
    const Tracks tracks = animatedTracks(scene);
    PoseCounts counts;
    for (const Played& at : readPlayed(path, nameCount)) {
        judgeNodes(tracks, nameCount, at, counts);
        judgeObjects(model, scene, tracks, nameCount, at, counts);
    }
    std::printf("playback: %zu checked, %zu differ; cameras and lights %zu checked, %zu differ\n",
                counts.checked, counts.failed, counts.objectsChecked, counts.objectsFailed);
    return counts.failed || counts.objectsFailed ? 6 : 0;
}
