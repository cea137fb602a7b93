// What the scene tests share: a factory that knows the scene types, the log
// captured for the test, and objects made by type name.
#pragma once

#include <scene_assimp/scene/scene_interfaces.h>

#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>

#include <gtest/gtest.h>

#include <string_view>

namespace scene_tests {

struct SceneTest : ::testing::Test {
    base::CaptureLog log;
    base::ScopedLog scoped{log};
    base::ref<base::PluginFactory> factory{new base::PluginFactory("test")};

    SceneTest() { scene::register_scene_schema(*factory); }

    // A registered object of 'type', named when a name is given; null for an
    // unknown type.
    base::ref<base::IPlugin> make(std::string_view type, std::string_view name = {}) {
        base::ref<base::IPlugin> object =
            factory->create(type, base::PluginFactory::createNullIfUnknown);
        if (object && !name.empty())
            object->setAttribute(scene::names::name, base::string(name));
        return object;
    }
    template <class I>
    base::ref<I> make(std::string_view type, std::string_view name = {}) {
        base::ref<base::IPlugin> object = make(type, name);
        return base::ref<I>(dynamic_cast<I*>(object.get()));
    }
};

} // namespace scene_tests
