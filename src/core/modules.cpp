#include "core/modules.h"

namespace kestova {

void register_modules(CommandTable& table) {
    (void)table;
}

}  // namespace kestova
