// Attribute values as Python objects: the one reader every property of the
// Python package goes through.
//
// Numeric arrays become read-only numpy views of the attribute's own items,
// never copies: the view's base is the owner handed in (the Python scene), so
// an array keeps its scene alive however long it is held. Single values become
// Python numbers, tuples (vectors, quaternions as w, x, y, z, colours) or a
// 4x4 numpy matrix (mat43); times become seconds; references to objects become
// whatever 'wrapObject' makes of them; maps become dicts, attribute arrays
// lists. Links are followed.
#pragma once

#include <scene_assimp/base/b_attrib_map.h>
#include <scene_assimp/base/b_plugin.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <functional>

// Hidden like the pybind11 types its structs hold.
namespace pyscene __attribute__((visibility("hidden"))) {

    namespace py = pybind11;

    struct ValueContext {
        // Held by every numpy view as its base.
        py::handle owner;
        // Turns a referenced object into its Python form.
        std::function<py::object(base::IPlugin*)> wrapObject;
    };

    // The value at the end of the entry 'name' of 'map' (inherited entries and
    // links followed), or null.
    const base::Attribute* resolvedEntry(const base::AttribMap& map, base::name_id name);

    // The Python form of an attribute; None for a type it does not know.
    py::object toPython(const base::Attribute& attribute, const ValueContext& context);

    // A row-major 4x4 matrix (column vectors) of a transform.
    py::array_t<double> matrix4(const base::mat43& transform);

    // A read-only view of 'count' rows of 'columns' items of T at 'data'.
    template <class T>
    py::array readOnlyView(const T* data, std::size_t count, std::size_t columns,
                           py::handle owner) {
        std::vector<py::ssize_t> shape{py::ssize_t(count)};
        std::vector<py::ssize_t> strides{py::ssize_t(columns * sizeof(T))};
        if (columns != 1) {
            shape.push_back(py::ssize_t(columns));
            strides.push_back(py::ssize_t(sizeof(T)));
        }
        // An empty vector may have no storage; numpy still wants an address.
        static const T none{};
        py::array view(py::dtype::of<T>(), shape, strides, data ? data : &none, owner);
        py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
        return view;
    }

} // namespace )
