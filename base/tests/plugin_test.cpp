// Plug-in objects and their factory: create flags and messages, ids, unique
// names, display names and reference attributes, stored references, interfaces,
// clones, change notification and the teardown of a factory whose objects
// refer to each other.
#include <scene_assimp/base/b_plugin.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/base/b_plugin_factory.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

using namespace base;

namespace {

// Type and attribute names shared by the tests. nGhost is never registered, so creating it goes
// through the placeholder path.
const name_id nNode("node");
const name_id nGhost("ghostType");
const name_id nOther("other");
const name_id nList("list");
const name_id nValue("value");
const name_id nInner("inner");

// Counts live objects, so tests can see exactly what a teardown freed.
class CountedPlugin : public IPlugin {
public:
    // Counts each construction, so teardown tests can tell freed objects from ones still alive.
    CountedPlugin(IPluginDesc* desc, PluginFactory* factory, std::uint32_t id)
        : IPlugin(desc, factory, id) {
        ++live;
    }
    ~CountedPlugin() override { --live; }
    // Inline static, so it needs no out-of-class definition. It is shared by every test, and the
    // fixture's TearDown expects it back at 0.
    static inline int live = 0;
};

// A fresh factory named "test" that knows only nNode, built as CountedPlugin. The name shows up as
// "plugin factory test|" in log lines; an unnamed factory logs "plugin factory|".
ref<PluginFactory> makeFactory() {
    ref<PluginFactory> factory(new PluginFactory("test"));
    factory->registerPlugin(ref<IPluginDesc>(new PluginDescOf<CountedPlugin>(nNode)));
    return factory;
}

// Names live as an ordinary string attribute under nameAttributeName(). uniqueName, findPlugin and
// name() all read that attribute.
void setName(IPlugin& plugin, std::string_view name) {
    plugin.setAttribute<string>(nameAttributeName(), string(name));
}

void setRef(IPlugin& plugin, name_id name, IPlugin* target) {
    plugin.setAttribute<ref<IPlugin>>(name, ref<IPlugin>(target));
}

// adopt takes over the reference that clone hands back without adding one, so the result holds one
// reference besides any the factory keeps.
ref<IPlugin> adoptClone(const IPlugin& plugin) {
    return ref<IPlugin>::adopt(static_cast<IPlugin*>(plugin.clone()));
}

// Log output goes to capture while scoped is alive. TearDown drops the factory first and then
// requires every CountedPlugin to be gone, so any object leaked by a test fails that test.
class PluginTest : public testing::Test {
protected:
    void TearDown() override {
        factory.reset();
        EXPECT_EQ(CountedPlugin::live, 0);
    }
    CaptureLog capture;
    ScopedLog scoped{capture};
    ref<PluginFactory> factory = makeFactory();
};

// ---- create flags -----------------------------------------------------------------

TEST_F(PluginTest, UnknownTypesFollowTheCreateFlags) {
    // The message prefix carries the factory name "test" given by makeFactory.
    const char* const unknown = "plugin factory test| Unable to create plugin of type ghostType!";
    const string limited =
        string(unknown) + " Creating a general plugin with limited functionality...";
    // As the table shows, flag 1 yields null and logs the plain message, with or without 2. Flag 2
    // alone yields a placeholder and logs the longer message. Flags 4 and 8 yield silent
    // placeholders, and 8 also keeps the object out of the table.
    const struct {
        const char* label;
        std::uint32_t flags;
        bool yieldsObject;
        const char* message; // null: nothing logged
    } cases[] = {{"silentPlaceholder", 0, true, nullptr},
                 {"null", 1, false, unknown},
                 {"reportedPlaceholder", 2, true, limited.c_str()},
                 {"reportedNull", 3, false, unknown},
                 {"lockedPlaceholder", 4, true, nullptr},
                 {"unregisteredPlaceholder", 8, true, nullptr},
                 {"unregisteredNull", 9, false, unknown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from a new factory, and a node is made first. A registered placeholder
        // therefore gets id 1 and makes the count 2.
        factory = makeFactory();
        capture.clear();
        factory->create(nNode, 0);

        ref<IPlugin> made = factory->create(nGhost, c.flags);

        EXPECT_EQ(bool(made), c.yieldsObject);
        EXPECT_EQ(capture.messages(), c.message ? vector<string>{c.message} : vector<string>{});
        // An object is in the table only if one was made and the unregistered bit is clear.
        const bool registered = made && !(c.flags & PluginFactory::createUnregistered);
        EXPECT_EQ(factory->pluginCount(), registered ? 2u : 1u);
        if (made) {
            EXPECT_EQ(made->className(), nGhost);
            EXPECT_TRUE(made->descriptor()->isPlaceholder());
            EXPECT_EQ(made->descriptor()->flags(), IPluginDesc::flagPlaceholder);
            EXPECT_EQ(factory->placeholders().size(), 1u);
            // The node made first holds id 0, so a registered placeholder gets 1.
            EXPECT_EQ(made->instanceId(), registered ? 1u : invalidPluginId);
        }
    }
}

// One placeholder descriptor is made per unknown type name. Later creates reuse it whatever their
// flags, and descriptor(name) returns it; another unknown name gets its own.
TEST_F(PluginTest, PlaceholderDescriptorIsMadeOncePerType) {
    ref<IPlugin> a = factory->create(nGhost, 0);
    ref<IPlugin> b = factory->create(nGhost, 2);
    ref<IPlugin> c = factory->create(name_id("otherGhost"), 0);
    EXPECT_EQ(a->descriptor(), b->descriptor());
    EXPECT_EQ(factory->descriptor(nGhost).get(), a->descriptor());
    EXPECT_NE(c->descriptor(), a->descriptor());
    EXPECT_EQ(factory->placeholders().size(), 2u);
}

// Ids count up from 0 over registered objects only. The placeholder takes 0, a takes 1, loose
// takes none and the locked b takes 2. objectsOf() lists all registered objects in id order, and
// plugin(3), past the end, gives null.
TEST_F(PluginTest, IdsAreConsecutiveAndUnregisteredObjectsStayOutOfTheTable) {
    ref<IPlugin> ghost = factory->create(nGhost, 0);
    ref<IPlugin> a = factory->create(nNode, 0);
    ref<IPlugin> loose = factory->create(nNode, PluginFactory::createUnregistered);
    ref<IPlugin> b = factory->create(nNode, PluginFactory::createLocked);
    EXPECT_EQ(factory->objectsOf(nNode), (vector<ref<IPlugin>>{a, b}));
    EXPECT_EQ(factory->objectsOf(), (vector<ref<IPlugin>>{ghost, a, b}));
    EXPECT_TRUE(factory->objectsOf(nOther).empty());
    EXPECT_EQ(a->instanceId(), 1u);
    EXPECT_EQ(b->instanceId(), 2u);
    EXPECT_EQ(loose->instanceId(), invalidPluginId);
    EXPECT_EQ(factory->pluginCount(), 3u);
    EXPECT_EQ(factory->plugin(2), b);
    EXPECT_EQ(factory->plugin(3), nullptr);
    EXPECT_EQ(a->factory(), factory.get());
    EXPECT_EQ(loose->factory(), factory.get());
    // The table holds one reference of its own; the loose object only ours.
    EXPECT_EQ(a->refCount(), 2u);
    EXPECT_EQ(loose->refCount(), 1u);
    // Only our reference held the loose object, so live drops from 3 to 2.
    loose.reset();
    EXPECT_EQ(CountedPlugin::live, 2);
}

// A second descriptor for a known type is refused and the first stays. A default IPluginDesc
// registers under "Plugin". Its count of 2 is our reference plus the factory's.
TEST_F(PluginTest, SecondDescriptorForATypeIsNotKept) {
    ref<IPluginDesc> first = factory->descriptor(nNode);
    ref<IPluginDesc> second(new IPluginDesc);
    EXPECT_FALSE(factory->registerPlugin(ref<IPluginDesc>(new PluginDescOf<IPlugin>(nNode))));
    EXPECT_EQ(factory->descriptor(nNode), first);
    EXPECT_TRUE(factory->registerPlugin(second));
    EXPECT_EQ(factory->descriptor(name_id("Plugin")), second);
    EXPECT_EQ(second->signature(), 0xBAADu);
    EXPECT_EQ(second->refCount(), 2u);
}

// A descriptor that makes another object on the way, then fails.
class FailingDesc : public IPluginDesc {
public:
    // Registers under "failing". create optionally makes a locked node first, then either throws
    // or returns null.
    explicit FailingDesc(bool throws) : m_throws(throws) { setTypeName(name_id("failing")); }
    IPlugin* create(PluginFactory& factory, std::uint32_t) override {
        if (nested)
            factory.create(nNode, PluginFactory::createLocked);
        if (m_throws)
            throw std::runtime_error("descriptor failed");
        return nullptr;
    }
    bool nested = false;

private:
    bool m_throws;
};

// A plain throw leaves the count at 0. With the nested create, the failed object's slot 0 stays
// reserved but empty, the nested node holds 1, and the next create gets 2, so empty slots are not
// reused.
TEST_F(PluginTest, FailingDescriptorLeavesNoObjectBehind) {
    auto* throwing = new FailingDesc(true);
    factory->registerPlugin(ref<IPluginDesc>(throwing));
    EXPECT_THROW(factory->create(name_id("failing"), 0), std::runtime_error);
    EXPECT_EQ(factory->pluginCount(), 0u);

    throwing->nested = true;
    EXPECT_THROW(factory->create(name_id("failing"), 0), std::runtime_error);
    // The nested object keeps its id; the failed one's slot stays empty.
    ASSERT_EQ(factory->pluginCount(), 2u);
    EXPECT_EQ(factory->plugin(0), nullptr);
    EXPECT_EQ(factory->plugin(1)->instanceId(), 1u);
    EXPECT_EQ(factory->objectsOf(), vector<ref<IPlugin>>{factory->plugin(1)});
    EXPECT_EQ(factory->create(nNode, 0)->instanceId(), 2u);

    // A descriptor that returns null without throwing makes create return null and registers
    // nothing.
    ref<IPluginDesc> nothing(new FailingDesc(false));
    ref<PluginFactory> other(new PluginFactory);
    other->registerPlugin(nothing);
    EXPECT_EQ(other->create(name_id("failing"), 0), nullptr);
    EXPECT_EQ(other->pluginCount(), 0u);
}

// Two threads each make 500 locked objects. The ids must all differ and fill 0 to 999 densely:
// 1000 distinct values, the largest 999.
TEST_F(PluginTest, ConcurrentLockedCreationGivesDistinctIds) {
    constexpr int perThread = 500;
    std::vector<std::uint32_t> ids[2];
    auto work = [&](int t) {
        for (int i = 0; i < perThread; ++i)
            ids[t].push_back(factory->create(nNode, PluginFactory::createLocked)->instanceId());
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    std::set<std::uint32_t> all(ids[0].begin(), ids[0].end());
    all.insert(ids[1].begin(), ids[1].end());
    EXPECT_EQ(all.size(), 2u * perThread);
    EXPECT_EQ(factory->pluginCount(), 2u * perThread);
    EXPECT_EQ(*all.rbegin(), 2u * perThread - 1);
}

// ---- unique names -----------------------------------------------------------------

TEST_F(PluginTest, UniqueNameAnswersTheFirstFreeName) {
    // Worked rules: a free base is returned as is. Otherwise trailing digits are read as a number
    // and the stem gets the smallest free higher number ("Arm2" gives "Arm3", "bone007" gives
    // "bone8"). Without digits the count starts at 1 and fills gaps. Matching is case-sensitive.
    // Twenty nines come back with "1" appended, the digits kept in the stem. An empty base gives
    // an empty result.
    const struct {
        std::vector<const char*> taken;
        const char* base;
        const char* expected;
    } cases[] = {{{}, "node", "node"},
                 {{"node"}, "node", "node1"},
                 {{"node", "node1"}, "node", "node2"},
                 {{"node", "node2"}, "node", "node1"}, // a gap
                 {{"Arm2"}, "Arm2", "Arm3"},
                 {{"Arm2", "Arm3"}, "Arm2", "Arm4"},
                 {{"bone007"}, "bone007", "bone8"},
                 {{"42"}, "42", "43"},
                 {{"node"}, "Node", "Node"},
                 {{"x99999999999999999999"}, "x99999999999999999999", "x999999999999999999991"},
                 {{}, "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        // Each case starts from a new factory, so earlier cases' names do not leak in.
        factory = makeFactory();
        for (const char* name : c.taken)
            setName(*factory->create(nNode, 0), name);
        EXPECT_EQ(factory->uniqueName(c.base), c.expected);
    }
}

TEST_F(PluginTest, UniqueNamesFollowTheObjectsAsTheyAreNamed) {
    // Made first and named after the question, as converters do.
    for (int i = 0; i < 3; ++i) {
        ref<IPlugin> node = factory->create(nNode, 0);
        setName(*node, factory->uniqueName("node"));
    }
    // Three objects named in creation order get node, node1 and node2.
    EXPECT_EQ(factory->plugin(2)->name(), "node2");

    // The answer is not reserved until an object carries it.
    EXPECT_EQ(factory->uniqueName("node"), "node3");
    EXPECT_EQ(factory->uniqueName("node"), "node3");

    // A dropped name stays taken.
    setName(*factory->plugin(0), "renamed");
    EXPECT_EQ(factory->uniqueName("node"), "node3");
    // Lookup by name does follow the rename: "node" is no longer found, yet uniqueName above still
    // skips it.
    EXPECT_EQ(factory->findPlugin("renamed"), factory->plugin(0));
    EXPECT_EQ(factory->findPlugin("node1"), factory->plugin(1));
    EXPECT_EQ(factory->findPlugin("node"), nullptr);

    // Names of unregistered objects do not count.
    setName(*factory->create(nNode, PluginFactory::createUnregistered), "loose");
    EXPECT_EQ(factory->uniqueName("loose"), "loose");
}

// ---- names and reference texts --------------------------------------------------

TEST_F(PluginTest, DisplayNameFallsBackToTheTypeName) {
    // name() is empty until set, while name(true) falls back to the type name, as toString does. A
    // default-built IPlugin has no descriptor, so both come back empty.
    ref<IPlugin> plain = factory->create(nNode, 0);
    EXPECT_EQ(plain->name(), "");
    EXPECT_EQ(plain->name(true), "node");
    EXPECT_EQ(plain->toString(), "node");
    setName(*plain, "Arm");
    EXPECT_EQ(plain->name(), "Arm");
    EXPECT_EQ(plain->toString(), "Arm");
    IPlugin bare;
    EXPECT_EQ(bare.name(true), "");
    EXPECT_EQ(bare.className(), name_id());
}

// A reference is written as the target's name if set, else its type name, else its id number; an
// empty reference is "null". bare has no descriptor and id 7. A list joins the items with single
// spaces.
TEST_F(PluginTest, ReferenceTextForms) {
    ref<IPlugin> named = factory->create(nNode, 0);
    setName(*named, "Arm");
    ref<IPlugin> typed = factory->create(nNode, 0);
    ref<IPlugin> bare(new IPlugin(nullptr, nullptr, 7));

    const struct {
        IPlugin* target;
        const char* text;
    } cases[] = {{named.get(), "Arm"}, {typed.get(), "node"}, {bare.get(), "7"}, {nullptr, "null"}};
    PluginVectorAttribute list;
    for (const auto& c : cases) {
        EXPECT_EQ(PluginAttribute(ref<IPlugin>(c.target)).toString(), c.text);
        list.items().emplace_back(c.target);
    }
    EXPECT_EQ(list.toString(), "Arm node 7 null");
}

// fromString accepts a decimal id with surrounding spaces, a registered name, or "null". It
// rejects trailing characters ("12x"), an id past the two objects ("2"), a value above uint32
// range ("4294967296"), an unknown name and empty text.
TEST_F(PluginTest, FromStringLooksTheObjectUpByIdOrName) {
    ref<IPlugin> objects[2] = {factory->create(nNode, 0), factory->create(nNode, 0)};
    setName(*objects[0], "Arm");
    const struct {
        const char* text;
        bool accepted;
        int target; // index of the object, -1 for an empty reference
    } cases[] = {{"0", true, 0},     {" 0 ", true, 0},  {"Arm", true, 0}, {"1", true, 1},
                 {"null", true, -1}, {"12x", false, 0}, {"2", false, 0},  {"4294967296", false, 0},
                 {"Leg", false, 0},  {"", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The attribute reaches the factory through the object it references.
        PluginAttribute attribute(objects[1]);
        EXPECT_EQ(attribute.fromString(c.text), c.accepted);
        // A rejected text leaves the value as it was, objects[1].
        const int expected = c.accepted ? c.target : 1;
        EXPECT_EQ(attribute.value().get(), expected < 0 ? nullptr : objects[expected].get());
    }
}

// Without a factory an id is kept as pending, with a null value, and names cannot be resolved, so
// "Arm" is rejected with the id unchanged. A list takes its factory as an argument, and a failed
// parse leaves the earlier three items in place.
TEST_F(PluginTest, FromStringWithoutAFactoryKeepsTheId) {
    PluginAttribute attribute;
    EXPECT_TRUE(attribute.fromString("5"));
    EXPECT_EQ(attribute.value(), nullptr);
    EXPECT_EQ(attribute.id(), 5u);
    EXPECT_FALSE(attribute.fromString("Arm"));
    EXPECT_EQ(attribute.id(), 5u);

    ref<IPlugin> arm = factory->create(nNode, 0);
    setName(*arm, "Arm");
    PluginVectorAttribute list;
    EXPECT_TRUE(list.fromString("Arm 0 null", factory.get()));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.items()[0], arm);
    EXPECT_EQ(list.items()[1], arm);
    EXPECT_EQ(list.items()[2], nullptr);
    EXPECT_FALSE(list.fromString("Arm Leg", factory.get()));
    EXPECT_EQ(list.size(), 3u);
}

// ---- stored references ------------------------------------------------------------

TEST_F(PluginTest, BinaryFormCarriesIdsThatTheFactoryRestores) {
    // References are stored as ids: 4 bytes for one, and 16 for the three-item list.
    ref<IPlugin> a = factory->create(nNode, 0);
    ref<IPlugin> b = factory->create(nNode, 0);
    AttribMap map;
    map.setAttribute<ref<IPlugin>>(nOther, b);
    map.appendAttributeItem<ref<IPlugin>>(nList, b);
    map.appendAttributeItem<ref<IPlugin>>(nList, ref<IPlugin>());
    map.appendAttributeItem<ref<IPlugin>>(nList, a);
    map.mapAttribute(nInner)->setAttribute<ref<IPlugin>>(nValue, a);
    EXPECT_EQ(map.findEntry(nOther)->binarySize(), 4u);
    EXPECT_EQ(map.findEntry(nList)->binarySize(), 16u);

    Stream stream = memoryStream();
    ASSERT_TRUE(map.write(stream));
    stream.setPosition(0);
    AttribMap copy;
    // After reading, references exist only as pending ids. b becomes 1, a becomes 0 and the empty
    // item becomes invalidPluginId.
    ASSERT_TRUE(copy.read(stream));

    auto* other = dynamic_cast<PluginAttribute*>(copy.findEntry(nOther));
    auto* list = dynamic_cast<PluginVectorAttribute*>(copy.findEntry(nList));
    ASSERT_TRUE(other && list);
    EXPECT_TRUE(list->hasFlag(Attribute::flagPluginVector));
    EXPECT_EQ(other->value(), nullptr);
    EXPECT_EQ(other->id(), 1u);
    EXPECT_EQ(list->pendingIds(), (vector<std::uint32_t>{1, invalidPluginId, 0}));

    // Restoring walks the whole map, including the nested map nInner, and looks each id up in the
    // table. The result compares equal to the original and logs nothing.
    EXPECT_TRUE(factory->restoreReferences(copy));
    EXPECT_EQ(other->value(), b);
    EXPECT_EQ(list->items(), (PluginVectorAttribute::vector_type{b, nullptr, a}));
    EXPECT_EQ(*copy.findMap(nInner)->findAttribute<ref<IPlugin>>(nValue), a);
    EXPECT_EQ(copy.compare(map.data()), 0);
    EXPECT_TRUE(capture.messages().empty());
}

// The failing create leaves slot 0 empty and puts the nested node at 1. So id 0 reports "Plugin
// not set", and 9 is out of bounds with only 2 slots. List items are named "list,index".
TEST_F(PluginTest, BadStoredIdsAreReported) {
    auto* failing = new FailingDesc(true);
    failing->nested = true;
    factory->registerPlugin(ref<IPluginDesc>(failing));
    EXPECT_THROW(factory->create(name_id("failing"), 0), std::runtime_error); // empty slot 0

    // Ids as a stored form leaves them: no factory to look them up yet.
    AttribMap map;
    // Parsing runs without a factory, so each attribute keeps bare ids, and map takes the
    // attribute under the name.
    auto put = [&](name_id name, Attribute* attribute, const char* text) {
        EXPECT_TRUE(attribute->fromString(text));
        map.attribute(name, attribute);
    };
    put(nOther, new PluginAttribute, "0");
    put(nValue, new PluginAttribute, "9");
    put(nList, new PluginVectorAttribute, "1 9 0");
    EXPECT_FALSE(factory->restoreReferences(map));
    // Entries are visited in name_id order, which is not alphabetical.
    const vector<string> logged = capture.messages();
    EXPECT_EQ(
        std::set<string>(logged.begin(), logged.end()),
        (std::set<string>{
            "plugin factory| Invalid plugin attribute detected for 'other'! Plugin not set!",
            "plugin factory| Invalid plugin attribute detected for 'value'! Id 9 out of bounds!",
            "plugin factory| Invalid plugin attribute detected for 'list,1'! Id 9 out of bounds!",
            "plugin factory| Invalid plugin attribute detected for 'list,2'! Plugin not set!"}));
    // The count guards against duplicates, which the set comparison would hide.
    EXPECT_EQ(logged.size(), 4u);
    // restoreReferences returns false yet still resolves the valid entries: list item 0, id 1.
    EXPECT_EQ(static_cast<PluginVectorAttribute*>(map.findEntry(nList))->items()[0],
              factory->plugin(1));
}

// ---- interfaces and clones --------------------------------------------------------

struct NamedInterface : IPluginInterface {
    // Reports the type given at construction, so two instances can share a type.
    explicit NamedInterface(const char* type) : type(type) {}
    name_id typeName() const override { return type; }
    name_id type;
};

// The first attached interface of a matching type wins and later ones are shadowed. A null entry
// is accepted, and an unmatched type gives null.
TEST_F(PluginTest, QueryInterfaceAnswersTheFirstAttachedOfTheType) {
    NamedInterface scene("scene"), importer("importer"), secondScene("scene");
    ref<IPlugin> plugin = factory->create(nNode, 0);
    plugin->addInterface(&scene);
    plugin->addInterface(&importer);
    plugin->addInterface(&secondScene);
    plugin->addInterface(nullptr);
    EXPECT_EQ(plugin->queryInterface(name_id("scene")), &scene);
    EXPECT_EQ(plugin->queryInterface(name_id("importer")), &importer);
    EXPECT_EQ(plugin->queryInterface(name_id("camera")), nullptr);
    // The factory's table also holds the plugin, so it is released while the stack interfaces
    // still exist.
    factory.reset();
    plugin.reset();
}

TEST_F(PluginTest, CloneMakesAnObjectOfTheSameTypeInTheFactory) {
    ref<IPlugin> target = factory->create(nNode, 0);
    ref<IPlugin> original = factory->create(nNode, 0);
    setName(*original, "Arm");
    original->setAttribute<int>(nValue, 5);
    setRef(*original, nOther, target.get());
    original->tag();
    EXPECT_TRUE(original->hasFlag(Attribute::flagPluginTag));

    // The clone registers in the same factory: id 2 after target 0 and original 1, and a count of
    // 2, ours plus the table's. Its dynamic type stays CountedPlugin. Its attributes compare
    // equal, and its reference points at the same target.
    ref<IPlugin> copy = adoptClone(*original);
    EXPECT_EQ(copy->instanceId(), 2u);
    EXPECT_EQ(copy->refCount(), 2u);
    EXPECT_EQ(dynamic_cast<CountedPlugin*>(copy.get()) != nullptr, true);
    EXPECT_EQ(copy->className(), nNode);
    EXPECT_EQ(copy->compare(original->data()), 0);
    EXPECT_EQ(*copy->findAttribute<ref<IPlugin>>(nOther), target);

    // Without a factory the copy is a plain map.
    ref<IPlugin> loose(new IPlugin(factory->descriptor(nNode).get(), nullptr, invalidPluginId));
    loose->setAttribute<int>(nValue, 3);
    std::unique_ptr<Attribute> plain(loose->clone());
    // A null dynamic_cast shows the clone of a factory-less plugin is not an IPlugin, though its
    // attributes carry over.
    EXPECT_EQ(dynamic_cast<IPlugin*>(plain.get()), nullptr);
    EXPECT_EQ(*plain->asMap()->findAttribute<int>(nValue), 3);
}

// ---- change notification ----------------------------------------------------------

struct Recorder : PluginCallback {
    struct Call {
        IPlugin* plugin;
        name_id attribute;
        std::uint32_t kind;
        std::uint64_t identifier;
    };
    void pluginChanged(IPlugin& plugin, name_id attribute, std::uint32_t kind,
                       std::uint64_t identifier) override {
        calls.push_back({&plugin, attribute, kind, identifier});
        if (onCall)
            onCall();
    }
    std::vector<Call> calls;
    std::function<void()> onCall;
};

// Adding a listener twice or removing an absent one returns false. Access with mutableNotify calls
// every listener with changeKind and an identifier that is new per change but the same across
// listeners; access with 0 notifies no one. notify passes its kind and identifier through
// unchanged.
TEST_F(PluginTest, MutableAccessNotifiesTheListeners) {
    ref<IPlugin> plugin = factory->create(nNode, 0);
    plugin->setAttribute<int>(nValue, 1);
    Recorder first, second;
    EXPECT_TRUE(plugin->addListener(first));
    EXPECT_FALSE(plugin->addListener(first));
    EXPECT_TRUE(plugin->addListener(second));

    plugin->findAttributeMutable(nValue, AttribMap::mutableNotify);
    plugin->findAttributeMutable(nValue, 0);
    plugin->findAttributeMutable(nValue, AttribMap::mutableNotify);
    ASSERT_EQ(first.calls.size(), 2u);
    ASSERT_EQ(second.calls.size(), 2u);
    EXPECT_EQ(first.calls[0].plugin, plugin.get());
    EXPECT_EQ(first.calls[0].attribute, nValue);
    EXPECT_EQ(first.calls[0].kind, PluginCallback::changeKind);
    EXPECT_NE(first.calls[0].identifier, first.calls[1].identifier);
    EXPECT_EQ(second.calls[1].identifier, first.calls[1].identifier);

    EXPECT_TRUE(plugin->removeListener(first));
    EXPECT_FALSE(plugin->removeListener(first));
    plugin->notify(nOther, 7, 42);
    EXPECT_EQ(first.calls.size(), 2u);
    ASSERT_EQ(second.calls.size(), 3u);
    EXPECT_EQ(second.calls[2].kind, 7u);
    EXPECT_EQ(second.calls[2].identifier, 42u);
}

// Each step destroys something while it is registered or notifying. The later listener must still
// be called, and no destroyed one may be called.
TEST_F(PluginTest, ListenersAndPluginsMayDieInAnyOrder) {
    ref<IPlugin> plugin = factory->create(nNode, 0);
    auto early = std::make_unique<Recorder>();
    Recorder killer, last;
    plugin->addListener(killer);
    plugin->addListener(*early);
    plugin->addListener(last);
    // The first listener destroys the second while the notification runs.
    killer.onCall = [&] { early.reset(); };
    plugin->notify(nValue, 1, 1);
    EXPECT_EQ(last.calls.size(), 1u);
    killer.onCall = nullptr;

    {
        Recorder shortLived;
        plugin->addListener(shortLived);
    }
    plugin->notify(nValue, 1, 2);
    EXPECT_EQ(last.calls.size(), 2u);

    // A plug-in that dies first leaves the listener's list.
    ref<IPlugin> loose = factory->create(nNode, PluginFactory::createUnregistered);
    loose->addListener(last);
    loose.reset();
    // A listener may drop the last reference to the object that notifies it.
    ref<IPlugin> doomed = factory->create(nNode, PluginFactory::createUnregistered);
    Recorder dropper;
    dropper.onCall = [&] { doomed.reset(); };
    doomed->addListener(dropper);
    doomed->addListener(last);
    doomed->notify(nValue, 1, 3);
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(last.calls.size(), 3u);
}

// ---- teardown -----------------------------------------------------------------------

// Outside references kept past the factory, or dropped before it.
void tearDownHeldCycles(bool factoryFirst) {
    // Builds cycles the teardown must break: a and b refer to each other, and c refers to itself
    // both in a list and in a nested map. d inherits from a and links its value to b's. An
    // unregistered object and a refer to each other.
    ref<PluginFactory> factory = makeFactory();
    ref<IPlugin> a = factory->create(nNode, 0);
    ref<IPlugin> b = factory->create(nNode, 0);
    ref<IPlugin> c = factory->create(nNode, 0);
    ref<IPlugin> d = factory->create(nNode, 0);
    ref<IPlugin> loose = factory->create(nNode, PluginFactory::createUnregistered);
    setName(*a, "a");
    b->setAttribute<int>(nValue, 4);

    setRef(*a, nOther, b.get()); // a <-> b
    setRef(*b, nOther, a.get());
    c->appendAttributeItem<ref<IPlugin>>(nList, c); // self, and a nested cycle
    c->appendAttributeItem<ref<IPlugin>>(nList, a);
    c->mapAttribute(nInner)->setAttribute<ref<IPlugin>>(nOther, c);
    d->setBase(a.get()); // inheritance and a link into b
    AttribPath path;
    path.addPlugin(b.get()).addMember(nValue);
    d->attribute(nValue, new AttribLink(path));
    // The link reads b's value, 4, through the path.
    EXPECT_EQ(*d->findAttribute<int>(nValue), 4);
    setRef(*loose, nOther, a.get()); // an unregistered object in a cycle
    setRef(*a, nInner, loose.get());
    // The loose object stays alive through a's nInner reference.
    loose.reset();

    a.reset();
    b.reset();
    c.reset();
    // Either order must free everything. When the factory goes first, d survives alone, detached
    // and emptied but still reporting its type.
    if (!factoryFirst) {
        d.reset();
        factory.reset();
        EXPECT_EQ(CountedPlugin::live, 0);
        return;
    }
    factory.reset();
    ASSERT_EQ(CountedPlugin::live, 1);
    EXPECT_EQ(d->factory(), nullptr);
    EXPECT_EQ(d->className(), nNode);
    EXPECT_EQ(d->size(), 0u);
    d.reset();
    EXPECT_EQ(CountedPlugin::live, 0);
}

TEST(PluginTeardown, FreesEveryObjectTheFactoryHolds) {
    // Each pass builds its own factory, so the two orders do not share objects.
    for (bool factoryFirst : {true, false}) {
        SCOPED_TRACE(factoryFirst ? "factoryFirst" : "outsideRefsFirst");
        tearDownHeldCycles(factoryFirst);
    }
}

TEST(PluginTeardownLoose, UnregisteredObjectOutlivesItsFactory) {
    ref<PluginFactory> factory = makeFactory();
    // loose is outside the table, held is inside, and loose refers to held.
    ref<IPlugin> loose = factory->create(nNode, PluginFactory::createUnregistered);
    ref<IPlugin> held = factory->create(nNode, 0);
    setRef(*loose, nOther, held.get());
    // Made without the factory's create, still outside its table.
    ref<IPlugin> direct(new IPlugin(nullptr, factory.get(), invalidPluginId));
    held.reset();
    factory.reset();
    EXPECT_EQ(loose->factory(), nullptr);
    EXPECT_EQ(direct->factory(), nullptr);
    // The registered object it refers to was emptied, not freed.
    EXPECT_EQ(CountedPlugin::live, 2);
    // Without a factory, a change reaches the listeners directly.
    Recorder recorder;
    loose->addListener(recorder);
    loose->findAttributeMutable(nOther, AttribMap::mutableNotify);
    EXPECT_EQ(recorder.calls.size(), 1u);
    loose.reset();
    EXPECT_EQ(CountedPlugin::live, 0);
}

// ---- change sets --------------------------------------------------------------------

TEST(PluginPatchTest, RootChangeSetAndOperationNames) {
    // A new factory starts with exactly one change set, "root", with no parent and no plugins.
    ref<PluginFactory> factory(new PluginFactory);
    ASSERT_EQ(factory->patches().size(), 1u);
    EXPECT_EQ(factory->rootPatch().name(), "root");
    EXPECT_EQ(factory->rootPatch().parent(), nullptr);
    EXPECT_EQ(factory->rootPatch().pluginCount(), 0u);

    EXPECT_EQ(PluginPatch::operation("RemoveAttribItem"), PluginPatch::Operation::RemoveAttribItem);
    EXPECT_STREQ(PluginPatch::operationName(PluginPatch::Operation::Defragment), "Defragment");
    // Names must match exactly: wrong case, an empty string and a trailing space all throw, and
    // ADD_FAILURE catches a call that returns instead.
    for (const char* bad : {"setAttr", "", "Clear "}) {
        try {
            PluginPatch::operation(bad);
            ADD_FAILURE() << bad;
        } catch (const exception& e) {
            EXPECT_STREQ(e.what(), "Invalid patch operation!");
        }
    }
}

} // namespace
