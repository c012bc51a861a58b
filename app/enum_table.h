#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace tobrel {

// Tables keyed by an enumeration, with the enumeration's one list of enumerators.
//
// Beside an enumeration keyed by tables stands a function `enumeratorsOf(Enum)` that ADL finds,
// made with listEnumerators() from a switch over every enumerator without a default: -Wswitch
// (an error in CI builds) then names an enumerator added to the enumeration and not to the
// switch. An EnumTable is checked against that list while it is compiled: a row missing, out of
// order or given twice is a compile error, so no table can be indexed past its end.

// The enumerators 0, 1, 2 … for which `IsEnumerator{}(e)` holds, up to the first for which it
// does not. `IsEnumerator` is a lambda type without captures.
template <typename Enum, typename IsEnumerator>
consteval auto listEnumerators(IsEnumerator) {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        while (n < 256 && IsEnumerator{}(static_cast<Enum>(n))) {
            ++n;
        }
        return n;
    }();
    std::array<Enum, count> all{};
    for (std::size_t i = 0; i < count; ++i) {
        all[i] = static_cast<Enum>(i);
    }
    return all;
}

template <typename Enum>
inline constexpr auto allEnumerators = enumeratorsOf(Enum{});

template <typename Enum, typename Value>
class EnumTable {
  public:
    static constexpr std::size_t size = allEnumerators<Enum>.size();

    struct Row {
        Enum key;
        Value value;
    };

    template <std::size_t N>
    consteval EnumTable(const Row (&rows)[N])  // NOLINT: meant to be implicit
        : values_(valuesOf(rows, std::make_index_sequence<N>{})) {
        static_assert(N == size, "a table needs exactly one row for each enumerator");
        for (std::size_t i = 0; i < N; ++i) {
            if (rows[i].key != allEnumerators<Enum>[i]) {
                // Not a constant expression, so the table does not compile.
                throw "the rows must follow the enumerators' order";
            }
        }
    }

    constexpr const Value& operator[](Enum key) const {
        return values_[static_cast<std::size_t>(key)];
    }

  private:
    template <std::size_t N, std::size_t... I>
    static consteval std::array<Value, size> valuesOf(const Row (&rows)[N],
                                                      std::index_sequence<I...>) {
        return {rows[I].value...};
    }

    std::array<Value, size> values_;
};

}  // namespace tobrel
