// The JSON form of plug-in references and links, and of whole factories in
// both layouts: round trips, progress, and what a bad document keeps.
#include "json_helpers.h"
#include "test_streams.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace base_tests;

namespace {

// ---- plug-in references ----------------------------------------------------------------

TEST(JsonReferences, ByIdWithTheDefaultResolverByUniqueNameThroughTheFactory) {
    // makeNode hands out ids in creation order, so a is 0 and b is 1; the plain writer uses ids,
    // and an empty reference is written as null.
    ref<PluginFactory> factory = makeFactory();
    ref<IPlugin> a = makeNode(*factory, "node", "alpha");
    ref<IPlugin> b = makeNode(*factory, "node", nullptr);
    PluginAttribute toA(a), toB(b), none;
    EXPECT_EQ(toJson(toA), "0");
    EXPECT_EQ(toJson(none), "null");

    // With the name resolver a plug-in goes out as its name when it has one; of the two plug-ins
    // named twin below (ids 2 and 3), only the first is written by name.
    PluginWriterResolveStringId names(*factory);
    EXPECT_EQ(toJson(toA, 120, &names), "\"alpha\"");
    EXPECT_EQ(toJson(toB, 120, &names), "1"); // no name: by id
    ref<IPlugin> twin1 = makeNode(*factory, "node", "twin");
    ref<IPlugin> twin2 = makeNode(*factory, "node", "twin");
    PluginVectorAttribute twins;
    twins.items() = {twin1, twin2};
    // twin2 has id 3, so it is written as that number while twin1 is written by name.
    EXPECT_EQ(toJson(twins, 120, &names), "[\"twin\",3]"); // a repeated name: by id

    PluginReaderResolveStringId ids(*factory);
    PluginAttribute back;
    // The reader resolves a string through the factory's names and a number through its ids, into
    // the same attribute each time.
    ASSERT_TRUE(fromJson(back, "\"alpha\"", &ids));
    EXPECT_EQ(back.value().get(), a.get());
    ASSERT_TRUE(fromJson(back, "1", &ids));
    EXPECT_EQ(back.value().get(), b.get());
    // null clears both the reference and its id, not just the pointer.
    ASSERT_TRUE(fromJson(back, "null", &ids));
    EXPECT_FALSE(back.value());
    EXPECT_EQ(back.id(), invalidPluginId);
    // Without a factory an id stays pending, as after the binary form.
    ASSERT_TRUE(fromJson(back, "1"));
    EXPECT_FALSE(back.value());
    EXPECT_EQ(back.pendingId(), 1u);
}

TEST(JsonReferences, UnknownNameLogsAndLeavesTheReferenceEmpty) {
    ref<PluginFactory> factory = makeFactory();
    ref<IPlugin> a = makeNode(*factory, "node", "alpha");
    CaptureLog log;
    ScopedLog scoped(log);
    PluginReaderResolveStringId ids(*factory);
    // back starts out holding a, so the check below shows that an unknown name empties the
    // reference instead of keeping the old one.
    PluginAttribute back(a);
    ASSERT_TRUE(fromJson(back, "\n\"beta\"", &ids));
    EXPECT_FALSE(back.value());
    EXPECT_EQ(back.id(), invalidPluginId);
    EXPECT_EQ(log.messages(),
              vector<string>{"json parser memory(2)| Unable to find plugin with name 'beta'!"});

    PluginVectorAttribute items;
    // One array mixes a name, null, id 0 and an unknown name; all four slots survive, the name and
    // the id both reach a, and the null and the unknown name both come back as invalidPluginId.
    ASSERT_TRUE(fromJson(items, "[\"alpha\", null, 0, \"beta\"]", &ids));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items.items()[0].get(), a.get());
    EXPECT_EQ(items.items()[2].get(), a.get());
    EXPECT_EQ(items.id(1), invalidPluginId);
    EXPECT_EQ(items.id(3), invalidPluginId);
}

