/*
 * Converts scene attributes into Python objects. toPython follows a link to its target, then looks
 * up the attribute's type name in a table that is built once. Each row of the table points at a
 * converter for a single value or for an array. Single values are converted by one(), which picks
 * the conversion at compile time from the type. Arrays whose items are only numbers become
 * read-only numpy views over the attribute's own storage, with the context's owner as base; other
 * arrays are copied. Attribute arrays and maps without a table row recurse into lists and dicts.
 */
#include "py_values.h"

#include <scene_assimp/base/b_attribute.h>
#include <scene_assimp/base/b_math.h>
#include <scene_assimp/base/b_refcnt.h>
#include <scene_assimp/base/b_timecode.h>
#include <scene_assimp/base/b_type_traits.h>

#include <type_traits>

namespace pyscene __attribute__((visibility("hidden"))) {

    namespace {

    // The number type a value is made of, when its memory is nothing but those
    // numbers (so an array of it is a 2-D numpy view). mat43 has padding, times
    // and texts are not numbers to a Python user.
    template <class T>
    auto componentOf() {
        // The deduced return type is the result, never the value: it yields void for mat43, string
        // and any type matched by no branch, since falling off the end deduces void.
        if constexpr (std::is_arithmetic_v<T>)
            return T{};
        else if constexpr (std::is_same_v<T, base::normal>)
            return float{};
        else if constexpr (std::is_same_v<T, base::mat43> || std::is_same_v<T, base::string>)
            return;
        else if constexpr (requires { typename T::value_type; })
            return typename T::value_type{};
    }
    template <class T>
    using Component = decltype(componentOf<T>());
    template <class T>
    constexpr bool isPlainNumbers() {
        // Sizes must divide evenly: three floats take 12 bytes, 12 % 4 == 0, so an array of them
        // is viewed as n rows of 3.
        if constexpr (std::is_void_v<Component<T>>)
            return false;
        else
            return sizeof(T) % sizeof(Component<T>) == 0;
    }
    template <class T>
    constexpr bool plainNumbers = isPlainNumbers<T>();

    // With surrogateescape, bytes that are not valid UTF-8 become lone surrogates instead of a
    // UnicodeDecodeError.
    py::str text(std::string_view bytes) {
        // Old files carry Latin-1 names: undecodable bytes must not make a
        // property raise.
        PyObject* decoded =
            PyUnicode_DecodeUTF8(bytes.data(), py::ssize_t(bytes.size()), "surrogateescape");
        // A null result means a Python error is set; error_already_set carries it into C++.
        if (!decoded)
            throw py::error_already_set();
        // Takes over the new reference without adding one.
        return py::reinterpret_steal<py::str>(decoded);
    }

    template <class T>
    py::object one(const T& value, const ValueContext& context) {
        if constexpr (std::is_same_v<T, bool>) {
            return py::bool_(value);
        } else if constexpr (std::is_arithmetic_v<T>) {
            return py::cast(value);
        } else if constexpr (std::is_same_v<T, base::string>) {
            return text(value);
        } else if constexpr (std::is_same_v<T, base::TimeCode>) {
            return py::float_(value.seconds());
        } else if constexpr (std::is_same_v<T, base::mat43>) {
            return matrix4(value);
        } else if constexpr (std::is_same_v<T, base::ref<base::IPlugin>>) {
            // A null reference becomes None rather than reaching wrapObject.
            return value ? context.wrapObject(value.get()) : py::none();
        } else if constexpr (plainNumbers<T>) {
            using C = Component<T>;
            constexpr std::size_t count = sizeof(T) / sizeof(C);
            // Reading the value as a run of components is only reached when plainNumbers holds.
            const C* numbers = reinterpret_cast<const C*>(&value);
            auto tuple = [&](std::size_t from, std::size_t size) {
                py::tuple out(size);
                for (std::size_t i = 0; i < size; ++i)
                    out[i] = py::cast(numbers[from + i]);
                return out;
            };
            // Types with min and max members are split into two halves: six floats give
            // ((n0,n1,n2),(n3,n4,n5)) from tuple(0,3) and tuple(3,3).
            if constexpr (requires {
                              value.min;
                              value.max;
                          })
                return py::make_tuple(tuple(0, count / 2), tuple(count / 2, count / 2));
            else
                return tuple(0, count);
        } else {
            return py::none();
        }
    }

    template <class T>
    py::object single(const base::Attribute& attribute, const ValueContext& context) {
        // The row lookup in toPython picks T from the attribute's own type name, so this cast
        // matches the stored data.
        return one(*static_cast<const T*>(attribute.data(base::wholeValue)), context);
    }

