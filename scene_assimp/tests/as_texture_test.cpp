// The texture conversion: file references, embedded images shared through
// one buffer per import, the texture-space settings and the path rules.
#include "as_test_fixture.h"
#include "as_texture.h"

namespace {

using namespace as::fixture;
using TextureTest = as::fixture::ConverterTest;

// Copies a byte-vector attribute out of the texture, or returns an empty vector when it is not
// found, so a missing attribute fails the byte comparison instead of crashing.
std::vector<std::uint8_t> bytesOf(const base::IPlugin& texture, base::name_id name) {
    const auto* bytes = texture.findVecAttribute<std::uint8_t>(name);
    return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end())
                 : std::vector<std::uint8_t>();
}

// Follows the aiTexture rule: a zero mHeight means mWidth bytes of compressed data; otherwise
// width times height texels of 4 bytes each, so 64 by 32 gives 8192 bytes.
std::vector<std::uint8_t> sourceBytes(const aiTexture& image) {
    // Widening to size_t before multiplying keeps the product from wrapping in 32-bit unsigned
    // arithmetic.
    const std::size_t n =
        image.mHeight ? std::size_t(image.mWidth) * image.mHeight * 4 : image.mWidth;
    const auto* data = reinterpret_cast<const std::uint8_t*>(image.pcData);
    return std::vector<std::uint8_t>(data, data + n);
}