TEST(JsonLinks, FlatArrayOnOneLineBothWays) {
    ref<PluginFactory> factory = makeFactory();
    ref<IPlugin> node = makeNode(*factory, "node", "arm");
    ref<IPlugin> unnamed = makeNode(*factory, "node", nullptr);
    // Each add call appends one entry; in the flat array below each entry becomes a kind number
    // followed by its value: 0 plug-in, 1 member, 2 item index, 3 component.
    AttribPath path;
    path.addPlugin(node.get())
        .addMember(name_id("children"))
        .addItem(2)
        .addMember(name_id("translate"))
        .addComponent(1);
    AttribLink link(path);
    PluginWriterResolveStringId names(*factory);
    const string text = toJson(link, 120, &names);
    // Traced: [0,"arm"] is the plug-in by name, [1,"children"] a member, [2,2] item 2,
    // [1,"translate"] a member, [3,1] component 1.
    EXPECT_EQ(text, "[0,\"arm\",1,\"children\",2,2,1,\"translate\",3,1]");

    PluginReaderResolveStringId ids(*factory);
    AttribLink back;
    ASSERT_TRUE(fromJson(back, text, &ids));
    EXPECT_EQ(back.path().root(), node.get());
    // compare returns 0 for paths with the same entries, so the path that was read equals the one
    // that was written.
    EXPECT_EQ(back.compare(&link.path()), 0);
    EXPECT_EQ(back.toString(), "arm.children[2].translate,1");

    // A plug-in without a name is written and read by id.
    AttribPath byId;
    byId.addPlugin(unnamed.get()).addMember(name_id("scale"));
    const string idText = toJson(AttribLink(byId), 120, &names);
    // The unnamed node has id 1, so the plug-in entry is 0 followed by 1 rather than by a string.
    EXPECT_EQ(idText, "[0,1,1,\"scale\"]");
    ASSERT_TRUE(fromJson(back, idText, &ids));
    EXPECT_EQ(back.path().root(), unnamed.get());
}

TEST(JsonLinks, BrokenPathsAreReported) {
    struct Row {
        const char* document;
        const char* message;
    };
    // Each row's message names the first entry the reader refuses: a document that is not an
    // array, a string where a kind number belongs, a non-string or empty member name, a non-number
    // index, and, in the rows with kind 0 after a member or a member after a component, a bad
    // type.
    const Row rows[] = {
        {"5", "json parser memory| Expected an array value at line 1!"},
        {"[\"x\"]", "json parser memory| Expected path entry type at line 1!"},
        {"[1, \"a\", 0, 0]", "json parser memory| Expected path entry type at line 1!"},
        {"[1, 5]", "json parser memory| Expected path entry name at line 1!"},
        {"[1, \"\"]", "json parser memory| Expected path entry name at line 1!"},
        {"[1, \"a\", 2, \"x\"]", "json parser memory| Expected path entry index at line 1!"},
        {"[1, \"a\", 3, 0, 1, \"b\"]", "json parser memory| Expected path entry type at line 1!"},
    };
    // Each row gets its own log, so the check sees exactly the one message that document produces.
    for (const Row& row : rows) {
        CaptureLog log;
        ScopedLog scoped(log);
        AttribLink link;
        EXPECT_FALSE(fromJson(link, row.document)) << row.document;
        EXPECT_EQ(log.messages(), vector<string>{row.message}) << row.document;
    }
    // A kind above 3 ends the path.
    AttribLink link;
    // Reading stops at the unknown kind 9 and still succeeds, so the string and the nested array
    // after it never become part of the path.
    ASSERT_TRUE(fromJson(link, "[1, \"a\", 9, \"ignored\", [1]]"));
    EXPECT_EQ(link.toString(), "a");
}

// ---- factories ---------------------------------------------------------------------------

