// Compiled by the enum table's tests, once as it stands and once with each TOBREL_BREAK_* set:
// each broken form must not compile.
#include <string_view>

#include "app/enum_table.h"

namespace fixture {

enum class Shade {
    light,
    dark,
#ifdef TOBREL_BREAK_UNLISTED
    grey,
#endif
};

constexpr auto enumeratorsOf(Shade) {
    return tobrel::listEnumerators<Shade>([](Shade shade) {
        switch (shade) {
            case Shade::light:
            case Shade::dark:
                return true;
        }
        return false;
    });
}

constexpr tobrel::EnumTable<Shade, std::string_view> names({
#ifdef TOBREL_BREAK_ORDER
    {Shade::dark, "dark"},
    {Shade::light, "light"},
#else
    {Shade::light, "light"},
#ifndef TOBREL_BREAK_MISSING
    {Shade::dark, "dark"},
#endif
#endif
});

static_assert(names[Shade::light] == "light");

}  // namespace fixture