TEST(TextureRules, PathsAndNames) {
    // A drive letter with or without a separator, a UNC share, a file URL and a leading slash all
    // count as absolute.
    for (const char* path :
         {"C:\\x\\a.png", "c:a.png", "\\\\server\\share\\a.png", "file:///tmp/a.png", "/tmp/a.png"})
        EXPECT_TRUE(as::isAbsolutePath(path)) << path;
    // "1:" shows that a digit before a colon is not read as a drive.
    for (const char* path : {"a.png", "textures/a.png", "..\\a.png", "*", "1:"})
        EXPECT_FALSE(as::isAbsolutePath(path)) << path;

    struct Row {
        const char* path;
        const char* base;
        const char* expected;
    };
    // The base is matched without regard to case or separator style, with or without a trailing
    // slash, after "." and ".." are resolved; "/models/carpet" shows that a plain string prefix of
    // the base is not enough.
    const Row rows[] = {
        {"/models/car/tex/a.png", "/models/car/", "tex/a.png"},
        {"/models/car/./tex/../tex/a.png", "/models/car", "tex/a.png"},
        {"/Models/CAR/a.png", "/models/car/", "a.png"},
        {"C:\\Models\\car\\tex\\a.png", "c:/models/car/", "tex/a.png"},
        {"file:///models/car/a.png", "/models/car/", "a.png"},
        // ".." above the root stays at the root.
        {"/../models/car/a.png", "/models/car/", "a.png"},
        // Outside the base, or a base that is no folder: kept whole, never
        // cut into a wrong relative path.
        {"/models/carpet/a.png", "/models/car/", "/models/carpet/a.png"},
        {"/other/a.png", "/models/car/", "/other/a.png"},
        {"/models/car/a.png", "test", "/models/car/a.png"},
        {"C:\\a.png", "/models/", "C:\\a.png"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(as::relativeToBase(row.path, row.base), row.expected) << row.path;

    // As the rows show, the folder is dropped along with up to two trailing dot parts ("a.b.c.png"
    // becomes "a.b"); an empty stem falls back to "texture".
    const std::pair<const char*, const char*> stems[] = {
        {"textures/brick.png", "brick"}, {"brick.diffuse.png", "brick"}, {"a.b.c.png", "a.b"},
        {"C:\\x\\wall", "wall"},         {"dir/.png", "texture"},        {"dir/", "texture"}};
    for (const auto& [path, stem] : stems)
        EXPECT_EQ(as::textureBaseName(path), stem) << path;

    // Only a whole unsigned decimal that fits in 32 bits is accepted: no sign, no spaces and no
    // trailing letters, and 4294967296 overflows to nullopt.
    EXPECT_EQ(as::embeddedNumber("0"), 0u);
    EXPECT_EQ(as::embeddedNumber("4294967295"), 4294967295u);
    for (const char* bad : {"", "-1", "a", "1a", " 1", "4294967296", "99999999999999999999"})
        EXPECT_EQ(as::embeddedNumber(bad), std::nullopt) << bad;

    // With data and a height, the count is 64 * 32 * 4 = 8192; a zero height returns the width as
    // a compressed size; without data there is no count.
    EXPECT_EQ(as::embeddedByteCount(64, 32, true), 8192u);
    EXPECT_EQ(as::embeddedByteCount(5000, 0, true), 5000u);
    EXPECT_EQ(as::embeddedByteCount(64, 32, false), std::nullopt);
    // 32768 * 32768 * 4 is 2^32, one past the largest 32-bit count.
    EXPECT_EQ(as::embeddedByteCount(32768, 32768, true), std::nullopt); // exactly 4 GiB
    EXPECT_EQ(as::embeddedByteCount(0xFFFFFFFFu, 0xFFFFFFFFu, true), std::nullopt);
}

TEST(TextureRules, MappingAndWrapTables) {
    // Box (3) becomes 4 here, the value the diffuse row below expects; the value after the last
    // known one, and negatives, fall back to 0.
    const std::pair<int, int> mappings[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4},
                                            {4, 5}, {5, 0}, {-1, 0}};
    for (const auto& [source, expected] : mappings)
        EXPECT_EQ(as::textureMapping(source), expected) << source;
    // Both assimp's own mode values and GL wrap constants are accepted side by side, so 0x812D,
    // the GL border mode, lands on the same 3 as assimp's decal; unknown values fall back to 0.
    const std::pair<int, int> modes[] = {{0, 0}, {0x2901, 0}, {2, 1}, {0x8370, 1},
                                         {1, 2}, {0x812F, 2}, {3, 3}, {0x812D, 3},
                                         {4, 0}, {-1, 0}};
    for (const auto& [source, expected] : modes)
        EXPECT_EQ(as::textureWrapMode(source), expected) << std::hex << source;
}

TEST_F(TextureTest, FileTexturesCarryTheirReferenceSettings) {
    // Named after the model's folder: absolute paths below it become relative.
    factory = new base::PluginFactory("/models/car/");
    // The factory is replaced before begin, so every conversion in this test resolves paths
    // against "/models/car/" and creates its objects through this factory.
    scene::register_scene_schema(*factory);
    aiMaterial* m = namedMaterial("m");
    setTexture(*m, aiTextureType_DIFFUSE, "textures/brick.png");
    setInt(*m, _AI_MATKEY_MAPPING_BASE, aiTextureType_DIFFUSE, 0, aiTextureMapping_BOX);
    setInt(*m, _AI_MATKEY_MAPPINGMODE_U_BASE, aiTextureType_DIFFUSE, 0, aiTextureMapMode_Clamp);
    setInt(*m, _AI_MATKEY_MAPPINGMODE_V_BASE, aiTextureType_DIFFUSE, 0, aiTextureMapMode_Mirror);
    // As the diffuse row shows, the invert flag sets colorInvert and colorChannels 1.
    setInt(*m, _AI_MATKEY_TEXFLAGS_BASE, aiTextureType_DIFFUSE, 0, aiTextureFlags_Invert);
    aiUVTransform transform;
    transform.mTranslation = aiVector2D(0.5f, 0.25f);
    transform.mScaling = aiVector2D(2, 2);
    transform.mRotation = 0.1f;
    // The 2D transform becomes 3D attributes: translation gets z 0, scale gets z 1, and the
    // rotation angle goes into x.
    m->AddProperty(&transform, 1, _AI_MATKEY_UVTRANSFORM_BASE, aiTextureType_DIFFUSE, 0);
    setTexture(*m, aiTextureType_SPECULAR, "textures/brick.png");
    // Only the specular slot names a UV source, so it gets "uvset2" while the diffuse slot
    // defaults to "uvset0".
    setInt(*m, _AI_MATKEY_UVWSRC_BASE, aiTextureType_SPECULAR, 0, 2);
    setInt(*m, _AI_MATKEY_MAPPINGMODE_U_BASE, aiTextureType_SPECULAR, 0, 0x812D);
    setInt(*m, _AI_MATKEY_TEXFLAGS_BASE, aiTextureType_SPECULAR, 0, aiTextureFlags_UseAlpha);
    setTexture(*m, aiTextureType_AMBIENT, "/elsewhere/wall.diffuse.tga");
    setInt(*m, _AI_MATKEY_MAPPINGMODE_V_BASE, aiTextureType_AMBIENT, 0, aiTextureMapMode_Decal);
    setTexture(*m, aiTextureType_LIGHTMAP, "/models/car/tex/paint.png");
    // A bare "*" has no number after it, so it stays a plain file reference.
    setTexture(*m, aiTextureType_EMISSIVE, "*");
    begin(makeScene({}, {m}));

    using U8 = std::uint8_t;
    // Absent marks attributes that must not be written at all.
    const Absent absent;
    const std::pair<aiTextureType, Expectations> rows[] = {
        {aiTextureType_DIFFUSE,
         {{names::file, "textures/brick.png"},
          {names::name, "brick"},
          {names::uvSet, "uvset0"},
          {names::mapping, U8(4)},
          {names::wrapModeU, U8(2)},
          {names::wrapModeV, U8(1)},
          {names::borderAlpha, absent},
          {names::colorInvert, true},
          {names::colorChannels, U8(1)},
          {names::translate, base::vec3f{0.5f, 0.25f, 0}},
          {names::scale, base::vec3f{2, 2, 1}},
          {names::rotate, base::vec3f{0.1f, 0, 0}}}},
        // The same file again: a new object with the next name and its own
        // UV set (assimp reports one for UV mapping only); a GL border mode
        // is a decal; the use-alpha flag alone inverts nothing; no transform.
        {aiTextureType_SPECULAR,
         {{names::name, "brick1"},
          {names::uvSet, "uvset2"},
          {names::wrapModeU, U8(3)},
          {names::borderAlpha, 0.0f},
          {names::colorInvert, absent},
          {names::translate, absent},
          {names::rotate, absent}}},
        // An absolute path outside the factory's folder stays whole.
        {aiTextureType_AMBIENT,
         {{names::file, "/elsewhere/wall.diffuse.tga"},
          {names::name, "wall"},
          {names::wrapModeV, U8(3)},
          {names::borderAlpha, 0.0f}}},
        {aiTextureType_LIGHTMAP, {{names::file, "tex/paint.png"}}},
        // "*" alone is a file name, not an embedded reference.
        {aiTextureType_EMISSIVE, {{names::file, "*"}}},
    };
    for (const auto& [type, expected] : rows) {
        SCOPED_TRACE(type);
        // Each type names slot 0 of the one material; both file and embedded-by-name textures come
        // out as fileTexture.
        const PluginRef texture = convertTexture(type);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->className(), names::fileTexture);
        expectAttributes(*texture, expected);
    }
    // No opacity texture was set, and diffuse slot 1 does not exist, so neither yields an object.
    EXPECT_FALSE(convertTexture(aiTextureType_OPACITY));
    EXPECT_FALSE(convertTexture(aiTextureType_DIFFUSE, 0, 1));
}