// Every attribute kind, links, nested arrays of maps, references forward and
// backward, by name and (unnamed, duplicate) by id.
ref<PluginFactory> richFactory() {
    ref<PluginFactory> factory = makeFactory();
    ref<IPlugin> scene = makeNode(*factory, "scene", "scene");
    ref<IPlugin> root = makeNode(*factory, "node", "root");
    ref<IPlugin> child = makeNode(*factory, "node", "child");
    ref<IPlugin> unnamed = makeNode(*factory, "mesh", nullptr);
    ref<IPlugin> twin1 = makeNode(*factory, "mesh", "twin");
    ref<IPlugin> twin2 = makeNode(*factory, "mesh", "twin");
    // This type name is never registered; reading the written document back logs the
    // general-plugin message that the round-trip test expects.
    ref<IPlugin> odd = factory->create("unregisteredType", 0);

    auto* rootRef = new PluginAttribute(root);
    scene->attribute(name_id("root"), rootRef);
    auto* kids = new PluginVectorAttribute();
    // The empty entry is written as null; with the ids above, this list is written as
    // ["child",3,5,null].
    kids->items() = {child, unnamed, twin2, {}};
    root->attribute(name_id("children"), kids);
    child->attribute(name_id("parent"), new PluginAttribute(root));
    child->attribute(name_id("self"), new PluginAttribute(child));
    // The quote, backslash and newline in this value make the writer escape all three.
    odd->setAttribute(name_id("text"), string("a \"quoted\" \\ text\n"));
    odd->attribute(name_id("scene"), new PluginAttribute(scene));

    int seed = 0;
// For each value type the macro stores a scalar v_<label> from seed and then bumps seed, plus an
// a_<label> array of six samples from the new seed onward, so the sample indices of consecutive
// types overlap.
#define BASE_FILL(T, label, code)                                                                  \
    child->setAttribute(name_id("v_" label), sample<T>(seed++));                                   \
    {                                                                                              \
        auto* items = new TypedVectorAttribute<T>();                                               \
        for (int i = 0; i < 6; ++i)                                                                \
            items->items().push_back(sample<T>(seed + i));                                         \
        child->attribute(name_id("a_" label), items);                                              \
    }
    BASE_VALUE_TYPES(BASE_FILL)
#undef BASE_FILL

    AttribArray* layers = child->arrayAttribute(name_id("layers"), name_id("layer"));
    // Three layer maps, each with a float weight of i/10 and a keys array that mixes a map with a
    // reference to twin1.
    for (int i = 0; i < 3; ++i) {
        AttribMap* layer = layers->appendMap();
        layer->setAttribute(name_id("weight"), float(i) / 10);
        AttribArray* keys = layer->arrayAttribute(name_id("keys"));
        keys->appendMap()->setAttribute(name_id("t"), TimeCode(i));
        keys->append(new PluginAttribute(twin1));
    }
    AttribPath toChild;
    toChild.addPlugin(child.get())
        .addMember(name_id("layers"))
        .addItem(1)
        .addMember(name_id("weight"));
    // The link points at layer 1's weight, 1/10, which the round-trip test reads back from root as
    // 0.1.
    root->attribute(name_id("weight"), new AttribLink(toChild));
    AttribPath toUnnamed;
    toUnnamed.addPlugin(unnamed.get()).addMember(name_id("v_vec3f")).addComponent(2);
    scene->attribute(name_id("pick"), new AttribLink(toUnnamed));
    // A link into an object written later in the document.
    AttribPath forward;
    forward.addPlugin(twin1.get()).addMember(name_id("name"));
    // twin1 comes after scene in creation order, so reading this link needs a plug-in the document
    // has not reached yet; the round trip expects it back as the string "twin".
    scene->attribute(name_id("forward"), new AttribLink(forward));
    return factory;
}

class RecordingProgress final : public IProgress {
public:
    // Fails the test on any other label and keeps each percent for the sequence check.
    void progress(const char* text, int percent) override {
        EXPECT_STREQ(text, "Writing plugins");
        percents.push_back(percent);
    }
    vector<int> percents;
};

