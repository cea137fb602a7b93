/*
 * Renders a scene into a square preview image and can write it as a PNG file. A walk from the root
 * collects every visible node's position, each mesh instance with its world transform (a skin
 * contributes its base mesh), every camera, and a world box of the mesh vertices that can be
 * framed. From that content a view is chosen: a diagonal that fits the box, or the first camera
 * when asked and usable. Each mesh's instances are drawn together as separate outline objects,
 * coloured from their primitive's first material with cached texture tints. When no pixel gets
 * written, the node positions are drawn as dots.
 */
#include "scene_preview.h"

#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_type_traits.h>
#include <scene_assimp/base/stream/b_fs.h>
#include <scene_assimp/scene/scene_geometry.h>
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_interfaces.h>
#include <scene_assimp/scene/scene_schema.h>
#include <scene_assimp/scene/scene_texture_image.h>
#include <scene_assimp/scene/scene_walk.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace host::preview {

namespace {

using base::IPlugin;
using base::mat43;
using base::vec3d;
using base::vec3f;
using PluginRef = base::ref<IPlugin>;
namespace names = scene::names;

// Linear RGB colours: the image's background, faces without a material colour, and the node dots
// drawn when nothing else is.
const vec3f background{0.05f, 0.06f, 0.08f};
const vec3f grey{0.8f, 0.8f, 0.8f};
const vec3f dotColor{0.95f, 0.75f, 0.2f};
// Vertical field of view of the framed view.
constexpr double framedFov = 40 * std::numbers::pi / 180;
// Texture files read for a tint are refused beyond this size.
constexpr std::uint64_t maxTextureBytes = std::uint64_t(64) << 20;

// Points at a mesh plugin of the scene and the world transform of one node that carries it.
struct MeshInstance {
    const IPlugin* mesh;
    mat43 world;
};

struct CameraInstance {
    const IPlugin* camera;
    mat43 world;
};

// What a walk from the scene's root finds.
struct SceneContent {
    // One entry per use, so a mesh carried by several nodes appears once for each.
    base::vector<MeshInstance> meshes;
    // The translation of each accepted node's world transform.
    base::vector<vec3d> nodes;
    base::vector<CameraInstance> cameras;
    // The union of every instance's mesh box after its world transform.
    base::box3d meshBounds = base::box3d::empty();
    // Vertices left out of the frame: not finite, or at a sentinel's size.
    std::uint64_t farVertices = 0;
};

// Coordinates this large are no real model's: readers and exporters write
// FLT_MAX or 1e30 for "unknown". Framing them would shrink the model to a dot.
constexpr double farCoordinate = 1e30;

// A vertex at FLT_MAX on any axis, or a NaN one, fails this and is counted instead of framed.
bool framable(const vec3f& p) {
    return std::abs(p.x) < farCoordinate && std::abs(p.y) < farCoordinate &&
           std::abs(p.z) < farCoordinate; // false for NaN as well
}

// Null when 'map' holds no plugin reference under 'name', or when the reference is empty.
const IPlugin* pluginOf(const base::AttribMap& map, base::name_id name) {
    const PluginRef* value = map.findAttribute<PluginRef>(name);
    return value ? value->get() : nullptr;
}

// Each mesh's own box of framable vertices, found once however many nodes
// use the mesh.
using MeshBoxes = std::unordered_map<const IPlugin*, base::box3d>;

// The local box and the count of far vertices are computed only on a mesh's first use, so shared
// meshes are scanned once and their far vertices counted once.
void addMesh(SceneContent& content, MeshBoxes& boxes, const IPlugin& mesh, const mat43& world) {
    content.meshes.push_back({&mesh, world});
    auto [slot, fresh] = boxes.try_emplace(&mesh, base::box3d::empty());
    if (fresh)
        if (const auto* positions = mesh.findVecAttribute<vec3f>(names::positions))
            for (const vec3f& p : *positions) {
                if (framable(p))
                    slot->second.extend(vec3d{p.x, p.y, p.z});
                else
                    ++content.farVertices;
            }
    // Every instance adds its own transformed box, so a mesh placed by two nodes frames both
    // places.
    content.meshBounds.unite(slot->second.transformed(world));
}

// The visible nodes and what hangs below them.
SceneContent walkScene(const IPlugin& sceneObject) {
    SceneContent content;
    MeshBoxes boxes;
    scene::SceneWalk walk;
    // A node is accepted only when its schema's visible value is set.
    walk.accept = [](const IPlugin& node, scene::SceneWalk::NodeIndex) {
        return SCENE_GET(node, scene::node_schema, visible);
    };
    walk.node = [&](const IPlugin&, scene::SceneWalk::NodeIndex, scene::SceneWalk::NodeIndex,
                    const mat43&, const mat43& world) { content.nodes.push_back(world.t); };
    walk.object = [&](const IPlugin& child, scene::SceneWalk::NodeIndex, const mat43& world) {
        const base::name_id type = child.className();
        if (type == names::mesh) {
            addMesh(content, boxes, child, world);
        } else if (type == names::skin) {
            const IPlugin* base = pluginOf(child, names::baseMesh);
            if (base && base->className() == names::mesh)
                addMesh(content, boxes, *base, world);
        } else if (type == names::camera) {
            content.cameras.push_back({&child, world});
        }
    };
    scene::walkScene(sceneObject, walk);
    // One warning for the whole scene, with the number of vertices left out.
    if (content.farVertices)
        base::logFormatted(base::logScene, base::logWarning,
                           "preview| {} vertices are not finite or lie 1e30 or more from the "
                           "origin; the view frames the others",
                           content.farVertices);
    return content;
}

// Example: bounds from (-1,-1,-1) to (1,1,1) give radius 1.732 and distance 1.732 / sin 20° =
// 5.06; for size 512 the focal is 256 / tan 20° = 703.4, and near is (5.06 - 1.732) * 0.5 = 1.67.
View framedView(const base::box3d& bounds, std::uint8_t upAxis, std::uint32_t size) {
    vec3d center{0, 0, 0};
    double radius = 1;
    if (!bounds.isEmpty()) {
        center = (bounds.min + bounds.max) * 0.5;
        const double half = ((bounds.max - bounds.min) * 0.5).length();
        if (half > 0 && std::isfinite(half))
            radius = half;
    }
    // Up, front and right of each up axis; right = up x front.
    static const vec3d ups[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Up axis 0 has X up with +Z in front, 1 has Y up with +Z in front, 2 has Z up with -Y in
    // front. Values above 2 are clamped to 2 below.
    static const vec3d fronts[3] = {{0, 0, 1}, {0, 0, 1}, {0, -1, 0}};
    const vec3d& up = ups[std::min<std::uint8_t>(upAxis, 2)];
    const vec3d& front = fronts[std::min<std::uint8_t>(upAxis, 2)];
    // For Y up, (0,1,0) x (0,0,1) = (1,0,0); for Z up, (0,0,1) x (0,-1,0) = (1,0,0).
    const vec3d right = cross(up, front);
    // The camera sits along 'back' and looks along -back toward the centre; for Y up this is
    // (1,1,1)/sqrt(3).
    const vec3d back = (up + front + right).normalized();
    // For Y up, up x back is along (1,0,-1), so the image's x axis runs horizontally and 'y'
    // completes a right-handed frame.
    const vec3d x = cross(up, back).normalized();
    const vec3d y = cross(back, x);

    View view;
    // At this distance the bounding sphere just touches the vertical field of view.
    const double distance = radius / std::sin(framedFov / 2);
    view.eye = center + back * distance;
    view.toCamera = base::mat33d::fromRows(x, y, back);
    view.focal = 0.5 * size / std::tan(framedFov / 2);
    // Half the gap to the sphere's nearest point keeps the whole sphere beyond the near plane.
    view.nearDistance = std::max(distance - radius, distance * 1e-4) * 0.5;
    return view;
}

// The view through a camera object carried by a node with 'world': its local
// -Z, with the horizontal field of view of its sensor width and focal length.
bool cameraView(const IPlugin& camera, const mat43& world, std::uint32_t size, double near,
                View& view) {
    // Column c of the transform's 3x3 part: the node's local axis c in world space.
    auto column = [&](int c) { return vec3d{world.m.m[0][c], world.m.m[1][c], world.m.m[2][c]}; };
    const vec3d back = column(2).normalized();
    const vec3d x = cross(column(1), back).normalized();
    const vec3d y = cross(back, x);
    const float focal = SCENE_GET(camera, scene::camera_schema, focalLength);
    const base::vec2f sensor = SCENE_GET(camera, scene::camera_schema, sensor);
    // Half the sensor width over the focal length is the tangent of half the horizontal field;
    // sensor 36 and focal 50 give 0.36, so size 512 gets focal 256 / 0.36 = 711.
    const double tangent = 0.5 * double(sensor.x) / double(focal);
    // Summing the terms lets one isfinite test catch NaN or infinity in any of them.
    const double check =
        x.lengthSquared() + back.lengthSquared() + tangent + world.t.lengthSquared();
    // A degenerate transform, such as an up column parallel to the back column, fails the
    // unit-length tests; 'view' is untouched whenever false is returned.
    if (!(tangent > 0) || !std::isfinite(check) || std::abs(x.lengthSquared() - 1) > 1e-6 ||
        std::abs(back.lengthSquared() - 1) > 1e-6)
        return false;
    view.eye = world.t;
    view.toCamera = base::mat33d::fromRows(x, y, back);
    // The image is square, so this horizontal focal also serves vertically.
    view.focal = 0.5 * size / tangent;
    view.nearDistance = near;
    return true;
}

View chooseView(const IPlugin& sceneObject, const SceneContent& content,
                const PreviewOptions& options) {
    // Meshes without a finite position are framed like a scene without any.
    base::box3d frame = content.meshBounds;
    // Without a framable mesh vertex, the node positions are framed; with no nodes either, the box
    // stays empty and framedView uses a unit sphere at the origin.
    if (frame.isEmpty())
        for (const vec3d& p : content.nodes)
            frame.extend(p);
    const std::uint8_t upAxis = SCENE_GET(sceneObject, scene::scene_schema, upAxis);
    View view = framedView(frame, upAxis, options.size);
    if (!options.sceneCamera)
        return view;
    // The camera may stand inside the scene, so its near plane is a thousandth of the framed one,
    // and never below 1e-6.
    const double near = std::max(view.nearDistance * 1e-3, 1e-6);
    if (!content.cameras.empty()) {
        const CameraInstance& first = content.cameras.front();
        // Only the first camera is tried. On failure 'view' still holds the framed view.
        if (cameraView(*first.camera, first.world, options.size, near, view))
            return view;
        base::logFormatted(base::logScene, base::logWarning,
                           "preview |{}| The camera cannot be looked through; the view is "
                           "framed from the scene's bounds instead.",
                           first.camera->name(true));
    } else {
        base::logFormatted(base::logScene, base::logWarning,
                           "preview| The scene has no camera; the view is framed from the "
                           "scene's bounds instead.");
    }
    return view;
}

// ---- Colours ----

// The mean colour of a texture's image, or (1, 1, 1) when it has none that
// can be read: raw pixels (stored b, g, r, a) or a PNG file, held in the
// scene or read relative to the factory's folder. Other image formats give
// no tint.
class TintCache {
public:
    // Relative texture paths are tried in the model's folder first, then under the factory's name.
    TintCache(const base::PluginFactory& factory, const base::string& modelFolder)
        : m_folders{modelFolder, factory.name()} {}

    // Each texture is measured once; a failed measurement is cached as white too.
    vec3f tint(const IPlugin& texture) {
        auto [slot, fresh] = m_tints.try_emplace(&texture, vec3f{1, 1, 1});
        if (fresh)
            slot->second = measure(texture);
        return slot->second;
    }

private:
    // A 2.2 power approximates sRGB decoding: 128 gives about 0.22.
    static float linear(std::uint8_t v) { return std::pow(v / 255.0f, 2.2f); }

    // 'order' gives the byte offset within a texel of red, green and blue; zero texels give white,
    // with no division.
    static vec3f mean(const std::uint8_t* bytes, std::size_t texels, std::size_t stride,
                      const int order[3]) {
        double sum[3] = {0, 0, 0};
        for (std::size_t i = 0; i < texels; ++i)
            for (int k = 0; k < 3; ++k)
                sum[k] += linear(bytes[i * stride + order[k]]);
        if (!texels)
            return {1, 1, 1};
        return {float(sum[0] / texels), float(sum[1] / texels), float(sum[2] / texels)};
    }

    static vec3f meanOfPng(std::span<const std::uint8_t> bytes) {
        // Data shorter than the signature, other formats and PNGs that fail to decode all give
        // white.
        static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        RgbImage image;
        base::string error;
        if (bytes.size() < 8 || !std::equal(signature, signature + 8, bytes.begin()) ||
            !decodePng(bytes, image, error))
            return {1, 1, 1};
        static const int rgb[3] = {0, 1, 2};
        return mean(image.rgb.data(), std::size_t(image.width) * image.height, 3, rgb);
    }

    vec3f measure(const IPlugin& texture) const {
        // Files over maxTextureBytes are refused by the loader.
        const scene::TextureImage image = scene::textureImage(texture, m_folders, maxTextureBytes);
        static const int bgra[3] = {2, 1, 0};
        if (image.kind == scene::TextureImage::texels)
            return mean(image.held->data(), image.held->size() / 4, 4, bgra);
        return image.kind == scene::TextureImage::encoded ? meanOfPng(image.data())
                                                          : vec3f{1, 1, 1};
    }

    base::string m_folders[2];
    std::unordered_map<const IPlugin*, vec3f> m_tints;
};

// Only the first non-null material counts; its colour, or grey, is multiplied channel by channel
// with the tint of its colorMap when one is found.
vec3f primitiveColor(const base::AttribMap& primitive, TintCache& tints) {
    const auto* materials = primitive.findVecAttribute<PluginRef>(names::materials);
    if (!materials)
        return grey;
    for (const PluginRef& entry : *materials) {
        const IPlugin* material = entry.get();
        if (!material)
            continue;
        vec3f color = scene::get(*material, names::color, grey);
        if (material->findInherited(names::colorMap))
            if (const IPlugin* map = pluginOf(*material, names::colorMap)) {
                const vec3f t = tints.tint(*map);
                color = {color.x * t.x, color.y * t.y, color.z * t.z};
            }
        return color;
    }
    return grey;
}

// ---- Drawing ----

// Faces of 'sizes' over indices[begin, end): polygons as fans, then lines
// and points. A face that would run past the range ends the primitive.
void drawFaces(Raster& raster, std::span<const std::uint32_t> indices, std::size_t begin,
               std::size_t end, const scene::FaceSizes& sizes, const vec3f& color,
               std::uint32_t object) {
    // One corner draws a point and two a line; three or more form a fan around the first corner,
    // so a pentagon becomes (0,1,2), (0,2,3), (0,3,4).
    auto face = [&](std::size_t at, std::size_t corners) {
        if (corners == 1)
            raster.point(indices[at], color, object);
        else if (corners == 2)
            raster.line(indices[at], indices[at + 1], color, object);
        for (std::size_t k = 1; k + 1 < corners; ++k)
            raster.triangle(indices[at], indices[at + k], indices[at + k + 1], color, object);
    };
    if (sizes.each) {
        for (std::uint16_t corners : *sizes.each) {
            // begin never passes end, because it only advances past faces that fit.
            if (corners > end - begin)
                return;
            face(begin, corners);
            begin += corners;
        }
    } else if (sizes.single) {
        // With a single size of 3 over 10 indices, three triangles are drawn and the last index is
        // left over; a size of 0 draws nothing.
        for (; sizes.single <= end - begin; begin += sizes.single)
            face(begin, sizes.single);
    }
}

void drawMesh(Raster& raster, const IPlugin& mesh, std::span<const std::uint32_t> indices,
              const mat43& world, std::uint32_t object, TintCache& tints) {
    const auto* positions = mesh.findVecAttribute<vec3f>(names::positions);
    if (!positions || positions->empty())
        return;
    // Set again for each instance, because the world transform differs.
    raster.setVertices({positions->data(), positions->size()}, world);
    const base::AttribArray* primitives = mesh.findArray(names::primitives);
    // An empty index span, whether none are stored or decoding gave none, draws every vertex as a
    // point.
    if (indices.empty()) {
        // A point cloud: vertices without faces, in the first primitive's colour.
        base::Attribute* first =
            primitives && primitives->size() ? primitives->items().front() : nullptr;
        const base::AttribMap* primitive = first ? first->asMap() : nullptr;
        const vec3f color = primitive ? primitiveColor(*primitive, tints) : grey;
        for (std::uint32_t i = 0; i < positions->size(); ++i)
            raster.point(i, color, object);
        return;
    }
    if (!primitives) {
        // Without primitives the indices are read as plain triangles in grey.
        drawFaces(raster, indices, 0, indices.size(), scene::FaceSizes{3, nullptr}, grey, object);
        return;
    }
    for (base::Attribute* item : primitives->items()) {
        const base::AttribMap* primitive = item ? item->asMap() : nullptr;
        if (!primitive || SCENE_GET(*primitive, scene::meshPrimitive_schema, invisible))
            continue;
        // This primitive's share of the index array, given its size, as scene::primitiveRange
        // computes it.
        const scene::IndexRange range = scene::primitiveRange(*primitive, indices.size());
        drawFaces(raster, indices, range.begin, range.end, scene::faceSizes(*primitive),
                  primitiveColor(*primitive, tints), object);
    }
}

} // namespace

// Walks and chooses exactly as renderPreview does, so the two agree on the view.
View previewView(const IPlugin& scene, const PreviewOptions& options) {
    return chooseView(scene, walkScene(scene), options);
}

RgbImage renderPreview(const base::PluginFactory& factory, const IPlugin& sceneObject,
                       const PreviewOptions& options, RasterStats* stats) {
    const SceneContent content = walkScene(sceneObject);
    Raster raster(options.size, options.size, chooseView(sceneObject, content, options),
                  background);
    TintCache tints(factory, options.modelFolder);
    // Incremented before each use, so object numbers start at 1; the raster reserves 0.
    std::uint32_t object = 0;

    // Instances of one mesh are drawn together, so coded indices are decoded
    // once per mesh.
    std::unordered_map<const IPlugin*, base::vector<std::size_t>> byMesh;
    // An unordered_map does not keep insertion order, so meshes are drawn in the order they were
    // first found.
    base::vector<const IPlugin*> order;
    for (std::size_t i = 0; i < content.meshes.size(); ++i) {
        auto& list = byMesh[content.meshes[i].mesh];
        if (list.empty())
            order.push_back(content.meshes[i].mesh);
        list.push_back(i);
    }
    for (const IPlugin* mesh : order) {
        base::ArrayOf<std::uint32_t> decoded;
        std::span<const std::uint32_t> indices;
        // Decoded indices live in 'decoded' until every instance of this mesh is drawn; plain ones
        // are borrowed from the mesh.
        if (SCENE_GET(*mesh, scene::mesh_schema, indicesDeltaCompression)) {
            decoded = scene::decodeMeshIndices(*mesh);
            indices = {decoded.data(), decoded.size()};
        } else if (const auto* plain = mesh->findVecAttribute<std::uint32_t>(names::indices)) {
            indices = {plain->data(), plain->size()};
        }
        for (std::size_t i : byMesh[mesh])
            drawMesh(raster, *mesh, indices, content.meshes[i].world, ++object, tints);
    }
    // Nothing drawn (no meshes, or none with a visible face): the nodes show
    // where the scene's content is.
    if (raster.stats().pixelsWritten == 0) {
        // A size of 512 gives radius 4; sizes below 256 give 2.
        const int radius = int(std::max<std::uint32_t>(2, options.size / 128));
        for (const vec3d& p : content.nodes)
            raster.dot(p, radius, dotColor, ++object);
    }
    // Outlines are darkened once, after every face, line, point and dot is drawn.
    raster.finish();
    if (stats)
        *stats = raster.stats();
    return {raster.width(), raster.height(), raster.pixels()};
}

bool writePreview(const base::PluginFactory& factory, const IPlugin& scene,
                  const base::string& path, const PreviewOptions& options, base::string& error,
                  const WriteFile& write) {
    const RgbImage image = renderPreview(factory, scene, options);
    base::vector<std::uint8_t> png;
    if (!encodePng(image, png, error)) {
        error = base::format("cannot encode the preview: {}", error);
        return false;
    }
    // The callback's own result and error are passed back unchanged.
    if (write)
        return write(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                     error);
    try {
        base::Stream stream = base::fs::master().open(
            path, base::fs::openWrite | base::fs::openCreate | base::fs::openTruncate);
        // A short write counts as failure; the stream is closed before the result is checked.
        const bool written = stream.write(png.data(), png.size()) == png.size();
        stream.close();
        if (!written) {
            error = base::format("cannot write '{}'", path);
            return false;
        }
    } catch (const base::exception& e) {
        error = base::format("cannot write '{}': {}", path, e.message());
        return false;
    }
    return true;
}

} // namespace host::preview