// Embedded images: each is copied once into one buffer with one adapter, and
// every texture made for it, in any material, reads those bytes.
TEST_F(TextureTest, EmbeddedImagesShareOneBufferPerImage) {
    aiMaterial* first = namedMaterial("first");
    setTexture(*first, aiTextureType_DIFFUSE, "*0");
    setTexture(*first, aiTextureType_EMISSIVE, "*1");
    aiMaterial* second = namedMaterial("second");
    setTexture(*second, aiTextureType_DIFFUSE, "*0");
    setTexture(*second, aiTextureType_NORMALS, "C:\\art\\paper.png");
    // The images are stored in this order: "*0" is raw 64 by 32 texels, "*1" is compressed JPEG
    // data, and the third is reachable only by its file name.
    aiTexture* raw = makeImage(64, 32);
    aiTexture* jpeg = makeImage(5000, 0, "jpg");
    aiTexture* paper = makeImage(300, 0, "png", "..\\Primitives\\paper.png");
    begin(makeScene({}, {first, second}, {raw, jpeg, paper}));

    // Material 0 is converted first, so its textures take the names "0" and "1" before the second
    // material's "*0" does.
    const base::ref<scene::IMaterial> a = convertMaterial(0);
    const base::ref<scene::IMaterial> b = convertMaterial(1);
    ASSERT_TRUE(a && b);
    const PluginRef rawA = plugin(*a, names::colorMap);
    const PluginRef rawB = plugin(*b, names::colorMap);
    ASSERT_TRUE(rawA && rawB);
    // Each material gets its own texture object, while the bytes stay in the single buffer per
    // image counted below.
    EXPECT_NE(rawA.get(), rawB.get());
    for (const PluginRef& t : {rawA, rawB}) {
        EXPECT_EQ(t->className(), names::embeddedTexture);
        EXPECT_EQ(value<std::uint32_t>(*t, names::width), 64u);
        EXPECT_EQ(value<std::uint32_t>(*t, names::height), 32u);
        EXPECT_EQ(value<std::uint32_t>(*t, names::format), 1u);
        EXPECT_EQ(value<std::uint8_t>(*t, names::type_), 0);
        EXPECT_EQ(bytesOf(*t, names::pixelData), sourceBytes(*raw));
        // The bytes are read through the adapter, not held by the texture.
        ASSERT_NE(t->findEntry(names::pixelData), nullptr);
        // A link entry means the pixels are read from the shared adapter on access.
        EXPECT_NE(const_cast<base::Attribute*>(t->findEntry(names::pixelData))->asLink(), nullptr);
    }
    // Named after the number, made unique: "*1" took the name 1 before.
    EXPECT_EQ(text(*rawA, names::name), "0");
    // "0" is already taken, and "1" was taken by the "*1" texture, so the second texture is named
    // "2".
    EXPECT_EQ(text(*rawB, names::name), "2");

    const PluginRef compressed = plugin(*a, names::emissionMap);
    ASSERT_TRUE(compressed);
    EXPECT_EQ(compressed->className(), names::fileTexture);
    // Compressed data becomes a file texture named from the image number and the format hint, with
    // the raw file bytes attached.
    EXPECT_EQ(text(*compressed, names::file), "1.jpg");
    EXPECT_EQ(bytesOf(*compressed, names::embeddedFile), sourceBytes(*jpeg));

    // Referenced by file name, as FBX does.
    const PluginRef byName = plugin(*b, names::bumpMap);
    ASSERT_TRUE(byName);
    EXPECT_EQ(text(*byName, names::name), "paper");
    EXPECT_EQ(text(*byName, names::file), "paper.png");
    EXPECT_EQ(bytesOf(*byName, names::embeddedFile), sourceBytes(*paper));

    // Three images give three buffers and three adapters even though four texture references use
    // them; buffers follow image order.
    const auto buffers = as::fixture::objectsOf(*factory, names::buffer);
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(as::fixture::objectsOf(*factory, names::bufferAdapter).size(), 3u);
    EXPECT_EQ(as::fixture::items<std::uint8_t>(*buffers[0], names::data).size(), 8192u);
    EXPECT_EQ(as::fixture::items<std::uint8_t>(*buffers[1], names::data).size(), 5000u);
    // The state holds one adapter per image, and every one is filled.
    ASSERT_EQ(state->embeddedTextures.size(), 3u);
    for (const auto& adapter : state->embeddedTextures)
        EXPECT_TRUE(adapter);
}