TEST(JsonFactory, ProgressStrictWritesAndRestoredFlags) {
    ref<PluginFactory> factory = makeFactory();
    for (int i = 0; i < 7; ++i)
        makeNode(*factory, "node", nullptr);
    ref<IPlugin> hidden = makeNode(*factory, "node", "hidden");
    hidden->setFlag(Attribute::flagTransient);
    RecordingProgress progress;
    Stream stream = memoryStream();
    stream.setFlags(streamStrictRead);
    ASSERT_TRUE(writeFactory(*factory, stream, 120, &progress));
    // The stream's flags are the same after writing as they were before.
    EXPECT_EQ(stream.flags(), streamStrictRead);
    // Eight plug-ins, hidden included, give steps of 100/8 = 12.5, rounded half up, so 12.5 reads
    // as 13 and 37.5 as 38, with one call at 0 and one at 100.
    EXPECT_EQ(progress.percents, (vector<int>{0, 13, 25, 38, 50, 63, 75, 88, 100}));
    // The transient plug-in still counts for progress but is left out of the text.
    EXPECT_EQ(textOf(stream).find("hidden"), string::npos);

    // The pipe takes only 10 bytes; the expected message shows the writer offering the whole
    // document, as long as the memory copy above, in a single write.
    Stream full = base_tests::pipeStream("full", capWrite, {}, {.room = 10});
    try {
        writeFactory(*factory, full);
        ADD_FAILURE();
    } catch (const base::exception& e) {
        EXPECT_EQ(e.message(), format("stream 'full': trying to write {} bytes, written 10 bytes",
                                      textOf(stream).size()));
    }
    // The pipe's flags read 0 after the throw as well.
    EXPECT_EQ(full.flags(), 0u);
}

// Either layout: what was read before a problem stays, and the problem is
// the one message logged.
TEST(JsonFactory, ReadingKeepsWhatWasRead) {
    struct Row {
        const char* name;
        const char* document;
        std::uint32_t objects;
        const char* message; // null: the read succeeds
    };
    // pluginCount is checked whether or not the read succeeds; in the SyntaxError row the third
    // object exists even though its value is broken.
    const Row rows[] = {
        {"SyntaxError",
         "{\"node\": {\"name^string\": \"a\"},\n\"node\": {\"ref^plugin\": \"a\"},\n\"node\": "
         "{\"x^int\": }}",
         3, "json parser memory(78)| Invalid value."},
        {"NotAnObject", "5", 0, "json parser memory(1)| Missing object opening bracket!"},
        {"MemberNotAnObject", "{\"node\": 5, \"node\": {}}", 1,
         "json parser memory(1)| Error reading plugin!"},
        {"ForwardNameNeverDefined", "{\"node\": {\"ref^plugin\": \"nobody\"}}", 1,
         "json parser memory(1)| Unable to find plugin with name 'nobody'!"},
        {"LinkToNameNeverDefined", "{\"node\": {\"l^link\": [0, \"nobody\", 1, \"x\"]}}", 1,
         "json parser memory(1)| Unable to find plugin with name 'nobody'!"},
        {"ListItemNotAnObject", "[5, {\"type\": \"node\", \"attributes\": {}}]", 1,
         "json parser memory(1)| Error reading plugin!"},
        {"ListAttributesBeforeType",
         "[{\"attributes\": {}, \"type\": \"node\"}, {\"type\": \"mesh\", "
         "\"attributes\": {}}]",
         1, "json parser memory(1)| Error reading plugin!"},
        {"ListExtraMember", "[{\"type\": \"node\", \"attributes\": {}, \"x\": 1}]", 1,
         "json parser memory(1)| Missing closing bracket or extra comma before the bracket!"},
        // A bare NaN is still a number to the reader, and the strings only
        // stand for numbers where a number is read.
        {"ListValues",
         "[{\"type\": \"node\", \"attributes\": {\"a^float\": NaN, \"b^string\": "
         "\"NaN\", \"c^double\": \"Infinity\"}}]",
         1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ref<PluginFactory> factory = makeFactory();
        CaptureLog log;
        ScopedLog scoped(log);
        Stream stream = streamOf(row.document);
        // readFactory answers true only for the row that has no message.
        EXPECT_EQ(readFactory(*factory, stream), row.message == nullptr);
        EXPECT_EQ(factory->pluginCount(), row.objects);
        EXPECT_EQ(log.messages(), row.message ? vector<string>{row.message} : vector<string>{});
        // row.name is a plain pointer, so it is wrapped in a string_view to compare by content.
        if (row.name == std::string_view("SyntaxError")) {
            // The object read before the error keeps its reference.
            EXPECT_EQ(factory->plugin(1)->findAttribute<ref<IPlugin>>(name_id("ref"))->get(),
                      factory->plugin(0).get());
        } else if (!row.message) {
            // In the ListValues row, bare NaN is read as a float NaN, the string "NaN" stays text
            // for a string attribute, and "Infinity" becomes infinity for a double.
            ref<IPlugin> node = factory->plugin(0);
            EXPECT_TRUE(std::isnan(*node->findAttribute<float>(name_id("a"))));
            EXPECT_EQ(*node->findAttribute<string>(name_id("b")), "NaN");
            EXPECT_EQ(*node->findAttribute<double>(name_id("c")),
                      std::numeric_limits<double>::infinity());
        }
    }

    // Array items that are not {"type", "value"} objects are dropped, the rest kept.
    ref<PluginFactory> arrays = makeFactory();
    CaptureLog log;
    ScopedLog scoped(log);
    // Of the three items only the last, with type before value, is kept: 7 is not an object and
    // the second lists value first, and each dropped item adds one message, two in all.
    Stream items = streamOf("[{\"type\": \"node\", \"attributes\": {\"p^array\": [7, {\"value\": "
                            "1, \"type\": \"int\"}, {\"type\": \"int\", \"value\": 2}]}}]");
    readFactory(*arrays, items);
    const AttribArray* p = arrays->plugin(0)->findArray(name_id("p"));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->size(), 1u);
    EXPECT_EQ(log.messages().size(), 2u);
}

