// Cameras and lights: each becomes a "camera" or "light" object hung below the
// node that carries its frame. assimp gives the frame (position, direction,
// up) in the space of the node named like the object; the placement step
// folds it into that node when the node is a leaf that no animation drives,
// and otherwise gives the object a node of its own below it.
#include "as_convert.h"
#include "as_node.h"
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_frame.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_schema.h>

#include <assimp/scene.h>

#include <cmath>
#include <numbers>

namespace as {

namespace {

using N = scene::node_schema;
using Children = base::ref<base::IPlugin>;

constexpr std::uint32_t createFlags =
    base::PluginFactory::createNullIfUnknown | base::PluginFactory::createReportUnknown;
constexpr double degreesPerRadian = 180.0 / std::numbers::pi;

// Non-finite source values are replaced by zero and remembered, so that every
// attribute they feed keeps its default and the object gets one warning.
struct Checked {
    bool invalid = false;

    base::vec3d vector(const aiVector3D& v) {
        if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
            return {v.x, v.y, v.z};
        invalid = true;
        return {};
    }
    bool finite(std::initializer_list<float> values) {
        for (float v : values)
            if (!std::isfinite(v)) {
                invalid = true;
                return false;
            }
        return true;
    }
};

void warnInvalid(const base::IPlugin& object) {
    base::logFormatted(base::logScene, base::logWarning,
                       "assimp import {}| Invalid values were left at their defaults!",
                       object.name());
}

std::size_t childCount(const scene::INode& node) {
    const base::Attribute* children = node.findEntry(N::children());
    return children ? children->size() : 0;
}

// Whether an animation drives the node's transform: a link there must stay,
// or the node would stand still at its first pose.
bool animated(const scene::INode& node) {
    for (const base::name_id name : {N::translate(), N::rotate(), N::scale(), N::shear()})
        if (const base::Attribute* entry = node.findEntry(name);
            entry && entry->typeName() == base::linkTypeName())
            return true;
    return false;
}

// The object's position in its node's space, with what the reader also put
// in the node taken out: glTF repeats the node's translation in a camera;
// 3DS gives the world position of the object, which a node of its own (one
// the keyframer made, never the identity) already holds.
aiVector3D ownPosition(SourceFormat format, const aiNode* node, const aiVector3D& position,
                       bool camera) {
    if (!node)
        return position;
    const aiMatrix4x4& m = node->mTransformation;
    switch (format) {
    case SourceFormat::gltf:
        return camera && position == aiVector3D(m.a4, m.b4, m.c4) ? aiVector3D() : position;
    case SourceFormat::threeDs:
        return m == aiMatrix4x4() ? position : aiVector3D();
    default:
        break;
    }
    return position;
}

// The lens for assimp's field of view 'angle', which its readers store as
// the full horizontal angle (the header's "half" is wrong); glTF's is the
// vertical angle times the aspect, so the vertical form is exact there.
// Answers 0 for an angle no lens has.
double focalLength(SourceFormat format, double angle, double aspect, const base::vec2f& sensor) {
    double width = sensor.x;
    if (format == SourceFormat::gltf) {
        if (aspect > 0 && std::isfinite(aspect))
            angle /= aspect;
        width = sensor.y;
    }
    if (!(angle > 0 && angle < std::numbers::pi))
        return 0;
    return 0.5 * width / std::tan(angle / 2);
}

// A camera or light named 'name', appended to the children of its carrier.
template <class I>
base::ref<I> createCarried(base::PluginFactory& factory, base::name_id type,
                           const base::string& name, scene::INode* carrier) {
    base::ref<base::IPlugin> object = factory.create(type, createFlags);
    base::ref<I> made(dynamic_cast<I*>(object.get()));
    if (!made)
        return made;
    made->setAttribute(scene::names::name, name);
    if (carrier)
        carrier->appendAttributeItem(N::children(), Children(made.get()));
    return made;
}

base::string stem(const aiString& name, const char* fallback) {
    return name.length ? base::string(name.C_Str()) : base::string(fallback);
}

// The light's type and the size or cone that goes with it.
void setLightShape(scene::ILight& light, const aiLight& source, Checked& checked) {
    using L = scene::light_schema;
    switch (source.mType) {
    case aiLightSource_DIRECTIONAL:
    case aiLightSource_POINT:
        light.setAttribute(L::lightType(),
                           std::uint8_t(source.mType == aiLightSource_DIRECTIONAL ? 0 : 1));
        light.setAttribute(L::size(), 0.0f);
        break;
    case aiLightSource_SPOT: {
        light.setAttribute(L::lightType(), std::uint8_t(2));
        light.setAttribute(L::size(), 0.0f);
        // assimp's cones are radians; the attributes are degrees like
        // their defaults (90 and 5).
        const double inner = source.mAngleInnerCone, outer = source.mAngleOuterCone;
        if (checked.finite({source.mAngleInnerCone}))
            light.setAttribute(L::spotConeAngle(), float(inner * degreesPerRadian));
        if (checked.finite({source.mAngleInnerCone, source.mAngleOuterCone})) {
            if (outer >= inner)
                light.setAttribute(L::spotPenumbraAngle(),
                                   float((outer - inner) * degreesPerRadian));
            else
                checked.invalid = true;
        }
        break;
    }
    case aiLightSource_AREA:
        light.setAttribute(L::lightType(), std::uint8_t(3));
        if (checked.finite({source.mSize.x}))
            light.setAttribute(L::size(), source.mSize.x);
        if (checked.finite({source.mSize.x, source.mSize.y})) {
            if (source.mSize.y != 0)
                light.setAttribute(L::sizeRatio(), source.mSize.x / source.mSize.y);
            else
                checked.invalid = true;
        }
        break;
    default:
        // Undefined and ambient lights have no type of the scene model.
        break;
    }
}

// Places the cameras and lights of one import. A frame folded into a node
// and the names given to placed nodes are remembered across its objects.
class ObjectPlacement {
public:
    explicit ObjectPlacement(ImportState& state);