    template <class T>
    py::object many(const base::Attribute& attribute, const ValueContext& context) {
        const auto& items = *static_cast<const base::ArrayOf<T>*>(attribute.data(base::wholeValue));
        if constexpr (std::is_same_v<T, bool>) {
            return readOnlyView(reinterpret_cast<const bool*>(items.data()), items.size(), 1,
                                context.owner);
        } else if constexpr (plainNumbers<T>) {
            using C = Component<T>;
            // For n items of three floats this gives shape (n,3) with a row stride of 12 bytes.
            return readOnlyView(reinterpret_cast<const C*>(items.data()), items.size(),
                                sizeof(T) / sizeof(C), context.owner);
        } else if constexpr (std::is_same_v<T, base::TimeCode>) {
            // Times are not numbers in memory, so their seconds are copied into a new float64
            // array.
            py::array_t<double> seconds(py::ssize_t(items.size()));
            double* out = seconds.mutable_data();
            for (std::size_t i = 0; i < items.size(); ++i)
                out[i] = items[i].seconds();
            return seconds;
        } else {
            // Any other item type is converted one by one into a list.
            py::list out(items.size());
            for (std::size_t i = 0; i < items.size(); ++i)
                out[i] = one<T>(items[i], context);
            return out;
        }
    }

    using Converter = py::object (*)(const base::Attribute&, const ValueContext&);
    struct ConverterRow {
        base::name_id type;
        Converter convert;
    };

    // One row per single type and one per array type of the vocabulary.
    const base::vector<ConverterRow>& converters() {
        // The static local is initialised once, on the first call; each use of the macro adds a
        // single-value row and an array row.
        static const base::vector<ConverterRow> rows = [] {
            using namespace base;
            vector<ConverterRow> out;
#define PYSCENE_ROWS(T, label, code)                                                               \
    out.push_back({TypeTraits<T>::n_name, &single<T>});                                            \
    out.push_back({TypeTraits<T>::n_array_name, &many<T>});
            BASE_VALUE_TYPES(PYSCENE_ROWS)
            BASE_REFERENCE_TYPES(PYSCENE_ROWS)
#undef PYSCENE_ROWS
            return out;
        }();
        return rows;
    }

    } // namespace

    const base::Attribute* resolvedEntry(const base::AttribMap& map, base::name_id name) {
        // Only a link found here is resolved; the result of resolve may itself be null.
        base::Attribute* found = map.findInherited(name);
        if (found)
            if (base::AttribLink* link = found->asLink())
                return link->resolve();
        return found;
    }

    py::array_t<double> matrix4(const base::mat43& transform) {
        py::array_t<double> out({4, 4});
        // Unchecked access has no bounds checks; the indices stay within 0..3.
        auto m = out.mutable_unchecked<2>();
        // The 3x3 part goes to the top left and the translation to the last column, so t = (1,2,3)
        // gives a last column of 1,2,3,1.
        for (py::ssize_t r = 0; r < 3; ++r) {
            for (py::ssize_t c = 0; c < 3; ++c)
                m(r, c) = transform.m.m[r][c];
            m(r, 3) = transform.t[std::size_t(r)];
            // The bottom row is written here as 0,0,0 and finished by m(3,3) = 1.
            m(3, r) = 0;
        }
        m(3, 3) = 1;
        return out;
    }

    py::object toPython(const base::Attribute& attribute, const ValueContext& context) {
        // asLink, asArray and asMap are called through a non-const reference.
        auto& mutableAttribute = const_cast<base::Attribute&>(attribute);
        if (base::AttribLink* link = mutableAttribute.asLink()) {
            const base::Attribute* target = link->resolve();
            if (!target)
                return py::none();
            py::object value = toPython(*target, context);
            // A link may name one component: component 1 of an (x,y,z) tuple gives y. An
            // out-of-range index, or a value that is not a tuple, returns the whole value.
            const std::uint32_t component = link->path().component();
            if (component != base::wholeValue && py::isinstance<py::tuple>(value) &&
                component < py::len(value))
                return value[py::int_(component)];
            return value;
        }
        const base::name_id type = attribute.typeName();
        // Linear search; the first row with a matching type wins.
        for (const ConverterRow& row : converters())
            if (row.type == type)
                return row.convert(attribute, context);
        // Reached only for types without a row; null items become None.
        if (const base::AttribArray* array = mutableAttribute.asArray()) {
            py::list out;
            for (const base::Attribute* item : array->items())
                out.append(item ? toPython(*item, context) : py::none());
            return out;
        }
        if (const base::AttribMap* map = mutableAttribute.asMap()) {
            py::dict out;
            // Null entries are left out of the dict.
            for (const auto& [name, value] : map->entries())
                if (value)
                    out[text(name.view())] = toPython(*value, context);
            return out;
        }
        return py::none();
    }

} // namespace )
