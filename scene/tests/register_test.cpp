// Registration of the scene types, fresh objects against the schema, the
// typed getter's failure rules and material inheritance.
#include "scene_fixture.h"
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_schema.h>

#include <cctype>
#include <string>
#include <type_traits>
#include <variant>

namespace {

using namespace scene;
using base::ref, base::IPlugin, base::PluginFactory;

struct Registered : scene_tests::SceneTest {};

// Linear search by type text. It returns null when no struct has that text, which also ends the
// walk up the bases.
const SchemaStruct* structOf(std::string_view type) {
    for (const SchemaStruct& s : schemaStructs())
        if (s.typeText == type)
            return &s;
    return nullptr;
}

// clang-format off
const std::string_view kTypes[] = {
    "scene", "light", "bufferAdapter", "buffer", "texture", "randomTexture", "noiseTexture",
    "vertColorTexture", "cellularTexture", "checkerTexture", "embeddedTexture",
    "curvatureTexture", "fileTexture", "cubistTexture", "dotsTexture", "mixTexture",
    "principalMaterial", "hairMaterial", "toonMaterial", "lightGroup", "node",
    "keyframeChannel", "animLayer", "instancer", "animClip", "lines", "points", "hair", "fur",
    "mesh", "skin", "morph", "environment", "camera", "clipPlane", "renderOutput",
    "sceneReference", "metadata"};
// clang-format on

TEST_F(Registered, TheTypesInOrderCreateObjectsOfTheirClass) {
    auto types = sceneTypes();
    // Asserted so the indexed loop below cannot run past either list.
    ASSERT_EQ(types.size(), std::size(kTypes));
    for (std::size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(kTypes[i]);
        EXPECT_EQ(types[i].typeText, kTypes[i]);
        // Builds the interface name by prefixing "I" and upper-casing the next letter:
        // "bufferAdapter" gives "IBufferAdapter".
        std::string iface = "I" + std::string(kTypes[i]);
        iface[1] = char(std::toupper(iface[1]));
        EXPECT_EQ(types[i].interfaceText, iface);

        auto* desc = dynamic_cast<SceneTypeDesc*>(factory->descriptor(types[i].type()).get());
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->typeName().view(), kTypes[i]);
        EXPECT_EQ(desc->kind(), 1u);
        EXPECT_TRUE(desc->description().empty());
        ref<IPlugin> object = make(kTypes[i]);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->className().view(), kTypes[i]);
        // A fresh object stores no entries. Its defaults are answered from the schema, not held as
        // attributes.
        EXPECT_TRUE(object->entries().empty());
    }
    // The factory knows exactly these 38 types and no others.
    EXPECT_EQ(factory->types().size(), std::size(kTypes));

    // Classes and their bases.
    EXPECT_TRUE(make<IScene>("scene"));
    EXPECT_TRUE(make<IVertColorTexture>("vertColorTexture"));
    EXPECT_TRUE(make<IBitmapTexture>("fileTexture"));
    EXPECT_TRUE(make<IMaterial>("toonMaterial"));
    EXPECT_TRUE(make<ISubdividable>("morph"));
    EXPECT_TRUE(make<IGeometry>("fur"));
    // make<I> casts with dynamic_cast, so false means the class lacks the interface: points are
    // not subdividable, while morphs are.
    EXPECT_FALSE(make<ISubdividable>("points"));
    EXPECT_TRUE(dynamic_cast<base::PluginCallback*>(make("bufferAdapter").get()));
    EXPECT_TRUE(dynamic_cast<base::PluginCallback*>(make("animLayer").get()));
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(Registered, RegisteringAgainKeepsTheFirstDescriptors) {
    // Gathers descriptor pointers in kTypes order, so two factories can be compared slot by slot.
    auto keep = [&](PluginFactory& f) {
        std::vector<base::IPluginDesc*> out;
        for (auto type : kTypes)
            out.push_back(f.descriptor(base::name_id(type)).get());
        return out;
    };
    const auto first = keep(*factory);
    register_scene_schema(*factory);
    EXPECT_EQ(keep(*factory), first);

    // Another factory shares the descriptors, except the one it already had.
    ref<PluginFactory> other(new PluginFactory("other"));
    ref<base::IPluginDesc> own(new base::PluginDescOf<IPlugin>("node"));
    other->registerPlugin(own);
    register_scene_schema(*other);
    auto second = keep(*other);
    // Slot 20 is "node" in kTypes. Its pre-registered descriptor is kept, and the other slots
    // match the first factory's pointers.
    EXPECT_EQ(second[20], own.get());
    second[20] = first[20];
    EXPECT_EQ(second, first);
}