    void importCamera(const aiCamera& source);
    void importLight(const aiLight& source);

private:
    // Folds the frame into the leaf node of the object's name when no
    // animation drives it, or makes a node for it; answers the node that
    // carries the object.
    base::ref<scene::INode> placeObject(const aiString& name, const base::vec3d& position,
                                        const base::vec3d& direction, const base::vec3d& up);
    // Moves the leaf node 'carrier' by the frame (position, q) given in its
    // space and renames it 'nodeName'.
    void foldFrame(scene::INode& carrier, const base::string& nodeName, const base::vec3d& position,
                   const base::quatd& q);
    // A unique name that is also none of the names given to converted nodes
    // in this import: the factory's name service learns names only from
    // objects registered after it last looked, not from renamed ones.
    base::string freshName(const base::string& base);
    // The first source node of the name, in conversion order; null if none.
    const aiNode* sourceNode(const aiString& name) const;

    ImportState& m_state;
    // Source nodes by name, first of each name; the names live in assimp's scene.
    base::map<std::string_view, const aiNode*> m_sourceNodes;
    // The camera or light frame folded into a leaf node, so that a second
    // object of that node's name can be placed relative to the node as it was.
    struct FoldedFrame {
        base::vec3d position;
        base::quatd rotation;
    };
    base::map<const scene::INode*, FoldedFrame> m_foldedFrames;
    base::map<base::string, bool> m_givenNames;
};

ObjectPlacement::ObjectPlacement(ImportState& state) : m_state(state) {
    forEachSourceNode(state.scene.mRootNode, [this](const aiNode& node) {
        if (node.mName.length)
            m_sourceNodes.emplace(std::string_view(node.mName.C_Str(), node.mName.length), &node);
    });
}

base::string ObjectPlacement::freshName(const base::string& base) {
    base::string name = m_state.factory.uniqueName(base);
    while (m_givenNames.contains(name))
        name = m_state.factory.uniqueName(name + "1");
    return name;
}

const aiNode* ObjectPlacement::sourceNode(const aiString& name) const {
    const auto found = m_sourceNodes.find(std::string_view(name.C_Str(), name.length));
    return found == m_sourceNodes.end() ? nullptr : found->second;
}

void ObjectPlacement::foldFrame(scene::INode& carrier, const base::string& nodeName,
                                const base::vec3d& position, const base::quatd& q) {
    // The position is in the node's space: it moves with the node's
    // rotation and scale, not by a plain sum.
    const base::vec3d translate = SCENE_GET(carrier, N, translate);
    const base::quatf rotate = SCENE_GET(carrier, N, rotate);
    const base::vec3d moved = translate + carrier.localTransformation().transformVector(position);
    const base::quatd turned = base::quatd{rotate.w, rotate.x, rotate.y, rotate.z} * q;
    carrier.setAttribute(N::translate(), moved);
    carrier.setAttribute(N::rotate(), base::quatf{float(turned.w), float(turned.x), float(turned.y),
                                                  float(turned.z)});
    carrier.setAttribute(N::name(), nodeName);
    m_givenNames.emplace(nodeName, true);
    m_foldedFrames[&carrier] = {position, q};
}

base::ref<scene::INode> ObjectPlacement::placeObject(const aiString& name,
                                                     const base::vec3d& position,
                                                     const base::vec3d& direction,
                                                     const base::vec3d& up) {
    const base::string nodeName = freshName(stem(name, "object") + "Node");
    base::base_camera<double> camera;
    camera.setUp(up, true);
    camera.setViewDirection(direction);
    const base::quatd q = camera.orientation();

    scene::INode* sourceCarrier = nullptr;
    if (const aiNode* source = name.length ? sourceNode(name) : nullptr)
        if (const auto made = m_state.nodeMemo.find(source); made != m_state.nodeMemo.end())
            sourceCarrier = made->second;

    if (sourceCarrier && childCount(*sourceCarrier) == 0 && !animated(*sourceCarrier)) {
        foldFrame(*sourceCarrier, nodeName, position, q);
        return base::ref<scene::INode>(sourceCarrier);
    }

    base::ref<base::IPlugin> object = m_state.factory.create(N::type(), createFlags);
    base::ref<scene::INode> node(dynamic_cast<scene::INode*>(object.get()));
    if (!node)
        return node;

    // Below the node of the object's name, so that it follows that node's
    // place in the scene; below the root when there is none.
    base::IPlugin* parent = sourceCarrier;
    base::vec3d local = position;
    base::quatd turn = q;
    if (const auto folded = m_foldedFrames.find(sourceCarrier); folded != m_foldedFrames.end()) {
        // That node already carries another object's frame: undo it.
        const base::quatd back = folded->second.rotation.conjugate();
        local = back.rotate(position - folded->second.position);
        turn = back * q;
    }
    if (!parent && m_state.sceneObject)
        if (const auto* root = m_state.sceneObject->findAttribute<base::ref<base::IPlugin>>(
                scene::scene_schema::root()))
            parent = root->get();

    node->setAttribute(N::name(), nodeName);
    node->setAttribute(N::translate(), local);
    node->setAttribute(N::rotate(),
                       base::quatf{float(turn.w), float(turn.x), float(turn.y), float(turn.z)});
    if (parent)
        parent->appendAttributeItem(N::children(), Children(node.get()));
    return node;
}

void ObjectPlacement::importCamera(const aiCamera& source) {
    using C = scene::camera_schema;
    Checked checked;
    const base::vec3d position = checked.vector(
        ownPosition(m_state.format, sourceNode(source.mName), source.mPosition, true));
    base::ref<scene::INode> carrier = placeObject(
        source.mName, position, checked.vector(source.mLookAt), checked.vector(source.mUp));

    base::ref<scene::ICamera> camera = createCarried<scene::ICamera>(
        m_state.factory, C::type(), freshName(stem(source.mName, "camera")), carrier.get());
    if (!camera)
        return;

    base::vec2f sensor = C::sensorDefault();
    if (checked.finite({source.mAspect}) && source.mAspect != 0) {
        if (source.mAspect > 0)
            sensor.y = float(double(sensor.x) / source.mAspect);
        else
            checked.invalid = true;
    }
    if (source.mOrthographicWidth > 0 && source.mHorizontalFOV == 0) {
        base::logFormatted(base::logScene, base::logWarning,
                           "assimp import {}| The orthographic projection is not carried; the "
                           "camera keeps its default focal length!",
                           camera->name());
    } else if (const double focal =
                   focalLength(m_state.format, source.mHorizontalFOV, source.mAspect, sensor);
               focal > 0) {
        camera->setAttribute(C::focalLength(), float(focal));
    } else {
        // No lens sees nothing or all around: tan would be zero or infinite.
        checked.invalid = true;
    }
    camera->setAttribute(C::sensor(), sensor);
    camera->setAttribute(C::locked(), true);
    if (checked.invalid)
        warnInvalid(*camera);
}

void ObjectPlacement::importLight(const aiLight& source) {
    using L = scene::light_schema;
    Checked checked;
    const base::vec3d position = checked.vector(
        ownPosition(m_state.format, sourceNode(source.mName), source.mPosition, false));
    base::ref<scene::INode> carrier = placeObject(
        source.mName, position, checked.vector(source.mDirection), checked.vector(source.mUp));

    base::ref<scene::ILight> light = createCarried<scene::ILight>(
        m_state.factory, L::type(), freshName(stem(source.mName, "light")), carrier.get());
    if (!light)
        return;

    setLightShape(*light, source, checked);
    const aiColor3D& diffuse = source.mColorDiffuse;
    if (checked.finite({diffuse.r, diffuse.g, diffuse.b}))
        light->setAttribute(L::color(), base::vec3f{diffuse.r, diffuse.g, diffuse.b});
    const aiColor3D& specular = source.mColorSpecular;
    if (checked.finite({specular.r, specular.g, specular.b}) && specular.r < 1e-5f &&
        specular.g < 1e-5f && specular.b < 1e-5f)
        light->setAttribute(L::visibleInReflections(), false);
    if (checked.invalid)
        warnInvalid(*light);
}

} // namespace

void importCamerasAndLights(ImportState& state) {
    const aiScene& scene = state.scene;
    if (!scene.mNumLights && !scene.mNumCameras)
        return;
    ObjectPlacement placement(state);
    for (unsigned i = 0; scene.mLights && i < scene.mNumLights; ++i)
        if (scene.mLights[i])
            placement.importLight(*scene.mLights[i]);
    for (unsigned i = 0; scene.mCameras && i < scene.mNumCameras; ++i)
        if (scene.mCameras[i])
            placement.importCamera(*scene.mCameras[i]);
}

} // namespace as