TEST_F(TextureTest, BadEmbeddedReferencesAreOutOfRange) {
    struct Row {
        const char* path;
        const char* logged; // the number as the line shows it
    };
    // "*7" and "*3" lie past the three images, "*a" is not a number and "*4294967296" overflows;
    // the last two point at images that are unusable for other reasons.
    const Row rows[] = {{"*7", "7"}, {"*3", "3"}, {"*a", "a"}, {"*4294967296", "4294967296"},
                        {"*2", "2"},  // raw texels whose size does not fit 32 bits
                        {"*1", "1"}}; // raw texels without data
    aiMaterial* m = namedMaterial("m");
    // Each reference gets its own diffuse slot so each one can be converted and logged alone.
    for (unsigned i = 0; i < std::size(rows); ++i)
        setTexture(*m, aiTextureType_DIFFUSE, rows[i].path, i);
    aiTexture* huge = makeImage(1, 1);
    // 65536 * 65536 texels of 4 bytes come to 2^34 bytes, more than a 32-bit count can hold.
    huge->mWidth = 65536;
    huge->mHeight = 65536;
    aiTexture* empty = makeImage(4, 4);
    // The data is freed before the pointer is nulled so the image still reads as raw texels, now
    // with no data.
    delete[] empty->pcData;
    empty->pcData = nullptr;
    begin(makeScene({}, {m}, {makeImage(2, 2), empty, huge}));

    for (unsigned i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].path);
        // Counting the entries first proves that each failure adds exactly one log line.
        const std::size_t before = captured.entries().size();
        EXPECT_FALSE(convertTexture(aiTextureType_DIFFUSE, 0, i));
        ASSERT_EQ(captured.entries().size(), before + 1);
        const auto entries = captured.entries();
        const auto& line = entries.back();
        EXPECT_EQ(line.level, base::logWarning);
        EXPECT_TRUE(line.message.ends_with(base::format(
            "| Unable to read embedded texture number {}, out of range!", rows[i].logged)))
            << line.message;
    }
    // Image 0 is valid but never referenced, and it still has no buffer, so buffers are made only
    // when a reference to an image succeeds.
    EXPECT_TRUE(as::fixture::objectsOf(*factory, names::buffer).empty());
    EXPECT_TRUE(as::fixture::objectsOf(*factory, names::embeddedTexture).empty());
}

} // namespace
