// Attribute maps, arrays and links: typed lookups through links and inheritance,
// broken and cyclic links, unlinking, get-or-create, copies, comparison, path text
// and the name checks.
#include <scene_assimp/base/b_attrib_map.h>

#include <gtest/gtest.h>

#include <functional>

using namespace base;

namespace {

// Shared attribute keys; nMissing is never set on any map, so lookups with it always take the
// absent path.
const name_id nTranslate("translate");
const name_id nColor("color");
const name_id nPos("pos");
const name_id nBasePos("basePos");
const name_id nChildren("children");
const name_id nMissing("missing");

// A map standing in for a plug-in: counts refreshPath calls and owns a plug-in lock.
class TestPlugin : public AttribMap {
public:
    // The name goes into the map's own name attribute, which is the text path strings print for
    // the root ("Scene.translate"); the id defaults to wholeValue, and AttribPathText passes 12 to
    // check the resolver callback.
    explicit TestPlugin(const char* name, std::uint32_t id = wholeValue) : m_id(id) {
        setAttribute<string>(nameAttributeName(), string(name));
    }
    // Records only the call count and the requested type name, so a test can check how often a
    // failed lookup fell back to the plug-in and with which type.
    void refreshPath(AttribPath&, name_id expected) override {
        ++refreshes;
        lastExpected = expected;
    }
    // The unlinking test holds this lock with a ReadGuard while passing mutableLockHeld, and
    // afterwards checks that the word is back to 0.
    LockWord* pluginLock() const override { return &m_lock; }
    // Keeps the last name reported, which the unlinking test compares with nChildren after a call
    // that passes mutableNotify.
    void attributeChanged(name_id name, Attribute*, std::uint32_t) override { changed = name; }
    std::uint32_t instanceId() const override { return m_id; }

