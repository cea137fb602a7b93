// The native half of the Python package `scene_assimp`.
//
// A scene is one factory filled by one import (or by one scene document read
// back) together with the importer module that registered its types. Every
// object in it is reached through one generic reader of attributes
// (py_values.h), so the Python half (scene_assimp/__init__.py) only gives the
// objects their names; the few things that are not attribute reads live here:
// the import with its options, the decoded triangles of a mesh, a node's local
// transform, playing the animation at a time and the JSON document.
#include "py_values.h"

#include <scene_assimp/base/b_cmdline.h>
#include <scene_assimp/base/b_json.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_factory.h>
#include <scene_assimp/base/stream/b_fs.h>
#include <scene_assimp/gltf/gltf_writer.h>
#include <scene_assimp/scene/scene_cmdline.h>
#include <scene_assimp/scene/scene_geometry.h>
#include <scene_assimp/scene/scene_importer.h>
#include <scene_assimp/scene/scene_interfaces.h>
#include <scene_assimp/scene/scene_module.h>

#include <pybind11/stl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace pyscene __attribute__((visibility("hidden"))) {

    namespace {

    // The plugin class created from the loaded module for each import, and looked up for
    // formats().
    constexpr std::string_view importerType = "AssimpImporter";

    // Created once in the module's init and exposed as scene_assimp.ImportError. raiseImportError
    // makes it the pending Python error.
    PyObject* importErrorType = nullptr;

    // Switches only this importer reads, beside the scene library's table.
    constexpr std::string_view moduleOnlyOptions[] = {"importFlipTextureCoordinates",
                                                      "importFlipFaceWinding"};

    // "-importNormals" for "importNormals".
    std::string switchName(std::string_view name) {
        std::string out(1, '-');
        out.append(name);
        return out;
    }

    // Every option load() takes: the importer settings, "-upAxis" and the above.
    void registerOptions(base::CmdLineOptions& switches) {
        // import() and option_names() build their switches here, so every listed name is one that
        // import() accepts.
        scene::register_importer_options(switches);
        scene::register_scene_options(switches);
        for (std::string_view name : moduleOnlyOptions)
            switches.addValue<bool>(switchName(name), {}, {});
    }

    // Setting the Python error and then throwing error_already_set lets pybind11 pass that
    // exception on as set, instead of translating a C++ one.
    [[noreturn]] void raiseImportError(const base::string& message) {
        PyErr_SetString(importErrorType, message.c_str());
        throw py::error_already_set();
    }

    // The view borrows the string's bytes and is valid only while 'text' lives.
    std::string_view view(const base::string& text) {
        return {text.data(), text.size()};
    }

    // Collects what the library logs during one import: the last error is the
    // reason of a failure, the warnings are kept with the scene. Lines above
    // warnings are dropped as the host drops them by default.
    class ImportLog final : public base::ILog {
    public:
        // Every member is read or written under m_mutex, so log calls can arrive on any thread
        // while lines() or lastError() copy the state out.
        void log(base::name_id, int level, std::string_view message) override {
            std::lock_guard lock(m_mutex);
            // The channel tag before "| " names the library, not the problem.
            const std::size_t bar = message.find("| ");
            // Only a "| " within the first 64 characters counts as a tag, so a bar later in the
            // text stays. For example, "assimp| cannot open" keeps "cannot open".
            if (bar != std::string_view::npos && bar < 64)
                message.remove_prefix(bar + 2);
            // Each critical or error line replaces the previous one, so the last wins.
            if (level == base::logCritical || level == base::logError)
                m_lastError.assign(message.data(), message.size());
            // Relies on the levels being numbered from critical up to warning, with everything
            // between them kept.
            if (level >= base::logCritical && level <= base::logWarning)
                m_lines.emplace_back(message);
        }
        base::string lastError() const {
            std::lock_guard lock(m_mutex);
            return m_lastError;
        }
        std::vector<std::string> lines() const {
            std::lock_guard lock(m_mutex);
            return m_lines;
        }

    private:
        mutable std::mutex m_mutex;
        base::string m_lastError;
        std::vector<std::string> m_lines;
    };

    } // namespace

    // The scene: the module first, so that it outlives the factory whose
    // descriptors live in its code.
    class Scene {
    public:
        // Starts empty. import() or readJson() gives it its one model, and a second call is
        // refused by makeFactory.
        Scene() = default;

        // Imports 'path' with importer options given as their command-line texts
        // ({"importNormals": "compute", "upAxis": "z"}).
        void import(const std::string& path, const std::map<std::string, std::string>& options) {
            // Options are turned into command-line arguments and parsed by the same table the host
            // uses. For example, {"upAxis": "z"} gives ["-upAxis", "z"]. An unknown key raises
            // ValueError before anything is loaded.
            base::CmdLineOptions switches;
            registerOptions(switches);
            std::vector<std::string> args;
            for (const auto& [name, value] : options) {
                if (!switches.find(switchName(name)))
                    throw py::value_error(base::format("unknown option '{}'", name).c_str());
                args.push_back(switchName(name));
                args.push_back(value);
            }
            // The views borrow 'args', which must outlive the parse.
            std::vector<std::string_view> argViews(args.begin(), args.end());
            base::string error;
            if (!switches.parse(argViews, error))
                throw py::value_error(error.c_str());

            // Order matters: the factory must exist before the module can register its types into
            // it, and the importer can be created only after that.
            makeFactory(path);
            if (!m_module->load(scene::ModuleLoader::defaultPath(), *m_factory, error))
                raiseImportError(error);
            // A class that cannot be created, and an object without ISceneImporter, both end in
            // the same ImportError.
            base::ref<base::IPlugin> importer =
                m_factory->create(importerType, base::PluginFactory::createNullIfUnknown |
                                                    base::PluginFactory::createUnregistered);
            auto* sceneImporter =
                importer ? scene::query<scene::ISceneImporter>(*importer) : nullptr;
            if (!sceneImporter)
                raiseImportError(base::format("the importer module offers no {}", importerType));
            sceneImporter->describeOptions(*importer);
            if (!scene::apply_command_line(switches, *importer, scene::sceneImporter_schema::type(),
                                           error))
                throw py::value_error(error.c_str());
            // Set only when given, so that the importer's own defaults stay in charge.
            for (std::string_view name : moduleOnlyOptions)
                if (const auto* flip = switches.findValue<bool>(switchName(name));
                    flip && flip->isSet())
                    importer->setAttribute<bool>(base::name_id(name), flip->value());

            base::string model(path);
            // 'model' is passed by reference and may be changed here. The import and its error
            // messages use the value it holds afterwards.
            if (!scene::chooseArchiveModel(*m_factory, base::name_id(importerType), model, error))
                raiseImportError(error);
            ImportLog log;
            bool imported = false;
            {
                // The GIL is released for the import so other Python threads can run. ScopedLog is
                // destroyed first, so the log is uninstalled before the GIL is taken back.
                py::gil_scoped_release unlocked;
                base::ScopedLog scoped(log);
                imported = sceneImporter->import(*m_factory, model);
            }
            // Taken before the failure check, so the warnings of a failed import stay readable.
            m_warnings = log.lines();
            if (!imported) {
                const base::string reason = log.lastError();
                raiseImportError(
                    reason.empty()
                        ? base::format("cannot import '{}': assimp does not read it", model)
                        : base::format("cannot import '{}': {}", model, reason));
            }
            // Scene options such as the up axis go to the newest scene object, which exists only
            // once the import has made it.
            if (base::IPlugin* sceneObject = newestScene())
                if (!scene::apply_command_line(switches, *sceneObject, scene::scene_schema::type(),
                                               error))
                    throw py::value_error(error.c_str());
        }

        // Reads a scene document written by to_json or the host (either layout).
        void readJson(const std::string& path) {
            // Unlike import(), this keeps the GIL. Only base::exception is turned into
            // ImportError, and other exceptions pass through as they are.
            makeFactory(path);
            ImportLog log;
            bool read = false;
            try {
                base::ScopedLog scoped(log);
                base::Stream in = base::fs::master().open(path, base::fs::openRead);
                read = base::readFactory(*m_factory, in);
            } catch (const base::exception& e) {
                raiseImportError(base::format("cannot read '{}': {}", path, e.message()));
            }
            m_warnings = log.lines();
            if (!read)
                raiseImportError(
                    base::format("'{}' is not a scene document: {}", path, log.lastError()));
        }

        std::string toJson(const std::string& layout) {
            // The layout defaults to keyed, and any text other than "keyed" or "list" raises
            // ValueError.
            base::JSONLayout chosen = base::JSONLayout::keyed;
            if (layout == "list")
                chosen = base::JSONLayout::list;
            else if (layout != "keyed")
                throw py::value_error("layout must be 'keyed' or 'list'");
            base::Stream out = base::memoryStream("scene");
            base::writeFactory(*factory(), out, 120, nullptr, chosen);
            // The bytes are copied out of the memory stream's worker into a Python string.
            const auto& bytes = static_cast<base::MemoryStreamWorker*>(out.worker())->bytes();
            return std::string(bytes.begin(), bytes.end());
        }

        // Writes the scene as glTF 2.0: one .glb file, or a .gltf with its buffer
        // and images beside it. Every side file is made before any is written.
        void exportGltf(const std::string& path) {
            namespace fs = std::filesystem;
            // Lowercased, so ".GLB" and ".Gltf" are accepted too.
            const fs::path target(path);
            std::string extension = target.extension().string();
            for (char& c : extension)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (extension != ".glb" && extension != ".gltf")
                throw py::value_error(
                    base::format("cannot export '{}': name it .glb, .gltf or .json", path).c_str());
            const base::ref<base::IPlugin> sceneObject = gltf::sceneOf(*factory());
            if (!sceneObject)
                throw py::value_error("the scene holds no scene object to export");
            gltf::ExportOptions options;
            options.container =
                extension == ".glb" ? gltf::Container::binary : gltf::Container::text;
            // makeFactory names the factory after the model's folder, so the exporter looks for
            // textures there.
            options.textureFolders = {factory()->name()};
            options.sideName = target.stem().string();
            base::vector<gltf::SideFile> sideFiles;
            // 'out' owns the worker through its ref. 'memory' stays usable for reading the
            // finished bytes after the export.
            auto* memory = new base::MemoryStreamWorker(path);
            base::Stream out{base::ref<base::StreamWorker>(memory)};
            ImportLog log;
            bool made = false;
            {
                py::gil_scoped_release unlocked;
                base::ScopedLog scoped(log);
                made = gltf::exportScene(*factory(), *sceneObject, options, out, sideFiles);
            }
            // Kept after the read's own warnings: the export's concern what was left out.
            for (std::string& line : log.lines())
                m_warnings.push_back(std::move(line));
            if (!made)
                throw std::runtime_error(
                    base::format("cannot export '{}': the glTF could not be made", path).c_str());
            // Side files go beside the target and are written before it. A failed write throws,
            // and files already written stay.
            const fs::path folder = target.parent_path();
            for (const gltf::SideFile& file : sideFiles)
                writeFile(folder / file.name.c_str(), file.bytes.data(), file.bytes.size());
            writeFile(target, memory->bytes().data(), memory->bytes().size());
        }

        // Sets the "time" of every scene and lets every layer evaluate, so node
        // attributes linked to the layers' outputs hold the values at 'seconds'.
        void play(double seconds) {
            // The time is converted once and set on each scene object before any layer evaluates.
            const base::TimeCode time = base::TimeCode::fromSeconds(seconds);
            for (const auto& object : factory()->objectsOf(scene::names::scene))
                object->setAttribute(scene::names::time, time);
            for (const auto& object : factory()->objectsOf(scene::names::animLayer))
                if (auto* layer = dynamic_cast<scene::IAnimLayer*>(object.get()))
                    layer->evaluate();
        }

        // The last object that objectsOf lists, or null when there is none.
        base::IPlugin* newestScene() const {
            auto scenes = factory()->objectsOf(scene::names::scene);
            return scenes.empty() ? nullptr : scenes.back().get();
        }

        base::PluginFactory* factory() const {
            // Every method that reaches the factory raises ValueError on an empty Scene.
            if (!m_factory)
                throw py::value_error("the scene holds nothing: load or read_json makes one");
            return m_factory.get();
        }
        const std::vector<std::string>& warnings() const { return m_warnings; }

    private:
        static void writeFile(const std::filesystem::path& path, const void* bytes,
                              std::size_t size) {
            // An existing file is truncated. A failed write shows up when flush() fails and raises
            // RuntimeError.
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file.write(static_cast<const char*>(bytes), std::streamsize(size));
            if (!file.flush())
                throw std::runtime_error(base::format("cannot write '{}'", path.string()).c_str());
        }

        // Named after the model's folder, so texture paths come out relative to it.
        void makeFactory(const std::string& path) {
            // One model per Scene.
            if (m_factory)
                throw py::value_error("the scene already holds a model");
            std::error_code ignored;
            // The path is made absolute before taking its parent, and the trailing slash is added.
            // For example, "m/a.obj" read in /data gives the name "/data/m/".
            std::string folder = std::filesystem::absolute(std::filesystem::path(path), ignored)
                                     .parent_path()
                                     .string();
            folder += '/';
            m_factory = new base::PluginFactory(folder);
            scene::register_scene_schema(*m_factory);
        }

        std::unique_ptr<scene::ModuleLoader> m_module = std::make_unique<scene::ModuleLoader>();
        base::ref<base::PluginFactory> m_factory;
        std::vector<std::string> m_warnings;
    };

    // One object of a scene, with the scene's Python handle, which keeps it alive.
    struct Object {
        // Holding the Python Scene keeps it, and so its factory and module, alive while this
        // object lives.
        py::object scene;
        base::ref<base::IPlugin> plugin;

        ValueContext context() const {
            py::object owner = scene;
            // Objects reached through a reference are wrapped with the same owner, so they keep
            // the scene alive too.
            return {owner, [owner](base::IPlugin* referenced) {
                        return py::cast(Object{owner, base::ref<base::IPlugin>(referenced)});
                    }};
        }

        py::object get(const std::string& name, py::object fallback) const {
            const base::Attribute* value = resolvedEntry(*plugin, base::name_id(name));
            // 'fallback' is returned when the name resolves to no attribute.
            return value ? toPython(*value, context()) : fallback;
        }

        py::dict attributes() const {
            py::dict out;
            const ValueContext values = context();
            // Null entries are left out of the dictionary.
            for (const auto& [name, value] : plugin->entries())
                if (value)
                    out[py::str(name.c_str())] = toPython(*value, values);
            return out;
        }

        py::object local() const {
            const auto* hierarchical = scene::query<scene::IHierarchical>(*plugin);
            // None for an object that offers no IHierarchical.
            return hierarchical ? py::object(matrix4(hierarchical->localTransformation()))
                                : py::none();
        }

        // The mesh's faces as triangles (fans of larger polygons), n x 3.
        py::array_t<std::int32_t> triangles() const {
            const base::ArrayOf<std::uint32_t> indices = scene::decodeMeshIndices(*plugin);
            std::vector<std::int32_t> out;
            // A polygon of c corners at 'start' becomes c - 2 triangles sharing its first corner,
            // and the loop stops at the end of the indices. For example, a quad of 10, 11, 12, 13
            // gives (10, 11, 12) and (10, 12, 13).
            auto fan = [&](std::size_t start, std::size_t corners) {
                for (std::size_t k = 2; k < corners && start + k < indices.size(); ++k)
                    out.insert(out.end(),
                               {std::int32_t(indices[start]), std::int32_t(indices[start + k - 1]),
                                std::int32_t(indices[start + k])});
            };
            const base::AttribArray* primitives = plugin->findArray(scene::names::primitives);
            const std::size_t total = indices.size();
            for (const base::Attribute* item :
                 primitives ? primitives->items() : base::AttribArray::Items{}) {
                const base::AttribMap* primitive =
                    item ? const_cast<base::Attribute*>(item)->asMap() : nullptr;
                if (!primitive)
                    continue;
                using P = scene::meshPrimitive_schema;
                // A missing start means 0 and a missing count means up to the last index. Both
                // ends are clamped to 'total'.
                std::size_t at = 0, end = total;
                if (const auto* start = primitive->findAttribute<std::uint32_t>(P::indexStart()))
                    at = std::min<std::size_t>(*start, total);
                if (const auto* count = primitive->findAttribute<std::uint32_t>(P::indexCount()))
                    end = std::min<std::size_t>(at + *count, total);
                const base::Attribute* counts = resolvedEntry(*primitive, P::vcounts());
                // A single count means every polygon has that size. For example, 3 with 9 indices
                // gives three triangles. Only whole polygons that fit before 'end' are taken, and
                // a count of 0 takes none.
                if (counts && counts->typeName() == base::TypeTraits<std::uint16_t>::n_name) {
                    const std::size_t size = *static_cast<const std::uint16_t*>(counts->data());
                    for (; size >= 1 && at + size <= end; at += size)
                        fan(at, size);
                } else if (counts &&
                           counts->typeName() == base::TypeTraits<std::uint16_t>::n_array_name) {
                    // One count per polygon, stopping at the first polygon that would run past
                    // 'end'.
                    for (std::uint16_t size :
                         *static_cast<const base::ArrayOf<std::uint16_t>*>(counts->data())) {
                        if (at + size > end)
                            break;
                        fan(at, size);
                        at += size;
                    }
                }
            }
            // 'out' holds whole triangles, so its size divided by 3 is the row count.
            py::array_t<std::int32_t> result({py::ssize_t(out.size() / 3), py::ssize_t(3)});
            std::copy(out.begin(), out.end(), result.mutable_data());
            return result;
        }
    };

} // namespace )