// Every default of every registered type's struct and its bases, read from a
// fresh object; then written with the schema's type and read back, which
// needs the attribute factory to know every type the rows use.
TEST_F(Registered, FreshObjectsReadEveryDefaultOfTheirStructs) {
    std::size_t defaults = 0;
    for (const SceneType& type : sceneTypes()) {
        ref<IPlugin> object = make(type.typeText);
        ASSERT_TRUE(object);
        // Walks the type's struct, then each base named by baseText, until structOf finds none.
        for (const SchemaStruct* s = structOf(type.typeText); s; s = structOf(s->baseText)) {
            for (const SchemaAttr& a : s->attributes) {
                if (!a.hasDefault())
                    continue;
                SCOPED_TRACE(std::string(type.typeText) + "." + std::string(a.nameText));
                ++defaults;
                std::visit(
                    [&](const auto& value) {
                        using T = std::decay_t<decltype(value)>;
                        // The fallback passed is the default itself, so the equality alone cannot
                        // tell the two apart. The empty log at the end shows that no read
                        // complained.
                        EXPECT_EQ(get<T>(*object, a.name(), value), value);
                        object->setAttribute(a.name(), value);
                        // A null result here would mean the attribute factory could not store a
                        // value of type T.
                        const T* stored = object->findAttribute<T>(a.name());
                        ASSERT_NE(stored, nullptr);
                        EXPECT_EQ(*stored, value);
                    },
                    a.makeDefault());
            }
        }
    }
    // More than 500 defaults shows that the walk really covered the structs and their bases.
    EXPECT_GT(defaults, 500u);
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(Registered, MistypedOrBrokenAttributesReadTheDefaultAndLogEachRead) {
    ref<INode> node = make<INode>("node");
    // "visible" is stored as a float where the schema expects a bool. Each read falls back to the
    // default true and logs again, so two reads give two identical entries.
    node->setAttribute(names::visible, 0.0f);
    EXPECT_TRUE(SCENE_GET(*node, node_schema, visible));
    EXPECT_TRUE(SCENE_GET(*node, node_schema, visible));
    EXPECT_EQ(log.count("map attribute| Detected invalid access to attribute 'visible'. Expected "
                        "'bool', actual attribute type - 'float'"),
              2u);
    EXPECT_EQ(log.entries().size(), 2u);

    log.clear();
    ref<INode> other = make<INode>("node");
    base::AttribPath path;
    path.addPlugin(other.get()).addMember(names::scale);
    // Links "scale" to other's "scale", which other does not hold yet. The read cannot resolve the
    // link, returns the default (1,1,1) and logs once.
    node->attribute(names::scale, new base::AttribLink(path));
    EXPECT_EQ(SCENE_GET(*node, node_schema, scale), base::vec3f(1, 1, 1));
    ASSERT_EQ(log.entries().size(), 1u);
    // rfind from position 0 is a starts-with test. The tail of the message holds the link's value
    // text, which is not checked.
    EXPECT_EQ(log.entries()[0].message.rfind("map attribute| Detected invalid link attribute! "
                                             "Cannot resolve 'scale' with value '",
                                             0),
              0u);

    // Once the link resolves, the linked value is read.
    log.clear();
    // Once other holds the value, the same link resolves without logging.
    other->setAttribute(names::scale, base::vec3f(2, 2, 2));
    EXPECT_EQ(SCENE_GET(*node, node_schema, scale), base::vec3f(2, 2, 2));
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(Registered, ClassesAnswerTheirSchemaAndInterfaces) {
    ref<INode> node = make<INode>("node");
    EXPECT_EQ(get(*node, INode::rotate, INode::rotateDefault), base::quatf(1, 0, 0, 0));
    node->setAttribute(names::distance, 4.0);
    EXPECT_EQ(SCENE_GET(*node, INode, distance), 4.0);
    // The plug-in's members, not the schema's name functions of the same names.
    node->setAttribute(names::name, base::string("arm"));
    EXPECT_EQ(node->name(), "arm");
    // The class answers "map" as its type name, while its className is "node".
    EXPECT_EQ(node->typeName().view(), "map");
    // size() is the plug-in's own member and answers 0 for a fresh light, not the 0.1 default of
    // the light's size attribute.
    EXPECT_EQ(make<ILight>("light")->size(), 0u);

    IBounded* bounded = query<IBounded>(*node);
    ASSERT_NE(bounded, nullptr);
    EXPECT_EQ(bounded->interfaceOwner(), node.get());
    EXPECT_EQ(bounded->typeName().view(), "IBounded");
    EXPECT_EQ(bounded->cachedBounds(), base::box3d::empty());
    ASSERT_NE(query<IHierarchical>(*node), nullptr);
    EXPECT_EQ(query<IHierarchical>(*node)->typeName().view(), "IHierarchical");

    ref<IPlugin> mesh = make("mesh");
    EXPECT_NE(query<IBounded>(*mesh), nullptr);
    EXPECT_EQ(query<IHierarchical>(*mesh), nullptr);
    // A mesh is bounded but not hierarchical; a camera is neither.
    EXPECT_EQ(query<IBounded>(*make("camera")), nullptr);
}

TEST_F(Registered, MaterialsInheritWhatTheyDoNotHold) {
    const auto color = [](const IPlugin& m) {
        return SCENE_GET(m, principalMaterial_schema, color);
    };
    const base::vec3f red(1, 0, 0), blue(0, 0, 1);

    ref<IMaterial> parent = make<IMaterial>("principalMaterial");
    ref<IMaterial> child = make<IMaterial>("principalMaterial");
    parent->setAttribute(names::color, red);
    parent->setAttribute(names::roughness, 0.7f);
    // The child then reads the parent's red and roughness 0.7 until it holds a value of its own,
    // as blue shows.
    ASSERT_TRUE(child->inheritFrom(parent.get()));
    EXPECT_EQ(child->inherited(), parent.get());
    EXPECT_EQ(color(*child), red);
    child->setAttribute(names::color, blue);
    EXPECT_EQ(color(*child), blue);
    EXPECT_FLOAT_EQ(SCENE_GET(*child, principalMaterial_schema, roughness), 0.7f);

    // Clones inherit from the same material.
    ref<IPlugin> copy = ref<IPlugin>::adopt(static_cast<IPlugin*>(child->clone()));
    EXPECT_FLOAT_EQ(SCENE_GET(*copy, principalMaterial_schema, roughness), 0.7f);

    // Itself, directly or round a cycle, is refused and changes nothing.
    EXPECT_TRUE(log.entries().empty());
    EXPECT_FALSE(child->inheritFrom(child.get()));
    // The parent inheriting from its own child would close a cycle, so it is refused like the
    // direct self reference.
    EXPECT_FALSE(parent->inheritFrom(child.get()));
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.message, "The object can't inherit itself!");
        EXPECT_EQ(e.channel, base::logScene);
        EXPECT_EQ(e.level, base::logError);
    }
    EXPECT_EQ(child->base(), parent.get());
    EXPECT_EQ(parent->base(), nullptr);
    EXPECT_EQ(child->inherited(), parent.get());

    // An "inherit" set directly takes effect on update; a self reference does not.
    ref<IMaterial> loaded = make<IMaterial>("hairMaterial");
    loaded->setAttribute(names::inherit, ref<IPlugin>(parent.get()));
    // postLoad applies the directly set "inherit", so the hair material reads the parent's red.
    loaded->postLoad();
    EXPECT_EQ(color(*loaded), red);
    loaded->setAttribute(names::inherit, ref<IPlugin>(loaded.get()));
    // A self reference in "inherit" is refused and the previous base stays in place.
    EXPECT_FALSE(loaded->updateInheritance());
    EXPECT_EQ(loaded->base(), parent.get());
    loaded->removeAttribute(names::inherit);
    EXPECT_TRUE(loaded->updateInheritance());
    EXPECT_EQ(loaded->base(), nullptr);

    // Null drops the inheritance.
    ASSERT_TRUE(child->inheritFrom(nullptr));
    EXPECT_EQ(child->findEntry(names::inherit), nullptr);
    // With "inherit" removed, roughness reads the schema default 0.2 again instead of the parent's
    // 0.7.
    EXPECT_FLOAT_EQ(SCENE_GET(*child, principalMaterial_schema, roughness), 0.2f);
}

TEST_F(Registered, InheritanceEndsWhenTheBaseDies) {
    // Created with createUnregistered instead of make. Once the test's ref is reset, the child's
    // "inherit" is left holding it.
    ref<IMaterial> parent(dynamic_cast<IMaterial*>(
        factory->create("principalMaterial", PluginFactory::createUnregistered).get()));
    ref<IMaterial> child = make<IMaterial>("principalMaterial");
    parent->setAttribute(names::roughness, 0.9f);
    ASSERT_TRUE(child->inheritFrom(parent.get()));
    IMaterial* raw = parent.get();
    parent.reset();
    // "inherit" keeps it alive.
    EXPECT_EQ(child->base(), raw);
    EXPECT_FLOAT_EQ(SCENE_GET(*child, principalMaterial_schema, roughness), 0.9f);
    // Dropping the attribute alone releases it; the base goes with it.
    child->removeAttribute(names::inherit);
    EXPECT_EQ(child->base(), nullptr);
    EXPECT_FLOAT_EQ(SCENE_GET(*child, principalMaterial_schema, roughness), 0.2f);
}

} // namespace