// Walks one value, failing on a key that repeats within its object or on a
// non-finite number outside a string.
void expectUniqueKeys(JSONAttrReader& r, const string& where) {
    // An object's keys are kept in a list so that a repeat is reported with its full path; arrays
    // recurse once per item.
    if (r.beginObject()) {
        vector<string> keys;
        std::string_view key;
        while (!r.endObject()) {
            ASSERT_TRUE(r.key(key));
            const string name(key);
            EXPECT_EQ(std::count(keys.begin(), keys.end(), name), 0) << where << "/" << name;
            keys.push_back(name);
            expectUniqueKeys(r, where + "/" + name);
        }
    } else if (r.beginArray()) {
        while (!r.endArray())
            expectUniqueKeys(r, where + "[]");
    } else {
        string text;
        double number = 0;
        // A number has to be finite here, since the list layout writes NaN and infinities as
        // strings; a value that is neither a string nor a number is skipped.
        if (!r.readString(text) && r.readDouble(number)) {
            EXPECT_TRUE(std::isfinite(number)) << where;
        } else if (text.empty()) {
            r.skipValue();
        }
    }
}

TEST(JsonFactory, ListLayoutRepeatsNoKeyAndReadsBackExactly) {
    // From richFactory, plug-in 2 is child, which also gets non-finite values, odd bytes, and an
    // array holding vectors and a NaN.
    ref<PluginFactory> factory = richFactory();
    ref<IPlugin> child = factory->plugin(2);
    child->setAttribute(name_id("nan"), std::numeric_limits<float>::quiet_NaN());
    child->setAttribute(name_id("low"), -std::numeric_limits<double>::infinity());
    child->setAttribute(name_id("high"), std::numeric_limits<float>::infinity());
    // Latin-1 bytes of an old file, valid UTF-8, a byte cut from a sequence.
    const string latin = "caf\xe9 \xff / \xc3\xa9 / \xe2\x82 / \"q\"\t";
    child->setAttribute(name_id("latin"), latin);
    AttribArray* points = child->arrayAttribute(name_id("points"));
    points->append(new TypedAttribute<vec3d>(vec3d(1, 2, 3)));
    points->append(new TypedAttribute<vec3d>(vec3d(4, 5, 6)));
    points->append(new TypedAttribute<float>(std::numeric_limits<float>::quiet_NaN()));

    // keyed uses the default layout, and list the array layout checked below.
    const string keyed = writeAll(*factory, 50);
    const string list = writeAll(*factory, 50, nullptr, JSONLayout::list);
    EXPECT_NE(keyed.find("\"root^plugin\": \"root\""), string::npos);
    // With richFactory's ids, the unnamed mesh is 3, the second twin is 5, and the empty slot is
    // null.
    EXPECT_NE(keyed.find("\"children^plugin[]\": [\"child\",3,5,null]"), string::npos) << keyed;
    EXPECT_NE(keyed.find("\"unregisteredType\": {"), string::npos);
    ASSERT_EQ(list.front(), '[');
    EXPECT_NE(list.find("\"type\": \"node\""), string::npos);
    // The list layout writes non-finite values as quoted strings, while the keyed layout writes a
    // bare NaN, as checked below.
    EXPECT_NE(list.find("\"nan^float\": \"NaN\""), string::npos) << list;
    EXPECT_NE(list.find("\"low^double\": \"-Infinity\""), string::npos);
    // Both layouts escape what is not UTF-8, so strict parsers take either.
    for (const string* document : {&keyed, &list})
        EXPECT_NE(document->find("caf\\u00e9 \\u00ff / \xc3\xa9 / \\u00e2\\u0082 / \\\"q\\\"\\t"),
                  string::npos);
    EXPECT_NE(keyed.find("\"nan^float\": NaN"), string::npos);
    // In the keyed layout the array attribute is written as an object.
    EXPECT_NE(keyed.find("\"points^array\": {"), string::npos);
    {
        Stream stream = streamOf(list);
        JSONAttrReader reader(stream);
        // The reader has to be told it is reading the list layout before walking it.
        reader.setLayout(JSONLayout::list);
        expectUniqueKeys(reader, "");
        // atEnd after walking one value shows that nothing trails the document.
        EXPECT_TRUE(reader.atEnd());
    }

    // Either layout reads into the same objects, byte for byte as they were
    // written; only the placeholder type is reported.
    for (const string* document : {&keyed, &list}) {
        ref<PluginFactory> copy = makeFactory();
        CaptureLog log;
        {
            ScopedLog scoped(log);
            Stream stream = streamOf(*document);
            // Both documents read into a fresh factory without error; the one log line is the
            // placeholder for the unregistered type.
            EXPECT_TRUE(readFactory(*copy, stream));
        }
        EXPECT_EQ(log.messages(),
                  vector<string>{"plugin factory test| Unable to create plugin of type "
                                 "unregisteredType! Creating a general plugin with limited "
                                 "functionality..."});
        ASSERT_EQ(copy->pluginCount(), factory->pluginCount());
        // Writing the copy again gives the same text in both layouts, so values, names, ids and
        // order all survive.
        EXPECT_EQ(writeAll(*copy, 50), keyed);
        EXPECT_EQ(writeAll(*copy, 50, nullptr, JSONLayout::list), list);
        // Order is kept, so plug-ins 0, 1 and 2 are scene, root and child again.
        ref<IPlugin> scene = copy->plugin(0), root = copy->plugin(1), read = copy->plugin(2);
        EXPECT_TRUE(std::isnan(*read->findAttribute<float>(name_id("nan"))));
        EXPECT_EQ(*read->findAttribute<double>(name_id("low")),
                  -std::numeric_limits<double>::infinity());
        // The odd bytes come back unescaped, as the same string that was set.
        EXPECT_EQ(*read->findAttribute<string>(name_id("latin")), latin);
        // References point at the new objects, forward ones included.
        EXPECT_EQ(scene->findAttribute<ref<IPlugin>>(name_id("root"))->get(), root.get());
        EXPECT_EQ((*root->findVecAttribute<ref<IPlugin>>(name_id("children")))[0].get(),
                  read.get());
        EXPECT_EQ(read->findAttribute<ref<IPlugin>>(name_id("self"))->get(), read.get());
        EXPECT_EQ(*scene->findAttribute<string>(name_id("forward")), "twin");
        // root.weight was linked to layer 1's weight, 1/10.
        EXPECT_FLOAT_EQ(*root->findAttribute<float>(name_id("weight")), 0.1f);
    }
}

} // namespace