    int refreshes = 0;
    name_id lastExpected;
    name_id changed;

private:
    std::uint32_t m_id;
    // Mutable because pluginLock() is const yet returns a writable pointer to this word.
    mutable LockWord m_lock{0};
};

// Builds a two-step path (root plug-in, then member) and stores a new link under name in owner;
// path()[1] is the member step whose cached target the tests inspect. The link is never deleted
// here and is left to owner.
AttribLink* linkTo(AttribMap& owner, name_id name, AttribMap* root, name_id member) {
    AttribPath path;
    path.addPlugin(root).addMember(member);
    auto* link = new AttribLink(path);
    owner.attribute(name, link);
    return link;
}

// Expected warning for a link that cannot be resolved, e.g. invalidLink("pos", "Scene.translate");
// messages are compared verbatim.
string invalidLink(const char* name, const char* path) {
    return format("map attribute| Detected invalid link attribute! Cannot resolve '{}' with "
                  "value '{}'!",
                  name, path);
}

// capture is declared before scoped, so the log redirection is installed after the capture exists
// and is removed before it is destroyed.
class AttribMapTest : public testing::Test {
protected:
    CaptureLog capture;
    ScopedLog scoped{capture};
};

// ---- lookups ------------------------------------------------------------------

TEST_F(AttribMapTest, LookupsThroughLinksAndInheritance) {
    // scene owns the vec3d; base holds a colour and a link basePos; object inherits base and has
    // its own link pos, so both link lookups lead to the same stored value.
    TestPlugin scene("Scene");
    scene.setAttribute(nTranslate, base_vec3<double>{1, 2, 3});
    AttribMap base;
    base.setAttribute(nColor, base_vec3<float>{0.5f, 0.5f, 1});
    linkTo(base, nBasePos, &scene, nTranslate);
    AttribMap object;
    object.setBase(&base);
    linkTo(object, nPos, &scene, nTranslate);

    // Results are compared by pointer, so links and inheritance must hand back the scene's own
    // storage rather than a copy.
    const auto* translate = scene.findAttribute<base_vec3<double>>(nTranslate);
    ASSERT_NE(translate, nullptr);
    EXPECT_EQ(object.findAttribute<base_vec3<double>>(nPos), translate);     // link
    EXPECT_EQ(object.findAttribute<base_vec3<double>>(nBasePos), translate); // base, then link
    ASSERT_NE(object.findAttribute<base_vec3<float>>(nColor), nullptr);      // base
    EXPECT_EQ(object.findAttribute<base_vec3<float>>(nColor)->z, 1.0f);
    EXPECT_EQ(object.findAttribute<float>(nMissing), nullptr);
    EXPECT_TRUE(capture.entries().empty());

    // A double read as a float: one message per call, value untouched.
    EXPECT_EQ(object.findAttribute<base_vec3<float>>(nPos), nullptr);
    EXPECT_EQ(object.findVecAttribute<float>(nColor), nullptr);
    EXPECT_EQ(capture.messages(),
              (vector<string>{"map attribute| Detected invalid access to attribute 'pos'. "
                              "Expected 'vec3f', actual attribute type - 'vec3d'",
                              "map attribute| Detected invalid access to attribute 'color'. "
                              "Expected type 'float[]', actual attribute type - 'vec3f'!"}));
    // Only the first entry's level and channel are checked.
    EXPECT_EQ(capture.entries()[0].level, logWarning);
    EXPECT_EQ(capture.entries()[0].channel, logSystem);
    // The failed float reads neither converted nor altered the stored double.
    EXPECT_EQ(translate->y, 2.0);

    // With warnings off nothing is logged (and nothing is formatted).
    capture.clear();
    // With the capture limited to errors, the mismatch still returns null but produces no entry.
    capture.setMaxLevel(logError);
    EXPECT_EQ(object.findAttribute<float>(nPos), nullptr);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(AttribMapTest, InheritanceEndsWithTheBaseAndRefusesCycles) {
    // base is heap-allocated so it can be deleted while object still inherits it; afterwards
    // object.base() is expected to read null.
    auto* base = new AttribMap;
    base->setAttribute(nColor, 2.0f);
    AttribMap object;
    object.setBase(base);
    Attribute* copy = object.clone();
    EXPECT_NE(copy->asMap()->findAttribute<float>(nColor), nullptr);
    delete base;
    EXPECT_EQ(object.base(), nullptr);
    EXPECT_EQ(object.findAttribute<float>(nColor), nullptr);
    EXPECT_EQ(copy->asMap()->findAttribute<float>(nColor), nullptr); // the clone watched too
    delete copy;

    // b inherits a, so a->setBase(&a) is a direct cycle and a->setBase(&b) an indirect one; both
    // must throw, and a keeps no base afterwards.
    AttribMap a, b;
    b.setBase(&a);
    for (auto [map, base] : {std::pair{&a, &a}, std::pair{&a, &b}}) {
        try {
            map->setBase(base);
            ADD_FAILURE() << "a cycle was accepted";
        } catch (const exception& e) {
            EXPECT_STREQ(e.what(), "The object can't inherit itself!");
        }
    }
    EXPECT_EQ(a.base(), nullptr);
}

// ---- links ----------------------------------------------------------------------

TEST_F(AttribMapTest, LinkReresolvesAfterItsTargetDies) {
    TestPlugin scene("Scene");
    scene.setAttribute(nTranslate, 1.0);
    AttribMap object;
    AttribLink* link = linkTo(object, nPos, &scene, nTranslate);
    EXPECT_NE(object.findAttribute<double>(nPos), nullptr);
    // path()[1] is the member step; after the first successful lookup it holds the resolved
    // target.
    EXPECT_NE(link->path()[1].target(), nullptr); // cached

    scene.removeAttribute(nTranslate);
    // Removing the target clears the cached pointer in the link, so the link must be watching it.
    EXPECT_EQ(link->path()[1].target(), nullptr);
    // A new attribute under the same name is found again, since the link re-resolves by name once
    // its cache is empty.
    scene.setAttribute(nTranslate, 7.0);
    ASSERT_NE(object.findAttribute<double>(nPos), nullptr);
    EXPECT_EQ(*object.findAttribute<double>(nPos), 7.0);

    scene.removeAttribute(nTranslate);
    EXPECT_EQ(object.findAttribute<double>(nPos), nullptr);
    // Over the whole sequence the plug-in is asked to refresh once, with the double type name that
    // the lookups requested.
    EXPECT_EQ(scene.refreshes, 1);
    EXPECT_EQ(scene.lastExpected, TypeTraits<double>::n_name);
    // Only the final failing lookup logs; the earlier removal followed by a successful lookup
    // leaves no entry.
    EXPECT_EQ(capture.messages(), vector<string>{invalidLink("pos", "Scene.translate")});

    // Bit 7: the same broken link is silently absent.
    capture.clear();
    // The same failing lookup, now with the silent flag set, still returns null but logs nothing.
    link->setFlag(Attribute::flagSilentLink);
    EXPECT_EQ(object.findAttribute<double>(nPos), nullptr);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(AttribMapTest, TransientTargetsAreNeverCached) {
    TestPlugin scene("Scene");
    scene.setAttribute(nTranslate, 1.0);
    // The target refuses watch nodes and is marked transient, so a link must not keep a pointer to
    // it.
    scene.findEntry(nTranslate)->setFlag(Attribute::flagNoWatch | Attribute::flagTransient);
    AttribMap object;
    AttribLink* link = linkTo(object, nPos, &scene, nTranslate);
    EXPECT_NE(object.findAttribute<double>(nPos), nullptr);
    // Resolution succeeded, yet the member step keeps no target.
    EXPECT_EQ(link->path()[1].target(), nullptr);
    EXPECT_EQ(scene.refreshes, 1); // asked to refresh the transient result
    // The target dies unwatched; the next lookup must not touch it.
    scene.removeAttribute(nTranslate);
    // With no watch to clear a cache, a stored pointer would now point at a destroyed attribute;
    // the lookup must walk the path again and find nothing.
    EXPECT_EQ(object.findAttribute<double>(nPos), nullptr);
}

TEST_F(AttribMapTest, LinkCyclesEndAsBrokenLinks) {
    TestPlugin scene("Scene");
    const name_id a("a"), b("b"), self("self");
    // a and b link to each other and self links to itself, so resolution must stop on a cycle
    // instead of looping.
    linkTo(scene, a, &scene, b);
    linkTo(scene, b, &scene, a);
    linkTo(scene, self, &scene, self);
    AttribMap object;
    linkTo(object, nPos, &scene, a);

    EXPECT_EQ(scene.findAttribute<float>(self), nullptr);
    EXPECT_EQ(object.findAttribute<float>(nPos), nullptr);
    // One warning per lookup asked for, naming that link; the steps through a and b inside the
    // cycle add none of their own.
    EXPECT_EQ(capture.messages(),
              (vector<string>{invalidLink("self", "Scene.self"), invalidLink("pos", "Scene.a")}));
}

TEST_F(AttribMapTest, AttributeOfTypeReplacesLinksAndOtherTypes) {
    TestPlugin scene("Scene");
    scene.setAttribute(nTranslate, 1.0f);
    AttribMap object;
    linkTo(object, nPos, &scene, nTranslate);
    // attribute<float> does not follow the link to scene's float 1.0; it puts a new float with
    // value 0 in the link's place.
    TypedAttribute<float>* made = object.attribute<float>(nPos);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object.findEntry(nPos), made);
    EXPECT_EQ(made->value(), 0.0f);
    EXPECT_EQ(object.attribute<float>(nPos), made); // now found, not remade
    // Asking for another type replaces the float with a new int under the same name.
    EXPECT_NE(object.attribute<int>(nPos), nullptr);
    EXPECT_EQ(object.findEntry(nPos)->typeName(), TypeTraits<int>::n_name);

    // An unknown type keeps what was there.
    AttribFactory empty;
    // The map is given a factory with nothing registered, so it cannot create a float; the int 3
    // is left in place and the factory logs once.
    AttribMap bare(&empty);
    bare.attribute(nPos, new TypedAttribute<int>(3));
    EXPECT_EQ(bare.attribute<float>(nPos), nullptr);
    EXPECT_EQ(*bare.findAttribute<int>(nPos), 3);
    EXPECT_EQ(capture.count("factory: Trying to create am item with unknown type float."), 1u);
}

TEST_F(AttribMapTest, SetAttributeKeepsSameTypeAndReplacesOthers) {
    AttribMap map;
    // Setting a value of the same type keeps the stored entry (same pointer) and takes the new
    // value, 2.
    map.attribute(nPos, new TypedAttribute<int>(1));
    Attribute* stored = map.findEntry(nPos);
    map.attribute(nPos, new TypedAttribute<int>(2));
    EXPECT_EQ(map.findEntry(nPos), stored);
    EXPECT_EQ(*map.findAttribute<int>(nPos), 2);
    // Passing the entry already stored under that name leaves it there with its value.
    map.attribute(nPos, stored); // itself: kept, not destroyed
    EXPECT_EQ(*map.findAttribute<int>(nPos), 2);
    // A value of another type replaces the entry.
    map.attribute(nPos, new TypedAttribute<float>(3));
    EXPECT_EQ(*map.findAttribute<float>(nPos), 3.0f);
    try {
        map.attribute(nPos, nullptr);
        ADD_FAILURE();
    } catch (const exception& e) {
        EXPECT_STREQ(e.what(), "Can't set invalid attribute");
    }
}

TEST_F(AttribMapTest, AppendAndSyncCheckTypes) {
    AttribMap map;
    // The first append creates a uint32[] entry and the second adds to it, giving 2 items;
    // syncAttribute creates a double and then overwrites it with 2.5.
    map.appendAttributeItem<std::uint32_t>(nPos, 4);
    map.appendAttributeItem<std::uint32_t>(nPos, 5);
    EXPECT_EQ(map.findVecAttribute<std::uint32_t>(nPos)->size(), 2u);
    map.syncAttribute(nColor, 1.5);
    map.syncAttribute(nColor, 2.5);
    EXPECT_EQ(*map.findAttribute<double>(nColor), 2.5);

    AttribFactory empty;
    AttribMap bare(&empty);
    // Unlike findAttribute, these calls throw on a type mismatch or an unregistered type instead
    // of returning null; the exception texts have no "map attribute| " prefix, unlike the logged
    // warnings.
    const std::function<void()> misuse[] = {
        [&] { map.appendAttributeItem<float>(nPos, 1.0f); },
        [&] { map.syncAttribute<float>(nColor, 1.0f); },
        [&] { bare.syncAttribute<float>(nColor, 1.0f); },
    };
    const char* expected[] = {
        "Detected invalid access to attribute 'pos'. Expected type 'float[]', actual attribute "
        "type - 'uint32[]'",
        "Detected invalid access to attribute 'color'. Expected type 'float', actual attribute "
        "type - 'double'",
        "Trying to access not registered attribute type 'float'.",
    };
    for (int i = 0; i < 3; ++i) {
        try {
            misuse[i]();
            // The index is streamed so a call that fails to throw can be identified.
            ADD_FAILURE() << i;
        } catch (const exception& e) {
            EXPECT_STREQ(e.what(), expected[i]);
        }
    }
}

// Every entry point refuses a null and an empty name, naming itself.
TEST(AttribMapNames, EmptyNamesThrow) {
    // Each row pairs the function name the exception must report with a call that reaches it; both
    // attribute overloads report the same name.
    const std::pair<const char*, std::function<void(AttribMap&, name_id)>> calls[] = {
        {"base::AttribMap::findAttribute",
         [](AttribMap& m, name_id n) { m.findAttribute<float>(n); }},
        {"base::AttribMap::findVecAttribute",
         [](AttribMap& m, name_id n) { m.findVecAttribute<float>(n); }},
        {"base::AttribMap::attribute",
         [](AttribMap& m, name_id n) { m.attribute(n, new TypedAttribute<int>()); }},
        {"base::AttribMap::attribute", [](AttribMap& m, name_id n) { m.attribute<int>(n); }},
        {"base::AttribMap::findAttributeMutable",
         [](AttribMap& m, name_id n) { m.findAttributeMutable(n, AttribMap::mutableUnlink); }},
        {"base::AttribMap::appendAttributeItem",
         [](AttribMap& m, name_id n) { m.appendAttributeItem<int>(n, 1); }},
        {"base::AttribMap::syncAttribute",
         [](AttribMap& m, name_id n) { m.syncAttribute<int>(n, 1); }}};
    // The map is empty, so the name check has to come before any lookup.
    AttribMap map;
    for (const auto& [function, call] : calls) {
        // A default-constructed name and a name built from empty text are both refused.
        for (name_id name : {name_id(), name_id("")}) {
            try {
                call(map, name);
                ADD_FAILURE() << function;
            } catch (const exception& e) {
                EXPECT_STREQ(e.what(), "The attribute name can't be an empty string.");
                EXPECT_EQ(e.function(), function);
            }
        }
    }
}

// ---- unlinking --------------------------------------------------------------------

TEST_F(AttribMapTest, UnlinkingFollowsTheFlagRules) {
    // Short aliases for the option bits that the case table combines.
    constexpr std::uint32_t unlink = AttribMap::mutableUnlink,
                            silentToo = AttribMap::mutableSilentLinks,
                            selfToo = AttribMap::mutableOwnLinks,
                            silent = Attribute::flagSilentLink;
    // Each case sets flags on the link, chooses whether it points into the plug-in being changed,
    // passes options and states whether the link should be replaced by a value. The table shows
    // the rules: unlinking needs mutableUnlink, a locked link stays even with every option, a
    // silent link also needs mutableSilentLinks, and a link into the plug-in itself also needs
    // mutableOwnLinks.
    const struct {
        const char* label;
        std::uint32_t linkFlags;
        bool intoSelf;
        std::uint32_t flags;
        bool unlinked;
    } cases[] = {
        {"plain", 0, false, unlink, true},
        {"withoutUnlink", 0, false, 0, false},
        {"lockedLink", Attribute::flagLockedLink, false, unlink | silentToo | selfToo, false},
        {"silentKept", silent, false, unlink, false},
        {"silentToo", silent, false, unlink | silentToo, true},
        {"selfKept", 0, true, unlink, false},
        {"selfToo", 0, true, unlink | selfToo, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        capture.clear();
        // New plug-ins in every case, so a link replaced in one case cannot affect the next.
        TestPlugin other("Other");
        other.setAttribute(nTranslate, 4.0);
        TestPlugin plugin("Plugin");
        plugin.setAttribute(nTranslate, 5.0);
        // The link sits one level down, inside the children map, so findAttributeMutable on
        // nChildren has to reach links nested within it.
        AttribMap* nested = plugin.mapAttribute(nChildren);
        linkTo(*nested, nPos, c.intoSelf ? &plugin : &other, nTranslate)->setFlags(c.linkFlags);

        {
            ReadGuard held(*plugin.pluginLock());
            EXPECT_EQ(plugin.findAttributeMutable(nChildren, c.flags | AttribMap::mutableLockHeld |
                                                                 AttribMap::mutableNotify),
                      c.unlinked);
        }
        // The change is reported for nChildren in every case, including those where nothing was
        // unlinked.
        EXPECT_EQ(plugin.changed, nChildren);
        EXPECT_EQ(plugin.pluginLock()->load(), 0u);
        Attribute* slot = nested->findEntry(nPos);
        EXPECT_EQ(slot->asLink() == nullptr, c.unlinked);
        if (c.unlinked) {
            // An unlinked slot holds a copy of the target's value: 5.0 from Plugin itself or 4.0
            // from Other, plus one message naming the target path.
            EXPECT_EQ(*static_cast<const double*>(slot->data()), c.intoSelf ? 5.0 : 4.0);
            EXPECT_EQ(capture.count(format("Unlinked attribute pointing to {}.translate!",
                                           c.intoSelf ? "Plugin" : "Other")),
                      1u);
        }
    }
}

TEST_F(AttribMapTest, UnlinkingABrokenLinkWarns) {
    TestPlugin plugin("Plugin");
    // A default-constructed link has an empty path; nColor points at a member that does not exist
    // in plugin.
    plugin.attribute(nPos, new AttribLink());
    linkTo(plugin, nColor, &plugin, nMissing);
    EXPECT_FALSE(plugin.findAttributeMutable(nPos, AttribMap::mutableUnlink));
    EXPECT_FALSE(
        plugin.findAttributeMutable(nColor, AttribMap::mutableUnlink | AttribMap::mutableOwnLinks));
    EXPECT_FALSE(plugin.findAttributeMutable(nMissing, AttribMap::mutableUnlink));
    // The expected count is 2 across the three calls; all three report false.
    EXPECT_EQ(capture.count("Unable to unlink an empty attribute link!"), 2u);
}

// ---- copy and compare -------------------------------------------------------------

TEST(AttribMapCopy, MergesByMode) {
    // sameType is the resulting value of "a" (target 1, source 2); replacedMix says whether "b", a
    // float in the target, became the source's int. Only copyValues overwrites or replaces;
    // addMissing and copyContents keep both.
    const struct {
        const char* label;
        std::uint32_t mode;
        float sameType;   // "a": float here 1, source 2
        bool replacedMix; // "b": float here, int in the source
    } cases[] = {{"addMissing", Attribute::copyAddMissing, 1.0f, false},
                 {"copyValues", Attribute::copyValues, 2.0f, true},
                 {"copyContents", Attribute::copyContents, 1.0f, false}};
    const name_id a("a"), b("b"), c("c");
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        AttribMap target, source;
        target.setAttribute(a, 1.0f);
        target.setAttribute(b, 1.0f);
        source.setAttribute(a, 2.0f);
        source.setAttribute(b, 2);
        source.setAttribute(c, 3.0);
        ASSERT_TRUE(target.copyFrom(source, row.mode));
        EXPECT_EQ(*target.findAttribute<float>(a), row.sameType);
        EXPECT_EQ(target.findEntry(b)->typeName() == TypeTraits<int>::n_name, row.replacedMix);
        EXPECT_EQ(*target.findAttribute<double>(c), 3.0); // absent names always arrive
        EXPECT_NE(target.findEntry(c), source.findEntry(c));
        // A map refuses to copy from a plain typed attribute, returning false.
        EXPECT_FALSE(target.copyFrom(TypedAttribute<int>(1), Attribute::copyValues));
    }
}

TEST(AttribMapCompare, FollowsTheEntryRules) {
    const name_id a("a"), b("b");
    // Builds a map with an object name and the float "a"; extra can add more entries before it is
    // returned.
    const auto make = [&](const char* name, float av, std::function<void(AttribMap&)> extra = {}) {
        auto* m = new AttribMap;
        m->setAttribute<string>(nameAttributeName(), string(name));
        m->setAttribute(a, av);
        if (extra)
            extra(*m);
        return std::unique_ptr<AttribMap>(m);
    };
    // compare receives the other map's raw data pointer and returns -1, 0 or 1.
    const auto cmp = [](const AttribMap& x, const AttribMap& y) { return x.compare(y.data()); };
    auto base = make("one", 1);
    EXPECT_EQ(cmp(*base, *make("two", 1)), 0); // object names do not count
    EXPECT_EQ(cmp(*base, *make("one", 2)), -1);
    EXPECT_EQ(cmp(*make("one", 3), *base), 1);
    // Equal "a", but the right-hand map has the extra key b, so the left compares less.
    EXPECT_EQ(cmp(*base, *make("one", 1, [&](AttribMap& m) { m.setAttribute(b, 1); })), -1);
    auto typed = make("one", 1);
    typed->setAttribute(a, 1.0); // replaces the float by a double
    // The same key holding a float on the left and a double on the right makes the left compare
    // greater.
    EXPECT_EQ(cmp(*base, *typed), 1);

    // Keys that differ decide by their texts.
    AttribMap onlyA, onlyB;
    onlyA.setAttribute(a, 1.0f);
    onlyB.setAttribute(b, 1.0f);
    // With no common key, "a" before "b" decides: onlyA is less.
    EXPECT_EQ(cmp(onlyA, onlyB), -1);
    EXPECT_EQ(cmp(onlyB, onlyA), 1);
}

// ---- paths ----------------------------------------------------------------------

TEST(AttribPathText, RendersStepsAndResolver) {
    TestPlugin node("Node", 12);
    AttribPath path;
    // Steps: root plug-in, member children, item 2, member translate, component 1; the text is
    // root name, ".member", "[item]" and ",component".
    path.addPlugin(&node).addMember(nChildren).addItem(2).addMember(nTranslate).addComponent(1);
    EXPECT_EQ(path.toString(), "Node.children[2].translate,1");
    // The resolver receives the plug-in's instanceId (12) and its result replaces the root name.
    EXPECT_EQ(path.toString([](std::uint32_t id) { return format("#{}", id); }),
              "#12.children[2].translate,1");
    EXPECT_EQ(path.component(), 1u);
    EXPECT_EQ(AttribPath().toString(), "");
    // The component step must come last, so adding a member after it throws.
    EXPECT_THROW(path.addMember(nColor), invalid_argument);

    // Resolution walks members and items; the component step is the caller's.
    AttribArray* children = node.arrayAttribute(nChildren);
    for (int i = 0; i < 3; ++i)
        children->appendMap()->setAttribute(nTranslate, base_vec3<double>{double(i), 0, 0});
    // resolve follows members and items only and returns the whole vec3d, not component 1.
    Attribute* target = path.resolve();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(static_cast<const base_vec3<double>*>(target->data())->x, 2.0);
    // Removing item 2 leaves two children, so the path no longer resolves.
    children->removeItem(2);
    EXPECT_EQ(path.resolve(), nullptr);

    // Copies keep the root and walk again.
    AttribPath copy = path;
    children->appendMap()->setAttribute(nTranslate, base_vec3<double>{5, 0, 0});
    EXPECT_EQ(copy.root(), &node);
    ASSERT_NE(copy.resolve(), nullptr);
    EXPECT_EQ(copy.compare(path), 0);
}

} // namespace