PYBIND11_MODULE(_native, m) {
    using namespace pyscene;
    m.doc() = "Native half of scene_assimp; use the scene_assimp package.";
    m.attr("__version__") = SCENE_ASSIMP_VERSION;
    // A subclass of RuntimeError, so code catching RuntimeError also catches failed reads.
    importErrorType = PyErr_NewExceptionWithDoc("scene_assimp.ImportError",
                                                "A model or document that could not be read.",
                                                PyExc_RuntimeError, nullptr);
    m.attr("ImportError") = py::handle(importErrorType);

    py::class_<Scene>(m, "Scene")
        .def(py::init<>())
        .def("_import", &Scene::import, py::arg("path"), py::arg("options"))
        .def("_read_json", &Scene::readJson, py::arg("path"))
        .def("_play", &Scene::play, py::arg("seconds"))
        .def("_export_gltf", &Scene::exportGltf, py::arg("path"))
        .def("to_json", &Scene::toJson, py::arg("layout") = "keyed",
             "The scene as a JSON document ('keyed' or 'list' layout).")
        .def_property_readonly("warnings", &Scene::warnings,
                               "Warnings and errors logged while the scene was read.")
        .def(
            "_objects",
            [](py::object self, const std::string& type) {
                // An empty type is passed as a default name_id. Each Object holds 'self', which
                // keeps the Scene alive.
                Scene& scene = self.cast<Scene&>();
                py::list out;
                for (auto& object : scene.factory()->objectsOf(type.empty() ? base::name_id()
                                                                            : base::name_id(type)))
                    out.append(Object{self, object});
                return out;
            },
            py::arg("type") = "")
        .def("_scene_object", [](py::object self) -> py::object {
            base::IPlugin* object = self.cast<Scene&>().newestScene();
            return object ? py::cast(Object{self, base::ref<base::IPlugin>(object)}) : py::none();
        });

    // Equality and hash both go by the plugin's address, so two wrappers of one object compare
    // equal and hash alike.
    py::class_<Object>(m, "Object")
        .def_property_readonly(
            "type", [](const Object& o) { return std::string(o.plugin->className().view()); })
        .def_property_readonly("name",
                               [](const Object& o) { return std::string(view(o.plugin->name())); })
        .def_property_readonly("id", [](const Object& o) { return o.plugin->instanceId(); })
        .def("get", &Object::get, py::arg("name"), py::arg("default") = py::none())
        .def("attributes", &Object::attributes)
        .def("local", &Object::local)
        .def("triangles", &Object::triangles)
        .def("__eq__", [](const Object& a, const Object& b) { return a.plugin == b.plugin; })
        .def("__hash__", [](const Object& o) { return std::hash<const void*>()(o.plugin.get()); })
        .def("__repr__", [](const Object& o) {
            return base::format("<{} '{}'>", o.plugin->className().view(), o.plugin->name());
        });

    m.def("formats", [] {
        // A separate factory and module are loaded only to ask the importer's descriptor. Both are
        // released on return.
        base::ref<base::PluginFactory> factory(new base::PluginFactory("formats"));
        scene::register_scene_schema(*factory);
        scene::ModuleLoader module;
        base::string error;
        if (!module.load(scene::ModuleLoader::defaultPath(), *factory, error))
            raiseImportError(error);
        auto* importer = dynamic_cast<scene::IScenePluginDesc*>(
            factory->descriptor(base::name_id(importerType)).get());
        std::vector<std::string> out;
        std::string_view list = importer ? view(importer->supportedExtensions()) : "";
        while (!list.empty()) {
            // The last piece has no ';', so its length is the rest of the list. Empty pieces are
            // skipped: "a;;b;" gives ["a", "b"].
            const std::size_t semicolon = std::min(list.find(';'), list.size());
            if (semicolon)
                out.emplace_back(list.substr(0, semicolon));
            list.remove_prefix(std::min(semicolon + 1, list.size()));
        }
        return out;
    });
    m.def("option_names", [] {
        base::CmdLineOptions switches;
        registerOptions(switches);
        std::vector<std::string> out;
        for (const auto& option : switches.options())
            out.emplace_back(view(option->name()).substr(1));
        return out;
    });
}
